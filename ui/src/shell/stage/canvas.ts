// The free layout's data: rectangles on a zoomable plane, their stacking
// order and groups, the camera, and the way back to a tile tree. All pure.

import { leaf, normalize } from "./tree";
import type { Camera, CanvasData, CanvasGroup, Point, Rect, Size, TileNode } from "./types";

export const CANVAS_VERSION = 1;
export const ZOOM_LEVELS = [0.1, 0.15, 0.25, 0.33, 0.5, 0.67, 0.75, 0.9, 1, 1.25, 1.5, 2];
export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 2;
export const PLACE_GAP = 24;
export const FIT_MARGIN = 40;
export const MIN_RECT: Size = { w: 240, h: 140 };

export function emptyCanvas(): CanvasData {
  return { v: 1, rects: {}, z: [], groups: [], cam: { x: 0, y: 0, k: 1 }, input: "canvas", back: null, placed: false };
}

const DEFAULT_SIZES: Record<string, Size> = {
  terminal: { w: 760, h: 460 },
  files: { w: 820, h: 560 },
  boards: { w: 960, h: 620 },
  git: { w: 720, h: 540 },
  pulls: { w: 860, h: 580 },
  settings: { w: 760, h: 560 },
};

export function defaultSize(app: string, appMinimum?: Size): Size {
  const d = DEFAULT_SIZES[app] ?? { w: 760, h: 520 };
  return {
    w: Math.max(d.w, appMinimum?.w ?? 0, MIN_RECT.w),
    h: Math.max(d.h, appMinimum?.h ?? 0, MIN_RECT.h),
  };
}

export type ViewKind = "terminals" | "files" | "plans" | "code" | "other";
export const KIND_ORDER: ViewKind[] = ["terminals", "files", "plans", "code", "other"];
export const KIND_LABEL: Record<ViewKind, string> = {
  terminals: "Terminals",
  files: "Files",
  plans: "Plans",
  code: "Code",
  other: "Apps",
};

export function kindOf(app: string): ViewKind {
  if (app === "terminal") return "terminals";
  if (app === "files") return "files";
  if (app === "boards") return "plans";
  if (app === "git" || app === "pulls") return "code";
  return "other";
}

export function labelFor(apps: string[]): string {
  const kinds = new Set(apps.map(kindOf));
  return kinds.size === 1 ? KIND_LABEL[[...kinds][0]] : "Group";
}

// ---- camera ------------------------------------------------------------------

export function clampZoom(k: number): number {
  if (!Number.isFinite(k) || k <= 0) return 1;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, k));
}

export function toScreen(cam: Camera, box: Rect, p: Point): Point {
  return { x: box.x + cam.x + cam.k * p.x, y: box.y + cam.y + cam.k * p.y };
}

export function toWorld(cam: Camera, box: Rect, s: Point): Point {
  return { x: (s.x - box.x - cam.x) / cam.k, y: (s.y - box.y - cam.y) / cam.k };
}

export function rectToScreen(cam: Camera, box: Rect, r: Rect): Rect {
  const p = toScreen(cam, box, r);
  return { x: p.x, y: p.y, w: r.w * cam.k, h: r.h * cam.k };
}

export function visibleWorld(cam: Camera, box: Rect): Rect {
  return { x: -cam.x / cam.k, y: -cam.y / cam.k, w: box.w / cam.k, h: box.h / cam.k };
}

export function zoomAt(cam: Camera, box: Rect, k: number, s: Point): Camera {
  const nk = clampZoom(k);
  const w = toWorld(cam, box, s);
  return { x: s.x - box.x - nk * w.x, y: s.y - box.y - nk * w.y, k: nk };
}

export function nextZoomLevel(k: number, direction: number): number {
  if (direction > 0) return ZOOM_LEVELS.find((l) => l > k + 0.001) ?? ZOOM_MAX;
  return [...ZOOM_LEVELS].reverse().find((l) => l < k - 0.001) ?? ZOOM_MIN;
}

