// Where a drop lands: the zone under the pointer among the views' rectangles
// and the stage's edges.

import { intersect, contentBox, stageLayout, viewRect } from "./layout";
import { viewsOf } from "./tree";
import type { Point, Rect, Side, StageData, Zone } from "./types";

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
