// The tile tree: pure operations that insert, remove and move leaves, and the
// fit layout that turns a tree into pixel rectangles. Every tree returned here
// is in normal form.

import type { Dir, LeafNode, Path, Rect, Side, Size, SplitNode, TileNode } from "./types";

export const GUTTER = 6;
export const DEFAULT_MIN: Size = { w: 280, h: 160 };
export const FLOOR: Size = { w: 120, h: 80 };

export function defaultMinOf(): Size {
  return DEFAULT_MIN;
}

export type MinOf = (view: string) => Size;

export function leaf(view: string, size = 1): LeafNode {
  return { kind: "view", view, size };
}

export function axisOf(side: Side): Dir {
  return side === "left" || side === "right" ? "row" : "col";
}

function before(side: Side): boolean {
  return side === "left" || side === "top";
}

export function viewsOf(tree: TileNode | null | undefined): string[] {
  const out: string[] = [];
  const walk = (n: TileNode) => {
    if (n.kind === "view") out.push(n.view);
    else n.children.forEach(walk);
  };
  if (tree) walk(tree);
  return out;
}

export function contains(tree: TileNode, view: string): boolean {
  return findPath(tree, view) !== null;
}

export function findPath(tree: TileNode, view: string): Path | null {
  if (tree.kind === "view") return tree.view === view ? [] : null;
  for (let i = 0; i < tree.children.length; i++) {
    const sub = findPath(tree.children[i], view);
    if (sub) return [i, ...sub];
  }
  return null;
}

export function nodeAt(tree: TileNode, path: Path): TileNode | null {
  let n: TileNode = tree;
  for (const i of path) {
    if (n.kind !== "split" || !Number.isInteger(i) || i < 0 || i >= n.children.length) return null;
    n = n.children[i];
  }
  return n;
}

export function updateAt(tree: TileNode, path: Path, f: (n: TileNode) => TileNode): TileNode {
  if (path.length === 0) return f(tree);
  if (tree.kind !== "split") return tree;
  const [i, ...rest] = path;
  if (i < 0 || i >= tree.children.length) return tree;
  const children = tree.children.slice();
  children[i] = updateAt(children[i], rest, f);
  return { ...tree, children };
}

export function pathKey(path: Path): string {
  return path.join(".");
}

export function parsePathKey(key: string): Path | null {
  if (key === "") return [];
  const parts = key.split(".");
  const out: number[] = [];
  for (const p of parts) {
    if (!/^\d+$/.test(p)) return null;
    out.push(Number(p));
  }
  return out;
}

export function withPx<T extends TileNode>(node: T, px: number | undefined): T {
  const copy = { ...node };
  if (px === undefined) delete copy.px;
  else copy.px = px;
  return copy;
}

function goodWeight(w: unknown): number {
  return typeof w === "number" && Number.isFinite(w) && w > 0 ? w : 1;
}

export function normalize(tree: TileNode): TileNode {
  if (tree.kind === "view") {
    const out: LeafNode = { kind: "view", view: tree.view, size: goodWeight(tree.size) };
    if (tree.px !== undefined) out.px = tree.px;
    return out;
  }
  const size = goodWeight(tree.size);
  const flat: TileNode[] = [];
  for (const raw of tree.children) {
    const child = normalize(raw);
    if (child.kind === "split" && child.dir === tree.dir) {
      const sum = child.children.reduce((s, c) => s + c.size, 0) || 1;
      for (const gc of child.children) flat.push({ ...gc, size: (gc.size * child.size) / sum });
    } else {
      flat.push(child);
    }
  }
  if (flat.length === 0) {
    const out: LeafNode = { kind: "view", view: "", size };
    if (tree.px !== undefined) out.px = tree.px;
    return out;
  }
  if (flat.length === 1) return withPx({ ...flat[0], size }, tree.px);
  const total = flat.reduce((s, c) => s + c.size, 0);
  const children = flat.map((c) => ({ ...c, size: (c.size * flat.length) / total }));
  const out: SplitNode = { kind: "split", dir: tree.dir, size, children };
  if (tree.px !== undefined) out.px = tree.px;
  return out;
}

function parentOf(tree: TileNode, path: Path): { parent: SplitNode; index: number } | null {
  if (path.length === 0) return null;
  const parent = nodeAt(tree, path.slice(0, -1));
  if (!parent || parent.kind !== "split") return null;
  return { parent, index: path[path.length - 1] };
}