export function boundsOf(rects: Rect[]): Rect | null {
  if (rects.length === 0) return null;
  const x = Math.min(...rects.map((r) => r.x));
  const y = Math.min(...rects.map((r) => r.y));
  const r = Math.max(...rects.map((q) => q.x + q.w));
  const b = Math.max(...rects.map((q) => q.y + q.h));
  return { x, y, w: r - x, h: b - y };
}

export function centerCamera(rect: Rect, box: Rect, k: number): Camera {
  return { x: box.w / 2 - k * (rect.x + rect.w / 2), y: box.h / 2 - k * (rect.y + rect.h / 2), k };
}

export function fitCamera(rect: Rect, box: Rect, margin = FIT_MARGIN, maxK = 1): Camera {
  const k = clampZoom(
    Math.min(maxK, (box.w - 2 * margin) / Math.max(1, rect.w), (box.h - 2 * margin) / Math.max(1, rect.h)),
  );
  return centerCamera(rect, box, k);
}

export function approachCamera(rect: Rect, box: Rect): Camera {
  return fitCamera(rect, box, 24, 1);
}

export function revealCamera(cam: Camera, box: Rect, rect: Rect, margin = 16): Camera {
  const m = margin / cam.k;
  const vis = visibleWorld(cam, box);
  if (rect.w + 2 * m > vis.w || rect.h + 2 * m > vis.h) return fitCamera(rect, box, 16, cam.k);
  let dx = 0;
  let dy = 0;
  if (rect.x - m < vis.x) dx = rect.x - m - vis.x;
  else if (rect.x + rect.w + m > vis.x + vis.w) dx = rect.x + rect.w + m - (vis.x + vis.w);
  if (rect.y - m < vis.y) dy = rect.y - m - vis.y;
  else if (rect.y + rect.h + m > vis.y + vis.h) dy = rect.y + rect.h + m - (vis.y + vis.h);
  if (dx === 0 && dy === 0) return cam;
  return { x: cam.x - dx * cam.k, y: cam.y - dy * cam.k, k: cam.k };
}

export function roundCamera(cam: Camera): Camera {
  return { x: Math.round(cam.x * 10) / 10, y: Math.round(cam.y * 10) / 10, k: clampZoom(Math.round(cam.k * 1000) / 1000) };
}

export type RenderMode = "live" | "card";
export function renderModeFor(k: number, previous: RenderMode = "live"): RenderMode {
  if (previous === "live" && k < 0.42) return "card";
  if (previous === "card" && k > 0.48) return "live";
  return previous;
}

// ---- placement -----------------------------------------------------------------

function collides(a: Rect, b: Rect, gap: number): boolean {
  const g = gap / 2 - 0.01;
  return a.x - g < b.x + b.w + g && a.x + a.w + g > b.x - g && a.y - g < b.y + b.h + g && a.y + a.h + g > b.y - g;
}

function free(rects: Rect[], r: Rect, gap: number): boolean {
  return !rects.some((o) => collides(r, o, gap));
}

export function freeSpotNear(rects: Rect[], size: Size, near: Point, gap = PLACE_GAP): Point {
  const at = { x: Math.round(near.x), y: Math.round(near.y) };
  if (free(rects, { ...at, ...size }, gap)) return at;
  const sx = size.w + gap;
  const sy = size.h + gap;
  for (let ring = 1; ring <= 12; ring++) {
    const cands: { x: number; y: number; d: number }[] = [];
    for (let i = -ring; i <= ring; i++) {
      for (const [cx, cy] of [
        [i, -ring],
        [i, ring],
        [-ring, i],
        [ring, i],
      ]) {
        if (Math.abs(cx) !== ring && Math.abs(cy) !== ring) continue;
        const x = near.x + cx * sx;
        const y = near.y + cy * sy;
        const dx = x - near.x;
        const dy = y - near.y;
        const d = Math.abs(dx) * (dx < 0 ? 1.4 : 1) + Math.abs(dy) * (dy < 0 ? 1.8 : 1.2);
        if (!cands.some((c) => c.x === x && c.y === y)) cands.push({ x, y, d });
      }
    }
    cands.sort((a, b) => a.d - b.d);
    for (const c of cands) {
      const p = { x: Math.round(c.x), y: Math.round(c.y) };
      if (free(rects, { ...p, ...size }, gap)) return p;
    }
  }
  const right = Math.max(...rects.map((r) => r.x + r.w));
  return { x: Math.round(right + gap), y: Math.round(near.y) };
}

