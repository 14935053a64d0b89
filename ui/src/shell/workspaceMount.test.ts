import { beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "./preview";
import { previewWorkspaces, type PreviewWorkspaces } from "../testing/previewWorkspaces";
import { resetProjects, setMembershipHook, useProjects } from "./stores/projects";
import { viewsOf } from "./stage/tree";
import { persister, queuedOps } from "./window/session";
import { freshStage } from "./stage/fixtures";
import { useStage } from "./stage";
import { resetColumns, useColumns } from "./stage/columns";
import { resetSettingsForTests } from "./stores/settings";
import { enterShown, failedHere, joinMember, mountWorkspace, opInFlight, resetMountForTests, showMounted } from "./workspaceMount";
import { loadSessionDocs, placeWindow, resetWorkspacesForTests, setWorkspacesApi, useWorkspaces } from "../workspaces/store";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";
import { installSync, resetSyncForTests } from "../workspaces/sync";
import { installStageLinks } from "./stage/wire";

provideWindowWorkspaces();

const mem = createMemoryBackend({ "README.md": "# hi\n" }, { label: "main" });
setPreviewFactory(() => mem);

let hub: PreviewWorkspaces;

beforeEach(() => {
  resetWorkspacesForTests();
  resetMountForTests();
  resetSyncForTests();
  resetProjects();
  resetSettingsForTests();
  persister.reset();
  freshStage();
  hub = previewWorkspaces({
    catalog: {
      items: { a: { name: "Alpha", projects: ["/p/one", "/p/two"] }, b: { name: "Beta", projects: ["/p/three"] } },
      order: ["a", "b"],
      rev: 1,
      webAppsBackfilled: true,
    },
  });
  setWorkspacesApi(hub.api("main"));
});

const stageRecord = {
  v: 1,
  mode: "fit",
  tree: { kind: "split", dir: "row", size: 1, children: [{ kind: "view", view: "files", size: 1 }] },
  views: [{ id: "files", app: "files", root: "/p/two", pinned: false, state: {} }],
  focused: "files",
  maximized: null,
  panel: null,
};

describe("mounting", () => {
  it("opens the members, keeps the saved active root and brings the saved stage", async () => {
    await hub.setSession({ arrangements: { a: { main: { activeRoot: "/p/two", stage: stageRecord } } } });
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    expect(await mountWorkspace(placed.workspace, placed.entry)).toEqual({ saved: true });
    showMounted(placed.workspace);
    expect(useProjects.getState()).toMatchObject({ order: ["/p/one", "/p/two"], activeRoot: "/p/two", shownGroup: "a" });
    expect(useStage.getState().current).toBe("a");
    expect(useStage.getState().views.files).toMatchObject({ app: "files", root: "/p/two" });
    expect(useWorkspaces.getState().mounted).toEqual(["a"]);
  });

  it("brings the slot's column settings back", async () => {
    resetColumns();
    await hub.setSession({ arrangements: { a: { main: { activeRoot: "/p/two", stage: stageRecord, columns: { files: { stage: true } } } } } });
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    await mountWorkspace(placed.workspace, placed.entry);
    expect(useColumns.getState().columns.files).toEqual({ stage: true });
  });

  it("skips a member that fails to open and does not retry it on its own", async () => {
    vi.spyOn(mem, "projectOpen").mockImplementation(async (path: string) => {
      if (path === "/p/one") throw new Error("No such folder");
      return { root: path, name: path.split("/").at(-1)! };
    });
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    await mountWorkspace(placed.workspace, placed.entry);
    showMounted(placed.workspace);
    expect(useProjects.getState().order).toEqual(["/p/two"]);
    expect(failedHere("/p/one")).toBe(true);
    vi.restoreAllMocks();
  });

  it("brings a workspace stored in the free layout without its data back with a rectangle for every view", async () => {
    const stage = {
      ...stageRecord,
      mode: "canvas",
      tree: { kind: "split", dir: "row", size: 1, children: [{ kind: "view", view: "files", size: 1 }, { kind: "view", view: "terminal", size: 1 }] },
      views: [...stageRecord.views, { id: "terminal", app: "terminal", root: "/p/two", pinned: false, state: {} }],
    };
    await hub.setSession({ arrangements: { a: { main: { activeRoot: "/p/two", stage } } } });
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    await mountWorkspace(placed.workspace, placed.entry);
    showMounted(placed.workspace);
    const s = useStage.getState();
    expect(s.mode).toBe("canvas");
    const ids = viewsOf(s.tree);
    expect(ids).toEqual(["files", "terminal"]);
    for (const id of ids) {
      expect(s.canvas?.rects[id]?.w, id).toBeGreaterThanOrEqual(240);
      expect(s.canvas?.rects[id]?.h, id).toBeGreaterThanOrEqual(140);
    }
  });

  it("reports the user's membership changes to the catalogue", async () => {
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    await mountWorkspace(placed.workspace, placed.entry);
    showMounted(placed.workspace);
    installSync();
    await useProjects.getState().addProject("/p/new");
    expect(opInFlight("a", "/p/new")).toBe(true);
    await Promise.all([...queuedOps]);
    expect(opInFlight("a", "/p/new")).toBe(false);
    expect(((await hub.catalog())!.items as Record<string, { projects: string[] }>).a.projects).toEqual(["/p/one", "/p/two", "/p/new"]);
  });
});

describe("projects opened before the first workspace is shown", () => {
  const emptyHub = () =>
    previewWorkspaces({ catalog: { items: { e: { name: "Empty", projects: [] } }, order: ["e"], rev: 1, webAppsBackfilled: true } });

  it.each([
    ["opened before the mount", false],
    ["still opening while the workspace is shown", true],
  ])("a project %s joins the workspace and stays active", async (_name, inFlight) => {
    hub = emptyHub();
    setWorkspacesApi(hub.api("main"));
    installSync();
    const { mountPlaced } = await import("./window/boot");
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    let opening: Promise<string | null> = Promise.resolve(null);
    // Held, the open answers only once the workspace is shown.
    let answer = () => {};
    const held = new Promise<void>((resolve) => (answer = resolve));
    const realOpen = mem.projectOpen;
    mem.projectOpen = async (path) => {
      if (path === "/p/early") await held;
      return realOpen.call(mem, path);
    };
    try {
      if (inFlight) opening = useProjects.getState().addProject("/p/early");
      else {
        answer();
        await useProjects.getState().addProject("/p/early");
      }
      expect(useProjects.getState().shownGroup).toBe("");
      await mountPlaced(placed.workspace, placed.entry);
      if (inFlight) expect(useProjects.getState()).toMatchObject({ shownGroup: "e", order: [] });
      answer();
      await opening;
    } finally {
      mem.projectOpen = realOpen;
    }
    await Promise.all([...queuedOps]);
    expect(useProjects.getState()).toMatchObject({ shownGroup: "e", order: ["/p/early"], activeRoot: "/p/early" });
    expect(((await hub.catalog())!.items as Record<string, { projects: string[] }>).e.projects).toEqual(["/p/early"]);
  });

  it.each([
    ["with the stage's links", true],
    ["on the bare stores", false],
  ])("early projects are added to the workspace in their order without the mount activating any, %s", async (_name, links) => {
    hub = emptyHub();
    setWorkspacesApi(hub.api("main"));
    installSync();
    const off = links ? installStageLinks() : () => undefined;
    try {
      const { mountPlaced } = await import("./window/boot");
      const docs = await loadSessionDocs("main");
      const placed = await placeWindow("main", docs);
      if (!("workspace" in placed)) throw new Error("not placed");
      await useProjects.getState().addProject("/p/first");
      await useProjects.getState().addProject("/p/second");
      useProjects.getState().activate("/p/second");
      const seen: (string | null)[] = [];
      const stop = useProjects.subscribe((s) => {
        if (s.shownGroup === "e" && seen.at(-1) !== s.activeRoot) seen.push(s.activeRoot);
      });
      await mountPlaced(placed.workspace, placed.entry);
      await Promise.all([...queuedOps]);
      stop();
      // The workspace came up with no active project of its own; the one active before it was
      // shown is not carried over, and the first member to join takes the empty place.
      expect(useProjects.getState()).toMatchObject({ shownGroup: "e", order: ["/p/first", "/p/second"], activeRoot: "/p/first" });
      expect(seen).not.toContain("/p/second");
      expect(((await hub.catalog())!.items as Record<string, { projects: string[] }>).e.projects).toEqual(["/p/first", "/p/second"]);
    } finally {
      off();
    }
  });

  it("a project the workspace opened itself is not added to it again", async () => {
    const ops: unknown[] = [];
    setMembershipHook((group, op) => void ops.push([group, op.op, op.value]));
    const off = () => setMembershipHook(null);
    try {
      const { mountPlaced } = await import("./window/boot");
      const docs = await loadSessionDocs("main");
      const placed = await placeWindow("main", docs);
      if (!("workspace" in placed)) throw new Error("not placed");
      await useProjects.getState().addProject("/p/one");
      await useProjects.getState().addProject("/p/early");
      ops.length = 0;
      await mountPlaced(placed.workspace, placed.entry);
      expect(useProjects.getState().order).toEqual(["/p/one", "/p/two", "/p/early"]);
      expect(ops).toEqual([["a", "add", "/p/early"]]);
    } finally {
      off();
    }
  });

  it("keeps the workspace's own active project when it has one", async () => {
    installSync();
    const { mountPlaced } = await import("./window/boot");
    await hub.setSession({ arrangements: { a: { main: { activeRoot: "/p/two" } } } });
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    await useProjects.getState().addProject("/p/early");
    await mountPlaced(placed.workspace, placed.entry);
    await Promise.all([...queuedOps]);
    expect(useProjects.getState()).toMatchObject({ order: ["/p/one", "/p/two", "/p/early"], activeRoot: "/p/two" });
  });
});

describe("showing a workspace again", () => {
  const mounted = async () => {
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    await mountWorkspace(placed.workspace, placed.entry);
    showMounted(placed.workspace);
  };

  // What the stage holds when the workspace is shown again, and whether the active project is
  // activated again so that the views needing a project follow it.
  it.each([
    ["a view on the stage whose project closed", (s: ReturnType<typeof useStage.getState>) => s.setRoot(s.addView("terminal")!, "/p/closed"), true],
    ["a view on the stage without a project", (s: ReturnType<typeof useStage.getState>) => s.setRoot(s.addView("terminal")!, null), true],
    ["a pinned view on the stage whose project closed", (s: ReturnType<typeof useStage.getState>) => {
      const id = s.addView("terminal")!;
      s.setRoot(id, "/p/closed");
      useStage.getState().setPinned(id, true);
    }, false],
    ["a hidden view without a project", (s: ReturnType<typeof useStage.getState>) => s.addHiddenView("terminal", { root: null, hiddenAt: 1 }), false],
    ["only views on open projects", () => undefined, false],
    ["a view without a project while the active project is not in the order", (s: ReturnType<typeof useStage.getState>) => {
      s.setRoot(s.addView("terminal")!, null);
      useProjects.setState({ activeRoot: "/p/elsewhere" });
    }, false],
  ])("%s", async (_name, arrange, activates) => {
    await mounted();
    arrange(useStage.getState());
    const activate = vi.spyOn(useProjects.getState(), "activate");
    enterShown();
    expect(activate.mock.calls.length > 0).toBe(activates);
    if (activates) expect(activate).toHaveBeenCalledWith(useProjects.getState().activeRoot);
    activate.mockRestore();
  });
});

describe("a project joining a mounted workspace", () => {
  // Whether /p/new joins workspace a's group: only a definition that exists and no longer
  // lists it, or a workspace not mounted here, keeps it out.
  it.each([
    ["the definition lists it", (defs: Record<string, unknown>) => ({ ...defs, a: { ...(defs.a as object), projects: ["/p/one", "/p/two", "/p/new"] } }), true, true],
    ["the definition no longer lists it", (defs: Record<string, unknown>) => defs, true, false],
    ["the workspace has no definition", (defs: Record<string, unknown>) => {
      const { a: _a, ...rest } = defs;
      return rest;
    }, true, true],
    ["the workspace is not mounted here", (defs: Record<string, unknown>) => ({ ...defs, a: { ...(defs.a as object), projects: ["/p/new"] } }), false, false],
  ])("%s", async (_name, defsFor, mountedHere, joins) => {
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    await mountWorkspace(placed.workspace, placed.entry);
    showMounted(placed.workspace);
    const ws = useWorkspaces.getState();
    useWorkspaces.setState({
      defs: defsFor(ws.defs as Record<string, unknown>) as typeof ws.defs,
      mounted: mountedHere ? ws.mounted : ws.mounted.filter((m) => m !== "a"),
    });
    await joinMember("a", "/p/new");
    expect(useProjects.getState().order.includes("/p/new")).toBe(joins);
  });
});

describe("a second workspace mounted in a window that used view ids before", () => {
  // Workspace a is shown with views of the app up to number 3, of which the last was closed;
  // the stage keeps 3 as the highest number this window used.
  const withClosedThird = async (app: string) => {
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    await mountWorkspace(placed.workspace, placed.entry);
    showMounted(placed.workspace);
    const s = useStage.getState();
    while (!Object.keys(useStage.getState().views).includes(`${app}#3`)) s.addView(app);
    s.closeView(`${app}#3`);
    expect(Object.keys(useStage.getState().views)).not.toContain(`${app}#3`);
  };
  const terminalStage = {
    v: 1,
    mode: "fit",
    tree: { kind: "view", view: "terminal", size: 1 },
    views: [{ id: "terminal", app: "terminal", root: "/p/three", pinned: false, state: { byRoot: { "/p/three": { tabs: 1 } } } }],
    focused: "terminal",
    maximized: null,
    panel: null,
  };

  it.each([
    ["a colliding view is renamed past the closed one", "terminal", terminalStage, "terminal#4"],
    ["the boards view made for a workspace without a stage skips the closed one", "boards", undefined, "boards#4"],
  ])("%s", async (_name, app, stage, expected) => {
    await withClosedThird(app);
    await mountWorkspace("b", { workspaces: ["/p/three"], activeRoot: null, lastBoard: {}, ...(stage ? { stage } : {}) });
    const s = useStage.getState();
    expect(s.viewWs[expected]).toBe("b");
    expect(viewsOf(s.parked.b!.tree)).toEqual([expected]);
    expect(s.viewWs[`${app}#3`]).toBeUndefined();
  });
});

describe("opening a workspace's members", () => {
  it("asks for every member at once and keeps the members' order, whichever opens first", async () => {
    const asked: string[] = [];
    const answers = new Map<string, () => void>();
    vi.spyOn(mem, "projectOpen").mockImplementation(
      (path: string) =>
        new Promise((resolve) => {
          asked.push(path);
          answers.set(path, () => resolve({ root: path, name: path.split("/").at(-1)! }));
        }),
    );
    try {
      const docs = await loadSessionDocs("main");
      const placed = await placeWindow("main", docs);
      if (!("workspace" in placed)) throw new Error("not placed");
      const mounting = mountWorkspace(placed.workspace, placed.entry);
      await vi.waitFor(() => expect(asked).toEqual(["/p/one", "/p/two"]));
      answers.get("/p/two")!();
      answers.get("/p/one")!();
      await mounting;
      showMounted(placed.workspace);
      expect(useProjects.getState()).toMatchObject({ order: ["/p/one", "/p/two"], activeRoot: "/p/one" });
    } finally {
      vi.restoreAllMocks();
    }
  });
});

describe("the boards panes of a shown workspace", () => {
  const boardsWired = async () => {
    const panes = await import("../boards/view/paneStore");
    const { linkStagePanes } = await import("../boards/view/wire");
    const { provide } = await import("./slots");
    panes.resetBoardPanes();
    panes.setPaneHooks({ projectBoards: () => [], openDoc: () => {} });
    linkStagePanes();
    provide("lastBoardStore", panes.lastBoardStore);
    return panes;
  };
  const shown = async () => {
    const docs = await loadSessionDocs("main");
    const placed = await placeWindow("main", docs);
    if (!("workspace" in placed)) throw new Error("not placed");
    await mountWorkspace(placed.workspace, placed.entry);
    showMounted(placed.workspace);
  };
  const boardsIds = () => Object.values(useStage.getState().views).filter((v) => v.app === "boards").map((v) => v.id);

  // Which pane enterShown makes active, after `arrange` set up the stage with its two boards views.
  it.each([
    ["the focused view is a boards view", (second: string) => useStage.getState().focus(second), (_first: string, second: string) => second],
    [
      "the focus is in another app: the boards view used last",
      (second: string) => {
        useStage.getState().focus(second);
        useStage.getState().focus(useStage.getState().addView("terminal")!);
      },
      (_first: string, second: string) => second,
    ],
    [
      "no boards view is left",
      () => {
        useStage.getState().focus(useStage.getState().addView("terminal")!);
        for (const id of boardsIds()) useStage.getState().closeView(id);
      },
      () => "",
    ],
  ])("%s", async (_what, arrange, want) => {
    const panes = await boardsWired();
    await shown();
    const first = boardsIds()[0];
    const second = useStage.getState().addView("boards", { at: { target: first, side: "right" } })!;
    arrange(second);
    // Something else took the active pane meanwhile (a view of another workspace, say).
    panes.useBoardPanes.setState((s) => ({ panes: { ...s.panes, elsewhere: { ...panes.EMPTY_PANE, id: "elsewhere" } }, activePane: "elsewhere" }));
    enterShown();
    expect(panes.useBoardPanes.getState().activePane).toBe(want(first, second));
  });

  it("a boards view of the workspace on a project without a board goes to the project's last board, without a history entry", async () => {
    const panes = await boardsWired();
    await shown();
    const id = boardsIds()[0];
    panes.navigate({ root: "/p/one", board: null, trail: [] }, { pane: id, history: false });
    expect(panes.useBoardPanes.getState().panes[id]).toMatchObject({ root: "/p/one", board: null });
    await mountWorkspace("a", { workspaces: ["/p/one", "/p/two"], activeRoot: "/p/one", lastBoard: { "/p/one": "plans/last.canvas" } });
    expect(panes.useBoardPanes.getState().panes[id]).toMatchObject({ root: "/p/one", board: "plans/last.canvas", back: [] });
  });
});
