import { beforeEach, describe, expect, it } from "vitest";
import { stageApp } from "./apps";
import { configureStage } from "./env";
import { emptyCanvas } from "./canvas";
import { freshStage } from "./fixtures";
import {
  retargetClosedRoots,
  type ArrangementContext,
  isStageRecord,
  mountInto,
  normalizeArrangement,
  restoreStage,
  stageSnapshot,
} from "./persistence";
import { useStage } from "./store";
import { viewsOf } from "./tree";

const ctx = (over: Partial<ArrangementContext> = {}): ArrangementContext => ({
  opened: ["/p"],
  existing: {},
  known: (app) => !!stageApp(app),
  multi: (app) => !!stageApp(app)?.multi,
  used: () => 0,
  ...over,
});

const leafOf = (view: string) => ({ kind: "view", view, size: 1 });
const rowOf = (...ids: string[]) => ({ kind: "split", dir: "row", size: 1, children: ids.map(leafOf) });

beforeEach(() => freshStage());

describe("normalizeArrangement", () => {
  it("a tree of unknown apps restores to a single boards view", () => {
    const out = normalizeArrangement(
      { v: 1, tree: rowOf("x", "y"), views: [{ id: "x", app: "nope" }, { id: "y", app: "gone" }] },
      {},
      ctx(),
    );
    expect(viewsOf(out.placement.tree)).toEqual(["boards"]);
    expect(out.views).toEqual([{ id: "boards", app: "boards", root: "/p", pinned: false, state: {} }]);
  });

  it("renumbers a view whose id the window already has and moves its columns along", () => {
    const out = normalizeArrangement(
      { v: 1, tree: rowOf("boards", "files"), views: [{ id: "boards", app: "boards" }, { id: "files", app: "files", root: "/p", state: { a: 1 } }], focused: "files" },
      { files: { width: 300 }, other: 1, "files#9": 2 },
      ctx({ existing: { files: { app: "files" }, "files#9": { app: "files" } } }),
    );
    expect(out.renames).toEqual({ files: "files#10" });
    expect(viewsOf(out.placement.tree)).toEqual(["boards", "files#10"]);
    expect(out.placement.focused).toBe("files#10");
    expect(out.columns).toEqual({ "files#10": { width: 300 }, other: 1 });
  });

  it("drops a single-instance view whose app the window already shows", () => {
    const out = normalizeArrangement(
      { v: 1, tree: rowOf("boards", "settings"), views: [{ id: "boards", app: "boards" }, { id: "settings", app: "settings" }] },
      { settings: 1 },
      ctx({ existing: { settings: { app: "settings" } } }),
    );
    expect(viewsOf(out.placement.tree)).toEqual(["boards"]);
    expect(out.columns).toEqual({});
  });

  it.each([
    ["of an unknown app", { id: "notes#2", app: "notes", state: { x: 1 } }, {}],
    ["of a single-instance app the window already has", { id: "settings", app: "settings" }, { "settings#4": { app: "settings" } }],
    ["hidden and pristine", { id: "terminal#3", app: "terminal", root: "/p", state: { byRoot: {} } }, {}],
    ["hidden, pristine and renumbered", { id: "terminal", app: "terminal", root: "/p", state: { byRoot: {} } }, { terminal: { app: "terminal" } }],
  ])("a view %s is dropped with its column entry", (_n, view, existing) => {
    const out = normalizeArrangement(
      { v: 1, tree: leafOf("boards"), views: [{ id: "boards", app: "boards" }, view] },
      { [view.id]: { width: 300 }, boards: { width: 500 }, keep: 1 },
      ctx({ existing }),
    );
    expect(out.views.map((v) => v.id)).toEqual(["boards"]);
    expect(out.columns).toEqual({ boards: { width: 500 }, keep: 1 });
  });

  it("a later record of an id that was dropped for its app keeps the id's column entry", () => {
    const out = normalizeArrangement(
      { v: 1, tree: rowOf("boards", "files#2"), views: [{ id: "boards", app: "boards" }, { id: "files#2", app: "nope" }, { id: "files#2", app: "files", state: { k: 1 } }] },
      { "files#2": { width: 320 } },
      ctx(),
    );
    expect(out.views.map((v) => v.id)).toEqual(["boards", "files#2"]);
    expect(out.columns).toEqual({ "files#2": { width: 320 } });
  });

  it.each([
    ["one view on the stage", { mode: "fit", tree: leafOf("boards"), maximized: "boards" }],
    ["canvas mode", { mode: "canvas", tree: rowOf("boards", "files"), maximized: "files" }],
  ])("a maximized view is dropped with %s", (_n, over) => {
    const out = normalizeArrangement(
      { v: 1, views: [{ id: "boards", app: "boards" }, { id: "files", app: "files", state: { x: 1 } }], ...over },
      {},
      ctx(),
    );
    expect(out.placement.maximized).toBeNull();
  });

  it("a view on a project that is no longer open comes back on the first project, unpinned", () => {
    const out = normalizeArrangement(
      {
        v: 1,
        tree: rowOf("boards", "files"),
        views: [
          { id: "boards", app: "boards", root: "/gone", pinned: true, state: { board: "a.canvas", trail: ["b"] } },
          { id: "files", app: "files", root: "/q", pinned: true, state: { k: 1 } },
        ],
      },
      {},
      ctx({ opened: ["/p", "/q"] }),
    );
    expect(out.views.find((v) => v.id === "boards")).toEqual({ id: "boards", app: "boards", root: "/p", pinned: false, state: { board: null, trail: [] } });
    expect(out.views.find((v) => v.id === "files")).toMatchObject({ root: "/q", pinned: true });
  });

  it.each([
    ["keeps a files view without a project, pinned", { id: "files", app: "files", root: null, pinned: true, state: { k: 1 } }, ["/p", "/q"], { root: null, pinned: true, state: { k: 1 } }],
    ["keeps a settings view stored without a root", { id: "settings", app: "settings", pinned: true }, ["/q"], { root: null, pinned: true }],
    ["unpins a view on a closed project when none opened", { id: "files", app: "files", root: "/gone", pinned: true }, [], { root: null, pinned: false }],
    ["keeps a view on an open project", { id: "files", app: "files", root: "/q", pinned: true }, ["/p", "/q"], { root: "/q", pinned: true }],
  ])("%s", (_n, view, opened, want) => {
    const out = normalizeArrangement({ v: 1, tree: rowOf("boards", view.id), views: [{ id: "boards", app: "boards" }, view] }, {}, ctx({ opened }));
    expect(out.views.find((v) => v.id === view.id)).toMatchObject(want);
  });

  it("hidden pristine views of multi-instance apps are not handed over", () => {
    const out = normalizeArrangement(
      {
        v: 1,
        tree: leafOf("boards"),
        views: [
          { id: "boards", app: "boards" },
          { id: "terminal", app: "terminal", root: "/p", state: { byRoot: {} } },
          { id: "terminal#2", app: "terminal", root: "/p", state: { byRoot: { "/p": 1 } } },
          { id: "settings", app: "settings" },
        ],
      },
      {},
      ctx(),
    );
    expect(out.views.map((v) => v.id).sort()).toEqual(["boards", "settings", "terminal#2"]);
  });

  it.each([
    ["nothing", undefined],
    ["a string", "garbage"],
    ["a broken tree", { v: 1, views: [{ id: "boards", app: "boards" }], tree: { kind: "split", dir: "diagonal", children: 3 } }],
    ["views that are not records", { v: 1, views: [null, 3, "x", { id: 4, app: "files" }], tree: leafOf("files") }],
    ["bad numbers", { v: 1, mode: "scroll", scroll: { x: "abc", y: Infinity }, views: [{ id: "boards", app: "boards" }], tree: { kind: "view", view: "boards", size: -5 } }],
    ["a deeply nested tree", { v: 1, views: [{ id: "boards", app: "boards" }], tree: Array.from({ length: 500 }).reduce((t) => ({ kind: "split", dir: "row", children: [t] }), leafOf("boards")) }],
  ])("never throws on %s and yields a usable stage", (_n, rec) => {
    const out = normalizeArrangement(rec, "cols", ctx());
    expect(viewsOf(out.placement.tree).length).toBeGreaterThan(0);
    expect(viewsOf(out.placement.tree).every((id) => out.views.some((v) => v.id === id))).toBe(true);
    expect(Number.isFinite(out.placement.scroll.x) && Number.isFinite(out.placement.scroll.y)).toBe(true);
    for (const n of [out.placement.tree]) expect(n.size).toBeGreaterThan(0);
  });

  it.each([
    ["nothing numbered yet", {}, 0, "boards"],
    ["an existing boards view of that id", { boards: { app: "boards" } }, 1, "boards#2"],
    ["a numbered boards view on the stage", { "boards#2": { app: "boards" } }, 0, "boards#3"],
    ["a higher number this window used before", { boards: { app: "boards" } }, 5, "boards#6"],
    ["a number used before, no boards view left", {}, 3, "boards#4"],
  ])("the boards view made for a stage without a tree, with %s", (_n, existing, used, expected) => {
    const out = normalizeArrangement({ v: 1, views: [] }, {}, ctx({ existing, used: (app) => (app === "boards" ? used : 0) }));
    expect(viewsOf(out.placement.tree)).toEqual([expected]);
    expect(out.views).toEqual([{ id: expected, app: "boards", root: "/p", pinned: false, state: {} }]);
  });

  it("renames view ids inside the free layout data and drops rectangles of views it does not have", () => {
    const out = normalizeArrangement(
      {
        v: 1,
        mode: "canvas",
        tree: rowOf("boards", "files"),
        views: [{ id: "boards", app: "boards" }, { id: "files", app: "files", state: { q: 1 } }],
        canvas: { rects: { files: { x: 0, y: 0, w: 500, h: 300 }, ghost: { x: 0, y: 0, w: 500, h: 300 } }, z: ["files"], groups: [{ id: "g", members: ["ghost"] }] },
      },
      {},
      ctx({ existing: { files: { app: "files" } } }),
    );
    expect(Object.keys(out.placement.canvas!.rects)).toEqual(["files#2"]);
    expect(out.placement.canvas!.z).toEqual(["files#2"]);
    expect(out.placement.canvas!.groups).toEqual([]);
  });
});

