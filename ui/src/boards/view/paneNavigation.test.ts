// What a boards view's navigation leaves behind in the window's interface state: moving the
// active view to another board clears the board selection, the card being edited and a file
// focus; back and forward clear the selection only. Driven through the boards area's own pane
// hooks, as the window installs them.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { useUi, type UiFocus } from "../../shell/stores/ui";
import { retargetView } from "../../shell/stage/binding";
import { freshStage } from "../../shell/stage/fixtures";
import { boardsArea } from "../area";
import { navigateBoard, paneBack, paneForward } from "./panes";
import { loadWiring } from "./wire";
import { addPane, focusPane, navigate, resetBoardPanes, useBoardPanes } from "./paneStore";
import { configureStage } from "../../shell/stage/env";

const board = '{"nodes":[],"edges":[]}';
const mem = createMemoryBackend({ "main.canvas": board, "other.canvas": board }, { label: "pane-navigation" });
setPreviewFactory(() => mem);

const VIEW = "boards";
let n = 0;
let A = "";

beforeAll(async () => {
  resetProjects();
  boardsArea.install();
  // What the boards do with documents loads once; loaded here, it cannot arrive after the tests are done.
  await loadWiring();
});

beforeEach(async () => {
  n += 1;
  A = `/nav${n}`;
  freshStage();
  resetBoardPanes();
  await useProjects.getState().addProject(A);
  retargetView(VIEW, A);
  navigateBoard(VIEW, { root: A, board: "main.canvas" });
});

function dirty(focus: UiFocus): void {
  useUi.getState().setSelection({ nodes: ["n1"], edges: ["e1"] });
  useUi.setState({ editingNodeId: "n1", tool: "pen" });
  useUi.getState().setFocus(focus);
}

const ui = () => {
  const s = useUi.getState();
  return { selection: s.selection, editing: s.editingNodeId, tool: s.tool, focus: s.focus };
};
const clean = { selection: { nodes: [], edges: [] }, editing: null, tool: "select" };

describe("a boards view's navigation", () => {
  it("clears the selection, the editing state and a file focus when the active pane moves", () => {
    dirty({ kind: "file", root: A, path: "notes.md", canvas: `${A}//main.canvas` });
    navigateBoard(VIEW, { root: A, board: "other.canvas" });
    expect(useBoardPanes.getState().panes[VIEW]!.board).toBe("other.canvas");
    expect(ui()).toEqual({ ...clean, focus: null });
  });

  it("keeps a board-node focus, which belongs to its own board", () => {
    const node: UiFocus = { kind: "node", board: `${A}//main.canvas`, nodeId: "n1" };
    dirty(node);
    navigateBoard(VIEW, { root: A, board: "other.canvas" });
    expect(ui()).toEqual({ ...clean, focus: node });
  });

  it.each([
    ["the board it already shows", () => navigateBoard(VIEW, { root: A, board: "main.canvas" })],
    ["a pane that is not the active one", () => {
      addPane("side", { root: A, board: "main.canvas" });
      navigateBoard("side", { root: A, board: "other.canvas" });
    }],
  ])("leaves everything as it was for %s", (_name, act) => {
    const file: UiFocus = { kind: "file", root: A, path: "notes.md" };
    dirty(file);
    const before = ui();
    act();
    expect(ui()).toEqual(before);
  });

  it("clears the selection on back and forward, and leaves the file focus", () => {
    navigateBoard(VIEW, { root: A, board: "other.canvas" });
    const file: UiFocus = { kind: "file", root: A, path: "notes.md" };
    for (const step of [paneBack, paneForward]) {
      dirty(file);
      step(VIEW);
      expect(ui()).toEqual({ ...clean, focus: file });
    }
  });
});

describe("a board pane of no view that navigates", () => {
  it.each([
    ["takes the window to its project when that project is open here", true],
    ["leaves the active project as it is when its project is not open here", false],
  ])("%s", async (_name, open) => {
    const B = `${A}-b`;
    if (open) await useProjects.getState().addProject(B);
    useProjects.getState().activate(A);
    configureStage({
      activeProject: () => useProjects.getState().activeRoot,
      openProjects: () => useProjects.getState().order,
      activateProject: (root) => useProjects.getState().activate(root),
    });
    addPane("area", { root: A });
    focusPane("area");
    navigate({ root: B, board: "main.canvas" }, { pane: "area" });
    expect(useProjects.getState().activeRoot).toBe(open ? B : A);
  });
});
