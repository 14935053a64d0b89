import { beforeEach, describe, expect, it } from "vitest";
import {
  activeBoardPane,
  activeBoardPath,
  addPane,
  back,
  consumeFitOnMount,
  defaultBoard,
  dropLastBoard,
  fillTrail,
  focusPane,
  forward,
  goToTrail,
  lastBoardStore,
  movePanesOff,
  navigate,
  onPathRemoved,
  onProjectClosed,
  parkLastBoard,
  PANE_HISTORY_MAX,
  projectBoards,
  remapBoards,
  removePane,
  resetBoardPanes,
  restore,
  setPaneHooks,
  showProject,
  swapLastBoard,
  useBoardPanes,
} from "./paneStore";
import { useProjects } from "../../shell/stores/projects";
import { resetColumns, useColumns } from "../../shell/stage/columns";

const boards: Record<string, string[]> = {
  "/p": ["plans/deep/x.canvas", "b.canvas", "a.canvas", "docs/c.canvas"],
  "/q": ["q/one.canvas", "q/two.canvas"],
  "/e": [],
};
let opened: string[] = [];
let hooked: string[] = [];
let cleared = 0;
let parked: Record<string, string> = {};

beforeEach(() => {
  resetBoardPanes();
  resetColumns();
  opened = [];
  hooked = [];
  cleared = 0;
  parked = {};
  setPaneHooks({
    projectBoards: (root) => boards[root] ?? null,
    activeProject: () => "/p",
    openDoc: (key) => opened.push(key),
    paneHook: (p) => hooked.push(`${p.id}:${p.root}:${p.board}`),
    clearSelection: () => cleared++,
    parkedOwner: (id) => parked[id] ?? null,
    fallback: () => null,
  });
});

const pane = (id = "boards") => useBoardPanes.getState().panes[id];

