// The board view's arithmetic: camera limits and zooming, level of detail,
// the spatial index that culls cards, grid snapping, connection sides and the
// set of cards drawn live. Kept free of React so it is tested on its own.

import type { BoardCamera, BoardNode, Side } from "../doc";
import { nearestSide, sideFacing, sidePoint, targetSide, type Point, type Rect } from "../ops";

export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 6;
export const GRID = 20;
export const VIEW_CELL = 512;
export const CULL_MARGIN_PX = 300;
export const MAX_LIVE_HEAVY = 8;

export type Lod = "far" | "mid" | "full";

export const clampZoom = (zoom: number): number => (Number.isFinite(zoom) ? Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom)) : 1);

/** The board's level of detail for a zoom, given the level it had before. */
export function lodFor(zoom: number, previous: Lod = "full"): Lod {
  if (zoom < 0.3 || (previous === "far" && zoom < 0.36)) return "far";
  if (zoom >= 0.6 || (previous === "full" && zoom >= 0.52)) return "full";
  return "mid";
}

/** Zooms by a factor about a point of the container, keeping that point still. */
export function zoomAbout(camera: BoardCamera, factor: number, px: number, py: number): BoardCamera {
  const zoom = clampZoom(camera.zoom * factor);
  const k = zoom / camera.zoom;
  return { x: px - (px - camera.x) * k, y: py - (py - camera.y) * k, zoom };
}

/** Board units under a container point. */
export const toWorld = (camera: BoardCamera, px: number, py: number): Point => ({ x: (px - camera.x) / camera.zoom, y: (py - camera.y) / camera.zoom });

/** The board rect the container shows, grown by a margin in screen pixels. */
export function worldRect(camera: BoardCamera, width: number, height: number, marginPx = 0): Rect {
  return {
    x: (-marginPx - camera.x) / camera.zoom,
    y: (-marginPx - camera.y) / camera.zoom,
    width: (width + 2 * marginPx) / camera.zoom,
    height: (height + 2 * marginPx) / camera.zoom,
  };
}

/** The zoom handed to cards for choosing image sizes: the smallest power of two not below it. */
export function cardZoom(zoom: number): number {
  if (!(zoom > 0)) return 1;
  return 2 ** Math.ceil(Math.log2(zoom) - 1e-9);
}

/** The zoom rounded to a power of 1.05, so that outlines do not restyle on every frame. */
export function snappedZoom(zoom: number): number {
  return 1.05 ** Math.round(Math.log(zoom) / Math.log(1.05));
}

// Wheel ---------------------------------------------------------------------------

export type WheelDevice = "mouse" | "pinch" | "trackpad";

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export function wheelPixels(e: WheelInput): { dx: number; dy: number } {
  const k = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
  return { dx: e.deltaX * k, dy: e.deltaY * k };
}

export function wheelDevice(e: WheelInput): WheelDevice {
  if (e.deltaMode !== 0) return "mouse";
  if (Math.abs(e.deltaY) >= 50 && Number.isInteger(e.deltaY) && e.deltaX === 0) return "mouse";
  if (e.ctrlKey && !e.metaKey) return "pinch";
  return "trackpad";
}

export interface WheelSettings {
  pinchSpeed: number;
  wheel: "pan" | "zoom";
  step: number;
}

/** The camera a wheel event leads to; `animate` for notched mouse zooms. */
export function wheelCamera(camera: BoardCamera, e: WheelInput, px: number, py: number, settings: WheelSettings): { camera: BoardCamera; animate: boolean } {
  const { dx, dy } = wheelPixels(e);
  const device = wheelDevice(e);
  if (device === "pinch") {
    const d = Math.max(-60, Math.min(60, dy));
    return { camera: zoomAbout(camera, Math.exp((-d / 100) * settings.pinchSpeed), px, py), animate: false };
  }
  if (device === "mouse" && (e.ctrlKey || e.metaKey || settings.wheel === "zoom") && !e.shiftKey) {
    const a = Math.max(1, Math.min(3, Math.round(Math.abs(dy) / 100)));
    const factor = dy < 0 ? settings.step ** a : (1 / settings.step) ** a;
    return { camera: zoomAbout(camera, factor, px, py), animate: true };
  }
  if (device === "trackpad" && e.metaKey) {
    return { camera: zoomAbout(camera, Math.exp((-dy / 300) * settings.pinchSpeed), px, py), animate: false };
  }
  if (e.shiftKey && dx === 0) return { camera: { ...camera, x: camera.x - dy }, animate: false };
  return { camera: { ...camera, x: camera.x - dx, y: camera.y - dy }, animate: false };
}

