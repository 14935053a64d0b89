// Stage geometry: the stage box, the scrollable layout, conversions between
// the fit and scroll forms of a tree, and the rectangles views get on screen.

import { viewportUnsized } from "../window/viewport";
import { minOfViews } from "./apps";
import {
  GUTTER,
  type Layout,
  type MinOf,
  emptyLayout,
  layoutFit,
  minSizeOf,
  normalize,
  pathKey,
  rects as fitRects,
  viewsOf,
} from "./tree";
import type { Path, Rect, Size, SplitNode, StageData, TileNode } from "./types";

export const DOCK_WIDTH = 64;
export const STAGE_MARGIN = 10;

export function stageBoxFor(w: number, h: number): Rect {
  return {
    x: DOCK_WIDTH,
    y: STAGE_MARGIN,
    w: Math.max(0, w - DOCK_WIDTH - STAGE_MARGIN),
    h: Math.max(0, h - 2 * STAGE_MARGIN),
  };
}

export function windowBox(): Rect {
  // A window not sized yet (no window, or the view's start-up pixel) is taken at a common size.
  if (typeof window === "undefined" || !window.innerWidth || viewportUnsized()) return stageBoxFor(1440, 900);
  return stageBoxFor(window.innerWidth, window.innerHeight);
}

/** The scrollable layout of a tree in a viewport of the given size. */
export function layoutScroll(tree: TileNode, viewport: Size, minOf: MinOf, gutter = GUTTER): Layout {
  const out = emptyLayout();
  const free = new Set<string>();
  out.free = free;
  if (tree.kind === "view") {
    out.rects[tree.view] = { x: 0, y: 0, w: viewport.w, h: viewport.h };
    out.content = { w: viewport.w, h: viewport.h };
    return out;
  }
  const row = tree.dir === "row";
  const vA = row ? viewport.w : viewport.h;
  const vC = row ? viewport.h : viewport.w;
  const lenA = (n: TileNode) => {
    const m = minSizeOf(n, minOf, gutter);
    return row ? m.w : m.h;
  };
  const lenC = (n: TileNode) => {
    const m = minSizeOf(n, minOf, gutter);
    return row ? m.h : m.w;
  };
  const lens = tree.children.map((c) => Math.round(Math.max(c.px ?? vA / 2, lenA(c))));
  const inner = tree.children.map((c) =>
    c.kind === "split" ? c.children.map((g) => Math.round(Math.max(g.px ?? vC / 2, lenC(g)))) : null,
  );
  let contentC = vC;
  tree.children.forEach((c, i) => {
    const l = inner[i];
    if (l) contentC = Math.max(contentC, l.reduce((s, x) => s + x, 0) + gutter * (l.length - 1));
    else contentC = Math.max(contentC, lenC(c));
  });
  const sumA = lens.reduce((s, x) => s + x, 0) + gutter * (lens.length - 1);
  const contentA = Math.max(vA, sumA);
  const mk = (a: number, c: number, la: number, lc: number): Rect =>
    row ? { x: a, y: c, w: la, h: lc } : { x: c, y: a, w: lc, h: la };
  let a = 0;
  tree.children.forEach((child, i) => {
    const l = inner[i];
    if (child.kind === "split" && l) {
      const path: Path = [i];
      let c = 0;
      child.children.forEach((g, j) => {
        layoutFit(out, g, mk(a, c, lens[i], l[j]), [i, j], minOf, gutter);
        c += l[j];
        if (j < l.length - 1) {
          out.splitters.push({ rect: mk(a, c, lens[i], gutter), path, index: j, dir: child.dir });
          c += gutter;
        }
      });
      out.nodes[pathKey(path)] = { rect: mk(a, 0, lens[i], c), lens: l, dir: child.dir };
      free.add(pathKey(path));
    } else {
      layoutFit(out, child, mk(a, 0, lens[i], contentC), [i], minOf, gutter);
    }
    a += lens[i];
    if (i < lens.length - 1) {
      out.splitters.push({ rect: mk(a, 0, gutter, contentC), path: [], index: i, dir: tree.dir });
      a += gutter;
    }
  });
  out.nodes[""] = { rect: mk(0, 0, contentA, contentC), lens, dir: tree.dir };
  free.add("");
  out.content = row ? { w: contentA, h: contentC } : { w: contentC, h: contentA };
  return out;
}

/** Siblings whose pixel lengths are all known take them as weights. */
function pxAsWeights(node: TileNode): TileNode {
  if (node.kind === "view") return node;
  const children = node.children.map(pxAsWeights);
  const all = children.every((c) => typeof c.px === "number" && c.px > 0);
  return { ...node, children: all ? children.map((c) => ({ ...c, size: c.px as number })) : children };
}

