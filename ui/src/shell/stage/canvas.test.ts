import { describe, expect, it } from "vitest";
import {
  clampZoom,
  fitCamera,
  freeSpotNear,
  migrateCanvas,
  nextZoomLevel,
  readingOrder,
  tileRects,
  windowTree,
  zoomAt,
  toWorld,
  syncCanvas,
  groupViews,
  moveViews,
  ungroup,
  arrangeByKind,
  resizeByHandle,
} from "./canvas";
import { viewsOf } from "./tree";
import type { SplitNode } from "./types";

describe("migrateCanvas", () => {
  it.each([
    ["not an object", "x", null],
    ["an array", [], null],
    ["a newer version", { v: 2 }, null],
    ["a version that is not a number", { v: "1" }, null],
  ])("%s gives null", (_n, input, want) => {
    expect(migrateCanvas(input)).toBe(want);
  });

  it("an empty object gives an empty record, not yet placed", () => {
    expect(migrateCanvas({})).toEqual({
      v: 1,
      rects: {},
      z: [],
      groups: [],
      cam: { x: 0, y: 0, k: 1 },
      input: "canvas",
      back: null,
      placed: false,
    });
  });

  it("repairs rectangles, stacking, groups and the camera", () => {
    const c = migrateCanvas({
      v: 1,
      rects: { a: { x: 1.4, y: 2.6, w: 100, h: 50 }, b: { x: 0, y: 0, w: 500, h: 300 }, bad: { x: 0, y: 0, w: -1, h: 3 }, nan: { x: NaN, y: 0, w: 1, h: 1 } },
      z: ["b", "b", "ghost", 3],
      groups: [
        { id: "g1", label: "  ", members: ["a", "a", "ghost"], saved: { a: { x: 0, y: 0, w: 10, h: 10 } }, origin: { x: 5, y: 6 } },
        { id: "g2", members: ["a"] },
        { id: "g3", label: "x".repeat(80), members: ["b"], saved: null },
        { label: "no id", members: ["b"] },
      ],
      cam: { x: 10.04, y: -3.06, k: 9 },
      input: "app",
      back: { cam: { x: 0, y: 0, k: 1 }, input: "app" },
      placed: true,
      from: "scroll",
    })!;
    expect(c.rects).toEqual({ a: { x: 1, y: 3, w: 240, h: 140 }, b: { x: 0, y: 0, w: 500, h: 300 } });
    expect(c.z).toEqual(["b", "a"]);
    expect(c.groups.map((g) => [g.id, g.label, g.members])).toEqual([
      ["g1", "Group", ["a"]],
      ["g3", "x".repeat(60), ["b"]],
    ]);
    expect(c.groups[0].saved).toEqual({ a: { x: 0, y: 0, w: 240, h: 140 } });
    expect(c.groups[0].origin).toEqual({ x: 5, y: 6 });
    expect(c.cam).toEqual({ x: 10, y: -3.1, k: 2 });
    expect(c.input).toBe("app");
    expect(c.back).toBeNull();
    expect(c.placed).toBe(true);
    expect(c.from).toBe("scroll");
  });

  it("an invalid camera resets it and leaves the record unplaced", () => {
    const c = migrateCanvas({ v: 1, cam: { x: 1, y: 2, k: "big" }, placed: true })!;
    expect(c.cam).toEqual({ x: 0, y: 0, k: 1 });
    expect(c.placed).toBe(false);
  });
});

describe("camera", () => {
  it.each([
    [1, 1, 1.25],
    [0.1, -1, 0.1],
    [2, 1, 2],
    [0.5, -1, 0.33],
    [0.3, 1, 0.33],
  ])("nextZoomLevel(%s, %s) = %s", (k, d, want) => {
    expect(nextZoomLevel(k, d)).toBe(want);
  });

  it.each([
    [0, 1],
    [-2, 1],
    [Number.NaN, 1],
    [5, 2],
    [0.01, 0.1],
  ])("clampZoom(%s) = %s", (k, want) => expect(clampZoom(k)).toBe(want));

  it("zooming keeps the plane point under the pointer in place", () => {
    const box = { x: 64, y: 10, w: 1000, h: 800 };
    const cam = { x: 30, y: -20, k: 1 };
    const s = { x: 400, y: 300 };
    const before = toWorld(cam, box, s);
    const after = toWorld(zoomAt(cam, box, 1.5, s), box, s);
    expect(after.x).toBeCloseTo(before.x);
    expect(after.y).toBeCloseTo(before.y);
  });

  it("fitCamera centres the rectangle and never zooms past the limit", () => {
    const cam = fitCamera({ x: 0, y: 0, w: 100, h: 100 }, { x: 0, y: 0, w: 1000, h: 800 });
    expect(cam).toEqual({ x: 450, y: 350, k: 1 });
  });
});

