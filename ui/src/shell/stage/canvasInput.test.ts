// The free layout's controller on a stage element: which focused elements give their keys to
// the layout, what a press into a far view does with the apps holding the input, and when a
// pinch over a view zooms the layout.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { loadCanvasLayer } from "./canvasLayerLoad";
import * as R from "./canvasRuntime";
import { installCanvasInput } from "./canvasInput";
import { freshStage } from "./fixtures";
import { useSettings } from "../stores/settings";
import { useStage } from "./store";
import { viewsOf } from "./tree";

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