export function split(
  tree: TileNode,
  target: string | null,
  side: Side,
  view: string,
  opts: { edge?: boolean } = {},
): TileNode {
  const axis = axisOf(side);
  const first = before(side);
  if (opts.edge || target === null) {
    if (tree.kind === "split" && tree.dir === axis) {
      const mean = tree.children.reduce((s, c) => s + c.size, 0) / tree.children.length;
      const added = leaf(view, mean);
      const children = first ? [added, ...tree.children] : [...tree.children, added];
      return normalize({ ...tree, children });
    }
    const old = withPx({ ...tree, size: 1 }, undefined);
    const added = leaf(view, 1);
    return normalize({
      kind: "split",
      dir: axis,
      size: tree.size,
      children: first ? [added, old] : [old, added],
    });
  }
  const path = findPath(tree, target);
  if (!path) return tree;
  const up = parentOf(tree, path);
  if (up && up.parent.dir === axis) {
    return normalize(
      updateAt(tree, path.slice(0, -1), (p) => {
        const s = p as SplitNode;
        const children = s.children.slice();
        const t = children[up.index];
        const half = t.size / 2;
        const added = leaf(view, half);
        children[up.index] = { ...t, size: half };
        children.splice(first ? up.index : up.index + 1, 0, added);
        return { ...s, children };
      }),
    );
  }
  return normalize(
    updateAt(tree, path, (t) => {
      const inner = withPx({ ...t, size: 1 }, undefined);
      const added = leaf(view, 1);
      const wrap: SplitNode = {
        kind: "split",
        dir: axis,
        size: t.size,
        children: first ? [added, inner] : [inner, added],
      };
      if (t.px !== undefined) wrap.px = t.px;
      return wrap;
    }),
  );
}

export function close(tree: TileNode, view: string): TileNode | null {
  const path = findPath(tree, view);
  if (!path) return tree;
  if (path.length === 0) return null;
  const index = path[path.length - 1];
  return normalize(
    updateAt(tree, path.slice(0, -1), (p) => {
      const s = p as SplitNode;
      const freed = s.children[index].size;
      const children = s.children.filter((_, i) => i !== index);
      const heir = index > 0 ? index - 1 : 0;
      if (children[heir]) children[heir] = { ...children[heir], size: children[heir].size + freed };
      return { ...s, children };
    }),
  );
}

export function move(tree: TileNode, a: string, b: string, side: Side): TileNode {
  if (a === b || !contains(tree, a) || !contains(tree, b)) return tree;
  const rest = close(tree, a);
  if (!rest) return tree;
  return split(rest, b, side, a);
}

function mapLeaves(tree: TileNode, f: (id: string) => string): TileNode {
  if (tree.kind === "view") {
    const id = f(tree.view);
    return id === tree.view ? tree : { ...tree, view: id };
  }
  return { ...tree, children: tree.children.map((c) => mapLeaves(c, f)) };
}

export function swap(tree: TileNode, a: string, b: string): TileNode {
  if (a === b || !contains(tree, a) || !contains(tree, b)) return tree;
  return mapLeaves(tree, (id) => (id === a ? b : id === b ? a : id));
}

export function replace(tree: TileNode, old: string, next: string): TileNode {
  if (!contains(tree, old)) return tree;
  return mapLeaves(tree, (id) => (id === old ? next : id));
}

export function insertAt(tree: TileNode, path: Path, index: number, view: string): TileNode {
  const node = nodeAt(tree, path);
  if (!node || node.kind !== "split") return tree;
  if (!Number.isInteger(index) || index < 0 || index >= node.children.length - 1) return tree;
  return normalize(
    updateAt(tree, path, (p) => {
      const s = p as SplitNode;
      const mean = (s.children[index].size + s.children[index + 1].size) / 2;
      const children = s.children.slice();
      children.splice(index + 1, 0, leaf(view, mean));
      return { ...s, children };
    }),
  );
}

export function equalize(tree: TileNode, path: Path): TileNode {
  const node = nodeAt(tree, path);
  if (!node || node.kind !== "split") return tree;
  return normalize(
    updateAt(tree, path, (p) => {
      const s = p as SplitNode;
      return { ...s, children: s.children.map((c) => ({ ...c, size: 1 })) };
    }),
  );
}