// Fit ---------------------------------------------------------------------------------

export interface Insets {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const NO_INSETS: Insets = { left: 0, top: 0, right: 0, bottom: 0 };

/** The part of the container not covered by floating chrome; an inset that leaves too little room is dropped. */
export function safeViewRect(width: number, height: number, insets: Insets): Rect {
  const left = width - insets.left - insets.right < 160 ? 0 : insets.left;
  const top = height - insets.top - insets.bottom < 120 ? 0 : insets.top;
  return { x: left, y: top, width: Math.max(0, width - left - insets.right), height: Math.max(0, height - top - insets.bottom) };
}

export function fitCamera(cards: readonly BoardNode[], width: number, height: number, insets: Insets = NO_INSETS): BoardCamera {
  if (cards.length === 0) return { x: width / 2, y: height / 2, zoom: 1 };
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const c of cards) {
    const top = c.type === "group" ? c.y - 36 : c.y;
    x0 = Math.min(x0, c.x);
    y0 = Math.min(y0, top);
    x1 = Math.max(x1, c.x + c.width);
    y1 = Math.max(y1, c.y + c.height);
  }
  const area = safeViewRect(width, height, insets);
  const p = Math.round(Math.min(80, Math.max(24, Math.min(area.width, area.height) * 0.06)));
  const bw = x1 - x0 || 1;
  const bh = y1 - y0 || 1;
  const zoom = clampZoom(Math.min((area.width - 2 * p) / bw, (area.height - 2 * p) / bh, 1));
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  return { x: area.x + area.width / 2 - cx * zoom, y: area.y + area.height / 2 - cy * zoom, zoom };
}

/** The scroll position and extent of a scrolling element, as the wheel rule reads them. */
export interface ScrollBox {
  scrollTop: number;
  scrollLeft: number;
  clientHeight: number;
  clientWidth: number;
  scrollHeight: number;
  scrollWidth: number;
}

/**
 * Whether a wheel of (dx, dy) can still scroll the element, along the axis the wheel
 * mostly moves on: the text of a selected card scrolls to its end before the board pans.
 */
export function canScrollBy(el: ScrollBox, dx: number, dy: number): boolean {
  const across = Math.abs(dx) > Math.abs(dy);
  const d = across ? dx : dy;
  if (d === 0) return false;
  const pos = across ? el.scrollLeft : el.scrollTop;
  const room = across ? el.scrollWidth - el.clientWidth : el.scrollHeight - el.clientHeight;
  return d > 0 ? pos < room - 1 : pos > 0;
}

// Snapping and connecting ------------------------------------------------------------

/** A gesture's coordinate: on the 20-unit grid when snapping is on and Alt is not held, else whole units. */
export function snap(value: number, snapOn: boolean, alt = false): number {
  if (snapOn && !alt) return Math.round(value / GRID) * GRID;
  return Math.round(value);
}

/** The sides a connect gesture released on a target card joins. */
export function connectSides(source: Rect, target: Rect, release: Point, zoom: number, handleSide: Side | null): { fromSide: Side; toSide: Side } {
  const toSide = targetSide(target, source, release, 16 / zoom);
  const fromSide = handleSide ?? sideFacing(source, sidePoint(target, toSide));
  return { fromSide, toSide };
}

/**
 * The sides a connect gesture released on the empty board joins, `card` being the card made
 * there: the source leaves by the handle's side or the side facing the release point, and the
 * edge enters the new card by its side nearest to where it leaves the source.
 */
export function connectNewSides(source: Rect, card: Rect, release: Point, handleSide: Side | null): { fromSide: Side; toSide: Side } {
  const fromSide = handleSide ?? sideFacing(source, release);
  return { fromSide, toSide: nearestSide(card, sidePoint(source, fromSide)) };
}

// Spatial index ------------------------------------------------------------------------