export function freeSpotInArea(rects: Rect[], size: Size, area: Rect, gap = PLACE_GAP): Point {
  const cols = Math.floor((area.w - gap) / (size.w + gap));
  const rows = Math.floor((area.h - gap) / (size.h + gap));
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const p = { x: Math.round(area.x + gap + c * (size.w + gap)), y: Math.round(area.y + gap + r * (size.h + gap)) };
      if (free(rects, { ...p, ...size }, gap)) return p;
    }
  }
  const b = boundsOf(rects);
  const start = b ? { x: b.x, y: b.y } : { x: area.x, y: area.y };
  const n = rects.length;
  const gcols = Math.max(1, cols, Math.ceil(Math.sqrt(n + 1)));
  for (let r = 0; r < 60; r++) {
    for (let c = 0; c < gcols; c++) {
      const p = { x: Math.round(start.x + c * (size.w + gap)), y: Math.round(start.y + r * (size.h + gap)) };
      if (free(rects, { ...p, ...size }, gap)) return p;
    }
  }
  return freeSpotNear(rects, size, { x: area.x + area.w / 2 - size.w / 2, y: area.y + area.h / 2 - size.h / 2 }, gap);
}

export function tileRects(rects: Rect[], origin: Point, gap = 8): Rect[] {
  const n = rects.length;
  if (n === 0) return [];
  const cols = Math.ceil(Math.sqrt(n));
  const w = Math.round(rects.reduce((s, r) => s + r.w, 0) / n);
  const h = Math.round(rects.reduce((s, r) => s + r.h, 0) / n);
  return rects.map((_, i) => ({
    x: origin.x + (i % cols) * (w + gap),
    y: origin.y + Math.floor(i / cols) * (h + gap),
    w,
    h,
  }));
}

// ---- migration -------------------------------------------------------------------