export function minSizeOf(node: TileNode, minOf: MinOf, gutter = GUTTER): Size {
  if (node.kind === "view") return minOf(node.view);
  const sizes = node.children.map((c) => minSizeOf(c, minOf, gutter));
  const gaps = gutter * (sizes.length - 1);
  if (node.dir === "row") {
    return {
      w: sizes.reduce((s, z) => s + z.w, 0) + gaps,
      h: Math.max(0, ...sizes.map((z) => z.h)),
    };
  }
  return {
    w: Math.max(0, ...sizes.map((z) => z.w)),
    h: sizes.reduce((s, z) => s + z.h, 0) + gaps,
  };
}

export function fits(tree: TileNode, box: Size, minOf: MinOf): boolean {
  const m = minSizeOf(tree, minOf);
  return m.w <= box.w + 0.5 && m.h <= box.h + 0.5;
}

export function distribute(total: number, weights: number[], mins: number[], floors: number[]): number[] {
  const n = weights.length;
  let lo = mins.slice();
  const sumMins = lo.reduce((s, m) => s + m, 0);
  if (sumMins > total) {
    const f = sumMins > 0 ? total / sumMins : 0;
    lo = lo.map((m, i) => Math.max(floors[i] ?? 0, m * f));
    if (lo.reduce((s, m) => s + m, 0) > total) lo = lo.map(() => 0);
  }
  const fixed: (number | null)[] = new Array(n).fill(null);
  let shares: number[] = new Array(n).fill(0);
  for (let round = 0; round <= n; round++) {
    const taken = fixed.reduce<number>((s, v) => s + (v ?? 0), 0);
    const left = total - taken;
    let wsum = 0;
    for (let i = 0; i < n; i++) if (fixed[i] === null) wsum += weights[i];
    if (wsum === 0) wsum = 1;
    shares = weights.map((w, i) => (fixed[i] === null ? (left * w) / wsum : (fixed[i] as number)));
    let changed = false;
    for (let i = 0; i < n; i++) {
      if (fixed[i] === null && shares[i] < lo[i]) {
        fixed[i] = lo[i];
        changed = true;
      }
    }
    if (!changed) break;
  }
  return shares.map((s, i) => (fixed[i] ?? s));
}

export interface Splitter {
  rect: Rect;
  path: Path;
  index: number;
  dir: Dir;
}

export interface LaidNode {
  rect: Rect;
  lens: number[];
  dir: Dir;
}

export interface Layout {
  rects: Record<string, Rect>;
  splitters: Splitter[];
  nodes: Record<string, LaidNode>;
  content?: Size;
  free?: Set<string>;
}

export function emptyLayout(): Layout {
  return { rects: {}, splitters: [], nodes: {} };
}

/** Lays a node out inside rect by weights and minimums, recording into out. */
export function layoutFit(
  out: Layout,
  node: TileNode,
  rect: Rect,
  path: Path,
  minOf: MinOf,
  gutter = GUTTER,
): void {
  if (node.kind === "view") {
    out.rects[node.view] = rect;
    return;
  }
  const row = node.dir === "row";
  const n = node.children.length;
  const length = row ? rect.w : rect.h;
  const start = row ? rect.x : rect.y;
  const available = Math.max(0, length - gutter * (n - 1));
  const mins = node.children.map((c) => {
    const m = minSizeOf(c, minOf, gutter);
    return row ? m.w : m.h;
  });
  const floors = node.children.map((c) => {
    const m = minSizeOf(c, () => FLOOR, gutter);
    return row ? m.w : m.h;
  });
  const lens = distribute(
    available,
    node.children.map((c) => c.size),
    mins,
    floors,
  );
  const actual: number[] = [];
  let s = 0;
  node.children.forEach((child, j) => {
    const a = Math.round(start + s);
    const b = j === n - 1 ? start + length : Math.round(start + s + lens[j]);
    actual.push(b - a);
    const r: Rect = row ? { x: a, y: rect.y, w: b - a, h: rect.h } : { x: rect.x, y: a, w: rect.w, h: b - a };
    layoutFit(out, child, r, [...path, j], minOf, gutter);
    s += lens[j];
    if (j < n - 1) {
      const g0 = b;
      const sp: Rect = row ? { x: g0, y: rect.y, w: gutter, h: rect.h } : { x: rect.x, y: g0, w: rect.w, h: gutter };
      out.splitters.push({ rect: sp, path, index: j, dir: node.dir });
      s += gutter;
    }
  });
  out.nodes[pathKey(path)] = { rect, lens: actual, dir: node.dir };
}

