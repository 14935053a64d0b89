// Where a board goes when it is opened (the agent's board.open, the file tree, the palette):
// into a boards view the user sees, or into the one the stage provides when none is shown, never
// into a hidden view. Driven through the boards area's pane hooks as the window installs them.
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, showBoardInWindow, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { isOnStage, stageViewIds, useStage } from "../../shell/stage/store";
import { boardsArea } from "../area";
import { navigate, resetBoardPanes, useBoardPanes } from "./paneStore";
import { openBoard } from "./wiring";

const board = '{"nodes":[],"edges":[]}';
const mem = createMemoryBackend({ "main.canvas": board }, { label: "show-board" });
setPreviewFactory(() => mem);

let n = 0;
let A = "";
const WIDE = { x: 64, y: 10, w: 1366, h: 880 };
// Room for one view only: a second one beside it would fall under the minimum widths.
const NARROW = { x: 64, y: 10, w: 500, h: 880 };

beforeAll(() => {
  resetProjects();
  boardsArea.install();
});

beforeEach(async () => {
  n += 1;
  A = `/show${n}`;
  resetBoardPanes();
  await useProjects.getState().addProject(A);
});

/** A terminal alone on the stage; the first boards view hidden, deleted, or left beside it. */
function stageWith(box: typeof WIDE, boards: "hidden" | "gone" | "beside"): void {
  freshStage(box);
  const st = useStage.getState();
  st.setMode("scroll");
  const term = st.addView("terminal");
  expect(term).toBe("terminal");
  if (boards === "hidden") st.hideView("boards");
  if (boards === "gone") st.closeView("boards");
  st.setMode("fit");
  st.focus("terminal");
}

const paneOf = (id: string) => useBoardPanes.getState().panes[id];

describe("opening a board", () => {
  it.each([
    { name: "a hidden boards view, room on the stage: a new boards view beside the terminal", box: WIDE, boards: "hidden" as const, where: "stage", id: "boards#2" },
    { name: "no boards view, room on the stage: a new one on the stage, not in the panel", box: WIDE, boards: "gone" as const, where: "stage", id: "boards" },
    { name: "a hidden boards view, no room: that view in the side panel", box: NARROW, boards: "hidden" as const, where: "panel", id: "boards" },
    { name: "a boards view on the stage, the focus elsewhere: that view", box: WIDE, boards: "beside" as const, where: "stage", id: "boards" },
  ])("$name", ({ box, boards, where, id }) => {
    stageWith(box, boards);
    const got = openBoard(A, "main.canvas");
    expect(got).toBe(id);
    const s = useStage.getState();
    if (where === "stage") expect(isOnStage(s, id)).toBe(true);
    else expect(s.panel).toBe(id);
    expect(paneOf(id)).toMatchObject({ root: A, board: "main.canvas" });
    // The view out of sight stays so, and the new one has the focus.
    if (boards === "hidden" && id !== "boards") {
      expect(isOnStage(s, "boards") || s.panel === "boards").toBe(false);
      expect(s.focused).toBe(id);
    }
  });

  it("answers no view when none is shown, none exists and the stage has no room", () => {
    stageWith(NARROW, "gone");
    expect(openBoard(A, "main.canvas")).toBeNull();
    expect(stageViewIds(useStage.getState())).toEqual(["terminal"]);
    expect(useStage.getState().panel).toBeNull();
  });

  it("a navigation without any pane gets its view from the stage's fallback", () => {
    stageWith(WIDE, "gone");
    resetBoardPanes();
    useBoardPanes.setState({ panes: {}, activePane: "" });
    navigate({ root: A, board: "main.canvas" });
    const s = useStage.getState();
    expect(stageViewIds(s)).toEqual(["terminal", "boards"]);
    expect(paneOf("boards")).toMatchObject({ root: A, board: "main.canvas" });
  });
});

describe("a board shown in the window", () => {
  // The board before it is recorded as a step back, unless the caller asks for no history
  // entry (a window opened on a board: its start is no step to go back to).
  it.each([
    ["by default", undefined, 1],
    ["without a history entry", { history: false }, 0],
  ])("%s", async (_name, options, steps) => {
    stageWith(WIDE, "beside");
    navigate({ root: A, board: "first.canvas" }, { pane: "boards", history: false });
    expect(paneOf("boards")?.back).toHaveLength(0);
    showBoardInWindow(A, "main.canvas", options);
    await vi.waitFor(() => expect(paneOf("boards")).toMatchObject({ root: A, board: "main.canvas" }));
    expect(paneOf("boards")?.back).toHaveLength(steps);
  });
});
