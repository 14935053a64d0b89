// The window answers the boards' commands and hooks before any board was shown, without the
// documents loaded; what a document needs loads on first use and then runs as it always did.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { peek } from "../../shell/slots";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { navigate, resetBoardPanes, useBoardPanes } from "./paneStore";
import { linkStagePanes, loadWiring, wireBoards } from "./wire";

const mem = createMemoryBackend({ "plans/a.canvas": '{"nodes":[{"id":"n1","type":"text","text":"hi","x":0,"y":0,"width":100,"height":60}],"edges":[]}', "notes.md": "# n\n" }, { label: "main" });
setPreviewFactory(() => mem);

let n = 0;
let P = "/w0";

beforeAll(() => {
  resetProjects();
  wireBoards();
});

beforeEach(async () => {
  n += 1;
  P = `/w${n}`;
  freshStage();
  resetBoardPanes();
  await useProjects.getState().addProject(P);
});

const settle = async (until: () => boolean) => {
  for (let i = 0; i < 200 && !until(); i++) await new Promise((r) => setTimeout(r, 10));
  return until();
};

describe("the boards before a board is shown", () => {
  it("answer as with no document open", async () => {
    // The stage's boards view names the project's board; its document is not loaded.
    expect(peek("shownBoard")?.()).toEqual({ pane: "boards", root: P, board: "plans/a.canvas", trail: [], ready: false });
    expect(peek("addFileCard")?.("notes.md")).toBe(false);
    expect(peek("boardHasFileCard")?.("notes.md")).toBe(false);
    expect(peek("historyOfActive")?.()).toEqual({ view: "boards", history: { back: 0, forward: 0 } });
    await expect(peek("boardHooks")!.closeBoardsOf!(P)).resolves.toBe(true);
    await expect(peek("saveBoards")!()).resolves.toBeUndefined();
  });

  it("still let go of a remembered board another program removed", async () => {
    useBoardPanes.setState({ lastBoard: { [P]: "plans/gone.canvas" } });
    peek("boardHooks")!.externalChange!(P, ["plans/gone.canvas"]);
    expect(await settle(() => useBoardPanes.getState().lastBoard[P] === undefined)).toBe(true);
  });

  it("open the document of a board a pane shows", async () => {
    navigate({ root: P, board: "plans/a.canvas", trail: [] }, { pane: "boards" });
    const { useBoardDocs } = await loadWiring();
    expect(await settle(() => useBoardDocs.getState().docs[`${P}//plans/a.canvas`]?.status === "ready")).toBe(true);
    expect(useBoardDocs.getState().docs[`${P}//plans/a.canvas`]?.data?.nodes.map((c) => c.id)).toEqual(["n1"]);
  });
});

describe("agent marks on boards views", () => {
  it("follow the board a view's pane shows now, not the one its record named at boot", async () => {
    const { marksView } = await import("../../shell/activityViews");
    const { useStage } = await import("../../shell/stage/store");
    // The view came back from the session naming one board, and then navigated to another.
    useStage.getState().setViewState("boards", { board: "plans/a.canvas" });
    navigate({ root: P, board: "plans/b.canvas", trail: [] }, { pane: "boards" });
    const second = useStage.getState().split("right", "boards", "boards")!;
    navigate({ root: P, board: "plans/c.canvas", trail: [] }, { pane: second });
    const marked = (id: string) => ["boards", second].filter((v) => marksView(v, { kind: "board", id, app: "boards" }));
    expect(marked("plans/b.canvas")).toEqual(["boards"]);
    expect(marked(`${P}/plans/c.canvas`)).toEqual([second]);
    // No view shows the board the record named any more: a specific board marks none.
    expect(marked("plans/a.canvas")).toEqual([]);
  });
});

describe("a window holding detached views, brought back", () => {
  const record = (focused: string) => ({
    satellite: { from: "main", workspace: "a" },
    workspaces: [P],
    activeRoot: P,
    stage: {
      v: 1,
      mode: "fit",
      tree: { kind: "split", dir: "row", size: 1, children: [{ kind: "view", view: "files", size: 1 }, { kind: "view", view: "boards#2", size: 1 }, { kind: "view", view: "boards#3", size: 1 }] },
      views: [
        { id: "files", app: "files", root: P, pinned: false, state: {} },
        { id: "boards#2", app: "boards", root: P, pinned: false, state: { byRoot: { [P]: { board: "plans/c.canvas", trail: [] } } } },
        { id: "boards#3", app: "boards", root: P, pinned: false, state: { byRoot: { [P]: { board: "plans/b.canvas", trail: [] } } } },
      ],
      focused,
      maximized: null,
      panel: null,
    },
  });

  it.each([
    ["a view of another app: the boards view used last", "files", "boards#2", "plans/c.canvas"],
    ["a boards view: that one", "boards#3", "boards#3", "plans/b.canvas"],
  ])("makes the active pane, with the focus on %s", async (_name, focused, active, board) => {
    linkStagePanes();
    const { restoreSatellite } = await import("../../shell/window/satellite");
    const { useStage } = await import("../../shell/stage/store");
    expect(await restoreSatellite(record(focused))).toBe(true);
    expect(useStage.getState().focused).toBe(focused);
    expect(useBoardPanes.getState().activePane).toBe(active);
    expect(useBoardPanes.getState().panes[active]).toMatchObject({ root: P, board });
  });
});