export function rects(tree: TileNode, box: Rect, minOf: MinOf, gutter = GUTTER): Layout {
  const out = emptyLayout();
  layoutFit(out, tree, box, [], minOf, gutter);
  return out;
}

export function resize(
  tree: TileNode,
  path: Path,
  index: number,
  delta: number,
  box: Rect,
  minOf: MinOf,
): TileNode {
  return resizeLaid(tree, path, index, delta, rects(tree, box, minOf), minOf);
}

export function resizeLaid(
  tree: TileNode,
  path: Path,
  index: number,
  delta: number,
  laid: Layout,
  minOf: MinOf,
): TileNode {
  const node = nodeAt(tree, path);
  const entry = laid.nodes[pathKey(path)];
  if (!node || node.kind !== "split" || !entry) return tree;
  if (!Number.isInteger(index) || index < 0 || index >= node.children.length - 1) return tree;
  const row = node.dir === "row";
  const minLen = (c: TileNode) => {
    const m = minSizeOf(c, minOf);
    return row ? m.w : m.h;
  };
  const lenA = entry.lens[index] ?? 0;
  const lenB = entry.lens[index + 1] ?? 0;
  const a = node.children[index];
  const b = node.children[index + 1];
  if (laid.free?.has(pathKey(path))) {
    const len = Math.round(Math.max(minLen(a), lenA + delta));
    if (len === lenA && a.px === len) return tree;
    return normalize(
      updateAt(tree, path, (p) => {
        const s = p as SplitNode;
        const children = s.children.map((c, i) => {
          if (i === index) return { ...c, px: len, size: len };
          const l = entry.lens[i];
          return { ...c, px: c.px ?? l, size: c.px ?? l ?? c.size };
        });
        return { ...s, children };
      }),
    );
  }
  const lo = -Math.max(0, lenA - minLen(a));
  const hi = Math.max(0, lenB - minLen(b));
  const d = Math.min(hi, Math.max(lo, delta));
  const total = lenA + lenB;
  if (d === 0 || total === 0) return tree;
  const W = a.size + b.size;
  return normalize(
    updateAt(tree, path, (p) => {
      const s = p as SplitNode;
      const children = s.children.slice();
      children[index] = { ...a, size: (W * (lenA + d)) / total };
      children[index + 1] = { ...b, size: (W * (lenB - d)) / total };
      return { ...s, children };
    }),
  );
}

export function neighbor(
  all: Record<string, Rect>,
  from: string,
  dir: Side,
  mru: string[],
): string | null {
  const o = all[from];
  if (!o) return null;
  const horizontal = dir === "left" || dir === "right";
  const found: { id: string; dist: number }[] = [];
  for (const [id, c] of Object.entries(all)) {
    if (id === from) continue;
    const cross = horizontal ? c.y < o.y + o.h && c.y + c.h > o.y : c.x < o.x + o.w && c.x + c.w > o.x;
    if (!cross) continue;
    let dist: number;
    if (dir === "right") {
      if (c.x < o.x + o.w - 0.5) continue;
      dist = c.x - (o.x + o.w);
    } else if (dir === "left") {
      if (c.x + c.w > o.x + 0.5) continue;
      dist = o.x - (c.x + c.w);
    } else if (dir === "bottom") {
      if (c.y < o.y + o.h - 0.5) continue;
      dist = c.y - (o.y + o.h);
    } else {
      if (c.y + c.h > o.y + 0.5) continue;
      dist = o.y - (c.y + c.h);
    }
    found.push({ id, dist });
  }
  if (found.length === 0) return null;
  const best = Math.min(...found.map((f) => f.dist));
  const rank = (id: string) => {
    const i = mru.indexOf(id);
    return i < 0 ? Number.POSITIVE_INFINITY : i;
  };
  let pick: { id: string; dist: number } | null = null;
  for (const f of found) {
    if (f.dist > best + 0.5) continue;
    if (!pick || rank(f.id) < rank(pick.id) || (rank(f.id) === rank(pick.id) && f.dist < pick.dist)) pick = f;
  }
  return pick ? pick.id : null;
}