export interface GridItem {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

const OFFSET = 1_048_576;
const ROW_SPAN = 2_097_152;
const cellKey = (col: number, row: number) => (col + OFFSET) * ROW_SPAN + (row + OFFSET);
// Keys are distinct for columns and rows within ±OFFSET; farther out two cells may share one,
// which costs a query only a few more items to look at. A box beyond ±2^40 cells is kept apart,
// well short of where doubles stop counting whole numbers one by one.
const MIN_CELL = -(2 ** 40);
const MAX_CELL = 2 ** 40;
/**
 * The most cells one box is bucketed in. A board file may give a card any finite box; one a
 * million cells wide would cost as much to index as a million cards, so a box beyond this (or
 * beyond the counted cells) is kept apart and checked by every query instead.
 */
export const MAX_BOX_CELLS = 4096;

interface Indexed<T> {
  item: T;
  order: number;
  box: Rect;
  /** Null for a box kept apart from the cells. */
  cells: number[] | null;
}

/** A uniform grid of square cells answering which items touch a rect, in list order. */
export class SpatialGrid<T extends GridItem> {
  version = 0;
  private list: readonly T[] | null = null;
  private items = new Map<string, Indexed<T>>();
  private cells = new Map<number, Set<string>>();
  /** Items too large or too far out to bucket, checked by every query. */
  private apart = new Set<string>();

  constructor(readonly cell: number = VIEW_CELL) {}

  /** The keys of the cells a box covers, or null when it is kept apart (see MAX_BOX_CELLS). */
  private cellsOf(box: Rect): number[] | null {
    const c0 = Math.floor(box.x / this.cell);
    const c1 = Math.floor((box.x + box.width) / this.cell);
    const r0 = Math.floor(box.y / this.cell);
    const r1 = Math.floor((box.y + box.height) / this.cell);
    if (!(c0 >= MIN_CELL && c1 <= MAX_CELL && r0 >= MIN_CELL && r1 <= MAX_CELL)) return null;
    if ((c1 - c0 + 1) * (r1 - r0 + 1) > MAX_BOX_CELLS) return null;
    const out: number[] = [];
    for (let c = c0; c <= c1; c++) for (let r = r0; r <= r1; r++) out.push(cellKey(c, r));
    return out;
  }

  private bucket(id: string, cells: number[] | null): void {
    if (!cells) {
      this.apart.add(id);
      return;
    }
    for (const k of cells) {
      let set = this.cells.get(k);
      if (!set) this.cells.set(k, (set = new Set()));
      set.add(id);
    }
  }

  private unbucket(id: string, cells: number[] | null): void {
    if (!cells) {
      this.apart.delete(id);
      return;
    }
    for (const k of cells) {
      const set = this.cells.get(k);
      if (!set) continue;
      set.delete(id);
      if (set.size === 0) this.cells.delete(k);
    }
  }

  sync(list: readonly T[]): void {
    if (list === this.list) return;
    this.list = list;
    let changed = false;
    const seen = new Set<string>();
    list.forEach((item, order) => {
      const finite = [item.x, item.y, item.width, item.height].every(Number.isFinite);
      if (!finite) return;
      seen.add(item.id);
      const box = { x: item.x, y: item.y, width: item.width, height: item.height };
      const had = this.items.get(item.id);
      if (had) {
        if (had.order !== order || had.item !== item) changed = true;
        had.order = order;
        had.item = item;
        if (had.box.x === box.x && had.box.y === box.y && had.box.width === box.width && had.box.height === box.height) return;
        this.unbucket(item.id, had.cells);
        had.box = box;
        had.cells = this.cellsOf(box);
      } else {
        this.items.set(item.id, { item, order, box, cells: this.cellsOf(box) });
      }
      changed = true;
      this.bucket(item.id, this.items.get(item.id)!.cells);
    });
    for (const [id, entry] of this.items) {
      if (seen.has(id)) continue;
      this.unbucket(id, entry.cells);
      this.items.delete(id);
      changed = true;
    }
    if (changed) this.version++;
  }

