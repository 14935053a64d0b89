// File and board rows dragged from a file tree onto the stage: where they would open
// (beside a view, between two, in place of a view of the same app, or on the free layout)
// and opening them there.

import { appById } from "../apps/registry";
import { pointView } from "./binding";
import * as C from "./canvas";
import * as R from "./canvasRuntime";
import { currentDragRows, type DragRow, ROWS_TYPE } from "./drops";
import { edgeBox, gapOf, previewRect, rowApp, useStageDrag, zoneAt } from "./dropzones";
import { canScrollStage, viewRect } from "./layout";
import { autoScrollStep, AUTO_SCROLL_ZONE } from "./navigation";
import { useStage } from "./store";
import type { Point, Side, Zone } from "./types";

export interface RowZone {
  zone: Zone;
  /** The row opens inside the target view instead of a new one. */
  openHere?: boolean;
}

const st = () => useStage.getState();

/** Where a row of `app` dropped on `target` at `point` would open; null where the stage offers nothing. */
export function rowZoneAt(target: Element | null, point: Point, app: string): RowZone | null {
  if (!target || !target.closest("[data-stage]")) return null;
  const s = st();
  const header = target.closest("[data-view-header]");
  const frame = target.closest("[data-view-frame]");
  const headerView = header?.getAttribute("data-view-header") ?? null;
  if (s.mode === "canvas") {
    if (headerView) return s.views[headerView]?.app === app ? { zone: { target: headerView, side: "center" }, openHere: true } : null;
    if (frame) return null;
    if (s.maximized) return null;
    return { zone: { canvas: point } };
  }
  const splitter = target.closest("[data-stage-splitter]");
  if (splitter) {
    const gap = gapOf(splitter.getAttribute("data-stage-splitter"));
    return gap ? { zone: { gap } } : null;
  }
  if (headerView && header) {
    const r = header.getBoundingClientRect();
    const third = r.width / 3;
    const at = point.x - r.left;
    const side: Side | "center" = at < third ? "left" : at > 2 * third ? "right" : "center";
    if (side !== "center") return { zone: { target: headerView, side } };
    return s.views[headerView]?.app === app ? { zone: { target: headerView, side: "center" }, openHere: true } : null;
  }
  if (frame) return null;
  const z = zoneAt(point, [], edgeBox(s));
  return z && "edge" in z ? { zone: z } : null;
}

function firstRow(dt: DataTransfer | null): DragRow | null {
  const rows = currentDragRows();
  if (rows && rows.length > 0) return rows[0];
  if (!dt || ![...dt.types].includes(ROWS_TYPE)) return null;
  try {
    const parsed = JSON.parse(dt.getData(ROWS_TYPE)) as unknown;
    const r = Array.isArray(parsed) ? parsed[0] : null;
    return r && typeof r.root === "string" && typeof r.path === "string" && r.path ? { root: r.root, path: r.path, isDir: !!r.isDir } : null;
  } catch {
    return null;
  }
}

function labelOf(z: RowZone): string {
  if (z.openHere || "canvas" in z.zone) return "Open here";
  if ("gap" in z.zone) return "Insert here";
  return "Open beside";
}

let scrollFrame = 0;
let lastPoint: Point = { x: 0, y: 0 };

/** While a row rests near a box edge of a scrollable stage, the stage keeps scrolling. */
function autoScroll(): void {
  scrollFrame = 0;
  const drag = useStageDrag.getState().drag;
  if (!drag || drag.source.kind !== "row") return;
  const s = st();
  const can = canScrollStage(s);
  const b = s.box;
  let dx = 0;
  let dy = 0;
  if (can.x) {
    if (lastPoint.x - b.x < AUTO_SCROLL_ZONE) dx = -autoScrollStep(lastPoint.x - b.x);
    else if (b.x + b.w - lastPoint.x < AUTO_SCROLL_ZONE) dx = autoScrollStep(b.x + b.w - lastPoint.x);
  }
  if (can.y) {
    if (lastPoint.y - b.y < AUTO_SCROLL_ZONE) dy = -autoScrollStep(lastPoint.y - b.y);
    else if (b.y + b.h - lastPoint.y < AUTO_SCROLL_ZONE) dy = autoScrollStep(b.y + b.h - lastPoint.y);
  }
  if (!dx && !dy) return;
  const before = s.scroll;
  s.scrollBy(dx, dy);
  const after = st().scroll;
  if (after.x !== before.x || after.y !== before.y) scrollFrame = requestAnimationFrame(autoScroll);
}

/** Handles a dragover of file rows on the stage; false when the stage offers nothing there. */
export function rowDragOver(e: DragEvent): boolean {
  const row = firstRow(e.dataTransfer);
  const app = rowApp(row);
  const point = { x: e.clientX, y: e.clientY };
  const z = row && app ? rowZoneAt(e.target instanceof Element ? e.target : null, point, app) : null;
  if (!row || !app || !z) {
    rowDragEnd();
    return false;
  }
  e.preventDefault();
  if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
  const s = st();
  const preview = z.openHere
    ? "target" in z.zone
      ? viewRect(s, z.zone.target)
      : null
    : "canvas" in z.zone
      ? R.dropPreview(app, z.zone.canvas)
      : previewRect(s, { kind: "app", app }, z.zone, false);
  useStageDrag.setState({ drag: { source: { kind: "row", app, root: row.root, path: row.path }, zone: z.zone, preview, alt: false, label: labelOf(z) } });
  lastPoint = point;
  if (!scrollFrame && typeof requestAnimationFrame === "function") scrollFrame = requestAnimationFrame(autoScroll);
  return true;
}

/** Clears a row's preview (drag ended, left the stage, or dropped). */
export function rowDragEnd(): void {
  if (scrollFrame) cancelAnimationFrame(scrollFrame);
  scrollFrame = 0;
  if (useStageDrag.getState().drag?.source.kind === "row") useStageDrag.setState({ drag: null });
}

/** Opens a row at a zone; answers the view that shows it. */
export function openRowAt(row: DragRow, app: "boards" | "files", z: RowZone): string | null {
  const s = st();
  if (z.openHere && "target" in z.zone) {
    const id = z.zone.target;
    appById(s.views[id]?.app ?? "")?.openRow?.(id, row);
    s.focus(id, { reveal: true });
    return id;
  }
  let id: string | null;
  if ("canvas" in z.zone) {
    const state = app === "files" ? { byRoot: { [row.root]: { kind: "file", root: row.root, path: row.path } } } : undefined;
    const cam = s.canvas?.cam ?? { x: 0, y: 0, k: 1 };
    id = R.dropOnCanvas(app, C.toWorld(cam, s.box, z.zone.canvas), state ? { state } : {});
  } else if (app === "files") {
    id = s.dropApp("files", z.zone, { state: { byRoot: { [row.root]: { kind: "file", root: row.root, path: row.path } } } });
  } else {
    id = s.dropApp("boards", z.zone);
  }
  if (!id) return null;
  pointView(id, row.root);
  if (app === "boards") appById("boards")?.openRow?.(id, row);
  return id;
}

/** Handles a drop of file rows on the stage; answers the view that shows the row, or null. */
export function rowDrop(e: DragEvent): string | null {
  const row = firstRow(e.dataTransfer);
  const app = rowApp(row);
  const z = row && app ? rowZoneAt(e.target instanceof Element ? e.target : null, { x: e.clientX, y: e.clientY }, app) : null;
  rowDragEnd();
  if (!row || !app || !z) return null;
  e.preventDefault();
  e.stopPropagation();
  return openRowAt(row, app, z);
}
