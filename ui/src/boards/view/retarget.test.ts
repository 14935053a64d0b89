// A boards view that moves between projects comes back to what it showed in each: the board
// and trail it left there, else the project's last board, else its default one.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { appById } from "../../shell/apps/registry";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { retargetView } from "../../shell/stage/binding";
import { freshStage, TEST_APPS, useTestApps } from "../../shell/stage/fixtures";
import { useStage } from "../../shell/stage/store";
import { toStageApp } from "../../shell/stage/wire";
import { boardsArea } from "../area";
import { navigateBoard, trailOfView } from "./panes";
import { resetBoardPanes, useBoardPanes } from "./paneStore";
import { loadWiring } from "./wire";

const board = '{"nodes":[],"edges":[]}';
const mem = createMemoryBackend({ "main.canvas": board, "plans/a.canvas": board, "plans/b.canvas": board, "plans/c.canvas": board }, { label: "retarget" });
setPreviewFactory(() => mem);

let n = 0;
let P = "";
let Q = "";
const VIEW = "boards";

beforeAll(async () => {
  resetProjects();
  boardsArea.install();
  // Loaded now, nothing of the area is still being fetched when the environment is taken down.
  await Promise.all([loadWiring(), import("./toolActions"), import("./actions")]);
});

beforeEach(async () => {
  n += 1;
  P = `/r${n}p`;
  Q = `/r${n}q`;
  freshStage();
  // The stage asks the boards app the window really registers, with what its area fills in.
  useTestApps([...TEST_APPS.filter((a) => a.id !== "boards"), toStageApp(appById("boards")!)]);
  resetBoardPanes();
  await useProjects.getState().addProject(P);
  await useProjects.getState().addProject(Q, { activate: false });
  retargetView(VIEW, P);
});

const shown = () => {
  const p = useBoardPanes.getState().panes[VIEW];
  return { root: p?.root, board: p?.board, trail: p ? trailOfView(VIEW, p.root!) : [] };
};

describe("a boards view moved to another project", () => {
  it("shows the board and trail it left there, not the window's last board of that project", () => {
    navigateBoard(VIEW, { root: P, board: "plans/b.canvas", trail: ["main.canvas", "plans/a.canvas"] });
    retargetView(VIEW, Q);
    navigateBoard(VIEW, { root: Q, board: "plans/c.canvas", trail: ["main.canvas"] });
    // Another view of the window showed P's main board since: that is P's last board.
    useBoardPanes.setState({ lastBoard: { ...useBoardPanes.getState().lastBoard, [P]: "main.canvas" } });
    retargetView(VIEW, P);
    expect(shown()).toEqual({ root: P, board: "plans/b.canvas", trail: ["main.canvas", "plans/a.canvas"] });
    retargetView(VIEW, Q);
    expect(shown()).toEqual({ root: Q, board: "plans/c.canvas", trail: ["main.canvas"] });
    // Its state keeps both places, which the view's record carries across restarts.
    const byRoot = (useStage.getState().views[VIEW]!.state as { byRoot: Record<string, unknown> }).byRoot;
    expect(byRoot[P]).toEqual({ board: "plans/b.canvas", trail: ["main.canvas", "plans/a.canvas"] });
    expect(byRoot[Q]).toEqual({ board: "plans/c.canvas", trail: ["main.canvas"] });
  });

  const fallbacks: [string, { board?: string; trail?: string[] } | null, string | null, { board: string; trail: string[] }][] = [
    ["never shown there: the project's last board", null, "plans/a.canvas", { board: "plans/a.canvas", trail: [] }],
    ["never shown there, nothing last: the default board", null, null, { board: "main.canvas", trail: [] }],
    ["its board there is gone: the last board", { board: "plans/gone.canvas", trail: ["main.canvas"] }, "plans/a.canvas", { board: "plans/a.canvas", trail: [] }],
    ["a board of its trail there is gone: the trail up to it", { board: "plans/c.canvas", trail: ["main.canvas", "plans/gone.canvas", "plans/a.canvas"] }, null, { board: "plans/c.canvas", trail: ["main.canvas"] }],
    ["an empty memory there: the last board", {}, "plans/b.canvas", { board: "plans/b.canvas", trail: [] }],
  ];
  it.each(fallbacks)("%s", (_name, remembered, last, want) => {
    navigateBoard(VIEW, { root: P, board: "plans/b.canvas", trail: ["main.canvas"] });
    const s = useStage.getState();
    const state = s.views[VIEW]!.state as { byRoot?: Record<string, unknown> };
    if (remembered) s.setViewState(VIEW, { byRoot: { ...(state.byRoot ?? {}), [Q]: remembered } } as never);
    const lastBoard = { ...useBoardPanes.getState().lastBoard };
    if (last) lastBoard[Q] = last;
    else delete lastBoard[Q];
    useBoardPanes.setState({ lastBoard });
    retargetView(VIEW, Q);
    expect(shown()).toEqual({ root: Q, ...want });
  });
});
