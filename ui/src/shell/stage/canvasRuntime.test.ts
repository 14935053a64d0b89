import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadCanvasLayer } from "./canvasLayerLoad";
import * as C from "./canvas";
import * as R from "./canvasRuntime";
import { decideWheel } from "./canvasInput";
import { configureStage } from "./env";
import { freshStage } from "./fixtures";
import { noteUserIntent, resetFocusModel, useFocusOwner } from "./focus";
import { stageLayout } from "./layout";
import { useStage } from "./store";
import { viewsOf } from "./tree";

const st = () => useStage.getState();
const ui = () => R.useCanvasUi.getState();
let notices: string[] = [];

function reduceMotion(on: boolean) {
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    value: (q: string) => ({ matches: on && q.includes("reduce"), media: q, addEventListener() {}, removeEventListener() {} }),
  });
}

function threeTiles(): string[] {
  st().split("right");
  st().split("right");
  return viewsOf(st().tree);
}

// The window loads the free layout's picture before a stage first enters it.
beforeAll(() => loadCanvasLayer());

beforeEach(() => {
  freshStage({ x: 64, y: 10, w: 1366, h: 880 });
  notices = [];
  configureStage({ notice: (m) => notices.push(m) });
  R.install();
  R.resetCanvasRuntime();
  reduceMotion(true);
});

afterEach(() => {
  if (st().mode === "canvas") R.exitCanvas();
});

describe("turning the free layout on and off", () => {
  it("starts from the tiles' own rectangles at zoom 1 and goes back to the same tiles and mode", () => {
    const ids = threeTiles();
    const tiles = stageLayout(st()).rects;
    const tree = st().tree;
    R.enterCanvas();
    expect(st().mode).toBe("canvas");
    const c = st().canvas!;
    expect(c.cam).toEqual({ x: 0, y: 0, k: 1 });
    for (const id of ids) {
      const t = tiles[id];
      expect(c.rects[id]).toEqual({ x: Math.round(t.x), y: Math.round(t.y), w: Math.max(240, Math.round(t.w)), h: Math.max(140, Math.round(t.h)) });
    }
    R.exitCanvas();
    expect(st().mode).toBe("fit");
    expect(st().tree).toBe(tree);
  });

  it("makes a stage stored in the free layout without its data start over from the tiles", () => {
    const ids = threeTiles();
    const tiles = stageLayout(st()).rects;
    useStage.setState({ mode: "canvas", canvas: null });
    R.ensureCanvas();
    const c = st().canvas!;
    expect(c).toMatchObject({ cam: { x: 0, y: 0, k: 1 }, placed: true, from: "fit", back: null });
    for (const id of ids) {
      const t = tiles[id];
      expect(c.rects[id]).toEqual({ x: Math.round(t.x), y: Math.round(t.y), w: Math.max(240, Math.round(t.w)), h: Math.max(140, Math.round(t.h)) });
    }
    expect(c.z).toEqual(ids);
    R.exitCanvas();
    expect(st().mode).toBe("fit");
  });

  it("remembers the scroll mode and returns to it", () => {
    threeTiles();
    st().setMode("scroll");
    R.enterCanvas();
    expect(st().canvas!.from).toBe("scroll");
    R.exitCanvas();
    expect(st().mode).toBe("scroll");
  });

  it("the store's own mode switch goes through the runtime", () => {
    threeTiles();
    st().setMode("canvas");
    expect(Object.keys(st().canvas!.rects)).toHaveLength(3);
    st().setMode("fit");
    expect(st().mode).toBe("fit");
  });

  it("remembers the mode it was entered from, not the one a stored record never placed names", () => {
    threeTiles();
    useStage.setState({ canvas: { ...C.emptyCanvas(), from: "scroll" } });
    expect(st().mode).toBe("fit");
    R.enterCanvas();
    expect(st().canvas!.from).toBe("fit");
    R.exitCanvas();
    expect(st().mode).toBe("fit");
  });

  it("leaves into scroll mode with a reading-order tree when the tiles no longer fit", () => {
    const ids = threeTiles();
    R.enterCanvas();
    st().setBox({ x: 64, y: 10, w: 500, h: 400 });
    R.exitCanvas();
    expect(st().mode).toBe("scroll");
    expect(viewsOf(st().tree).sort()).toEqual([...ids].sort());
  });

  it("a view added on the plane gets a rectangle in the visible area that overlaps nothing", () => {
    threeTiles();
    R.enterCanvas();
    const id = st().addView("terminal")!;
    const c = st().canvas!;
    const r = c.rects[id];
    expect(r).toBeDefined();
    for (const [other, o] of Object.entries(c.rects)) {
      if (other === id) continue;
      const overlap = r.x < o.x + o.w && o.x < r.x + r.w && r.y < o.y + o.h && o.y < r.y + r.h;
      expect(overlap).toBe(false);
    }
    expect(c.z.at(-1)).toBe(id);
  });
});