  query(rect: Rect): T[] {
    const hits = new Set<string>();
    const x1 = rect.width === Infinity ? Infinity : rect.x + rect.width;
    const y1 = rect.height === Infinity ? Infinity : rect.y + rect.height;
    const spanC = Math.floor(x1 / this.cell) - Math.floor(rect.x / this.cell) + 1;
    const spanR = Math.floor(y1 / this.cell) - Math.floor(rect.y / this.cell) + 1;
    const span = spanC * spanR;
    const touches = (e: Indexed<T>) => e.box.x <= x1 && e.box.x + e.box.width >= rect.x && e.box.y <= y1 && e.box.y + e.box.height >= rect.y;
    for (const id of this.apart) hits.add(id);
    // Bucketed items all lie within the counted cells, so only that part of the rect is walked;
    // a rect entirely beyond it meets none of them.
    const c0 = Math.max(MIN_CELL, Math.floor(rect.x / this.cell));
    const r0 = Math.max(MIN_CELL, Math.floor(rect.y / this.cell));
    const cEnd = Math.min(MAX_CELL + 1, Math.floor(rect.x / this.cell) + spanC);
    const rEnd = Math.min(MAX_CELL + 1, Math.floor(rect.y / this.cell) + spanR);
    if (!Number.isFinite(span) || span > this.cells.size) {
      for (const set of this.cells.values()) for (const id of set) hits.add(id);
    } else if (c0 < cEnd && r0 < rEnd) {
      for (let c = c0; c < cEnd; c++)
        for (let r = r0; r < rEnd; r++) {
          const set = this.cells.get(cellKey(c, r));
          if (set) for (const id of set) hits.add(id);
        }
    }
    const found: Indexed<T>[] = [];
    for (const id of hits) {
      const e = this.items.get(id)!;
      if (touches(e)) found.push(e);
    }
    found.sort((a, b) => a.order - b.order);
    return found.map((e) => e.item);
  }
}

/** Remembers the last padded query so that small pans reuse it. */
export class ViewportQueryCache<T extends GridItem> {
  private rect: Rect | null = null;
  private result: T[] = [];
  private version = -1;

  constructor(readonly padding = 0.2) {}

  query(grid: SpatialGrid<T>, view: Rect): T[] {
    const r = this.rect;
    if (
      r &&
      this.version === grid.version &&
      view.x >= r.x &&
      view.y >= r.y &&
      view.x + view.width <= r.x + r.width &&
      view.y + view.height <= r.y + r.height &&
      view.width * view.height * (1 + 2 * this.padding) ** 2 * 1.5 >= r.width * r.height
    ) {
      return this.result;
    }
    const grown = { x: view.x - view.width * this.padding, y: view.y - view.height * this.padding, width: view.width * (1 + 2 * this.padding), height: view.height * (1 + 2 * this.padding) };
    this.rect = grown;
    this.version = grid.version;
    this.result = grid.query(grown);
    return this.result;
  }
}

// Live set -----------------------------------------------------------------------------

const touchesRect = (c: Rect, r: Rect) => c.x <= r.x + r.width && c.x + c.width >= r.x && c.y <= r.y + r.height && c.y + c.height >= r.y;

/**
 * The cards drawn at full detail besides the selected ones: every light card
 * near the middle of the view plus the heavy ones (live pages) nearest its centre.
 * At level "mid" only the middle of the view counts and groups stay out; at
 * level "full" every card touching the view counts, groups among them.
 */
export function liveSet(drawn: readonly BoardNode[], view: Rect, lod: Lod, zoom: number, isHeavy: (card: BoardNode) => boolean): Set<string> {
  const out = new Set<string>();
  if (lod === "far") return out;
  let rect = view;
  if (lod === "mid") {
    const shrink = (Math.min(view.width, view.height) * zoom * 0.25) / zoom;
    rect = { x: view.x + shrink, y: view.y + shrink, width: Math.max(0, view.width - 2 * shrink), height: Math.max(0, view.height - 2 * shrink) };
  }
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  const heavy: { id: string; d: number }[] = [];
  for (const card of drawn) {
    if ((lod === "mid" && card.type === "group") || !touchesRect(card, rect)) continue;
    if (isHeavy(card)) heavy.push({ id: card.id, d: Math.hypot(card.x + card.width / 2 - cx, card.y + card.height / 2 - cy) });
    else out.add(card.id);
  }
  heavy.sort((a, b) => a.d - b.d);
  for (const h of heavy.slice(0, MAX_LIVE_HEAVY)) out.add(h.id);
  return out;
}

/**
 * The detail one drawn card is shown at: "far" when the board is far; "full" when the card is
 * selected or in the live set; else "mid".
 */
export function cardDetail(lod: Lod, selected: boolean, live: boolean): Lod {
  if (lod === "far") return "far";
  return selected || live ? "full" : "mid";
}