describe("snapshot and mounting", () => {
  it("a snapshot is a valid record that normalizes back to the same tree", () => {
    const s = useStage.getState();
    s.addView("files");
    s.split("bottom", "files");
    const rec = JSON.parse(JSON.stringify(stageSnapshot(useStage.getState())));
    expect(isStageRecord(rec)).toBe(true);
    const out = normalizeArrangement(rec, {}, ctx({ opened: [] }));
    expect(out.placement.tree).toEqual(useStage.getState().tree);
    expect(out.placement.focused).toBe(useStage.getState().focused);
  });

  it.each([
    ["fit", false, ["v", "mode", "tree", "views", "focused", "maximized", "panel"]],
    ["scroll", false, ["v", "mode", "scroll", "tree", "views", "focused", "maximized", "panel"]],
    ["scroll", true, ["v", "mode", "scroll", "tree", "views", "focused", "maximized", "panel", "canvas"]],
    ["fit", true, ["v", "mode", "tree", "views", "focused", "maximized", "panel", "canvas"]],
  ] as const)("a %s snapshot (free layout data: %s) lists its members in the record's order", (mode, canvas, keys) => {
    const s = useStage.getState();
    s.addView("files");
    const hidden = { id: "terminal", app: "terminal", root: null, pinned: false, state: {}, hiddenAt: 3 };
    useStage.setState({
      mode,
      scroll: { x: 7, y: 0 },
      canvas: canvas ? emptyCanvas() : null,
      views: { ...useStage.getState().views, terminal: hidden },
    });
    const rec = stageSnapshot(useStage.getState());
    expect(Object.keys(rec)).toEqual(keys);
    // Written as the session stores it, the text keeps that order too.
    expect(Object.keys(JSON.parse(JSON.stringify(rec)))).toEqual(keys);
    const viewKeys = ["id", "app", "root", "pinned", "state"];
    expect(rec.views.map((v) => [v.id, Object.keys(v)])).toEqual(
      rec.views.map((v) => [v.id, v.id === "terminal" ? [...viewKeys, "hiddenAt"] : viewKeys]),
    );
    expect(rec.views.map((v) => v.id)).toContain("terminal");
  });

  it("mounting parks the placement and owns the views by the workspace", () => {
    const s0 = useStage.getState();
    s0.swapTo("w1");
    const arr = normalizeArrangement(
      { v: 1, tree: rowOf("boards", "files"), views: [{ id: "boards", app: "boards" }, { id: "files", app: "files", state: { z: 1 } }] },
      {},
      ctx({ existing: { boards: { app: "boards" } } }),
    );
    const next = mountInto(useStage.getState(), "w2", arr);
    useStage.getState().replaceAll(next);
    expect(viewsOf(next.parked.w2.tree)).toEqual(["boards#2", "files"]);
    expect(next.viewWs["files"]).toBe("w2");
    useStage.getState().swapTo("w2");
    expect(viewsOf(useStage.getState().tree)).toEqual(["boards#2", "files"]);
    expect(useStage.getState().parked.w1).toBeDefined();
  });
});

