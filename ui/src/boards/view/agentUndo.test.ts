import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useProjects } from "../../shell/stores/projects";
import { parseBoard, serializeBoard, type BoardDoc, type BoardNode } from "../doc";
import { resetBoardsEnv } from "../env";
import { resetBoardDocs, useBoardDocs } from "../store";
import { installMemoryBoards, type BoardsHarness } from "../testFiles";
import { boardChangeUndo, createdFiles } from "./agentUndo";

const ROOT = "/home/u/site";
const REL = "plan.canvas";
const KEY = `${ROOT}//${REL}`;
const card = (id: string, fields: Partial<BoardNode> = {}): BoardNode => ({ id, type: "text", x: 0, y: 0, width: 100, height: 50, text: id, ...fields });

let h: BoardsHarness;
let trashed: string[];
const realTrash = useProjects.getState().trashPath;

beforeEach(async () => {
  h = installMemoryBoards({ [REL]: serializeBoard({ nodes: [card("a")], edges: [] }) });
  trashed = [];
  useProjects.setState({
    trashPath: async (_root: string, path: string) => {
      trashed.push(path);
      h.fs.files.delete(path);
      return true;
    },
  });
  await useBoardDocs.getState().open(KEY);
});

afterEach(() => {
  useProjects.setState({ trashPath: realTrash });
  resetBoardDocs();
  resetBoardsEnv();
});

/** An agent's change that adds a file card and writes the file it points at. */
async function agentChange(): Promise<{ before: BoardDoc; after: BoardDoc }> {
  const before = useBoardDocs.getState().docs[KEY]!.data;
  let after = before;
  useBoardDocs.getState().apply(KEY, (d) => (after = { ...d, nodes: [...d.nodes, card("f", { type: "file", file: "docs/spec.md" })] }));
  await h.fs.writeText(ROOT, "docs/spec.md", "# Spec\n");
  return { before, after };
}

describe("the Activity Undo of an agent's board change", () => {
  it("puts the board back and moves the files it made to the Trash", async () => {
    const change = await agentChange();
    const undo = boardChangeUndo({ ref: KEY, ...change }, await createdFiles(ROOT, ["docs/spec.md"]));
    expect(undo.label).toBe("Restore plan.canvas and remove docs/spec.md");
    await undo.run();
    expect(useBoardDocs.getState().docs[KEY]!.data.nodes.map((n) => n.id)).toEqual(["a"]);
    expect(parseBoard(h.fs.files.get(REL)!).nodes.map((n) => n.id)).toEqual(["a"]);
    expect(trashed).toEqual(["docs/spec.md"]);
  });

  it.each<[string, () => Promise<void> | void, RegExp]>([
    ["the board changed since", () => void useBoardDocs.getState().apply(KEY, (d) => ({ ...d, nodes: [...d.nodes, card("user")] })), /^plan\.canvas changed after the agent's change/],
    ["a file it made changed since", () => h.fs.writeText(ROOT, "docs/spec.md", "# Spec\n\nMine.\n"), /^docs\/spec\.md changed after the agent made it/],
    ["the board is closed", async () => void (await useBoardDocs.getState().close(KEY)), /^plan\.canvas is not open any more/],
  ])("takes nothing back when %s", async (_name, later, message) => {
    const change = await agentChange();
    const undo = boardChangeUndo({ ref: KEY, ...change }, await createdFiles(ROOT, ["docs/spec.md"]));
    await later();
    const boardBefore = useBoardDocs.getState().docs[KEY]?.data;
    await expect(undo.run()).rejects.toThrow(message);
    expect(trashed).toEqual([]);
    expect(h.fs.files.has("docs/spec.md")).toBe(true);
    expect(useBoardDocs.getState().docs[KEY]?.data).toBe(boardBefore);
  });

  it("a change that made no file only restores the board", async () => {
    const change = await agentChange();
    const undo = boardChangeUndo({ ref: KEY, ...change }, []);
    expect(undo.label).toBe("Restore plan.canvas");
    await undo.run();
    expect(trashed).toEqual([]);
    expect(useBoardDocs.getState().docs[KEY]!.data).toBe(change.before);
  });
});
