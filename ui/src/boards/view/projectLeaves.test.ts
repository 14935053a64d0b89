// A project that closes, or leaves one workspace, takes its places out of the boards views: the
// views that showed it move to the next project, their histories and the last-board memory
// forget it, and a file focus in it goes. Driven through the projects store the window uses,
// with the stage's own project hooks and the boards area installed.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { useUi } from "../../shell/stores/ui";
import { retargetView } from "../../shell/stage/binding";
import { freshStage } from "../../shell/stage/fixtures";
import { useStage } from "../../shell/stage/store";
import { installStageLinks } from "../../shell/stage/wire";
import { boardsArea } from "../area";
import { navigateBoard, paneBack } from "./panes";
import { parkLastBoard, resetBoardPanes, useBoardPanes } from "./paneStore";
import { loadWiring } from "./wire";

const board = '{"nodes":[],"edges":[]}';
const mem = createMemoryBackend({ "main.canvas": board, "sub/child.canvas": board }, { label: "leaves" });
setPreviewFactory(() => mem);

let n = 0;
let A = "";
let B = "";
const VIEW = "boards";
let offLinks: () => void = () => {};

// The boards' document wiring and agent actions load on first use; loaded before the tests,
// nothing of them is still being fetched when the file's environment is taken down.
beforeAll(async () => {
  resetProjects();
  boardsArea.install();
  await Promise.all([loadWiring(), import("./toolActions"), import("./actions")]);
});

beforeEach(async () => {
  n += 1;
  A = `/l${n}alpha`;
  B = `/l${n}beta`;
  freshStage();
  offLinks = installStageLinks();
  resetBoardPanes();
  useUi.getState().setFocus(null);
  await useProjects.getState().addProject(A);
  retargetView(VIEW, A);
  navigateBoard(VIEW, { root: A, board: "sub/child.canvas", trail: ["main.canvas"] });
  // The view moves to beta when beta opens: alpha's place is now in its history.
  await useProjects.getState().addProject(B);
  retargetView(VIEW, B);
  navigateBoard(VIEW, { root: B, board: "sub/child.canvas" });
  useUi.getState().setFocus({ kind: "file", root: A, path: "notes.md" } as never);
});

afterEach(() => offLinks());

const pane = () => useBoardPanes.getState().panes[VIEW]!;
const roots = (list: { root: string | null }[]) => list.map((l) => l.root);

describe("a project that goes away", () => {
  it("is gone from the histories and the last boards once closed, so back never returns to it", async () => {
    expect(roots(pane().back)).toContain(A);
    expect(useBoardPanes.getState().lastBoard[A]).toBe("sub/child.canvas");
    expect(await useProjects.getState().close(A)).toBe(true);
    expect(roots(pane().back)).toEqual([B]);
    expect(useBoardPanes.getState().lastBoard[A]).toBeUndefined();
    expect(useUi.getState().focus).toBeNull();
    paneBack(VIEW);
    paneBack(VIEW);
    expect(pane().root).toBe(B);
    expect(useStage.getState().views[VIEW]!.root).toBe(B);
  });

  it("moves the views that showed it to the next project on that project's last board, with an empty trail", async () => {
    retargetView(VIEW, A);
    expect(pane()).toMatchObject({ root: A, board: "sub/child.canvas", trail: ["main.canvas"] });
    expect(await useProjects.getState().close(A)).toBe(true);
    expect(pane()).toMatchObject({ root: B, board: "sub/child.canvas", trail: [] });
    expect(roots([...pane().back, ...pane().forward])).not.toContain(A);
    expect(useStage.getState().views[VIEW]!.root).toBe(B);
  });

  it("leaving the shown workspace while another keeps it open forgets it here only", async () => {
    const other = "elsewhere";
    useProjects.getState().park(other, { order: [A], activeRoot: A });
    parkLastBoard(other, { [A]: "main.canvas" });
    expect(await useProjects.getState().removeProject(A)).toBe(true);
    // Still open for the other workspace.
    expect(useProjects.getState().items[A]).toBeDefined();
    expect(roots(pane().back)).toEqual([B]);
    expect(useBoardPanes.getState().lastBoard[A]).toBeUndefined();
    expect(useBoardPanes.getState().parkedLastBoard[other]).toEqual({ [A]: "main.canvas" });
    expect(useUi.getState().focus).toBeNull();
  });
});
