import { beforeEach, describe, expect, it, vi } from "vitest";
import { configureStage, NO_ROOM } from "./env";
import { stageApp } from "./apps";
import { freshStage } from "./fixtures";
import { createView, hiddenViews, isOnStage, placementOf, takeDeleted, useStage, withoutView } from "./store";
import { viewOnScreen } from "./layout";
import { viewsOf } from "./tree";

const st = () => useStage.getState();
const onStage = () => viewsOf(st().tree);

beforeEach(() => freshStage());

describe("view ids", () => {
  it("gives terminal, terminal#2 and, after closing both, terminal#3", () => {
    expect(st().addView("terminal")).toBe("terminal");
    expect(st().addView("terminal")).toBe("terminal#2");
    st().closeView("terminal");
    st().closeView("terminal#2");
    expect(st().views.terminal).toBeUndefined();
    expect(st().addView("terminal")).toBe("terminal#3");
    expect(takeDeleted("terminal#2")).toBe(true);
    expect(takeDeleted("terminal#2")).toBe(false);
  });

  it("a single-instance app keeps its bare id and moves instead of duplicating", () => {
    expect(st().addView("settings")).toBe("settings");
    st().addView("files");
    const before = Object.keys(st().views).length;
    expect(st().addView("settings", { at: { edge: "left" } })).toBe("settings");
    expect(Object.keys(st().views).length).toBe(before);
    expect(onStage()[0]).toBe("settings");
    expect(st().focused).toBe("settings");
  });
});

describe("fit check", () => {
  it("refuses a view that does not fit with the No room notice and leaves the stage as it was", () => {
    const notices: string[] = [];
    configureStage({ notice: (m) => notices.push(m) });
    freshStage({ x: 64, y: 10, w: 1000, h: 880 });
    configureStage({ notice: (m) => notices.push(m) });
    expect(st().addView("terminal")).toBe("terminal");
    expect(st().addView("terminal")).toBe("terminal#2");
    const tree = st().tree;
    const views = Object.keys(st().views);
    expect(st().addView("terminal")).toBeNull();
    expect(notices).toEqual([NO_ROOM]);
    expect(st().tree).toBe(tree);
    expect(Object.keys(st().views)).toEqual(views);
  });

  it("accepts the same view on a scrolled stage, where the content grows", () => {
    freshStage({ x: 64, y: 10, w: 1000, h: 880 });
    st().setMode("scroll");
    st().addView("terminal");
    st().addView("terminal");
    expect(st().addView("terminal")).toBe("terminal#3");
    expect(onStage()).toHaveLength(4);
  });
});

describe("closing and hiding", () => {
  it("never closes or hides the only boards view", () => {
    st().closeView();
    st().hideView();
    expect(onStage()).toEqual(["boards"]);
  });

  it("closing the only view of another app brings a boards view back", () => {
    st().addView("files");
    st().closeView("boards");
    expect(onStage()).toEqual(["files"]);
    st().closeView("files");
    expect(onStage()).toHaveLength(1);
    expect(st().views[onStage()[0]].app).toBe("boards");
  });

  it("hiding a view deletes other hidden pristine views of its app but keeps changed ones", () => {
    const a = st().addView("files")!;
    const b = st().addView("files")!;
    const c = st().addView("files")!;
    st().setViewState(b, { byRoot: { "/p": { path: "x" } } });
    st().hideView(b);
    st().hideView(a);
    expect(st().views[a]).toBeDefined();
    st().hideView(c);
    expect(st().views[a]).toBeUndefined();
    expect(st().views[b]).toBeDefined();
    expect(hiddenViews(st(), "files").map((v) => v.id)).toEqual([c, b]);
  });
});

describe("dropping", () => {
  it("a view dropped on the centre replaces the target, which is hidden; with Alt they swap", () => {
    const f = st().addView("files")!;
    const t = st().addView("terminal")!;
    st().dropView(t, { target: "boards", side: "center" });
    expect(onStage()).toEqual([t, f]);
    expect(isOnStage(st(), "boards")).toBe(false);
    expect(st().views.boards.hiddenAt).toBeGreaterThan(0);
    st().dropView(f, { target: t, side: "center" }, true);
    expect(onStage()).toEqual([f, t]);
  });

  it("a view dropped at an edge moves there", () => {
    const f = st().addView("files")!;
    st().dropView("boards", { edge: "right" });
    expect(onStage()).toEqual([f, "boards"]);
  });
});

