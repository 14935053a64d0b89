// The free layout's controller on a stage element: which focused elements give their keys to
// the layout, what a press into a far view does with the apps holding the input, and when a
// pinch over a view zooms the layout.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { loadCanvasLayer } from "./canvasLayerLoad";
import * as R from "./canvasRuntime";
import * as C from "./canvas";
import { beginViewDrag, installCanvasInput } from "./canvasInput";
import { freshStage } from "./fixtures";
import { useSettings } from "../stores/settings";
import { useStage } from "./store";
import { viewsOf } from "./tree";
import type { Camera } from "./types";

const st = () => useStage.getState();
let stage: HTMLElement;
let uninstall: () => void;
let ids: string[];

beforeAll(() => loadCanvasLayer());

beforeEach(() => {
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    value: (q: string) => ({ matches: q.includes("reduce"), media: q, addEventListener() {}, removeEventListener() {} }),
  });
  freshStage({ x: 64, y: 10, w: 1366, h: 880 });
  R.install();
  R.resetCanvasRuntime();
  st().split("right");
  ids = viewsOf(st().tree);
  R.enterCanvas();
  // The stage as it is drawn: a group label with its buttons outside the frames, and a frame
  // with a control of the app inside it.
  stage = document.createElement("div");
  stage.setAttribute("data-stage", "");
  stage.tabIndex = -1;
  stage.innerHTML = `
    <div data-stage-plane>
      <div data-canvas-group-label="g1" data-stage-chrome><button id="zoom">Zoom to group</button><button id="ungroup">Ungroup</button></div>
      <div data-view-frame="${ids[0]}"><div id="body"><button id="inside">app</button></div></div>
    </div>`;
  document.body.appendChild(stage);
  uninstall = installCanvasInput(stage);
});

afterEach(() => {
  uninstall();
  stage.remove();
  R.useCanvasUi.setState({ spacePan: false });
  if (st().mode === "canvas") R.exitCanvas();
});

const key = (target: Element, init: KeyboardEventInit) => {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};

describe("keys while the layout holds the input", () => {
  it.each([
    ["the body: the layout takes them", () => document.body, true],
    ["the stage: the layout takes them", () => stage, true],
    ["a control inside a view frame: the layout takes them", () => stage.querySelector("#inside")!, true],
    ["the group label's zoom button: the button keeps them", () => stage.querySelector("#zoom")!, false],
    ["the group label's ungroup button: the button keeps them", () => stage.querySelector("#ungroup")!, false],
  ])("Space and Enter with the focus on %s", (_where, target, taken) => {
    const el = target() as HTMLElement;
    if (el !== document.body) el.focus();
    else (document.activeElement as HTMLElement | null)?.blur();
    st().focus(ids[0], { reveal: false });
    const enter = key(el, { key: "Enter", code: "Enter" });
    expect(enter.defaultPrevented).toBe(taken);
    // Enter on the layout works in the focused view; a button keeps it to activate itself.
    expect(st().canvas!.input).toBe(taken ? "app" : "canvas");
    R.setInput("canvas");
    if (el !== document.body) el.focus();
    const space = key(el, { key: " ", code: "Space" });
    expect(space.defaultPrevented).toBe(taken);
    expect(R.useCanvasUi.getState().spacePan).toBe(taken);
  });
});

describe("a press with the apps holding the input", () => {
  it("into a far view comes closer even while Space is held", () => {
    R.setInput("app");
    R.setCam({ x: 0, y: 0, k: 0.5 });
    R.useCanvasUi.setState({ spacePan: true });
    const press = new MouseEvent("pointerdown", { bubbles: true, cancelable: true, button: 0, clientX: 300, clientY: 300 });
    stage.querySelector("#body")!.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    expect(st().canvas!.cam.k).toBe(1);
    expect(st().focused).toBe(ids[0]);
  });
});

