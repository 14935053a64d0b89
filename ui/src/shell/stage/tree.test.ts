import { describe, expect, it } from "vitest";
import {
  close,
  distribute,
  fits,
  insertAt,
  leaf,
  neighbor,
  normalize,
  rects,
  resize,
  split,
  viewsOf,
} from "./tree";
import type { SplitNode, TileNode } from "./types";

const row = (...ids: string[]): SplitNode => ({ kind: "split", dir: "row", size: 1, children: ids.map((i) => leaf(i)) });
const minOf = () => ({ w: 280, h: 160 });

describe("fit layout", () => {
  it("shares a 1000 px row among three views and ends exactly at the edge", () => {
    const laid = rects(row("a", "b", "c"), { x: 0, y: 0, w: 1000, h: 600 }, minOf);
    const ws = ["a", "b", "c"].map((id) => laid.rects[id].w);
    for (const w of ws) expect(Math.abs(w - 329)).toBeLessThanOrEqual(1);
    expect(laid.rects.c.x + laid.rects.c.w).toBe(1000);
    expect(laid.splitters).toHaveLength(2);
    expect(laid.nodes[""].lens.reduce((a, b) => a + b, 0)).toBe(988);
  });

  it.each([
    ["minimums fit", 988, [1, 1, 1], [400, 100, 100], [120, 120, 120], [400, 294, 294]],
    ["minimums scaled to the space", 500, [1, 1], [600, 200], [120, 120], [375, 125]],
    ["floors do not fit: weights alone (three)", 300, [1, 1, 1], [400, 400, 400], [120, 120, 120], [100, 100, 100]],
    ["floors do not fit: weights alone", 200, [1, 1], [400, 400], [120, 120], [100, 100]],
    ["scaled minimums", 600, [1, 1], [400, 800], [120, 120], [200, 400]],
  ])("distribute: %s", (_n, total, weights, mins, floors, want) => {
    const got = distribute(total, weights, mins, floors);
    got.forEach((g, i) => expect(g).toBeCloseTo(want[i], 5));
  });
});

describe("tree operations", () => {
  it("closing the first child gives its weight to the next, others to the previous", () => {
    const t: TileNode = normalize({ kind: "split", dir: "row", size: 1, children: [leaf("a", 1), leaf("b", 1), leaf("c", 1)] });
    const first = close(t, "a") as SplitNode;
    expect(first.children.map((c) => c.size)).toEqual([4 / 3, 2 / 3]);
    const mid = close(t, "b") as SplitNode;
    expect(mid.children.map((c) => c.size)).toEqual([4 / 3, 2 / 3]);
    expect(close(leaf("a"), "a")).toBeNull();
  });

  it("splitting right inside a row halves the leaf; splitting down wraps it", () => {
    const t = row("a", "b");
    const r = split(t, "a", "right", "n") as SplitNode;
    expect(viewsOf(r)).toEqual(["a", "n", "b"]);
    expect(r.children.map((c) => +c.size.toFixed(3))).toEqual([0.75, 0.75, 1.5]);
    const d = split(t, "a", "bottom", "n") as SplitNode;
    expect(d.dir).toBe("row");
    const inner = d.children[0] as SplitNode;
    expect(inner.kind).toBe("split");
    expect(inner.dir).toBe("col");
    expect(viewsOf(inner)).toEqual(["a", "n"]);
  });

  it("edge insertion adds along a whole side", () => {
    const t = split(row("a", "b"), null, "top", "n", { edge: true }) as SplitNode;
    expect(t.dir).toBe("col");
    expect(viewsOf(t)).toEqual(["n", "a", "b"]);
    const r = split(row("a", "b"), null, "left", "n", { edge: true }) as SplitNode;
    expect(viewsOf(r)).toEqual(["n", "a", "b"]);
  });

  it("normalize flattens same-direction children and repairs weights", () => {
    const t = normalize({
      kind: "split",
      dir: "row",
      size: Number.NaN,
      children: [leaf("a", -3), { kind: "split", dir: "row", size: 2, children: [leaf("b", 1), leaf("c", 3)] }],
    });
    expect(t.kind).toBe("split");
    expect(viewsOf(t)).toEqual(["a", "b", "c"]);
    const sizes = (t as SplitNode).children.map((c) => c.size);
    expect(sizes.reduce((a, b) => a + b, 0)).toBeCloseTo(3);
    expect(sizes[2] / sizes[1]).toBeCloseTo(3);
    expect(normalize({ kind: "split", dir: "col", size: 1, children: [] })).toMatchObject({ kind: "view", view: "" });
  });

  it("insertAt only between existing children", () => {
    expect(viewsOf(insertAt(row("a", "b"), [], 0, "n"))).toEqual(["a", "n", "b"]);
    expect(viewsOf(insertAt(row("a", "b"), [], 1, "n"))).toEqual(["a", "b"]);
  });

  it("a keyboard resize stops at the minimum", () => {
    const t = row("a", "b");
    const box = { x: 0, y: 0, w: 1000, h: 600 };
    const r = resize(t, [], 0, -900, box, minOf);
    const laid = rects(r, box, minOf);
    expect(laid.rects.a.w).toBe(280);
  });

  it("fits compares the minimum size with the box", () => {
    expect(fits(row("a", "b", "c"), { w: 852, h: 600 }, minOf)).toBe(true);
    expect(fits(row("a", "b", "c"), { w: 850, h: 600 }, minOf)).toBe(false);
  });
});

describe("neighbor", () => {
  const r = (x: number, y: number, w = 100, h = 100) => ({ x, y, w, h });
  it.each([
    ["prefers the nearer candidate", { o: r(0, 0), a: r(110, 0), b: r(300, 0) }, [], "a"],
    ["at equal distance prefers the more recent", { o: r(0, 0), a: r(110, 0), b: r(110, 50) }, ["b", "a"], "b"],
    ["ignores views without cross overlap", { o: r(0, 0), a: r(110, 200) }, [], null],
  ])("%s", (_n, all, mru, want) => {
    expect(neighbor(all, "o", "right", mru as string[])).toBe(want);
  });
});