describe("maximize and panel", () => {
  it.each(["fit", "scroll"] as const)("with one view in %s mode maximizing does nothing", (mode) => {
    st().setMode(mode);
    st().toggleMaximize();
    st().stepUp();
    expect(st().maximized).toBeNull();
  });

  it("maximizes the only view in canvas mode", () => {
    st().setMode("canvas");
    st().toggleMaximize();
    expect(st().maximized).toBe("boards");
  });

  it("stepDown moves a view to the panel and stepUp brings it back", () => {
    const f = st().addView("files")!;
    st().stepDown(f);
    expect(st().panel).toBe(f);
    expect(onStage()).toEqual(["boards"]);
    st().stepUp(f);
    expect(st().panel).toBeNull();
    expect(onStage()).toContain(f);
  });

  it("split copies a boards view into a new boards view beside it", () => {
    const id = st().split("right");
    expect(id).toBe("boards#2");
    expect(onStage()).toEqual(["boards", "boards#2"]);
    expect(st().focused).toBe("boards#2");
  });
});

describe("workspaces", () => {
  it("parks the shown placement and brings back the other one", () => {
    st().swapTo("w1");
    st().addView("files");
    st().swapTo("w2");
    expect(onStage()).toEqual(["boards", "files"]);
    st().closeView("files");
    expect(onStage()).toEqual(["boards"]);
    st().swapTo("w1");
    expect(st().parked.w2).toBeDefined();
  });
});

describe("a view added to a parked workspace", () => {
  it.each([
    ["into the panel of a workspace without one", true, false, "panel"],
    ["into the panel of a workspace that has one", true, true, "hidden"],
    ["as a hidden view", false, false, "hidden"],
  ])("%s gets no hidden time of its own", (_n, panel, hasPanel, lands) => {
    st().swapTo("w1");
    if (hasPanel) st().stepDown(st().addView("terminal")!);
    const before = st().panel;
    st().swapTo("w2");
    const id = st().addParkedView("terminal", "w1", { root: null, panel })!;
    expect(id).toBeTruthy();
    expect(st().viewWs[id]).toBe("w1");
    expect(st().views[id].hiddenAt).toBeUndefined();
    expect(st().parked.w1.panel).toBe(lands === "panel" ? id : before);
    st().swapTo("w1");
    expect(hiddenViews(st()).map((v) => v.id).includes(id)).toBe(lands === "hidden");
  });
});

describe("the user's closing and hiding of views", () => {
  it("logs the act with the app's title before it happens, and nothing while an agent acts on views", async () => {
    const { provide } = await import("../slots");
    const { agentActing } = await import("../stores/activity");
    const rec = vi.fn();
    const off = provide("userActionRecorder", rec);
    try {
      st().addView("terminal");
      st().addView("settings");
      st().hideOrCloseView("settings");
      st().closeViewByUser("terminal");
      const done = agentActing("view.close");
      st().addView("terminal");
      st().closeViewByUser("terminal#2");
      done();
      const title = (app: string) => stageApp(app)?.title ?? app;
      expect(rec.mock.calls).toEqual([
        ["view.hide", { summary: `hide the ${title("settings")} view`, target: { kind: "view", id: "settings", label: title("settings"), app: "settings" }, effect: "view" }],
        ["view.close", { summary: `close the ${title("terminal")} view`, target: { kind: "view", id: "terminal", label: title("terminal"), app: "terminal" }, effect: "view" }],
      ]);
    } finally {
      off();
    }
  });
});

describe("board panes of new boards views", () => {
  const cases: [string, Parameters<typeof createView>[2], unknown][] = [
    ["the pane given", { root: "/p", pane: { root: "/p", board: "a.canvas", trail: ["top.canvas"] } }, { root: "/p", board: "a.canvas", trail: ["top.canvas"] }],
    ["the board its state names", { root: "/p", state: { board: "b.canvas", trail: ["up.canvas"] } }, { root: "/p", board: "b.canvas", trail: ["up.canvas"] }],
    ["an empty pane on its project for a workspace", { root: "/p", ws: "w1" }, { root: "/p" }],
    ["none otherwise", { root: "/p" }, null],
  ];
  it.each(cases)("%s", (_name, opts, pane) => {
    const added: unknown[] = [];
    configureStage({ addPane: (_id, init) => void added.push(init) });
    const [, id] = createView(st(), "boards", opts);
    expect(id).toBe("boards#2");
    expect(added).toEqual(pane === null ? [] : [pane]);
  });

  it("a view made with a pane on a board has that board in its record, so it is titled by it from the start", () => {
    const [s1, id] = createView(st(), "boards", { root: "/p", pane: { root: "/p", board: "a.canvas", trail: ["top.canvas"] } });
    expect(s1.views[id].state).toEqual({ byRoot: { "/p": { board: "a.canvas", trail: ["top.canvas"] } } });
    const [s2, kept] = createView(st(), "boards", { root: "/p", state: { byRoot: { "/p": { board: "b.canvas" } } }, pane: { root: "/p", board: "a.canvas" } });
    expect(s2.views[kept].state).toEqual({ byRoot: { "/p": { board: "b.canvas" } } });
  });
});