function setPxFromLayout(node: TileNode, path: Path, laid: Layout, depth: number, maxDepth: number): TileNode {
  if (node.kind === "view") return node;
  const entry = laid.nodes[pathKey(path)];
  const children = node.children.map((c, i) => {
    let next = c;
    if (entry && entry.lens[i] !== undefined) next = { ...c, px: entry.lens[i] };
    return depth + 1 < maxDepth ? setPxFromLayout(next, [...path, i], laid, depth + 1, maxDepth) : next;
  });
  return { ...node, children };
}

/** Entering "scroll": every node keeps the length it has in the fit layout. */
export function toScrollTree(tree: TileNode, box: Size, minOf: MinOf): TileNode {
  const laid = fitRects(tree, { x: 0, y: 0, w: box.w, h: box.h }, minOf);
  return normalize(pxAsWeights(setPxFromLayout(tree, [], laid, 0, Infinity)));
}

function stripPx(node: TileNode): TileNode {
  if (node.kind === "view") {
    const { px: _unused, ...rest } = node;
    void _unused;
    return rest;
  }
  const { px: _unused, ...rest } = node;
  void _unused;
  return { ...(rest as SplitNode), children: node.children.map(stripPx) };
}

/** Leaving "scroll": free nodes' children take their laid-out lengths as weights. */
export function fromScrollTree(tree: TileNode, box: Size, minOf: MinOf): TileNode {
  const laid = layoutScroll(tree, box, minOf);
  const walk = (node: TileNode, path: Path): TileNode => {
    if (node.kind === "view") return node;
    const key = pathKey(path);
    const entry = laid.nodes[key];
    const free = laid.free?.has(key);
    return {
      ...node,
      children: node.children.map((c, i) => {
        const w = walk(c, [...path, i]);
        return free && entry && entry.lens[i] > 0 ? { ...w, size: entry.lens[i] } : w;
      }),
    };
  };
  return normalize(stripPx(walk(tree, [])));
}

/** Gives the free nodes' children of a scroll tree the lengths they are laid out at. */
export function withLaidPx(tree: TileNode, box: Size, minOf: MinOf): TileNode {
  if (tree.kind === "view") return tree;
  const laid = layoutScroll(tree, box, minOf);
  return setPxFromLayout(tree, [], laid, 0, 2);
}

/** Fills missing pixel lengths of root children and their children from a seed size. */
export function seedPx(tree: TileNode, seed: Size): TileNode {
  if (tree.kind === "view") return tree;
  const rowRoot = tree.dir === "row";
  const sA = rowRoot ? seed.w : seed.h;
  const sC = rowRoot ? seed.h : seed.w;
  const children = tree.children.map((c) => {
    let next: TileNode = c.px === undefined ? { ...c, px: Math.round(sA) } : c;
    if (next.kind === "split") {
      next = {
        ...next,
        children: next.children.map((g) => (g.px === undefined ? { ...g, px: Math.round(sC) } : g)),
      };
    }
    return next;
  });
  return normalize(pxAsWeights({ ...tree, children }));
}

// ---- store-facing queries -------------------------------------------------

export interface CanvasHooks {
  place?(tree: TileNode, id: string, app: string): TileNode | null;
  rect?(state: StageData, id: string): Rect | null;
  rects?(): Record<string, Rect>;
  /** Turns the free layout on or off with its own bookkeeping (seeds, camera, animation). */
  enter?(): void;
  exit?(mode: "fit" | "scroll"): void;
  /** The overview of a free layout: fit everything, and again back to where it was. */
  toggleFit?(): void;
  /** Stops what the free layout is in the middle of (camera moves, a marquee, the selection). */
  quiet?(): void;
  /** Brings a view into sight by moving the free layout's camera. */
  reveal?(id: string): void;
}

/** Filled by the free layout's runtime. */
export const canvasHooks: CanvasHooks = {};

let cache: { key: string; tree: TileNode; layout: Layout } | null = null;

export function stageLayout(state: StageData): Layout {
  const ids = viewsOf(state.tree);
  const key = [
    state.box.w,
    state.box.h,
    state.mode,
    ids.map((id) => `${id}=${state.views[id]?.app ?? ""}`).join(","),
  ].join("|");
  if (cache && cache.tree === state.tree && cache.key === key) return cache.layout;
  const minOf = minOfViews(state.views);
  let layout: Layout;
  if (state.mode === "scroll") {
    layout = layoutScroll(state.tree, state.box, minOf);
  } else {
    layout = fitRects(state.tree, { x: 0, y: 0, w: state.box.w, h: state.box.h }, minOf);
    layout.content = { w: state.box.w, h: state.box.h };
    layout.free = new Set();
  }
  cache = { key, tree: state.tree, layout };
  return layout;
}

