import { describe, expect, test } from "vitest";
import type { BoardNode } from "../doc";
import {
  canScrollBy,
  SpatialGrid,
  ViewportQueryCache,
  cardZoom,
  connectNewSides,
  connectSides,
  fitCamera,
  liveSet,
  lodFor,
  cardDetail,
  snap,
  wheelCamera,
  zoomAbout,
  type Lod,
} from "./geometry";

const card = (id: string, x: number, y: number, width = 100, height = 100, extra: Partial<BoardNode> = {}): BoardNode => ({ id, type: "text", x, y, width, height, text: "", ...extra });

describe("level of detail", () => {
  test.each<[number, Lod, Lod]>([
    [0.29, "full", "far"],
    [0.33, "far", "far"],
    [0.36, "far", "mid"],
    [0.55, "mid", "mid"],
    [0.6, "mid", "full"],
    [0.53, "full", "full"],
    [0.52, "full", "full"],
    [0.51, "full", "mid"],
    [1, "far", "full"],
  ])("zoom %s after %s is %s", (zoom, previous, expected) => {
    expect(lodFor(zoom, previous)).toBe(expected);
  });
});

describe("snapping", () => {
  test.each<[number, boolean, boolean, number]>([
    [29, true, false, 20],
    [31, true, false, 40],
    [-11, true, false, -20],
    [29.4, true, true, 29],
    [29.6, false, false, 30],
    [0, true, false, 0],
  ])("snap(%s, grid %s, alt %s) = %s", (value, on, alt, expected) => {
    expect(snap(value, on, alt) + 0).toBe(expected);
  });
});

describe("connecting sides", () => {
  const source = { x: 0, y: 0, width: 100, height: 100 };
  const target = { x: 300, y: 0, width: 100, height: 100 };
  test.each<[string, { x: number; y: number }, number, "top" | "right" | "bottom" | "left" | null, string, string]>([
    ["released near the left edge", { x: 305, y: 50 }, 1, null, "right", "left"],
    ["released near the top edge", { x: 350, y: 4 }, 1, null, "right", "top"],
    ["released in the middle: the side facing the source", { x: 350, y: 50 }, 1, null, "right", "left"],
    ["tolerance grows when zoomed out", { x: 350, y: 25 }, 0.5, null, "right", "top"],
    ["the handle's side is kept", { x: 305, y: 50 }, 1, "bottom", "bottom", "left"],
    ["near the bottom edge from a source to the left", { x: 380, y: 95 }, 1, null, "right", "bottom"],
  ])("%s", (_name, release, zoom, handle, from, to) => {
    expect(connectSides(source, target, release, zoom, handle)).toEqual({ fromSide: from, toSide: to });
  });
  test("a target below the source is entered from the top", () => {
    expect(connectSides(source, { x: 0, y: 400, width: 100, height: 100 }, { x: 50, y: 450 }, 1, null)).toEqual({ fromSide: "bottom", toSide: "top" });
  });
});

describe("connecting to a card made on the empty board", () => {
  // The new 260 × 120 card is centred on the release point, the origin.
  const made = { x: -130, y: -60, width: 260, height: 120 };
  const release = { x: 0, y: 0 };
  test.each<[string, { x: number; y: number; width: number; height: number }, "top" | "right" | "bottom" | "left" | null, string, string]>([
    // Leaves the source at (-300, -340): the left side point is 380 away, the top one 410.
    ["a source above-left leaving its bottom enters from the left", { x: -350, y: -460, width: 100, height: 120 }, null, "bottom", "left"],
    ["the same with the bottom handle", { x: -350, y: -460, width: 100, height: 120 }, "bottom", "bottom", "left"],
    ["a source straight above enters from the top", { x: -50, y: -400, width: 100, height: 100 }, null, "bottom", "top"],
    ["a source to the right enters from the right", { x: 400, y: -50, width: 100, height: 100 }, null, "left", "right"],
    ["a wide source above enters from the top", { x: -500, y: -400, width: 1000, height: 100 }, null, "bottom", "top"],
    ["its left handle makes the edge enter from the left", { x: -500, y: -400, width: 1000, height: 100 }, "left", "left", "left"],
    ["a source below-right leaving its top enters from the right", { x: 250, y: 400, width: 100, height: 60 }, "top", "top", "right"],
  ])("%s", (_name, source, handle, from, to) => {
    expect(connectNewSides(source, made, release, handle)).toEqual({ fromSide: from, toSide: to });
  });
});