describe("placement", () => {
  it("takes the wanted spot when free and looks around it when not", () => {
    const size = { w: 300, h: 200 };
    expect(freeSpotNear([], size, { x: 10.4, y: 20.6 })).toEqual({ x: 10, y: 21 });
    const taken = [{ x: 0, y: 0, w: 300, h: 200 }];
    const p = freeSpotNear(taken, size, { x: 0, y: 0 });
    // below costs 224 x 1.2, right 324 x 1: the spot below wins
    expect(p).toEqual({ x: 0, y: 224 });
  });

  it("tiles in a square grid with the average size", () => {
    const t = tileRects(
      [
        { x: 0, y: 0, w: 100, h: 100 },
        { x: 0, y: 0, w: 300, h: 100 },
        { x: 0, y: 0, w: 200, h: 100 },
      ],
      { x: 10, y: 10 },
    );
    expect(t.map((r) => [r.x, r.y, r.w, r.h])).toEqual([
      [10, 10, 200, 100],
      [218, 10, 200, 100],
      [10, 118, 200, 100],
    ]);
  });

  it("reads rectangles row by row", () => {
    const rects = {
      a: { x: 500, y: 0, w: 300, h: 200 },
      b: { x: 0, y: 10, w: 300, h: 200 },
      c: { x: 0, y: 400, w: 300, h: 200 },
    };
    expect(readingOrder(["c", "x", "a", "b"], rects)).toEqual(["b", "a", "c", "x"]);
  });
});

describe("windowTree", () => {
  it("five views in a 1600 x 900 box give rows of three and two", () => {
    const t = windowTree(["a", "b", "c", "d", "e"], { w: 1600, h: 900 }) as SplitNode;
    expect(t.dir).toBe("col");
    expect(t.children.map((r) => viewsOf(r))).toEqual([
      ["a", "b", "c"],
      ["d", "e"],
    ]);
  });

  it.each([
    [["a"], { kind: "view", view: "a" }],
    [["a", "b"], { kind: "split", dir: "row" }],
  ])("%j", (ids, shape) => {
    expect(windowTree(ids, { w: 1600, h: 900 })).toMatchObject(shape);
  });
});

describe("record operations", () => {
  const base = () => migrateCanvas({ v: 1, rects: { a: { x: 0, y: 0, w: 400, h: 300 } } })!;

  it("a seed overlapping an existing rectangle by half goes to a free spot instead", () => {
    const c = syncCanvas(base(), ["a", "b"], () => true, {
      seed: () => ({ x: 200, y: 0, w: 400, h: 300 }),
      sizeOf: () => ({ w: 400, h: 300 }),
    });
    const b = c.rects.b;
    expect(b.x >= 424 || b.y >= 324 || b.x + b.w <= -24 || b.y + b.h <= -24).toBe(true);
    expect(c.z).toEqual(["a", "b"]);
    const seeded = syncCanvas(base(), ["a", "b"], () => true, {
      seed: () => ({ x: 500, y: 0, w: 400, h: 300 }),
      sizeOf: () => ({ w: 400, h: 300 }),
    });
    expect(seeded.rects.b).toEqual({ x: 500, y: 0, w: 400, h: 300 });
  });

  it("returns the same record when nothing changes and forgets views that fail keep", () => {
    const c = base();
    expect(syncCanvas(c, ["a"], () => true, { sizeOf: () => ({ w: 1, h: 1 }) })).toBe(c);
    expect(syncCanvas(c, [], () => false, { sizeOf: () => ({ w: 1, h: 1 }) }).rects).toEqual({});
  });

  it("ungrouping after moving the group restores the old arrangement at the new place", () => {
    let c = migrateCanvas({
      v: 1,
      rects: {
        a: { x: 0, y: 0, w: 400, h: 300 },
        b: { x: 1000, y: 50, w: 400, h: 300 },
        c: { x: 300, y: 900, w: 400, h: 300 },
      },
    })!;
    const before = c.rects;
    c = groupViews(c, ["a", "b", "c"], "Mine", { id: "g1" });
    expect(c.groups).toHaveLength(1);
    expect(c.groups[0].members).toEqual(["a", "b", "c"]);
    c = moveViews(c, ["a", "b", "c"], 100, 200);
    c = ungroup(c, "g1");
    expect(c.groups).toEqual([]);
    for (const id of ["a", "b", "c"]) {
      expect(c.rects[id].x - before[id].x).toBe(100);
      expect(c.rects[id].y - before[id].y).toBe(200);
    }
  });

  it("tidies by kind: terminals first, then files, then plans", () => {
    const c = migrateCanvas({
      v: 1,
      rects: {
        b: { x: 0, y: 0, w: 600, h: 400 },
        t1: { x: 700, y: 0, w: 500, h: 300 },
        t2: { x: 0, y: 500, w: 500, h: 300 },
        f: { x: 900, y: 900, w: 500, h: 300 },
      },
    })!;
    const out = arrangeByKind(c, [
      { id: "b", app: "boards" },
      { id: "t1", app: "terminal" },
      { id: "t2", app: "terminal" },
      { id: "f", app: "files" },
    ]);
    expect(out.groups.map((g) => [g.label, g.members])).toEqual([
      ["Terminals", ["t1", "t2"]],
      ["Files", ["f"]],
      ["Plans", ["b"]],
    ]);
    expect(out.rects.t1.x).toBe(0);
    expect(out.rects.f.x).toBeGreaterThan(out.rects.t2.x + out.rects.t2.w);
    expect(out.rects.b.x).toBeGreaterThan(out.rects.f.x + out.rects.f.w);
  });

  it.each([
    ["e", 50, 0, { x: 0, y: 0, w: 450, h: 300 }],
    ["w", 50, 0, { x: 50, y: 0, w: 350, h: 300 }],
    ["nw", 300, 300, { x: 160, y: 160, w: 240, h: 140 }],
  ])("resizeByHandle %s", (h, dx, dy, want) => {
    expect(resizeByHandle({ x: 0, y: 0, w: 400, h: 300 }, h, dx, dy)).toEqual(want);
  });
});
