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