describe("board panes", () => {
  it("starts with one pane without project, active", () => {
    expect(activeBoardPane()).toMatchObject({ id: "boards", root: null, board: null, trail: [], back: [], forward: [] });
    expect(activeBoardPath()).toBeNull();
  });

  it.each([
    ["/p", "a.canvas"],
    ["/q", "q/one.canvas"],
    ["/e", null],
    ["/unknown", null],
  ])("the default board of %s is %s", (root, want) => {
    expect(defaultBoard(root)).toBe(want);
  });

  it("records no history when a pane without project first gets a board, then one per move", () => {
    navigate({ root: "/p", board: "a.canvas" });
    expect(pane().back).toEqual([]);
    expect(activeBoardPath()).toBe("/p//a.canvas");
    expect(opened).toEqual(["/p//a.canvas"]);
    expect(hooked).toEqual(["boards:/p:a.canvas"]);
    expect(useBoardPanes.getState().lastBoard).toEqual({ "/p": "a.canvas" });
    navigate({ root: "/p", board: "a.canvas" });
    expect(pane().back).toEqual([]);
    navigate({ root: "/p", board: "b.canvas" });
    expect(pane().back).toEqual([{ root: "/p", board: "a.canvas", trail: [] }]);
    // the repeated navigation was a no-op and cleared nothing
    expect(cleared).toBe(2);
  });

  it("goes down into sub-boards, up the trail, back and forward", () => {
    navigate({ root: "/p", board: "a.canvas" });
    navigate({ root: "/p", board: "a/b.canvas" }, { asChild: true });
    navigate({ root: "/p", board: "a/b/c.canvas" }, { asChild: true });
    expect(pane().trail).toEqual(["a.canvas", "a/b.canvas"]);
    goToTrail(1);
    expect(pane()).toMatchObject({ board: "a/b.canvas", trail: ["a.canvas"] });
    navigate({ root: "/p", board: "a.canvas" }, { asChild: true });
    expect(pane()).toMatchObject({ board: "a.canvas", trail: [] });
    back();
    expect(pane()).toMatchObject({ board: "a/b.canvas", trail: ["a.canvas"] });
    back();
    expect(pane()).toMatchObject({ board: "a/b/c.canvas", trail: ["a.canvas", "a/b.canvas"] });
    forward();
    forward();
    expect(pane()).toMatchObject({ board: "a.canvas", forward: [] });
    forward();
    expect(pane().board).toBe("a.canvas");
  });

  it("a pane without project still keeps its place when it steps back and forward", () => {
    navigate({ root: "/p", board: "a.canvas" });
    navigate({ root: "/q", board: "q/one.canvas" });
    onProjectClosed("/q", null);
    expect(pane()).toMatchObject({ root: null, board: null, back: [{ root: "/p", board: "a.canvas", trail: [] }] });
    back();
    expect(pane()).toMatchObject({ root: "/p", board: "a.canvas", back: [], forward: [{ root: null, board: null, trail: [] }] });
    forward();
    expect(pane()).toMatchObject({ root: null, board: null, back: [{ root: "/p", board: "a.canvas", trail: [] }], forward: [] });
  });

  it.each<[string, (() => void)[]]>([
    ["back", [back]],
    ["back then forward", [back, forward]],
    ["back twice", [back, back]],
  ])("stepping %s leaves the project's last board where the last navigation put it", (_name, steps) => {
    navigate({ root: "/p", board: "a.canvas" });
    navigate({ root: "/p", board: "b.canvas" });
    navigate({ root: "/p", board: "docs/c.canvas" });
    for (const step of steps) step();
    expect(useBoardPanes.getState().lastBoard).toEqual({ "/p": "docs/c.canvas" });
    parked.boards = "w2";
    parkLastBoard("w2", { "/p": "a.canvas" });
    back();
    expect(useBoardPanes.getState().parkedLastBoard.w2).toEqual({ "/p": "a.canvas" });
  });

  it("keeps the last 50 places after 51 moves", () => {
    navigate({ root: "/p", board: "0.canvas" });
    for (let i = 1; i <= 51; i++) navigate({ root: "/p", board: `${i}.canvas` });
    expect(pane().back).toHaveLength(PANE_HISTORY_MAX);
    expect(pane().back[0].board).toBe("1.canvas");
    for (let i = 0; i < 60; i++) back();
    expect(pane().board).toBe("1.canvas");
    expect(pane().forward).toHaveLength(PANE_HISTORY_MAX);
  });

  it("fills a trail only for the board shown with an empty trail", () => {
    navigate({ root: "/p", board: "a/b.canvas" });
    fillTrail("boards", "/p", "other.canvas", ["x.canvas"]);
    expect(pane().trail).toEqual([]);
    fillTrail("boards", "/p", "a/b.canvas", ["a.canvas"]);
    expect(pane().trail).toEqual(["a.canvas"]);
    fillTrail("boards", "/p", "a/b.canvas", ["z.canvas"]);
    expect(pane().trail).toEqual(["a.canvas"]);
    expect(pane().back).toEqual([]);
    // Filling is no navigation: the stage is not told of it.
    expect(hooked).toEqual(["boards:/p:a/b.canvas"]);
  });

  it("takes as boards only the listed files of kind canvas", () => {
    setPaneHooks({ projectBoards: undefined });
    const files = [
      { path: "x.canvas", kind: "other", isDir: false },
      { path: "deep/b.canvas", kind: "canvas", isDir: false },
      { path: "deep/a.canvas", kind: "canvas", isDir: false },
      { path: "dir.canvas", kind: "dir", isDir: true },
    ];
    const was = useProjects.getState().items;
    useProjects.setState({ items: { ...was, "/listed": { ...(Object.values(was)[0] ?? {}), files } as never } });
    try {
      expect(projectBoards("/listed")).toEqual(["deep/b.canvas", "deep/a.canvas"]);
      expect(defaultBoard("/listed")).toBe("deep/a.canvas");
    } finally {
      useProjects.setState({ items: was });
    }
  });

  it("adds panes on the last or default board, keeps the active one, fits once", () => {
    navigate({ root: "/p", board: "b.canvas" });
    addPane("v2");
    expect(pane("v2")).toMatchObject({ root: "/p", board: "b.canvas", trail: [] });
    addPane("v3", { root: "/q", fitOnMount: true });
    expect(pane("v3")).toMatchObject({ root: "/q", board: "q/one.canvas" });
    addPane("v4", { root: null });
    expect(pane("v4")).toMatchObject({ root: null, board: null });
    addPane("v2", { root: "/q" });
    expect(pane("v2").root).toBe("/p");
    expect(useBoardPanes.getState().activePane).toBe("boards");
    expect(consumeFitOnMount("v3")).toBe(true);
    expect(consumeFitOnMount("v3")).toBe(false);
    focusPane("v3");
    expect(activeBoardPath()).toBe("/q//q/one.canvas");
    removePane("v3", "v2");
    expect(useBoardPanes.getState().activePane).toBe("v2");
    removePane("v2", "gone");
    expect(useBoardPanes.getState().activePane).toBe("boards");
    removePane("boards");
    removePane("v4");
    expect(useBoardPanes.getState().activePane).toBe("");
    expect(activeBoardPane().id).toBe("");
    navigate({ root: "/p", board: "a.canvas" });
    expect(useBoardPanes.getState().panes).toEqual({});
  });

  it("a removed pane that was not active leaves the active one alone", () => {
    addPane("v2", { root: "/q" });
    const before = cleared;
    removePane("v2");
    expect(useBoardPanes.getState().activePane).toBe("boards");
    expect(cleared).toBe(before);
  });

  it("shows a project on its last board, else its default board", () => {
    navigate({ root: "/p", board: "b.canvas" });
    showProject("/q");
    expect(pane()).toMatchObject({ root: "/q", board: "q/one.canvas" });
    navigate({ root: "/q", board: "q/two.canvas" });
    showProject("/p");
    expect(pane().board).toBe("b.canvas");
    showProject("/q");
    expect(pane().board).toBe("q/two.canvas");
    const len = pane().back.length;
    showProject("/q");
    expect(pane().back).toHaveLength(len);
  });

  it("follows a renamed board everywhere", () => {
    navigate({ root: "/p", board: "Plan.canvas" });
    navigate({ root: "/p", board: "Plan/sub.canvas" }, { asChild: true });
    navigate({ root: "/q", board: "q/one.canvas" });
    parkLastBoard("ws2", { "/p": "Plan.canvas" });
    const map = { "Plan.canvas": "Roadmap.canvas", "Plan/sub.canvas": "Roadmap/sub.canvas" };
    back();
    remapBoards("/p", map);
    expect(pane()).toMatchObject({ root: "/p", board: "Roadmap/sub.canvas", trail: ["Roadmap.canvas"] });
    expect(pane().back).toEqual([{ root: "/p", board: "Roadmap.canvas", trail: [] }]);
    expect(pane().forward).toEqual([{ root: "/q", board: "q/one.canvas", trail: [] }]);
    expect(useBoardPanes.getState().lastBoard["/p"]).toBe("Roadmap/sub.canvas");
    expect(useBoardPanes.getState().parkedLastBoard.ws2).toEqual({ "/p": "Roadmap.canvas" });
  });

  it("deleting the folder of the shown board leaves the pane on its project with no board", () => {
    navigate({ root: "/p", board: "a.canvas" });
    navigate({ root: "/p", board: "docs/c.canvas" });
    navigate({ root: "/p", board: "docs/deeper/d.canvas" }, { asChild: true });
    onPathRemoved("/p", "docs");
    expect(pane()).toMatchObject({ root: "/p", board: null, trail: [] });
    expect(pane().back).toEqual([{ root: "/p", board: "a.canvas", trail: [] }]);
    expect(useBoardPanes.getState().lastBoard).toEqual({});
    navigate({ root: "/p", board: "plans/deep/x.canvas" });
    navigate({ root: "/p", board: "plans/deep/y.canvas" }, { asChild: true });
    onPathRemoved("/p", "plans/deep/x.canvas");
    expect(pane()).toMatchObject({ board: "plans/deep/y.canvas", trail: [] });
    onPathRemoved("/p", "plans/deep/x.canvasish");
    expect(pane().board).toBe("plans/deep/y.canvas");
  });

  it("a removal takes only the removed boards out of trails, histories and the parked maps", () => {
    navigate({ root: "/p", board: "E.canvas", trail: ["A.canvas", "sub/B.canvas"] });
    navigate({ root: "/p", board: "sub/x.canvas" });
    navigate({ root: "/q", board: "sub/B.canvas", trail: ["sub/A.canvas"] });
    navigate({ root: "/p", board: "F.canvas", trail: ["sub/z.canvas", "G.canvas"] });
    navigate({ root: "/p", board: "D.canvas", trail: ["A.canvas", "sub/B.canvas", "C.canvas"] });
    back();
    parkLastBoard("ws2", { "/p": "sub/y.canvas", "/q": "sub/B.canvas" });
    parkLastBoard("ws3", { "/p": "C.canvas" });
    hooked = [];
    onPathRemoved("/p", "sub");
    // The shown board stays, and so do the boards of its trail that are still there.
    expect(pane()).toMatchObject({ root: "/p", board: "F.canvas", trail: ["G.canvas"] });
    expect(hooked).toEqual(["boards:/p:F.canvas"]);
    // A location on a removed board goes; the others keep what of their trail is still there.
    expect(pane().back).toEqual([
      { root: "/p", board: "E.canvas", trail: ["A.canvas"] },
      { root: "/q", board: "sub/B.canvas", trail: ["sub/A.canvas"] },
    ]);
    expect(pane().forward).toEqual([{ root: "/p", board: "D.canvas", trail: ["A.canvas", "C.canvas"] }]);
    // The last navigation, not the step back, named the project's last board.
    expect(useBoardPanes.getState().lastBoard).toEqual({ "/q": "sub/B.canvas", "/p": "D.canvas" });
    expect(useBoardPanes.getState().parkedLastBoard).toEqual({ ws2: { "/q": "sub/B.canvas" }, ws3: { "/p": "C.canvas" } });
    // Going forward reaches the board whose trail lost an entry, with the rest of its trail.
    forward();
    expect(pane()).toMatchObject({ board: "D.canvas", trail: ["A.canvas", "C.canvas"] });
  });

  it("closing a project moves its panes to the next one, on its last board or shallowest board", () => {
    navigate({ root: "/q", board: "q/two.canvas" });
    navigate({ root: "/p", board: "b.canvas" });
    addPane("v2", { root: "/p", board: "a.canvas" });
    addPane("park", { root: "/p", board: "a.canvas" });
    parked = { park: "ws2" };
    parkLastBoard("ws2", { "/p": "a.canvas" });
    onProjectClosed("/p", "/q", { ws2: "/e" });
    expect(pane()).toMatchObject({ root: "/q", board: "q/two.canvas", trail: [] });
    expect(pane().back.some((l) => l.root === "/p")).toBe(false);
    expect(pane("v2")).toMatchObject({ root: "/q", board: "q/two.canvas" });
    expect(pane("park")).toMatchObject({ root: "/e", board: null });
    expect(useBoardPanes.getState().lastBoard["/p"]).toBeUndefined();
    expect(useBoardPanes.getState().parkedLastBoard.ws2).toEqual({});
  });

  it("closing a project clears a file focus in it and opens the boards the panes now show", () => {
    const gone: (string | null)[] = [];
    setPaneHooks({ focusRemoved: (root, path) => gone.push(`${root}:${path}`) });
    navigate({ root: "/p", board: "b.canvas" });
    opened = [];
    onProjectClosed("/p", "/q");
    expect(gone).toEqual(["/p:null"]);
    expect(opened).toEqual(["/q//q/one.canvas"]);
    expect(hooked.at(-1)).toBe("boards:/q:q/one.canvas");
  });

  it("a project leaving one workspace moves only that workspace's panes and forgets it in that workspace's map", () => {
    const gone: string[] = [];
    setPaneHooks({ focusRemoved: (root) => gone.push(root) });
    navigate({ root: "/q", board: "q/two.canvas" });
    navigate({ root: "/p", board: "b.canvas" });
    addPane("park", { root: "/q", board: "q/one.canvas" });
    parked = { park: "ws2" };
    parkLastBoard("ws2", { "/p": "a.canvas", "/q": "q/one.canvas" });
    navigate({ root: "/p", board: "docs/c.canvas" }, { pane: "park" });
    // Left the parked workspace: the shown one keeps its pane, history and memory of the project.
    movePanesOff("/p", "/q", "ws2");
    expect(pane("park")).toMatchObject({ root: "/q", board: "q/one.canvas", trail: [] });
    expect(pane("park").back).toEqual([{ root: "/q", board: "q/one.canvas", trail: [] }]);
    expect(useBoardPanes.getState().parkedLastBoard.ws2).toEqual({ "/q": "q/one.canvas" });
    expect(pane()).toMatchObject({ root: "/p", board: "b.canvas" });
    expect(useBoardPanes.getState().lastBoard["/p"]).toBe("b.canvas");
    expect(gone).toEqual([]);
    // Left the shown workspace: its panes go to the next project, its history and map forget it.
    movePanesOff("/p", "/q");
    expect(pane()).toMatchObject({ root: "/q", board: "q/two.canvas", trail: [] });
    expect(pane().back).toEqual([{ root: "/q", board: "q/two.canvas", trail: [] }]);
    expect(useBoardPanes.getState().lastBoard["/p"]).toBeUndefined();
    expect(gone).toEqual(["/p"]);
    // With no project left the pane shows none.
    movePanesOff("/q", null);
    expect(pane()).toMatchObject({ root: null, board: null, back: [] });
  });

  it("remembers a parked workspace's board in its own map, and swaps maps when switching", () => {
    addPane("park", { root: "/q" });
    parked = { park: "ws2" };
    parkLastBoard("ws2", {});
    navigate({ root: "/q", board: "q/two.canvas" }, { pane: "park" });
    expect(useBoardPanes.getState().parkedLastBoard.ws2).toEqual({ "/q": "q/two.canvas" });
    expect(useBoardPanes.getState().lastBoard["/q"]).toBeUndefined();
    navigate({ root: "/p", board: "b.canvas" });
    swapLastBoard("ws1", "ws2");
    expect(useBoardPanes.getState().lastBoard).toEqual({ "/q": "q/two.canvas" });
    expect(useBoardPanes.getState().parkedLastBoard).toEqual({ ws1: { "/p": "b.canvas" } });
    swapLastBoard("ws2", "ws3");
    expect(useBoardPanes.getState().lastBoard).toEqual({});
    dropLastBoard("ws2");
    expect(Object.keys(useBoardPanes.getState().parkedLastBoard)).toEqual(["ws1"]);
  });

  it("restores only well-formed columns and last boards, into the stores the views read", () => {
    restore({ columns: { v: { stage: true }, bad: { stage: "x" } } as never, appWidths: { boards: 240.4 }, lastBoard: { "/p": "a.canvas", "/x": 3 } as never });
    expect(useColumns.getState().columns).toEqual({ v: { stage: true } });
    expect(useColumns.getState().appWidths).toEqual({ boards: 240 });
    expect(useBoardPanes.getState().lastBoard).toEqual({ "/p": "a.canvas" });
    restore({ lastBoard: {} });
    expect(useColumns.getState().columns).toEqual({ v: { stage: true } });
    expect(useColumns.getState().appWidths).toEqual({ boards: 240 });
    restore({ columns: [] as never });
    expect(useColumns.getState().columns).toEqual({});
  });

  it.each<[string, Record<string, number>, Record<string, number>]>([
    ["an older key takes its new name", { "boards:nav": 250, files: 300 }, { "boards:column": 250, files: 300 }],
    ["the new key wins over the old one", { "files:nav": 200, "files:column": 280 }, { "files:column": 280 }],
    ["every older key is renamed", { "git:lists": 310, "terminal:rail": 190 }, { "git:column": 310, "terminal:column": 190 }],
  ])("restoring widths: %s", (_name, saved, want) => {
    restore({ appWidths: saved });
    expect(useColumns.getState().appWidths).toEqual(want);
  });
});

describe("the panes' store as the window session follows it", () => {
  it.each<[string, () => void]>([
    ["a pane navigates", () => navigate({ root: "/p", board: "b.canvas", trail: [] }, { pane: "boards" })],
    ["a pane is added", () => addPane("second")],
    ["another pane becomes active", () => {
      addPane("second");
      focusPane("boards");
    }],
    ["a project's last board is parked", () => parkLastBoard("w2", { "/p": "a.canvas" })],
  ])("tells its listener when %s", (_name, change) => {
    let told = 0;
    const off = lastBoardStore.subscribe(() => told++);
    change();
    off();
    expect(told).toBeGreaterThan(0);
  });
});