describe("restoring a detached window", () => {
  it.each([
    ["garbage", 42],
    ["an empty record", { v: 1, views: [], tree: {} }],
  ])("restores %s to a single boards view", (_n, rec) => {
    const s = restoreStage(rec, [], { x: 64, y: 10, w: 800, h: 600 }, (a) => !!stageApp(a), (a) => !!stageApp(a)?.multi);
    expect(viewsOf(s.tree)).toEqual(["boards"]);
    expect(s.views.boards.app).toBe("boards");
  });

  it("keeps the tree and focus, and drops hidden pristine views", () => {
    const s = restoreStage(
      {
        v: 1,
        mode: "scroll",
        scroll: { x: 40, y: 0 },
        tree: rowOf("files", "terminal"),
        focused: "terminal",
        views: [
          { id: "files", app: "files", root: "/p", state: { a: 1 } },
          { id: "terminal", app: "terminal", root: "/p", state: { byRoot: {} } },
          { id: "terminal#4", app: "terminal", root: "/p", state: { byRoot: {} } },
          { id: "boards#3", app: "boards", root: "/p" },
        ],
      },
      ["/p"],
      { x: 64, y: 10, w: 800, h: 600 },
      (a) => !!stageApp(a),
      (a) => !!stageApp(a)?.multi,
    );
    expect(viewsOf(s.tree)).toEqual(["files", "terminal"]);
    expect(s.focused).toBe("terminal");
    expect(Object.keys(s.views).sort()).toEqual(["boards#3", "files", "terminal"]);
    expect(s.mode).toBe("scroll");
    expect(s.scroll).toEqual({ x: 40, y: 0 });
    useStage.getState().replaceAll(s);
    expect(useStage.getState().addView("boards")).toBe("boards#4");
  });
});