describe("a wheel over a selected card's text", () => {
  const box = (top: number, left: number) => ({ scrollTop: top, scrollLeft: left, clientHeight: 100, clientWidth: 200, scrollHeight: 300, scrollWidth: 500 });
  test.each<[string, number, number, number, number, boolean]>([
    ["down with text below", 0, 0, 0, 40, true],
    ["down at the end", 200, 0, 0, 40, false],
    ["up at the top", 0, 0, 0, -40, false],
    ["up with text above", 50, 0, 0, -40, true],
    ["right with text to the right", 0, 0, 40, 3, true],
    ["right at the right end", 0, 300, 40, 3, false],
    ["left at the left edge, though text is below", 0, 0, -40, 3, false],
    ["left with text to the left", 0, 120, -40, 0, true],
    ["no movement", 50, 50, 0, 0, false],
  ])("%s", (_name, top, left, dx, dy, want) => {
    expect(canScrollBy(box(top, left), dx, dy)).toBe(want);
  });
  test("a text that does not scroll never takes the wheel", () => {
    const flat = { scrollTop: 0, scrollLeft: 0, clientHeight: 100, clientWidth: 200, scrollHeight: 100, scrollWidth: 200 };
    expect(canScrollBy(flat, 0, 40)).toBe(false);
    expect(canScrollBy(flat, 40, 0)).toBe(false);
  });
});

describe("camera", () => {
  test("a mouse notch of 120 with Ctrl zooms by the step; 360 by its cube", () => {
    const base = { x: 0, y: 0, zoom: 1 };
    const settings = { pinchSpeed: 1, wheel: "pan" as const, step: 1.2 };
    const e = { deltaX: 0, deltaY: -120, deltaMode: 0, ctrlKey: true, metaKey: false, shiftKey: false };
    expect(wheelCamera(base, e, 0, 0, settings).camera.zoom).toBeCloseTo(1.2);
    expect(wheelCamera(base, { ...e, deltaY: -360 }, 0, 0, settings).camera.zoom).toBeCloseTo(1.728);
    expect(wheelCamera(base, { ...e, ctrlKey: false, deltaY: 10.5, deltaX: 3 }, 0, 0, settings).camera).toEqual({ x: -3, y: -10.5, zoom: 1 });
  });
  test("zooming keeps the point under the pointer and clamps", () => {
    const c = zoomAbout({ x: 10, y: 20, zoom: 1 }, 2, 110, 120);
    expect((110 - c.x) / c.zoom).toBeCloseTo(100);
    expect(zoomAbout({ x: 0, y: 0, zoom: 5 }, 10, 0, 0).zoom).toBe(6);
    expect(zoomAbout({ x: 0, y: 0, zoom: 0.06 }, 0.1, 0, 0).zoom).toBe(0.05);
  });
  test("fitting one small card never zooms in beyond 1 and centres it", () => {
    const cam = fitCamera([card("a", 0, 0, 260, 120)], 800, 600);
    expect(cam.zoom).toBe(1);
    expect(cam.x + 130).toBeCloseTo(400);
    expect(cam.y + 60).toBeCloseTo(300);
    expect(fitCamera([], 800, 600)).toEqual({ x: 400, y: 300, zoom: 1 });
  });
  test("card zoom is a power of two", () => {
    expect([0.3, 0.5, 0.51, 1, 1.5, 0].map(cardZoom)).toEqual([0.5, 0.5, 1, 1, 2, 1]);
  });
});

