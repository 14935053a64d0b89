import { beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../preview";
import { previewWorkspaces, type PreviewWorkspaces } from "../../testing/previewWorkspaces";
import { resetProjects, useProjects } from "../stores/projects";
import { restoreSatellite } from "./satellite";
import { columnsOf, persister, windowSnapshot } from "./session";
import { resetColumns, restoreWidths, setAppWidth, setColumn, useColumns } from "../stage/columns";
import { freshStage } from "../stage/fixtures";
import { useStage } from "../stage";
import { viewsOf } from "../stage/tree";
import { resetMountForTests } from "../workspaceMount";
import { loadSessionDocs, placeWindow, resetWorkspacesForTests, setWorkspacesApi, useWorkspaces } from "../../workspaces/store";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

const mem = createMemoryBackend({ "README.md": "# hi\n" }, { label: "w2" });
setPreviewFactory(() => mem);

let hub: PreviewWorkspaces;

beforeEach(() => {
  vi.restoreAllMocks();
  resetWorkspacesForTests();
  resetMountForTests();
  resetProjects();
  resetColumns();
  persister.reset();
  freshStage();
  hub = previewWorkspaces({
    catalog: { items: { a: { name: "Alpha", projects: ["/p/one"] } }, order: ["a"], rev: 1, webAppsBackfilled: true },
  });
});

async function place(label: string) {
  setWorkspacesApi(hub.api(label));
  const docs = await loadSessionDocs(label);
  return placeWindow(label, docs);
}

describe("app widths", () => {
  it("a dragged width is saved in the window's pointer and restored from it", async () => {
    const placed = await place("main");
    if (!("workspace" in placed)) throw new Error("not placed");
    restoreWidths(placed.entry.appWidths);
    persister.start(windowSnapshot);
    await persister.flush();
    expect((await hub.session())!.windows?.main).toEqual({ workspace: "a", appWidths: {} });

    setAppWidth("files:column", 333.4);
    await persister.flush();
    expect((await hub.session())!.windows?.main).toEqual({ workspace: "a", appWidths: { "files:column": 333 } });

    // The next start of the window reads them back.
    persister.reset();
    resetColumns();
    const again = await place("main");
    if (!("workspace" in again)) throw new Error("not placed");
    restoreWidths(again.entry.appWidths);
    expect(useColumns.getState().appWidths).toEqual({ "files:column": 333 });
  });

  it("a width change alone schedules a save", async () => {
    vi.useFakeTimers();
    try {
      await place("main");
      persister.start(windowSnapshot);
      await vi.runAllTimersAsync();
      setAppWidth("git:column", 480);
      await vi.runAllTimersAsync();
      expect((await hub.session())!.windows?.main?.appWidths).toEqual({ "git:column": 480 });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a window holding detached views", () => {
  const pointer = {
    satellite: { from: "main", workspace: "a" },
    workspaces: ["/p/one", "/p/gone"],
    activeRoot: "/p/gone",
    appWidths: { "terminal:column": 300 },
    stage: {
      v: 1,
      mode: "fit",
      tree: { kind: "split", dir: "row", size: 1, children: [{ kind: "view", view: "files", size: 1 }, { kind: "view", view: "boards#2", size: 1 }] },
      views: [
        { id: "files", app: "files", root: "/p/one", pinned: false, state: { byRoot: { "/p/one": { path: "README.md" } } } },
        { id: "boards#2", app: "boards", root: "/p/gone", pinned: true, state: { board: "plan.canvas", trail: ["a.canvas"] } },
      ],
      focused: "boards#2",
      maximized: null,
      panel: null,
    },
  };

  it("brings back its projects, widths and stage; views of a project that is gone move to one that opened", async () => {
    vi.spyOn(mem, "projectOpen").mockImplementation(async (path: string) => {
      if (path === "/p/gone") throw new Error("No such folder");
      return { root: path, name: path.split("/").at(-1)! };
    });
    await hub.setSession({ windows: { main: { workspace: "a" }, w2: pointer } });
    const placed = await place("w2");
    expect(placed).toEqual({ satellite: pointer });
    expect(useWorkspaces.getState().satellite).toEqual({ from: "main", workspace: "a" });

    expect(await restoreSatellite(pointer)).toBe(true);
    expect(useProjects.getState()).toMatchObject({ order: ["/p/one"], activeRoot: "/p/one" });
    expect(useColumns.getState().appWidths).toEqual({ "terminal:column": 300 });
    const s = useStage.getState();
    expect(s.focused).toBe("boards#2");
    expect(s.views.files).toMatchObject({ app: "files", root: "/p/one", state: { byRoot: { "/p/one": { path: "README.md" } } } });
    expect(s.views["boards#2"]).toMatchObject({ app: "boards", root: "/p/one", pinned: false });
    expect(s.views["boards#2"]!.state).toMatchObject({ board: null, trail: [] });
  });

  it.each([
    ["canvas", { v: 1, rects: {} }],
    ["canvas", undefined],
    ["fit", undefined],
  ] as const)("a stage in %s mode with data %j comes back with a rectangle for every view of the free layout", async (mode, canvas) => {
    const stage = { ...pointer.stage, mode, canvas };
    expect(await restoreSatellite({ ...pointer, stage } as never)).toBe(true);
    const s = useStage.getState();
    expect(s.mode).toBe(mode);
    if (mode !== "canvas") {
      expect(s.canvas).toBeNull();
      return;
    }
    // Run by the real free layout, not a stand-in: the window's start reaches it before the
    // stage is drawn, so nothing else has installed it yet.
    const ids = viewsOf(s.tree);
    expect(ids).toEqual(["files", "boards#2"]);
    for (const id of ids) {
      const r = s.canvas?.rects[id];
      expect(r, id).toBeDefined();
      expect(r!.w).toBeGreaterThanOrEqual(240);
      expect(r!.h).toBeGreaterThanOrEqual(140);
    }
    // What the window saves next holds the data.
    expect(windowSnapshot().stage).toMatchObject({ mode: "canvas", canvas: { rects: { files: s.canvas!.rects.files } } });
  });

  it("keeps the saved active project when it opens, and a pointer without a stage leaves the stage alone", async () => {
    const before = useStage.getState().tree;
    expect(await restoreSatellite({ satellite: { from: "main", workspace: "a" }, workspaces: ["/p/one", "/p/two"], activeRoot: "/p/two" })).toBe(false);
    expect(useProjects.getState()).toMatchObject({ order: ["/p/one", "/p/two"], activeRoot: "/p/two" });
    expect(useStage.getState().tree).toBe(before);
  });

  it("stops when none of its projects opened: the stage stays as the window started", async () => {
    vi.spyOn(mem, "projectOpen").mockRejectedValue(new Error("No such folder"));
    const before = useStage.getState();
    // The pointer held a current stage, so the window is no fresh one.
    expect(await restoreSatellite(pointer)).toBe(true);
    const s = useStage.getState();
    expect(s.tree).toBe(before.tree);
    expect(Object.keys(s.views)).toEqual(Object.keys(before.views));
    expect(s.focused).toBe(before.focused);
    expect(useProjects.getState()).toMatchObject({ order: [], activeRoot: null });
  });

  it.each([
    ["a width drag keeps it", (): unknown => setAppWidth("files:column", 420), false],
    ["a view column toggle keeps it", (): unknown => setColumn("boards", "panel", true), false],
    ["a new view lets it go", (): unknown => void useStage.getState().addView("files"), true],
    ["opening a project lets it go", (): unknown => useProjects.getState().addProject("/p/new", { internal: true }), true],
  ] as const)("whose projects all failed keeps its saved entry until the user changes the window: %s", async (_name, change, released) => {
    const open = vi.spyOn(mem, "projectOpen").mockRejectedValue(new Error("No such folder"));
    await hub.setSession({ windows: { main: { workspace: "a" }, w2: pointer } });
    await place("w2");
    expect(await restoreSatellite(pointer)).toBe(true);
    persister.start(windowSnapshot);
    await persister.flush();
    // The empty window the restore left is not written over the entry that describes its views.
    expect((await hub.session())!.windows?.w2).toEqual(pointer);

    open.mockImplementation(async (path: string) => ({ root: path, name: path.split("/").at(-1)! }));
    await change();
    await persister.flush();
    const written = (await hub.session())!.windows?.w2 as Record<string, unknown>;
    if (!released) {
      expect(written).toEqual(pointer);
      return;
    }
    expect(written.satellite).toEqual(pointer.satellite);
    expect(written.workspaces).not.toEqual(pointer.workspaces);
  });

  it("a restored boards view takes the pane its record describes, not the one the window's start view had", async () => {
    const { addPane, resetBoardPanes, setPaneHooks, useBoardPanes } = await import("../../boards/view/paneStore");
    const { linkStagePanes } = await import("../../boards/view/wire");
    resetBoardPanes();
    setPaneHooks({ projectBoards: () => [], openDoc: () => {} });
    linkStagePanes();
    // The start view followed the activated project onto some board before the stage came back.
    addPane("boards", { root: "/p/one", board: "other.canvas" });
    const record = {
      ...pointer,
      workspaces: ["/p/one"],
      activeRoot: "/p/one",
      stage: {
        ...pointer.stage,
        tree: { kind: "view", view: "boards", size: 1 },
        views: [{ id: "boards", app: "boards", root: "/p/one", pinned: false, state: { board: "plan.canvas", trail: ["top.canvas"] } }],
        focused: "boards",
      },
    };
    expect(await restoreSatellite(record)).toBe(true);
    expect(useBoardPanes.getState().panes.boards).toMatchObject({ root: "/p/one", board: "plan.canvas", trail: ["top.canvas"] });
    expect(useBoardPanes.getState().activePane).toBe("boards");
  });

  it("without any project of its own it still brings its views back", async () => {
    const before = useStage.getState().tree;
    const settingsOnly = {
      satellite: { from: "main", workspace: "a" },
      workspaces: [],
      stage: { ...pointer.stage, tree: { kind: "view", view: "settings", size: 1 }, views: [{ id: "settings", app: "settings", root: null, pinned: false, state: {} }], focused: "settings" },
    };
    expect(await restoreSatellite(settingsOnly)).toBe(true);
    expect(useStage.getState().tree).not.toBe(before);
    expect(Object.keys(useStage.getState().views)).toEqual(["settings"]);
  });

  it("saves its pointer with the satellite mark, its widths and its projects", async () => {
    await hub.setSession({ windows: { main: { workspace: "a" }, w2: pointer } });
    await place("w2");
    await restoreSatellite(pointer);
    persister.start(windowSnapshot);
    await persister.flush();
    const written = (await hub.session())!.windows?.w2 as Record<string, unknown>;
    expect(written.satellite).toEqual({ from: "main", workspace: "a" });
    expect(written.appWidths).toEqual({ "terminal:column": 300 });
    expect(written.workspaces).toEqual(["/p/one", "/p/gone"]);
  });
});

describe("column settings in the window session", () => {
  it.each([
    ["a view of this workspace", { files: { stage: true } }, { files: { stage: true } }],
    ["an app-wide entry", { git: { panel: false } }, { git: { panel: false } }],
    ["a view of another workspace", { "files#2": { stage: true } }, {}],
    ["a numbered entry that is no view", { "files#9": { stage: true } }, {}],
  ])("%s", (_name, columns, kept) => {
    const s = useStage.getState();
    const stage = {
      ...s,
      views: { ...s.views, files: { id: "files", app: "files", root: null, pinned: false, state: {} }, "files#2": { id: "files#2", app: "files", root: null, pinned: false, state: {} } },
      viewWs: { ...s.viewWs, files: "a", "files#2": "b" },
    };
    expect(columnsOf("a", stage as typeof s, columns)).toEqual(kept);
  });

  it("a separate window writes its views' columns and gets them back after a restart", async () => {
    const withColumns = { satellite: { from: "main", workspace: "a" }, workspaces: ["/p/one"], activeRoot: "/p/one", columns: { files: { stage: false } }, stage: {
      v: 1, mode: "fit", tree: { kind: "view", view: "files", size: 1 },
      views: [{ id: "files", app: "files", root: "/p/one", pinned: false, state: {} }], focused: "files", maximized: null, panel: null,
    } };
    await hub.setSession({ windows: { main: { workspace: "a" }, w2: withColumns } });
    await place("w2");
    expect(await restoreSatellite(withColumns)).toBe(true);
    expect(useColumns.getState().columns.files).toEqual({ stage: false });
    setColumn("files", "panel", true);
    persister.start(windowSnapshot);
    await persister.flush();
    expect(((await hub.session())!.windows?.w2 as Record<string, unknown>).columns).toEqual({ files: { stage: false, panel: true } });
  });
});