function isObj(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function fin(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

export function cleanRect(v: unknown): Rect | null {
  if (!isObj(v) || !fin(v.x) || !fin(v.y) || !fin(v.w) || !fin(v.h) || v.w <= 0 || v.h <= 0) return null;
  return {
    x: Math.round(v.x),
    y: Math.round(v.y),
    w: Math.max(MIN_RECT.w, Math.round(v.w)),
    h: Math.max(MIN_RECT.h, Math.round(v.h)),
  };
}

/** Reads stored free-layout data; anything unusable is dropped, never thrown. */
export function migrateCanvas(data: unknown): CanvasData | null {
  if (!isObj(data)) return null;
  const v = data.v === undefined ? 0 : data.v;
  if (typeof v !== "number" || !Number.isFinite(v) || v > CANVAS_VERSION) return null;
  const rects: Record<string, Rect> = {};
  if (isObj(data.rects)) {
    for (const [id, r] of Object.entries(data.rects)) {
      const c = cleanRect(r);
      if (c) rects[id] = c;
    }
  }
  const z: string[] = [];
  if (Array.isArray(data.z)) for (const id of data.z) if (typeof id === "string" && rects[id] && !z.includes(id)) z.push(id);
  for (const id of Object.keys(rects)) if (!z.includes(id)) z.push(id);
  const groups: CanvasGroup[] = [];
  const taken = new Set<string>();
  if (Array.isArray(data.groups)) {
    for (const g of data.groups) {
      if (!isObj(g) || typeof g.id !== "string" || !Array.isArray(g.members)) continue;
      if (groups.some((o) => o.id === g.id)) continue;
      const members: string[] = [];
      for (const m of g.members) {
        if (typeof m === "string" && rects[m] && !taken.has(m)) {
          members.push(m);
          taken.add(m);
        }
      }
      if (members.length === 0) continue;
      let saved: Record<string, Rect> | null = null;
      if (isObj(g.saved)) {
        saved = {};
        for (const [id, r] of Object.entries(g.saved)) {
          const c = cleanRect(r);
          if (c) saved[id] = c;
        }
      }
      const label = (typeof g.label === "string" ? g.label.trim() : "").slice(0, 60) || "Group";
      const out: CanvasGroup = { id: g.id, label, members, saved };
      if (isObj(g.origin) && fin(g.origin.x) && fin(g.origin.y)) out.origin = { x: g.origin.x, y: g.origin.y };
      groups.push(out);
    }
  }
  const cam0 = data.cam;
  const camOk = isObj(cam0) && fin(cam0.x) && fin(cam0.y) && fin(cam0.k);
  const cam = camOk ? roundCamera({ x: cam0.x as number, y: cam0.y as number, k: cam0.k as number }) : { x: 0, y: 0, k: 1 };
  const out: CanvasData = {
    v: 1,
    rects,
    z,
    groups,
    cam,
    input: data.input === "app" ? "app" : "canvas",
    back: null,
    placed: camOk && data.placed !== false,
  };
  if (data.from === "fit" || data.from === "scroll") out.from = data.from;
  return out;
}

// ---- record operations -------------------------------------------------------------

export function readingOrder(ids: string[], rects: Record<string, Rect>): string[] {
  const withR = ids.filter((id) => rects[id]).sort((a, b) => rects[a].y - rects[b].y || rects[a].x - rects[b].x);
  const rows: { bottom: number; ids: string[] }[] = [];
  for (const id of withR) {
    const r = rects[id];
    const row = rows.find((rw) => rw.bottom - Math.min(r.h, 40) / 2 > r.y);
    if (row) {
      row.ids.push(id);
      row.bottom = Math.max(row.bottom, r.y + r.h);
    } else rows.push({ bottom: r.y + r.h, ids: [id] });
  }
  const out = rows.flatMap((rw) => rw.ids.sort((a, b) => rects[a].x - rects[b].x));
  return [...out, ...ids.filter((id) => !rects[id])];
}

/** A tile tree for ids in reading order: rows of about equal length. */
export function windowTree(ids: string[], box: Size): TileNode {
  const n = ids.length;
  if (n === 0) return leaf("");
  if (n === 1) return leaf(ids[0]);
  const cols = Math.max(1, Math.ceil(Math.sqrt((n * box.w) / Math.max(1, box.h) / 1.6)));
  const rows = Math.ceil(n / cols);
  const per = Math.ceil(n / rows);
  const rowNodes: TileNode[] = [];
  for (let i = 0; i < n; i += per) {
    const chunk = ids.slice(i, i + per);
    rowNodes.push(
      chunk.length === 1 ? leaf(chunk[0]) : { kind: "split", dir: "row", size: 1, children: chunk.map((id) => leaf(id)) },
    );
  }
  if (rowNodes.length === 1) return normalize(rowNodes[0]);
  return normalize({ kind: "split", dir: "col", size: 1, children: rowNodes });
}

export function setRect(canvas: CanvasData, id: string, rect: Rect): CanvasData {
  const c = cleanRect(rect);
  if (!c) return canvas;
  const o = canvas.rects[id];
  if (o && o.x === c.x && o.y === c.y && o.w === c.w && o.h === c.h) return canvas;
  return { ...canvas, rects: { ...canvas.rects, [id]: c }, z: canvas.z.includes(id) ? canvas.z : [...canvas.z, id] };
}

export function moveViews(canvas: CanvasData, ids: string[], dx: number, dy: number): CanvasData {
  if ((dx === 0 && dy === 0) || !ids.some((id) => canvas.rects[id])) return canvas;
  const rects = { ...canvas.rects };
  for (const id of ids) if (rects[id]) rects[id] = { ...rects[id], x: Math.round(rects[id].x + dx), y: Math.round(rects[id].y + dy) };
  return { ...canvas, rects };
}

export function raise(canvas: CanvasData, ids: string[]): CanvasData {
  const top = canvas.z.filter((id) => ids.includes(id));
  const z = [...canvas.z.filter((id) => !ids.includes(id)), ...top];
  return z.every((id, i) => id === canvas.z[i]) ? canvas : { ...canvas, z };
}

export function swapRects(canvas: CanvasData, a: string, b: string): CanvasData {
  const ra = canvas.rects[a];
  const rb = canvas.rects[b];
  if (!ra || !rb || a === b) return canvas;
  return { ...canvas, rects: { ...canvas.rects, [a]: rb, [b]: ra } };
}

export function groupOf(canvas: CanvasData, id: string): CanvasGroup | null {
  return canvas.groups.find((g) => g.members.includes(id)) ?? null;
}

export function lerpCamera(a: Camera, b: Camera, t: number): Camera {
  const k = a.k * Math.pow(b.k / a.k, t);
  const ax = -a.x / a.k;
  const ay = -a.y / a.k;
  const bx = -b.x / b.k;
  const by = -b.y / b.k;
  const x = ax + (bx - ax) * t;
  const y = ay + (by - ay) * t;
  return { x: -x * k, y: -y * k, k };
}

export function resizeByHandle(rect: Rect, handle: string, dx: number, dy: number, minimum: Size = MIN_RECT): Rect {
  let { x, y, w, h } = rect;
  if (handle.includes("e")) w = Math.max(minimum.w, w + dx);
  if (handle.includes("s")) h = Math.max(minimum.h, h + dy);
  if (handle.includes("w")) {
    const nw = Math.max(minimum.w, w - dx);
    x = x + w - nw;
    w = nw;
  }
  if (handle.includes("n")) {
    const nh = Math.max(minimum.h, h - dy);
    y = y + h - nh;
    h = nh;
  }
  return { x: Math.round(x), y: Math.round(y), w: Math.round(w), h: Math.round(h) };
}

function overlapArea(a: Rect, b: Rect): number {
  const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

export interface SyncOptions {
  seed?: (id: string) => Rect | null | undefined;
  sizeOf: (id: string) => Size;
  area?: Rect;
  near?: Point;
}

/** Gives every view on the stage a rectangle and forgets those that fail keep. */
export function syncCanvas(canvas: CanvasData, ids: string[], keep: (id: string) => boolean, opts: SyncOptions): CanvasData {
  let changed = false;
  const rects: Record<string, Rect> = {};
  for (const [id, r] of Object.entries(canvas.rects)) {
    if (keep(id)) rects[id] = r;
    else changed = true;
  }
  const added: string[] = [];
  for (const id of ids) {
    if (rects[id]) continue;
    const present = Object.values(rects);
    const seed = opts.seed?.(id);
    const s = seed ? cleanRect(seed) : null;
    if (s && !present.some((o) => overlapArea(s, o) > Math.min(s.w * s.h, o.w * o.h) / 4)) {
      rects[id] = s;
    } else {
      const size = opts.sizeOf(id);
      const sz = { w: Math.max(MIN_RECT.w, Math.round(size.w)), h: Math.max(MIN_RECT.h, Math.round(size.h)) };
      let p: Point;
      if (opts.area) p = freeSpotInArea(present, sz, opts.area);
      else {
        const b = boundsOf(present);
        const near = opts.near ?? (b ? { x: b.x + b.w + PLACE_GAP, y: b.y } : { x: -sz.w / 2, y: -sz.h / 2 });
        p = freeSpotNear(present, sz, near);
      }
      rects[id] = { x: p.x, y: p.y, ...sz };
    }
    added.push(id);
    changed = true;
  }
  if (!changed) return canvas;
  const z = [...canvas.z.filter((id) => rects[id]), ...added.filter((id) => !canvas.z.includes(id))];
  const groups = canvas.groups
    .map((g) => ({ ...g, members: g.members.filter((m) => rects[m] && keep(m)) }))
    .filter((g) => g.members.length > 0);
  return { ...canvas, rects, z, groups };
}

let groupCounter = 0;

export function groupViews(
  canvas: CanvasData,
  ids: string[],
  label: string,
  opts: { avoid?: Rect[]; id?: string } = {},
): CanvasData {
  const members = ids
    .filter((id, i) => canvas.rects[id] && ids.indexOf(id) === i)
    .sort((a, b) => canvas.rects[a].y - canvas.rects[b].y || canvas.rects[a].x - canvas.rects[b].x);
  if (members.length < 2) return canvas;
  const before = members.map((id) => canvas.rects[id]);
  const b = boundsOf(before)!;
  let tiled = tileRects(before, { x: b.x, y: b.y });
  const block = boundsOf(tiled)!;
  if (opts.avoid?.some((o) => overlapArea(block, o) > 0)) {
    const p = freeSpotNear(opts.avoid, { w: block.w, h: block.h }, { x: block.x, y: block.y });
    tiled = tiled.map((r) => ({ ...r, x: r.x + p.x - block.x, y: r.y + p.y - block.y }));
  }
  const rects = { ...canvas.rects };
  const saved: Record<string, Rect> = {};
  members.forEach((id, i) => {
    saved[id] = canvas.rects[id];
    rects[id] = tiled[i];
  });
  const origin = { x: boundsOf(tiled)!.x, y: boundsOf(tiled)!.y };
  const gid = opts.id ?? `g${Date.now().toString(36)}${(groupCounter++).toString(36)}`;
  const groups = canvas.groups
    .map((g) => ({ ...g, members: g.members.filter((m) => !members.includes(m)) }))
    .filter((g) => g.members.length > 0);
  const clean = label.trim().slice(0, 60) || "Group";
  groups.push({ id: gid, label: clean, members, saved, origin });
  return raise({ ...canvas, rects, groups }, members);
}

export function ungroup(canvas: CanvasData, groupId: string): CanvasData {
  const g = canvas.groups.find((x) => x.id === groupId);
  if (!g) return canvas;
  const groups = canvas.groups.filter((x) => x.id !== groupId);
  if (!g.saved) return { ...canvas, groups };
  const alive = g.members.filter((m) => canvas.rects[m] && g.saved![m]);
  const now = boundsOf(alive.map((m) => canvas.rects[m]));
  const was = g.origin ?? boundsOf(Object.values(g.saved));
  const rects = { ...canvas.rects };
  if (now && was) {
    for (const m of alive) {
      const s = g.saved[m];
      rects[m] = { ...s, x: s.x - was.x + now.x, y: s.y - was.y + now.y };
    }
  }
  return { ...canvas, rects, groups };
}

export function renameGroup(canvas: CanvasData, groupId: string, label: string): CanvasData {
  const clean = label.trim().slice(0, 60) || "Group";
  const g = canvas.groups.find((x) => x.id === groupId);
  if (!g || g.label === clean) return canvas;
  return { ...canvas, groups: canvas.groups.map((x) => (x.id === groupId ? { ...x, label: clean } : x)) };
}

/** Tidies views into one group per kind, left to right. */
export function arrangeByKind(canvas: CanvasData, views: { id: string; app: string }[]): CanvasData {
  const list = views.filter((v) => canvas.rects[v.id]);
  if (list.length === 0) return canvas;
  const ids = list.map((v) => v.id);
  const b = boundsOf(ids.map((id) => canvas.rects[id]))!;
  let groups = canvas.groups
    .map((g) => ({ ...g, members: g.members.filter((m) => !ids.includes(m)) }))
    .filter((g) => g.members.length > 0);
  const rects = { ...canvas.rects };
  let x = b.x;
  for (const kind of KIND_ORDER) {
    const mine = list.filter((v) => kindOf(v.app) === kind).map((v) => v.id);
    if (mine.length === 0) continue;
    const before = mine.map((id) => canvas.rects[id]);
    const tiled = mine.length === 1 ? [{ ...before[0], x, y: b.y }] : tileRects(before, { x, y: b.y });
    const saved: Record<string, Rect> = {};
    mine.forEach((id, i) => {
      saved[id] = canvas.rects[id];
      rects[id] = tiled[i];
    });
    const block = boundsOf(tiled)!;
    groups = [
      ...groups,
      { id: `g${Date.now().toString(36)}${(groupCounter++).toString(36)}`, label: KIND_LABEL[kind], members: mine, saved, origin: { x: block.x, y: block.y } },
    ];
    x = block.x + block.w + 4 * PLACE_GAP;
  }
  return { ...canvas, rects, groups };
}
