import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { loadCanvasLayer } from "./canvasLayerLoad";
import * as R from "./canvasRuntime";
import { freshStage } from "./fixtures";
import { useStageDrag } from "./dropzones";
import { ROWS_TYPE } from "./drops";
import { openRowAt, rowDragOver, rowZoneAt } from "./rowDrop";
import { useStage } from "./store";
import { viewsOf } from "./tree";

const st = () => useStage.getState();

// The window loads the free layout's picture before a stage first enters it.
beforeAll(() => loadCanvasLayer());

beforeEach(() => {
  freshStage({ x: 64, y: 10, w: 1366, h: 880 });
  R.install();
  R.resetCanvasRuntime();
});
afterEach(() => {
  if (st().mode === "canvas") R.exitCanvas();
  useStageDrag.setState({ drag: null });
  document.body.innerHTML = "";
});

/** A stage with a files view and a terminal view side by side, drawn as bare elements. */
function twoViews(): { files: string; term: string } {
  const files = st().split("right", st().focused, "files")!;
  const term = st().split("right", files, "terminal")!;
  st().closeView("boards");
  document.body.innerHTML = `<div data-stage="sheets">
    <section data-view-frame="${files}"><div data-view-header="${files}" id="fh"></div><div data-app-body="${files}" id="fb"></div></section>
    <section data-view-frame="${term}"><div data-view-header="${term}" id="th"></div></section>
    <div data-stage-splitter=":0" id="sp"></div>
    <div data-stage-plane id="bg"></div>
  </div>`;
  for (const id of ["fh", "th"]) {
    document.getElementById(id)!.getBoundingClientRect = () => ({ left: 100, top: 10, width: 300, height: 32, right: 400, bottom: 42, x: 100, y: 10, toJSON: () => ({}) });
  }
  return { files, term };
}

const el = (id: string) => document.getElementById(id);

describe("where a dragged file row opens", () => {
  it.each([
    ["files header, left third", "fh", 120, { zone: { target: "files", side: "left" } }],
    ["files header, middle third", "fh", 250, { zone: { target: "files", side: "center" }, openHere: true }],
    ["files header, right third", "fh", 390, { zone: { target: "files", side: "right" } }],
    ["terminal header, middle third", "th", 250, null],
    ["a view's body", "fb", 250, null],
    ["a splitter", "sp", 250, { zone: { gap: { path: [], index: 0 } } }],
  ])("tiles, %s", (_name, target, x, expected) => {
    const ids = twoViews();
    const z = rowZoneAt(el(target), { x, y: 20 }, "files");
    const named = expected && JSON.parse(JSON.stringify(expected).replace('"files"', JSON.stringify(ids.files)));
    expect(z).toEqual(named);
  });

  it("only the stage's edges count on its background", () => {
    twoViews();
    expect(rowZoneAt(el("bg"), { x: 70, y: 400 }, "files")).toEqual({ zone: { edge: "left" } });
    expect(rowZoneAt(el("bg"), { x: 600, y: 400 }, "files")).toBeNull();
    expect(rowZoneAt(document.body, { x: 70, y: 400 }, "files")).toBeNull();
  });

  it("on the free layout the background takes the row at the pointer", () => {
    twoViews();
    R.enterCanvas();
    expect(rowZoneAt(el("bg"), { x: 600, y: 400 }, "files")).toEqual({ zone: { canvas: { x: 600, y: 400 } } });
    expect(rowZoneAt(el("fb"), { x: 600, y: 400 }, "files")).toBeNull();
  });

  it("a dragover over a splitter previews Insert here; one over a body previews nothing", () => {
    twoViews();
    const rows = JSON.stringify([{ root: "/p", path: "a.md", isDir: false }]);
    const dt = { types: [ROWS_TYPE], getData: (t: string) => (t === ROWS_TYPE ? rows : ""), dropEffect: "none" };
    const ev = (target: Element) => {
      const e = new Event("dragover", { bubbles: true, cancelable: true }) as DragEvent;
      Object.defineProperties(e, { dataTransfer: { value: dt }, clientX: { value: 250 }, clientY: { value: 20 }, target: { value: target } });
      return e;
    };
    expect(rowDragOver(ev(el("sp")!))).toBe(true);
    expect(useStageDrag.getState().drag?.label).toBe("Insert here");
    expect(rowDragOver(ev(el("fb")!))).toBe(false);
    expect(useStageDrag.getState().drag).toBeNull();
  });

  it("a file row dropped beside a view opens a new files view on that file's project", () => {
    const { term } = twoViews();
    const id = openRowAt({ root: "/p", path: "a.md", isDir: false }, "files", { zone: { target: term, side: "right" } })!;
    expect(viewsOf(st().tree)).toContain(id);
    expect(st().views[id]).toMatchObject({ app: "files", root: "/p", state: { byRoot: { "/p": { kind: "file", root: "/p", path: "a.md" } } } });
  });
});
