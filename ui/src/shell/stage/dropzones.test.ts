import { beforeEach, describe, expect, it } from "vitest";
import {
  CENTER_SHARE,
  EDGE_BAND,
  dragActivated,
  edgeBox,
  gapOf,
  previewLabel,
  previewRect,
  rowApp,
  targetRects,
  zoneAt,
  type DragSource,
} from "./dropzones";
import { viewRect } from "./layout";
import type { Zone } from "./types";
import { freshStage } from "./fixtures";
import { useStage } from "./store";

const box = { x: 0, y: 0, w: 1000, h: 600 };
const targets = [
  { id: "a", rect: { x: 0, y: 0, w: 497, h: 600 } },
  { id: "b", rect: { x: 503, y: 0, w: 497, h: 600 } },
];

describe("zoneAt", () => {
  it("uses 24 px edges and a 40 % centre", () => {
    expect(EDGE_BAND).toBe(24);
    expect(CENTER_SHARE).toBe(0.4);
  });

  it.each([
    ["inside the right edge band", { x: 980, y: 300 }, { edge: "right" }],
    ["just outside the band", { x: 975, y: 300 }, { target: "b", side: "right" }],
    ["the top-left corner picks the nearer side", { x: 5, y: 10 }, { edge: "left" }],
    ["the centre of a view", { x: 250, y: 300 }, { target: "a", side: "center" }],
    ["the edge of the centre area", { x: 149, y: 300 }, { target: "a", side: "left" }],
    ["the upper part of a view", { x: 250, y: 100 }, { target: "a", side: "top" }],
    ["the gutter", { x: 500, y: 300 }, null],
  ])("%s", (_n, p, want) => {
    expect(zoneAt(p, targets, box)).toEqual(want);
  });
});

describe("targets of the stage", () => {
  beforeEach(() => freshStage({ x: 64, y: 10, w: 1000, h: 600 }));

  it("lists every view in window coordinates, or only the maximized one", () => {
    const s = useStage.getState();
    s.addView("files");
    const t = targetRects(useStage.getState());
    expect(t.map((x) => x.id)).toEqual(["boards", "files"]);
    expect(t[0].rect.x).toBe(64);
    useStage.getState().toggleMaximize("files");
    expect(targetRects(useStage.getState())).toEqual([{ id: "files", rect: { x: 64, y: 10, w: 1000, h: 600 } }]);
    expect(edgeBox(useStage.getState())).toEqual({ x: 64, y: 10, w: 1000, h: 600 });
  });
});

describe("previews", () => {
  beforeEach(() => freshStage({ x: 64, y: 10, w: 1000, h: 600 }));

  it("a view dragged to the right edge previews a full-height column on the right", () => {
    const f = useStage.getState().addView("files")!;
    const r = previewRect(useStage.getState(), { kind: "view", view: "boards" }, { edge: "right" }, false)!;
    expect(r.x + r.w).toBe(1064);
    expect(r.h).toBe(600);
    expect(r.y).toBe(10);
    useStage.getState().dropView("boards", { edge: "right" });
    expect(targetRects(useStage.getState()).find((t) => t.id === "boards")!.rect).toEqual(r);
    void f;
  });

  it.each([
    [false, "Replace", { x: 64, y: 10, w: 1000, h: 600 }],
    [true, "Swap", { x: 64, y: 10, w: 497, h: 600 }],
  ])("the middle of another view with Alt %s reads %s", (alt, label, want) => {
    // Replacing takes the dragged view out first, so it gets the whole box here;
    // swapping previews the target's current place.
    const f = useStage.getState().addView("files")!;
    const zone = { target: "boards", side: "center" } as const;
    const r = previewRect(useStage.getState(), { kind: "view", view: f }, zone, alt);
    expect(r).toEqual(want);
    expect(previewLabel({ source: { kind: "view", view: f }, zone, preview: r, alt })).toBe(label);
  });

  it("no preview for a canvas zone or for a gap when the view is already on the stage", () => {
    const f = useStage.getState().addView("files")!;
    const s = useStage.getState();
    expect(previewRect(s, { kind: "view", view: f }, { canvas: { x: 0, y: 0 } }, false)).toBeNull();
    expect(previewRect(s, { kind: "view", view: f }, { gap: { path: [], index: 0 } }, false)).toBeNull();
    expect(previewRect(s, { kind: "app", app: "terminal" }, { gap: { path: [], index: 0 } }, false)).not.toBeNull();
  });

  it.each([
    ["0:1", { path: [0], index: 1 }],
    [":0", { path: [], index: 0 }],
    ["1.2:0", { path: [1, 2], index: 0 }],
    ["x:1", null],
    ["", null],
  ])("gapOf(%j)", (attr, want) => expect(gapOf(attr)).toEqual(want));

  it.each([
    [{ path: "a/b.canvas" }, "boards"],
    [{ path: "a/b.ts" }, "files"],
    [{ path: "a", isDir: true }, null],
    [{ path: "a.canvas", isDir: true }, null],
    [{ path: "a/b.ts", isDir: false }, "files"],
    [null, null],
  ])("rowApp(%j)", (row, want) => expect(rowApp(row)).toBe(want));

  it("a press that moved 3 px is not a drag", () => {
    expect(dragActivated({ x: 0, y: 0 }, { x: 2, y: 1 })).toBe(false);
    expect(dragActivated({ x: 0, y: 0 }, { x: 2, y: 2 })).toBe(true);
  });
});