describe("a pinch gesture over a view's content", () => {
  const pinch = (type: string, init: { altKey?: boolean; ctrlKey?: boolean; metaKey?: boolean; scale?: number }) => {
    const e = Object.assign(new Event(type, { bubbles: true, cancelable: true }), { clientX: 300, clientY: 300, ...init });
    stage.querySelector("#body")!.dispatchEvent(e);
    return e;
  };
  const setModifier = (modifier: "alt" | "ctrl+alt" | "off") =>
    useSettings.setState((s) => ({ settings: { ...s.settings, stage: { newWindowMode: "scroll", centerFocused: false, ...s.settings.stage, modifier } } }));
  afterEach(() => setModifier("alt"));

  it.each([
    { name: "input canvas, no keys: the layout zooms", input: "canvas", modifier: "alt", keys: {}, zooms: true },
    { name: "input app, no keys: the app keeps it", input: "app", modifier: "alt", keys: {}, zooms: false },
    { name: "input app, Alt held: the layout zooms", input: "app", modifier: "alt", keys: { altKey: true }, zooms: true },
    { name: "input app, Ctrl+Alt held with that modifier set: the layout zooms", input: "app", modifier: "ctrl+alt", keys: { altKey: true, ctrlKey: true }, zooms: true },
    { name: "input app, Alt held with the modifier off: the app keeps it", input: "app", modifier: "off", keys: { altKey: true }, zooms: false },
  ] as const)("$name", async ({ input, modifier, keys, zooms }) => {
    setModifier(modifier);
    R.setInput(input);
    R.setCam({ x: 0, y: 0, k: 1 });
    const start = pinch("gesturestart", keys);
    expect(start.defaultPrevented).toBe(zooms);
    pinch("gesturechange", { ...keys, scale: 2 });
    await new Promise((done) => requestAnimationFrame(done));
    pinch("gestureend", keys);
    expect(st().canvas!.cam.k).toBe(zooms ? 2 : 1);
  });
});

describe("the way back from fitting everything", () => {
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const body = () => stage.querySelector("#body")!;
  // The test page's wheel events drop the keys and the point from their init; set them as a browser does.
  const wheel = (init: { deltaY: number; ctrlKey?: boolean }) => {
    const e = new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY: init.deltaY });
    for (const [k, v] of Object.entries({ ctrlKey: !!init.ctrlKey, metaKey: false, altKey: false, shiftKey: false, clientX: 300, clientY: 300 }))
      Object.defineProperty(e, k, { value: v });
    body().dispatchEvent(e);
  };
  const gesture = (type: string, scale?: number) =>
    body().dispatchEvent(Object.assign(new Event(type, { bubbles: true, cancelable: true }), { clientX: 300, clientY: 300, scale }));
  const pointer = (target: EventTarget, type: string, x: number, y: number) =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y }));

  it.each([
    ["a wheel pan", async (fitted: Camera) => {
      wheel({ deltaY: 100 });
      await frame();
      expect(st().canvas!.cam.k).toBe(fitted.k);
    }],
    ["a wheel zoom", async (fitted: Camera) => {
      wheel({ deltaY: -100, ctrlKey: true });
      await frame();
      expect(st().canvas!.cam.k).toBeGreaterThan(fitted.k);
    }],
    ["a pinch", async (fitted: Camera) => {
      gesture("gesturestart");
      gesture("gesturechange", 1.5);
      await frame();
      gesture("gestureend");
      expect(st().canvas!.cam.k).toBeGreaterThan(fitted.k);
    }],
    ["a drag on the background", async () => {
      pointer(stage, "pointerdown", 600, 400);
      pointer(window, "pointermove", 650, 430);
      await frame();
      pointer(window, "pointerup", 650, 430);
    }],
    ["auto-pan while a view is dragged to the box's edge", async () => {
      beginViewDrag(ids[0], { clientX: 300, clientY: 400, shiftKey: false, ctrlKey: false });
      pointer(window, "pointermove", 70, 400);
      await frame();
      await frame();
      pointer(window, "pointerup", 70, 400);
    }],
  ])("%s in between makes the second fit fit again instead of going back", async (_move, move) => {
    R.setCam({ x: -300, y: 40, k: 1.5 });
    const before = st().canvas!.cam;
    R.toggleFitAll();
    const fitted = st().canvas!.cam;
    expect(R.useCanvasUi.getState().fitBack).toEqual(before);
    await move(fitted);
    const moved = st().canvas!.cam;
    expect(moved).not.toEqual(fitted);
    expect(R.useCanvasUi.getState().fitBack).toBeNull();
    R.toggleFitAll();
    const c = st().canvas!;
    const all = C.boundsOf(Object.values(c.rects))!;
    expect(c.cam).toEqual(C.roundCamera(C.fitCamera(all, st().box)));
    expect(c.cam).not.toEqual(before);
    // The new way back is the point the move left the camera at.
    expect(R.useCanvasUi.getState().fitBack).toEqual(moved);
  });
});
