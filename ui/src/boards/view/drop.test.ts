import { beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { setHomeDir } from "../../lib/home";
import { createMemoryBackend, type MemoryBackend } from "../../shell/preview";
import { useUi } from "../../shell/stores/ui";
import { boardKey, serializeBoard } from "..";
import { installMemoryBoards } from "../testFiles";
import { useBoardDocs } from "../store";
import { fileTarget } from "./cardActions";
import { dropOnBoard } from "./drop";

const ROOT = "/Users/preview/work/p";
const KEY = boardKey(ROOT, "docs/main.canvas");
const mem: MemoryBackend = createMemoryBackend({}, { label: "drop" });
setPreviewFactory(() => mem);

const cards = () => useBoardDocs.getState().docs[KEY]?.data.nodes ?? [];

beforeEach(async () => {
  // As the back end reports it at boot.
  setHomeDir("/Users/preview");
  useBoardDocs.setState({ docs: {} } as never);
  useUi.setState({ toasts: [] });
  installMemoryBoards({ "docs/main.canvas": serializeBoard({ nodes: [], edges: [] } as never) });
  await useBoardDocs.getState().open(KEY);
});

describe("a drop in reference mode", () => {
  it.each([
    ["a file under the home folder", "/Users/preview/Downloads/spec.pdf", "~/Downloads/spec.pdf"],
    ["a file beside the project", "/Users/preview/work/other/notes.md", "../other/notes.md"],
    ["a file outside the home folder", "/Volumes/disk/a b.txt", "file:///Volumes/disk/a%20b.txt"],
  ])("writes %s as a reference text that leads back to it", async (_name, abs, text) => {
    mem.setExternal(abs, { content: "x" });
    await dropOnBoard(KEY, [{ kind: "external", abs, isDir: false }], { x: 0, y: 0 }, "reference", true);
    const [card] = cards();
    expect(card?.file).toBe(text);
    // The card finds the file it was dropped from.
    expect(fileTarget(card!, ROOT)).toMatchObject({ inside: false, abs });
  });
});

describe("the toast after a drop that copied files", () => {
  const blob = (name: string) => ({ kind: "blob" as const, file: new File(["hello"], name, { type: "text/plain" }) });
  it.each([
    // Each case its own name: the files stay in the memory back end from case to case.
    ["contents without a path, asked to be referenced", () => blob("kept.txt"), "reference", "Copied kept.txt into docs/attachments/ — files without a lasting path cannot be referenced"],
    ["a file in a temporary place, asked to be referenced", () => ({ kind: "external" as const, abs: "/tmp/drop/t.txt", isDir: false }), "reference", "Copied t.txt into docs/attachments/ — files without a lasting path cannot be referenced"],
    ["contents without a path, dropped plainly", () => blob("plain.txt"), "default", "Copied plain.txt into docs/attachments/"],
    ["contents without a path, copied with Alt", () => blob("alt.txt"), "copy", "Copied alt.txt into docs/attachments/"],
  ] as const)("names %s", async (_name, item, mode, text) => {
    mem.setExternal("/tmp/drop/t.txt", { content: "t" });
    await dropOnBoard(KEY, [item()], { x: 0, y: 0 }, mode, true);
    expect(cards()).toHaveLength(1);
    const last = useUi.getState().toasts.at(-1);
    expect(last?.message).toBe(text);
    expect(last?.action?.label).toBe("Undo");
  });
});

describe("a drop that holds the board itself", () => {
  it.each([
    ["the board's own file", { kind: "project" as const, root: ROOT, path: "docs/main.canvas", isDir: false, abs: `${ROOT}/docs/main.canvas` }, []],
    ["the folder the board lies in", { kind: "project" as const, root: ROOT, path: "docs", isDir: true, abs: `${ROOT}/docs` }, ["group", "file:docs/notes.md"]],
  ])("leaves out the card of the board: %s", async (_name, item, want) => {
    await mem.writeText(ROOT, "docs/main.canvas", "{}");
    await mem.writeText(ROOT, "docs/notes.md", "n");
    await dropOnBoard(KEY, [item], { x: 0, y: 0 }, "default", true);
    expect(cards().map((c) => (c.type === "file" ? `file:${c.file}` : c.type))).toEqual(want);
  });
});