describe("releasing a view that moved to another window", () => {
  it("drops a panel view from the window without hiding it, deleting it or touching the other views", () => {
    const pristine = st().addHiddenView("files", { hiddenAt: 5 })!;
    const moved = st().addPanelView("files", { state: { path: "notes.md" } })!;
    const views = Object.keys(st().views).filter((id) => id !== moved);
    st().releaseView(moved);
    expect(st().views[moved]).toBeUndefined();
    expect(st().viewWs[moved]).toBeUndefined();
    expect(st().panel).toBeNull();
    expect(st().mru).not.toContain(moved);
    // Not counted as closed, and the hidden pristine view of the app is still there.
    expect(takeDeleted(moved)).toBe(false);
    expect(Object.keys(st().views)).toEqual(views);
    expect(st().views[pristine]).toBeDefined();
  });

  it("leaves a view on the stage in place", () => {
    const id = st().addView("files")!;
    st().releaseView(id);
    expect(onStage()).toContain(id);
  });

  it("forgets a view of a parked workspace that moved away without counting it as closed", () => {
    st().swapTo("w1");
    const moved = st().addView("terminal")!;
    const dropped = st().addView("terminal")!;
    st().swapTo("w2");
    expect(st().parked.w1).toBeDefined();
    st().forgetView(moved, true);
    st().forgetView(dropped);
    expect(st().views[moved]).toBeUndefined();
    expect(st().views[dropped]).toBeUndefined();
    expect(takeDeleted(moved)).toBe(false);
    expect(takeDeleted(dropped)).toBe(true);
  });
});

describe("a placement without a view", () => {
  const leafOf = (view: string) => ({ kind: "view" as const, view, size: 1 });
  const placement = (maximized: string | null) => ({
    ...placementOf(st()),
    tree: { kind: "split" as const, dir: "row" as const, size: 1, children: [leafOf("a"), leafOf("b")] },
    focused: "b",
    mru: ["b", "a"],
    maximized,
  });

  it.each([
    { name: "keeps the maximized view that is still in the tree, even alone", maximized: "a", drop: "b", want: "a" },
    { name: "clears it when it is the view that leaves", maximized: "a", drop: "a", want: null },
    { name: "has none to keep when none was maximized", maximized: null, drop: "b", want: null },
  ])("$name", ({ maximized, drop, want }) => {
    const p = withoutView(placement(maximized), drop, () => "boards");
    expect(viewsOf(p.tree)).toEqual(["a", "b"].filter((v) => v !== drop));
    expect(p.maximized).toBe(want);
  });
});

describe("whether a view is on screen", () => {
  it.each([
    { name: "a zero-area view with no clip and no panel is on screen", mode: "fit" as const, panel: false, want: true },
    { name: "a zero-area view clipped to the box in scroll mode is not", mode: "scroll" as const, panel: false, want: false },
    { name: "a view a side panel covers entirely is not", mode: "fit" as const, panel: true, want: false },
  ])("$name", ({ mode, panel, want }) => {
    st().addView("terminal");
    // A box of no size lays every view out with no area.
    const box = panel ? st().box : { x: 0, y: 0, w: 0, h: 0 };
    const s = { ...st(), box, mode, panelRect: panel ? { x: -10, y: -10, w: 4000, h: 4000 } : null };
    expect(viewOnScreen(s, "terminal")).toBe(want);
  });
});

describe("the stage's preferences", () => {
  it("follow the settings' stage record as it changes", async () => {
    const { stagePrefs } = await import("./store");
    const { useSettings } = await import("../stores/settings");
    const before = useSettings.getState().settings;
    const withCenter = (on: boolean) => ({ ...before, stage: { ...(before as { stage: object }).stage, centerFocused: on } });
    useSettings.setState({ settings: withCenter(true) as typeof before });
    expect(stagePrefs.centerFocused).toBe(true);
    useSettings.setState({ settings: withCenter(false) as typeof before });
    expect(stagePrefs.centerFocused).toBe(false);
    useSettings.setState({ settings: before });
  });
});