describe("spatial grid", () => {
  test("answers the touching items in list order and follows moves and removals", () => {
    const grid = new SpatialGrid<BoardNode>(512);
    const list = [card("a", 0, 0), card("b", 2000, 2000), card("c", 500, 500), card("bad", NaN, 0)];
    grid.sync(list);
    expect(grid.query({ x: 0, y: 0, width: 600, height: 600 }).map((c) => c.id)).toEqual(["a", "c"]);
    const v = grid.version;
    grid.sync(list);
    expect(grid.version).toBe(v);
    const moved = [card("a", 5000, 5000), list[1], list[2]];
    grid.sync(moved);
    expect(grid.version).toBeGreaterThan(v);
    expect(grid.query({ x: 0, y: 0, width: 600, height: 600 }).map((c) => c.id)).toEqual(["c"]);
    expect(grid.query({ x: -Infinity, y: -Infinity, width: Infinity, height: Infinity }).map((c) => c.id)).toEqual(["a", "b", "c"]);
    // Edges touch: a rect ending exactly at an item's corner finds it.
    expect(grid.query({ x: 1900, y: 1900, width: 100, height: 100 }).map((c) => c.id)).toEqual(["b"]);
  });
  // A board file may give a card any finite box; the index answers for it at once.
  test.each<[string, BoardNode, { x: number; y: number; width: number; height: number }]>([
    ["far below", card("far", 1.5, 1e20, 100, 100), { x: 0, y: 1e20 - 50, width: 800, height: 600 }],
    ["far to the left", card("far", -1e20, 40), { x: -1e20, y: 0, width: 800, height: 600 }],
    ["a trillion wide", card("far", 0, 300, 1e12, 100), { x: 7e11, y: 0, width: 800, height: 600 }],
    ["of the largest size", card("far", -10, -10, 1e300, 1e300), { x: 3e299, y: 2e299, width: 800, height: 600 }],
  ])("a card %s is found where it lies and only there", (_name, far, there) => {
    const grid = new SpatialGrid<BoardNode>(512);
    const near = card("near", -5000, -5000);
    grid.sync([near, far]);
    expect(grid.query(there).map((c) => c.id)).toEqual(["far"]);
    expect(grid.query({ x: -5100, y: -5100, width: 100, height: 100 }).map((c) => c.id)).toEqual(["near"]);
    expect(grid.query({ x: -Infinity, y: -Infinity, width: Infinity, height: Infinity }).map((c) => c.id)).toEqual(["near", "far"]);
    // Moved back near the origin, it is found among the others, and no longer out there.
    grid.sync([near, { ...far, x: 0, y: 0, width: 100, height: 100 }]);
    expect(grid.query({ x: -10, y: -10, width: 20, height: 20 }).map((c) => c.id)).toEqual(["far"]);
    expect(grid.query(there)).toEqual([]);
    // Dropped, it is gone.
    grid.sync([near]);
    expect(grid.query({ x: -Infinity, y: -Infinity, width: Infinity, height: Infinity }).map((c) => c.id)).toEqual(["near"]);
  });
  test("a view far out meets the cards there, none near the origin", () => {
    const grid = new SpatialGrid<BoardNode>(512);
    grid.sync(Array.from({ length: 50 }, (_, i) => card(`c${i}`, i * 300, 0)));
    expect(grid.query({ x: 1e19, y: -1e19, width: 1e6, height: 1e6 })).toEqual([]);
    expect(grid.query({ x: -1e18, y: -100, width: 1e18 + 400, height: 200 }).map((c) => c.id)).toEqual(["c0", "c1"]);
  });
  test("the query cache reuses a padded answer for small pans and asks again after a change", () => {
    const grid = new SpatialGrid<BoardNode>(512);
    grid.sync([card("a", 0, 0)]);
    const cache = new ViewportQueryCache<BoardNode>();
    const first = cache.query(grid, { x: 0, y: 0, width: 1000, height: 1000 });
    expect(cache.query(grid, { x: 50, y: 50, width: 1000, height: 1000 })).toBe(first);
    grid.sync([card("a", 0, 0), card("b", 100, 100)]);
    expect(cache.query(grid, { x: 50, y: 50, width: 1000, height: 1000 }).map((c) => c.id)).toEqual(["a", "b"]);
  });
});

describe("live set", () => {
  test("only the eight prototypes nearest the centre run live; light cards all do", () => {
    const cards: BoardNode[] = [];
    for (let i = 0; i < 20; i++) cards.push(card(`p${i}`, i * 120, 0, 100, 100, { type: "file", file: `p${i}.html` }));
    cards.push(card("note", 1200, 0));
    const live = liveSet(cards, { x: 0, y: 0, width: 2400, height: 200 }, "full", 1, (c) => String(c.file ?? "").endsWith(".html"));
    expect(live.has("note")).toBe(true);
    const heavy = [...live].filter((id) => id.startsWith("p"));
    expect(heavy).toHaveLength(8);
    expect(heavy.sort()).toEqual(["p10", "p11", "p12", "p13", "p6", "p7", "p8", "p9"]);
    expect(liveSet(cards, { x: 0, y: 0, width: 2400, height: 200 }, "far", 1, () => true).size).toBe(0);
  });

  // A 1000 × 800 view: at "mid" only the cards touching its middle (shrunk by 200 on each side) count, and groups never;
  // at "full" every card touching the view, groups among them.
  const view = { x: 0, y: 0, width: 1000, height: 800 };
  const board = [
    card("middle", 450, 350),
    card("edge", 10, 10),
    card("group-middle", 300, 300, 400, 200, { type: "group" }),
    card("group-edge", 0, 0, 150, 150, { type: "group" }),
    card("outside", 1100, 0),
  ];
  test.each<[Lod, string[]]>([
    ["full", ["middle", "edge", "group-middle", "group-edge"]],
    ["mid", ["middle"]],
    ["far", []],
  ])("at level %s the live cards are %j", (lod, live) => {
    expect([...liveSet(board, view, lod, 1, () => false)]).toEqual(live);
  });
});

describe("the detail of one drawn card", () => {
  test.each<[Lod, boolean, boolean, Lod]>([
    // board level, selected, in the live set, the card's detail
    ["far", false, false, "far"],
    ["far", true, false, "far"],
    ["far", false, true, "far"],
    ["mid", false, false, "mid"],
    ["mid", true, false, "full"],
    ["mid", false, true, "full"],
    ["full", false, false, "mid"],
    ["full", false, true, "full"],
  ])("board %s, selected %s, live %s: %s", (lod, selected, live, detail) => {
    expect(cardDetail(lod, selected, live)).toBe(detail);
  });
});