describe("camera", () => {
  it("fit everything twice returns to where the camera was; another move in between forgets the way back", () => {
    threeTiles();
    R.enterCanvas();
    R.setCam({ x: -300, y: 40, k: 1.5 });
    const here = st().canvas!.cam;
    R.toggleFitAll();
    expect(ui().fitBack).toEqual(here);
    expect(st().canvas!.cam).not.toEqual(here);
    R.toggleFitAll();
    expect(st().canvas!.cam).toEqual(here);
    expect(ui().fitBack).toBeNull();
    R.toggleFitAll();
    R.zoomIn();
    expect(ui().fitBack).toBeNull();
  });

  it("zooms in and out by levels around the box centre", () => {
    threeTiles();
    R.enterCanvas();
    R.zoomIn();
    expect(st().canvas!.cam.k).toBe(1.25);
    R.zoomOut();
    R.zoomOut();
    expect(st().canvas!.cam.k).toBe(0.9);
    R.zoomToPercent(50);
    expect(st().canvas!.cam.k).toBe(0.5);
  });

  it("draws every view as a card at zoom 0.4 and live again only above 0.48, all at once", () => {
    const ids = threeTiles();
    R.enterCanvas();
    st().focus(ids[2]);
    R.setCam({ x: 0, y: 0, k: 0.4 });
    expect(Object.keys(st().far).sort()).toEqual([...ids].sort());
    R.setCam({ x: 0, y: 0, k: 0.45 });
    expect(Object.keys(st().far)).toHaveLength(3);
    R.setCam({ x: 0, y: 0, k: 0.5 });
    expect(st().far).toEqual({});
  });

  it("twelve cards that are no longer candidates all turn live in the same pass", () => {
    threeTiles();
    R.enterCanvas();
    for (let i = 0; i < 9; i++) st().addView("boards");
    expect(viewsOf(st().tree)).toHaveLength(12);
    R.fitAll();
    const k = st().canvas!.cam.k;
    R.setCam({ x: st().canvas!.cam.x, y: st().canvas!.cam.y, k: 0.3 });
    expect(Object.keys(st().far)).toHaveLength(12);
    R.setCam({ x: st().canvas!.cam.x, y: st().canvas!.cam.y, k: Math.max(k, 0.5) });
    expect(st().far).toEqual({});
  });

  it("a view far out of sight turns into a card only after a while", () => {
    vi.useFakeTimers();
    try {
      const ids = threeTiles();
      R.enterCanvas();
      st().focus(ids[0]);
      R.setCam({ x: -20000, y: 0, k: 1 });
      expect(Object.keys(st().far)).toHaveLength(0);
      vi.advanceTimersByTime(R.FAR_DELAY_MS + 10);
      expect(Object.keys(st().far).sort()).toEqual(ids.filter((i) => i !== ids[0]).sort());
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("revealing a view through the stage", () => {
  it("moves the free layout's camera to bring a view on the stage into sight", () => {
    const ids = threeTiles();
    R.enterCanvas();
    R.setCam({ x: -20000, y: 0, k: 1 });
    const before = st().canvas!.cam;
    st().reveal(ids[1]);
    const want = C.revealCamera(before, st().box, st().canvas!.rects[ids[1]]);
    expect(want).not.toEqual(before);
    const cam = st().canvas!.cam;
    for (const k of ["x", "y", "k"] as const) expect(cam[k]).toBeCloseTo(want[k], 2);
  });

  it.each([
    ["a maximized view", (ids: string[]) => { st().toggleMaximize(ids[0]); return ids[1]; }],
    ["a view off the stage", (ids: string[]) => { st().hideOrCloseView(ids[2]); return ids[2]; }],
    ["an unknown view", () => "nope"],
  ])("leaves the camera where it is with %s", (_what, arrange) => {
    threeTiles();
    R.enterCanvas();
    R.setCam({ x: -20000, y: 0, k: 1 });
    const id = arrange(viewsOf(st().tree));
    const before = st().canvas!.cam;
    st().reveal(id);
    expect(st().canvas!.cam).toEqual(before);
  });
});

describe("maximizing on the plane", () => {
  it("switches the input to the app and brings back the camera and input on restore", () => {
    const ids = threeTiles();
    R.enterCanvas();
    R.setCam({ x: 12, y: 34, k: 0.75 });
    expect(st().canvas!.input).toBe("canvas");
    st().toggleMaximize(ids[1]);
    expect(st().maximized).toBe(ids[1]);
    expect(st().canvas!.input).toBe("app");
    R.setCam({ x: 0, y: 0, k: 1 });
    st().toggleMaximize(ids[1]);
    expect(st().canvas!.input).toBe("canvas");
    expect(st().canvas!.cam).toEqual({ x: 12, y: 34, k: 0.75 });
  });

  it("switching the input with a view maximized switches the input and leaves the view maximized", () => {
    const ids = threeTiles();
    R.enterCanvas();
    st().toggleMaximize(ids[1]);
    expect(st().canvas!.input).toBe("app");
    R.toggleInput();
    expect(st().maximized).toBe(ids[1]);
    expect(st().canvas!.input).toBe("canvas");
    R.toggleInput();
    expect(st().canvas!.input).toBe("app");
    expect(st().maximized).toBe(ids[1]);
  });

  it.each([
    ["closed", (id: string) => st().closeView(id)],
    ["hidden", (id: string) => st().hideView(id)],
  ])("restoring by removing the maximized view (%s) brings back the camera and input too", (_how, remove) => {
    const ids = threeTiles();
    R.enterCanvas();
    R.setCam({ x: 12, y: 34, k: 0.75 });
    st().toggleMaximize(ids[1]);
    expect(st().canvas!.input).toBe("app");
    R.setCam({ x: 0, y: 0, k: 1 });
    remove(ids[1]);
    expect(st().maximized).toBeNull();
    expect(viewsOf(st().tree)).not.toContain(ids[1]);
    expect(st().canvas!.rects[ids[1]]).toBeUndefined();
    expect(st().canvas!.input).toBe("canvas");
    expect(st().canvas!.cam).toEqual({ x: 12, y: 34, k: 0.75 });
    expect(st().canvas!.back).toBeNull();
  });
});

describe("the keyboard when the input switches", () => {
  type Dom = { stage: HTMLElement; frame: HTMLElement; inner: HTMLElement; outside: HTMLElement; term: HTMLElement | null };
  let dom: Dom | null = null;
  afterEach(() => {
    dom?.stage.remove();
    dom?.outside.remove();
    dom = null;
    resetFocusModel();
  });
  function build(withTerminal: boolean): Dom {
    const stage = document.createElement("div");
    stage.setAttribute("data-stage", "sheets");
    stage.tabIndex = -1;
    const frame = document.createElement("section");
    frame.setAttribute("data-view-frame", st().focused);
    frame.tabIndex = -1;
    const inner = document.createElement("button");
    frame.append(inner);
    let term: HTMLElement | null = null;
    if (withTerminal) {
      const xterm = document.createElement("div");
      xterm.className = "xterm";
      term = document.createElement("textarea");
      term.className = "xterm-helper-textarea";
      // Shown: the runtime takes only a terminal input that has a box.
      Object.defineProperty(term, "offsetParent", { configurable: true, get: () => frame });
      xterm.append(term);
      frame.append(xterm);
    }
    stage.append(frame);
    const outside = document.createElement("button");
    outside.setAttribute("data-dock", "");
    document.body.append(stage, outside);
    return { stage, frame, inner, outside, term };
  }
  const frameDone = () => new Promise((r) => requestAnimationFrame(() => r(null)));

  it.each([
    ["app", "nothing holds it", "none", false, false, "frame"],
    ["app", "the dock holds it", "outside", false, false, "outside"],
    ["app", "the dock holds it, the user acted", "outside", true, false, "frame"],
    ["app", "a terminal would take it", "none", false, true, "none"],
    ["app", "a terminal takes it after the user acted", "none", true, true, "term"],
    ["canvas", "a view's element holds it", "inner", false, false, "stage"],
    ["canvas", "the dock holds it", "outside", false, false, "outside"],
    ["canvas", "the dock holds it, the user acted", "outside", true, false, "stage"],
  ] as const)("input %s, when %s", async (input, _when, start, acted, withTerminal, want) => {
    // Entering applies the free layout's own input first, on the next frame.
    R.enterCanvas();
    await frameDone();
    dom = build(withTerminal);
    if (start !== "none") dom[start].focus();
    if (acted) noteUserIntent({});
    R.applyInputFocus(input);
    await frameDone();
    const expected = want === "none" ? document.body : dom[want];
    expect(document.activeElement).toBe(expected);
  });

  it("moves nothing while the window does not have the focus", async () => {
    R.enterCanvas();
    await frameDone();
    dom = build(false);
    useFocusOwner.setState({ windowFocused: false });
    noteUserIntent({});
    R.applyInputFocus("app");
    await frameDone();
    expect(document.activeElement).toBe(document.body);
  });
});

describe("selection and groups", () => {
  it.each([
    ["closed", (id: string) => st().closeView(id)],
    ["hidden", (id: string) => st().hideView(id)],
    ["moved to the panel", (id: string) => st().stepDown(id)],
  ])("a selected view that leaves the plane (%s) leaves the selection", (_how, remove) => {
    const ids = threeTiles();
    R.enterCanvas();
    R.select([ids[0], ids[2]]);
    remove(ids[2]);
    expect(viewsOf(st().tree)).not.toContain(ids[2]);
    expect(st().canvas!.rects[ids[2]]).toBeUndefined();
    expect(ui().selection).toEqual([ids[0]]);
  });

  it("with one view selected the group key explains what to do", () => {
    const ids = threeTiles();
    R.enterCanvas();
    R.select([ids[0]]);
    R.runKey("canvasGroup");
    expect(notices).toEqual(["Select two or more views (Shift-click or drag a frame on the background) to tile them side by side"]);
  });

  it("groups the selection and ungroups it again with the same key", () => {
    const ids = threeTiles();
    R.enterCanvas();
    const before = { ...st().canvas!.rects };
    R.select([ids[0], ids[2]]);
    R.runKey("canvasGroup");
    const g = st().canvas!.groups;
    expect(g).toHaveLength(1);
    expect(g[0].members.sort()).toEqual([ids[0], ids[2]].sort());
    R.runKey("canvasGroup");
    expect(st().canvas!.groups).toHaveLength(0);
    expect(st().canvas!.rects[ids[0]]).toEqual(before[ids[0]]);
  });

  it("removing without a selection explains how; with one it closes the views", () => {
    const ids = threeTiles();
    R.enterCanvas();
    R.deleteSelection();
    expect(notices).toEqual(["Select a view first (click it), then press Backspace to remove it from the free layout"]);
    R.select([ids[2]]);
    R.deleteSelection();
    expect(viewsOf(st().tree)).not.toContain(ids[2]);
    expect(ui().selection).toEqual([]);
  });

  it("nudges the selection and keeps sizes at least the minimum when placing", () => {
    const ids = threeTiles();
    R.enterCanvas();
    const r0 = st().canvas!.rects[ids[0]];
    R.select([ids[0]]);
    R.nudgeSelection(16, -80);
    expect(st().canvas!.rects[ids[0]]).toEqual({ ...r0, x: r0.x + 16, y: r0.y - 80 });
    const placed = R.placeView(ids[0], { w: 10, h: 10 });
    expect(placed!.w).toBeGreaterThanOrEqual(240);
    expect(placed!.h).toBeGreaterThanOrEqual(140);
  });

  it("a dropped app lands centred on the point", () => {
    threeTiles();
    R.enterCanvas();
    const id = R.dropOnCanvas("terminal", { x: 5000, y: 3000 })!;
    const r = st().canvas!.rects[id];
    expect(r.x + r.w / 2).toBeCloseTo(5000, -1);
    expect(r.y + r.h / 2).toBeCloseTo(3000, -1);
    expect(st().focused).toBe(id);
    expect(R.dropOnCanvas("nope", { x: 0, y: 0 })).toBeNull();
  });

  it("the preview of a drop is the rectangle the drop gives: an app's one view keeps its size", () => {
    threeTiles();
    R.enterCanvas();
    const k = st().canvas!.cam.k;
    const fresh = R.dropPreview("settings", { x: 800, y: 600 });
    const id = R.dropOnCanvas("settings", { x: 800, y: 600 })!;
    expect({ w: fresh.w / k, h: fresh.h / k }).toEqual({ w: st().canvas!.rects[id].w, h: st().canvas!.rects[id].h });
    R.placeView(id, { w: 900, h: 700 });
    const kept = R.dropPreview("settings", { x: 100, y: 100 });
    expect({ w: kept.w / k, h: kept.h / k }).toEqual({ w: 900, h: 700 });
    R.dropOnCanvas("settings", { x: 100, y: 100 });
    expect(st().canvas!.rects[id]).toMatchObject({ w: 900, h: 700 });
  });
});

describe("page geometry", () => {
  it("is null outside the free layout and lists the views stacked above", () => {
    const ids = threeTiles();
    expect(R.pageGeometry(ids[0])).toBeNull();
    R.enterCanvas();
    R.setViewRect(ids[1], { ...st().canvas!.rects[ids[0]], x: st().canvas!.rects[ids[0]].x + 50 });
    R.raiseViews([ids[1]]);
    const g = R.pageGeometry(ids[0])!;
    expect(g.pass).toBe("all");
    expect(g.above).toHaveLength(1);
    R.setInput("app");
    const h = R.pageGeometry(ids[0])!;
    expect(h.pass).toMatchObject({ w: 14, h: 14 });
  });
});

describe("wheel decision", () => {
  const none = { altKey: false, ctrlKey: false, metaKey: false };
  it.each([
    ["outside", { kind: "outside" }, none, "mouse", "canvas", false, "pass"],
    ["maximized", { kind: "content", view: "a" }, none, "mouse", "canvas", true, "pass"],
    ["canvas input pans", { kind: "content", view: "a" }, none, "mouse", "canvas", false, "pan"],
    ["canvas input with ctrl zooms", { kind: "content", view: "a" }, { ...none, ctrlKey: true }, "mouse", "canvas", false, "zoom"],
    ["app input scrolls the app", { kind: "content", view: "a" }, none, "mouse", "app", false, "content"],
    ["app input with alt pans", { kind: "content", view: "a" }, { ...none, altKey: true }, "mouse", "app", false, "pan"],
    ["chrome pans", { kind: "chrome" }, none, "trackpad", "app", false, "pan"],
    ["pinch over chrome zooms", { kind: "chrome" }, none, "pinch", "app", false, "zoom"],
  ] as const)("%s", (_name, zone, mods, kind, input, max, want) => {
    expect(decideWheel(zone as never, mods, kind, input, max)).toBe(want);
  });
});