export function isSingleBoard(state: StageData): boolean {
  return state.mode !== "canvas" && state.tree.kind === "view" && state.views[state.tree.view]?.app === "boards";
}

export function canScrollStage(state: StageData): { x: boolean; y: boolean } {
  if (state.mode !== "scroll" || state.maximized) return { x: false, y: false };
  const c = stageLayout(state).content ?? state.box;
  return { x: c.w > state.box.w + 0.5, y: c.h > state.box.h + 0.5 };
}

export function contentBox(state: StageData): Rect {
  const c = stageLayout(state).content ?? state.box;
  return { x: state.box.x - state.scroll.x, y: state.box.y - state.scroll.y, w: c.w, h: c.h };
}

export function clampScroll(state: StageData, p: { x: number; y: number }): { x: number; y: number } {
  const c = stageLayout(state).content ?? state.box;
  const cl = (v: number, max: number) =>
    Math.round(Math.min(Math.max(0, Number.isFinite(v) ? v : 0), Math.max(0, max)));
  return { x: cl(p.x, c.w - state.box.w), y: cl(p.y, c.h - state.box.h) };
}

export function viewRect(state: StageData, id: string, viewport?: Size): Rect | null {
  if (!viewsOf(state.tree).includes(id)) return null;
  if (isSingleBoard(state)) {
    if (viewport) return { x: 0, y: 0, w: viewport.w, h: viewport.h };
    if (typeof window !== "undefined" && window.innerWidth)
      return { x: 0, y: 0, w: window.innerWidth, h: window.innerHeight };
    return { x: 0, y: 0, w: state.box.x + state.box.w + STAGE_MARGIN, h: state.box.y + state.box.h + STAGE_MARGIN };
  }
  if (state.maximized === id) return { ...state.box };
  if (state.mode === "canvas" && canvasHooks.rect) {
    const r = canvasHooks.rect(state, id);
    if (r) return r;
  }
  const r = stageLayout(state).rects[id];
  if (!r) return null;
  const sx = state.mode === "scroll" ? state.scroll.x : 0;
  const sy = state.mode === "scroll" ? state.scroll.y : 0;
  return { x: r.x + state.box.x - sx, y: r.y + state.box.y - sy, w: r.w, h: r.h };
}

export function intersect(a: Rect, b: Rect): Rect | null {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const r = Math.min(a.x + a.w, b.x + b.w);
  const btm = Math.min(a.y + a.h, b.y + b.h);
  if (r <= x || btm <= y) return null;
  return { x, y, w: r - x, h: btm - y };
}

export function viewOnScreen(state: StageData, id: string, viewport?: Size): boolean {
  if (state.panel === id) return true;
  if (!viewsOf(state.tree).includes(id)) return false;
  if (state.overview) return false;
  if (state.maximized && state.maximized !== id) return false;
  if (state.mode === "canvas" && state.far[id] && state.maximized !== id) return false;
  let r = viewRect(state, id, viewport);
  if (!r) return false;
  const area = r.w * r.h;
  const clip = (state.mode === "scroll" || state.mode === "canvas") && !isSingleBoard(state);
  // Nothing cuts into the rectangle: the view is on screen, whatever its size.
  if (!clip && !state.panelRect) return true;
  if (clip) {
    r = intersect(r, state.box);
    if (!r) return false;
  }
  let visible = r.w * r.h;
  if (state.panelRect) {
    const covered = intersect(r, state.panelRect);
    if (covered) visible -= covered.w * covered.h;
  }
  return visible >= area * 0.5;
}

export function overviewScale(state: StageData): { k: number; tx: number; ty: number } {
  const c = stageLayout(state).content ?? state.box;
  const b = state.box;
  const k = Math.min(1, b.w / Math.max(1, c.w), b.h / Math.max(1, c.h)) * 0.92;
  return { k, tx: b.x + (b.w - c.w * k) / 2 - k * b.x, ty: b.y + (b.h - c.h * k) / 2 - k * b.y };
}

/** The CSS transform of the plane that carries the view frames. */
export function planeTransform(state: StageData): string {
  if (isSingleBoard(state) || state.maximized) return "none";
  if (state.mode === "canvas") {
    const cam = state.canvas?.cam ?? { x: 0, y: 0, k: 1 };
    return `translate(${state.box.x + cam.x}px, ${state.box.y + cam.y}px) scale(${cam.k})`;
  }
  if (state.overview) {
    const o = overviewScale(state);
    return `translate(${o.tx}px, ${o.ty}px) scale(${o.k})`;
  }
  if (state.mode === "scroll") return `translate3d(${-state.scroll.x}px, ${-state.scroll.y}px, 0)`;
  return "none";
}
