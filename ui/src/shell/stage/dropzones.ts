// Where a drop lands: the zone under the pointer among the views' rectangles
// and the stage's edges.

import { create } from "zustand";
import { isMulti, minOfViews } from "./apps";
import { contentBox, intersect, layoutScroll, stageLayout, viewRect } from "./layout";
import { scrollPlaced } from "./store";
import { close, insertAt, rects as fitRects, replace, split, viewsOf } from "./tree";
import type { Point, Rect, Side, StageData, TileNode, Zone } from "./types";

export const EDGE_BAND = 24;
export const CENTER_SHARE = 0.4;
export const DRAG_THRESHOLD = 4;

export interface TargetRect {
  id: string;
  rect: Rect;
}

function inside(p: Point, r: Rect): boolean {
  return p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
}

export function zoneAt(p: Point, targets: TargetRect[], edgeBox: Rect | null): Zone | null {
  if (edgeBox && inside(p, edgeBox)) {
    const d: [Side, number][] = [
      ["left", p.x - edgeBox.x],
      ["right", edgeBox.x + edgeBox.w - p.x],
      ["top", p.y - edgeBox.y],
      ["bottom", edgeBox.y + edgeBox.h - p.y],
    ];
    const near = d.filter(([, v]) => v < EDGE_BAND).sort((a, b) => a[1] - b[1]);
    if (near.length) return { edge: near[0][0] };
  }
  for (const t of targets) {
    const r = t.rect;
    if (!inside(p, r)) continue;
    const cx = r.x + (r.w * (1 - CENTER_SHARE)) / 2;
    const cy = r.y + (r.h * (1 - CENTER_SHARE)) / 2;
    if (p.x >= cx && p.x <= cx + r.w * CENTER_SHARE && p.y >= cy && p.y <= cy + r.h * CENTER_SHARE) {
      return { target: t.id, side: "center" };
    }
    const rel: [Side, number][] = [
      ["left", (p.x - r.x) / Math.max(1, r.w)],
      ["right", (r.x + r.w - p.x) / Math.max(1, r.w)],
      ["top", (p.y - r.y) / Math.max(1, r.h)],
      ["bottom", (r.y + r.h - p.y) / Math.max(1, r.h)],
    ];
    rel.sort((a, b) => a[1] - b[1]);
    return { target: t.id, side: rel[0][0] };
  }
  return null;
}

export function targetRects(s: StageData): TargetRect[] {
  const ids = s.maximized ? [s.maximized] : viewsOf(s.tree);
  const clip = s.mode === "scroll" && s.tree.kind === "split" && !s.maximized;
  const out: TargetRect[] = [];
  for (const id of ids) {
    let r = viewRect(s, id);
    if (!r) continue;
    if (clip) r = intersect(r, s.box);
    if (r) out.push({ id, rect: r });
  }
  return out;
}

export function edgeBox(s: StageData): Rect {
  if (s.mode === "scroll") {
    void stageLayout(s);
    return contentBox(s);
  }
  return s.box;
}

// ---- drag state and previews -------------------------------------------------


export type DragSource =
  | { kind: "view"; view: string }
  | { kind: "app"; app: string }
  | { kind: "resource"; app: string; state: Record<string, unknown>; root?: string | null; label?: string; onDropped?(viewId: string, alt: boolean): void }
  | { kind: "row"; app: string; root: string; path: string };

export interface StageDrag {
  source: DragSource;
  zone: Zone | null;
  preview: Rect | null;
  alt: boolean;
  label?: string;
}

export const useStageDrag = create<{ drag: StageDrag | null }>()(() => ({ drag: null }));

const PLACEHOLDER = "\u0000drop";

function draggedId(s: StageData, source: DragSource): { id: string; app: string } {
  if (source.kind === "view") return { id: source.view, app: s.views[source.view]?.app ?? "" };
  if (!isMulti(source.app)) {
    const on = viewsOf(s.tree).find((id) => s.views[id]?.app === source.app);
    if (on) return { id: on, app: source.app };
  }
  return { id: PLACEHOLDER, app: source.app };
}

/** The window rectangle the dragged thing would get if dropped at zone. */
export function previewRect(s: StageData, source: DragSource, zone: Zone, alt: boolean): Rect | null {
  if ("canvas" in zone) return null;
  const { id, app } = draggedId(s, source);
  const onStage = viewsOf(s.tree).includes(id);
  if ("gap" in zone && onStage) return null;
  if ("target" in zone) {
    if (zone.target === id) return viewRect(s, id);
    if (zone.side === "center" && alt && onStage) return viewRect(s, zone.target);
  }
  const minOf = minOfViews(s.views, { [id]: app });
  let r: Rect | undefined;
  if (s.mode === "scroll") {
    // The store's own placement, seeds included: the preview cannot drift from the drop.
    const placed = scrollPlaced(s, id, app, zone);
    if (!placed) return null;
    r = layoutScroll(placed, s.box, minOf).rects[id];
  } else {
    const tree = onStage ? close(s.tree, id) : s.tree;
    if (!tree) return null;
    let placed: TileNode;
    if ("edge" in zone) placed = split(tree, null, zone.edge, id, { edge: true });
    else if ("gap" in zone) placed = insertAt(tree, zone.gap.path, zone.gap.index, id);
    else if (zone.side === "center") placed = replace(tree, zone.target, id);
    else placed = split(tree, zone.target, zone.side, id);
    if (!viewsOf(placed).includes(id)) return null;
    r = fitRects(placed, { x: 0, y: 0, w: s.box.w, h: s.box.h }, minOf).rects[id];
  }
  if (!r) return null;
  const sx = s.mode === "scroll" ? s.scroll.x : 0;
  const sy = s.mode === "scroll" ? s.scroll.y : 0;
  return { x: r.x + s.box.x - sx, y: r.y + s.box.y - sy, w: r.w, h: r.h };
}

export function previewLabel(drag: StageDrag): string {
  if (drag.label) return drag.label;
  if (drag.zone && "target" in drag.zone && drag.zone.side === "center") return drag.alt ? "Swap" : "Replace";
  return "Drop here";
}

export function previewKind(zone: Zone): string {
  if ("canvas" in zone) return "canvas";
  if ("edge" in zone) return `edge-${zone.edge}`;
  if ("gap" in zone) return "gap";
  return zone.side;
}

/** Parses a splitter's attribute "<path>:<index>". */
export function gapOf(attr: string | null | undefined): { path: number[]; index: number } | null {
  if (!attr) return null;
  const m = /^([\d.]*):(\d+)$/.exec(attr);
  if (!m) return null;
  const path = m[1] === "" ? [] : m[1].split(".");
  if (path.some((p) => !/^\d+$/.test(p))) return null;
  return { path: path.map(Number), index: Number(m[2]) };
}

/** The app a dragged file row opens in: boards for a board file, files for others, none for a folder. */
export function rowApp(row: { path?: string; isDir?: boolean } | null | undefined): "boards" | "files" | null {
  if (!row || !row.path || row.isDir) return null;
  return row.path.endsWith(".canvas") ? "boards" : "files";
}

export function dragActivated(start: Point, p: Point): boolean {
  return Math.abs(p.x - start.x) + Math.abs(p.y - start.y) >= DRAG_THRESHOLD;
}
