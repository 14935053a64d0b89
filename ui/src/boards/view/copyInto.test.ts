import { beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend, type MemoryBackend } from "../../shell/preview";
import { useUi } from "../../shell/stores/ui";
import { boardKey, serializeBoard, updateNodes } from "..";
import { installMemoryBoards } from "../testFiles";
import { useBoardDocs } from "../store";
import { copyIntoProject } from "./cardActions";

const ROOT = "/p";
const OUTSIDE = "/Users/preview/Downloads/spec.pdf";
const KEY = boardKey(ROOT, "docs/main.canvas");
const mem: MemoryBackend = createMemoryBackend({}, { label: "copy" });
setPreviewFactory(() => mem);

const lastToast = () => useUi.getState().toasts.at(-1);
const fileOf = () => useBoardDocs.getState().docs[KEY]?.data.nodes.find((n) => n.id === "r1")?.file;

beforeEach(async () => {
  useBoardDocs.setState({ docs: {} } as never);
  useUi.setState({ toasts: [] });
  mem.setExternal(OUTSIDE, { content: "%PDF-1.4" });
  mem.setConfirm(true);
  const board = { nodes: [{ id: "r1", type: "file" as const, file: OUTSIDE, x: 0, y: 0, width: 320, height: 240 }, { id: "t1", type: "text" as const, text: "x", x: 400, y: 0, width: 100, height: 50 }], edges: [] };
  installMemoryBoards({ "docs/main.canvas": serializeBoard(board as never) });
  await useBoardDocs.getState().open(KEY);
});

describe("copying an outside file into the project", () => {
  it("points the card at the copy in the attachments folder; Undo restores the reference and trashes the copy", async () => {
    await copyIntoProject(KEY, "r1");
    expect(fileOf()).toBe("docs/attachments/spec.pdf");
    expect(await mem.exists(ROOT, "docs/attachments/spec.pdf")).toBe(true);
    const t = lastToast()!;
    expect(t.message).toBe("Copied spec.pdf into docs/attachments/");
    await t.action!.run();
    expect(fileOf()).toBe(OUTSIDE);
    await new Promise((r) => setTimeout(r, 0));
    expect(await mem.exists(ROOT, "docs/attachments/spec.pdf")).toBe(false);
  });

  it.each([
    ["the card changed meanwhile", () => useBoardDocs.getState().apply(KEY, (d) => updateNodes(d, { r1: { file: "/elsewhere.pdf" } })), "The card was changed — nothing was undone"],
    ["the board is closed", () => useBoardDocs.setState({ docs: {} } as never), "The board is closed — nothing was undone"],
  ])("Undo does nothing when %s", async (_name, meanwhile, message) => {
    await copyIntoProject(KEY, "r1");
    const undo = lastToast()!.action!;
    meanwhile();
    await undo.run();
    expect(lastToast()!.message).toBe(message);
  });

  it("refuses a card that is not an outside file, and copies nothing when the copy is declined", async () => {
    await copyIntoProject(KEY, "t1");
    expect(lastToast()!.message).toBe("This card does not point at a local file outside the project");
    useUi.setState({ toasts: [] });
    mem.setConfirm(false);
    await copyIntoProject(KEY, "r1");
    expect(fileOf()).toBe(OUTSIDE);
    expect(useUi.getState().toasts).toEqual([]);
  });
});