describe("previews on a scrolled stage land where the drop lands", () => {
  beforeEach(() => freshStage({ x: 64, y: 10, w: 1000, h: 600 }));

  // Three columns (boards | files | terminal), or a column split in two (boards | files / terminal).
  function stage(shape: "columns" | "stacked") {
    const st = useStage.getState;
    const files = st().addView("files")!;
    const term = st().addView("terminal", shape === "stacked" ? { at: { target: files, side: "bottom" } } : {})!;
    st().setMode("scroll");
    st().scrollTo({ x: 0, y: 0 });
    return { files, term };
  }

  // The seeds (box 1000 x 600, columns 348 / 320 / 320 px wide): beside a column of the root row
  // and across it, half the box high; beside it along the row, the target's width.
  type Case = [string, "columns" | "stacked", (ids: { files: string; term: string }) => { source: DragSource; zone: Zone }, { w?: number; h?: number }?];
  const cases: Case[] = [
    // A new view beside a column of the root row, across the row: half the box high.
    ["a new terminal below a column", "columns", ({ files }) => ({ source: { kind: "app", app: "terminal" }, zone: { target: files, side: "bottom" } }), { w: 320, h: 300 }],
    ["a new terminal above the first column", "columns", () => ({ source: { kind: "app", app: "terminal" }, zone: { target: "boards", side: "top" } }), { h: 300 }],
    ["a new terminal right of a column", "columns", ({ files }) => ({ source: { kind: "app", app: "terminal" }, zone: { target: files, side: "right" } }), { w: 320 }],
    ["a new terminal beside a stacked view", "stacked", ({ term }) => ({ source: { kind: "app", app: "terminal" }, zone: { target: term, side: "right" } })],
    ["a new terminal below a stacked view", "stacked", ({ term }) => ({ source: { kind: "app", app: "terminal" }, zone: { target: term, side: "bottom" } })],
    ["a new git view at the bottom edge", "columns", () => ({ source: { kind: "app", app: "git" }, zone: { edge: "bottom" } }), { h: 300 }],
    ["a new git view at the right edge", "stacked", () => ({ source: { kind: "app", app: "git" }, zone: { edge: "right" } })],
    ["a new git view in a gap", "columns", () => ({ source: { kind: "app", app: "git" }, zone: { gap: { path: [], index: 0 } } })],
    ["a new git view replacing a column", "columns", ({ files }) => ({ source: { kind: "app", app: "git" }, zone: { target: files, side: "center" } })],
    ["a view moved below another column", "columns", ({ term }) => ({ source: { kind: "view", view: term }, zone: { target: "boards", side: "bottom" } })],
    ["a view moved right of another column", "columns", ({ term }) => ({ source: { kind: "view", view: term }, zone: { target: "boards", side: "right" } }), { w: 348, h: 600 }],
    ["a view moved out of a stack to the right", "stacked", ({ term }) => ({ source: { kind: "view", view: term }, zone: { target: "boards", side: "right" } })],
    ["a view moved to the bottom edge", "columns", ({ term }) => ({ source: { kind: "view", view: term }, zone: { edge: "bottom" } })],
    ["a view replacing another", "columns", ({ term }) => ({ source: { kind: "view", view: term }, zone: { target: "boards", side: "center" } })],
  ];

  it.each(cases)("%s", (_name, shape, make, size) => {
    const ids = stage(shape);
    const { source, zone } = make(ids);
    const before = useStage.getState();
    const preview = previewRect(before, source, zone, false);
    expect(preview).not.toBeNull();
    if (size) expect(preview).toMatchObject(size);
    let dropped: string | null;
    if (source.kind === "view") {
      before.dropView(source.view, zone, false);
      dropped = source.view;
    } else {
      const known = new Set(Object.keys(before.views));
      const id = before.dropApp(source.app, zone);
      dropped = id ?? Object.keys(useStage.getState().views).find((v) => !known.has(v)) ?? null;
    }
    expect(dropped).not.toBeNull();
    const after = useStage.getState();
    // The drop may scroll to the new view afterwards; the preview is drawn at the scroll it had.
    expect(viewRect({ ...after, scroll: before.scroll }, dropped!)).toEqual(preview);
  });
});