describe("retargetClosedRoots", () => {
  const open = ["/p", "/q"];
  it.each([
    ["a view of a closed root takes the first root, unpinned", { id: "files", app: "files", root: "/gone", pinned: true, state: { k: 1 } }, open, { id: "files", app: "files", root: "/p", pinned: false, state: { k: 1 } }],
    ["a boards view of a closed root also forgets its board", { id: "boards", app: "boards", root: "/gone", pinned: true, state: { board: "a.canvas", trail: ["b"], zoom: 2 } }, open, { id: "boards", app: "boards", root: "/p", pinned: false, state: { board: null, trail: [], zoom: 2 } }],
    ["a rootless boards view takes the first root", { id: "boards", app: "boards", root: null, pinned: true, state: { board: "a.canvas" } }, open, { id: "boards", app: "boards", root: "/p", pinned: false, state: { board: null, trail: [] } }],
    ["a boards view stored without a root takes the first root", { id: "boards", app: "boards" }, open, { id: "boards", app: "boards", root: "/p", pinned: false, state: { board: null, trail: [] } }],
    ["a rootless boards view stays as it is when nothing opened", { id: "boards", app: "boards", root: null, pinned: true, state: { board: "a.canvas" } }, [], { id: "boards", app: "boards", root: null, pinned: true, state: { board: "a.canvas" } }],
    ["a rootless view of another app stays as it is", { id: "terminal", app: "terminal", root: null, pinned: true, state: {} }, open, { id: "terminal", app: "terminal", root: null, pinned: true, state: {} }],
    ["a view of a closed root with nothing opened loses its root", { id: "files", app: "files", root: "/gone", pinned: true }, [], { id: "files", app: "files", root: null, pinned: false }],
    ["a view of an open root stays as it is", { id: "files", app: "files", root: "/q", pinned: true }, open, { id: "files", app: "files", root: "/q", pinned: true }],
  ])("%s", (_n, view, roots, want) => {
    const stage = { v: 1, mode: "fit", views: [view], tree: { kind: "view", view: view.id, size: 1 } };
    const out = retargetClosedRoots(stage, roots) as { views: unknown[]; mode: string };
    expect(out.views).toEqual([want]);
    expect(out.mode).toBe("fit");
  });

  it("leaves a stage without views as it is", () => {
    expect(retargetClosedRoots(null, ["/p"])).toBeNull();
    expect(retargetClosedRoots({ v: 1 }, ["/p"])).toEqual({ v: 1 });
  });
});

describe("the store's mounting and restoring", () => {
  // A pane store of its own: which panes exist and which is active.
  function recordPanes(active: string) {
    const panes = new Set<string>(["boards"]);
    const env = { active };
    configureStage({
      addPane: (id) => void panes.add(id),
      removePane: (id) => void panes.delete(id),
      paneOf: (id) => (panes.has(id) ? { root: null } : null),
      activePane: () => env.active,
      setActivePane: (id) => void (env.active = id),
    });
    return env;
  }

  it("mounting moves the active pane off a view the mounted workspace took over", () => {
    const panes = recordPanes("boards");
    const s = useStage.getState();
    expect(s.addView("boards")).toBe("boards#2");
    s.focus("boards#2");
    const arr = normalizeArrangement({ v: 1, tree: leafOf("boards"), views: [{ id: "boards", app: "boards", root: "/p" }] }, {}, ctx());
    useStage.getState().mountArrangement("w1", arr);
    const after = useStage.getState();
    expect(after.viewWs.boards).toBe("w1");
    expect(viewsOf(after.parked.w1.tree)).toEqual(["boards"]);
    expect(panes.active).toBe("boards#2");
  });

  it("mounting leaves the active pane of the shown workspace alone, and ignores the shown workspace", () => {
    useStage.getState().swapTo("w1");
    const panes = recordPanes("boards");
    const arr = normalizeArrangement({ v: 1, tree: leafOf("files"), views: [{ id: "files", app: "files", root: "/p" }] }, {}, ctx());
    const before = useStage.getState();
    useStage.getState().mountArrangement("w1", arr);
    expect(useStage.getState()).toBe(before);
    useStage.getState().mountArrangement("w2", arr);
    expect(useStage.getState().viewWs.files).toBe("w2");
    expect(panes.active).toBe("boards");
  });

  it.each([
    { name: "the focused boards view", focused: "boards#3", tree: rowOf("boards#3", "terminal"), pane: "boards#3" },
    { name: "else the boards view used last", focused: "terminal", tree: rowOf("boards#3", "terminal"), pane: "boards#3" },
    { name: "else any boards view of the window", focused: "terminal", tree: leafOf("terminal"), pane: "boards#3" },
  ])("restoring makes the active pane $name", ({ focused, tree, pane }) => {
    const panes = recordPanes("boards");
    const rec = {
      v: 1,
      tree,
      focused,
      views: [
        { id: "terminal", app: "terminal", root: "/p", state: { byRoot: {} } },
        { id: "boards#3", app: "boards", root: "/p" },
      ],
    };
    useStage.getState().restore(rec, ["/p"]);
    const s = useStage.getState();
    expect(s.focused).toBe(focused);
    expect(Object.keys(s.views).sort()).toEqual(["boards#3", "terminal"]);
    expect(panes.active).toBe(pane);
  });

  it("restoring repairs a record of unknown apps into one boards view and clamps the scroll", () => {
    recordPanes("");
    useStage.getState().restore({ v: 1, tree: leafOf("x"), views: [{ id: "x", app: "nope" }], focused: "x" }, []);
    expect(useStage.getState().tree).toMatchObject({ kind: "view", view: "boards" });
    useStage.getState().restore({ v: 1, mode: "scroll", scroll: { x: 99999, y: 99999 }, tree: rowOf("files", "terminal"), views: [{ id: "files", app: "files" }, { id: "terminal", app: "terminal" }] }, []);
    const s = useStage.getState();
    expect(s.mode).toBe("scroll");
    expect(s.scroll.x).toBeLessThan(99999);
    expect(s.scroll.y).toBe(0);
  });
});
