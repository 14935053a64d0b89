/**
 * The free layout at run time: turning it on and off, keeping its record in
 * step with the views on the stage, the camera and its animation, far views
 * drawn as cards, selection, groups and the operations behind the free
 * layout's tools, keys and menus. The pure arithmetic lives in canvas.ts.
 */
import { create } from "zustand";
import * as C from "./canvas";
import { canvasLayer, loadCanvasLayer } from "./canvasLayerLoad";
import { formatKeysInText } from "../../lib/shortcut";
import { appMin, minOfViews, stageApp } from "./apps";
import { stageEnv } from "./env";
import { mayAutoFocus } from "./focus";
import { canvasHooks, stageLayout } from "./layout";
import { isOnStage, useStage, type StageStore } from "./store";
import { fits, rects as fitRects, viewsOf } from "./tree";
import type { Camera, CanvasData, CanvasInput, Point, Rect, Size, StageData, TileNode } from "./types";

export const CAMERA_MS = 220;
export const FRAME_MS = 240;
export const FRAME_EASING = "cubic-bezier(0.2, 0.8, 0.2, 1)";
/** Native pages stay frozen a little longer than the frames move, so they never lag behind. */
export const PAGE_HOLD_MS = 280;
/** A view out of sight turns into a card only after this long, so a quick pan does not unload it. */
export const FAR_DELAY_MS = 800;
/** How long after the last camera or rectangle change the layout still counts as moving. */
export const MOVING_MS = 160;

export const NEED_SELECTION = "Select a view first (click it), then press Backspace to remove it from the free layout";
export const NEED_TWO = "Select two or more views (Shift-click or drag a frame on the background) to tile them side by side";

export interface CanvasUi {
  selection: string[];
  marquee: Rect | null;
  lod: C.RenderMode;
  fitBack: Camera | null;
  spacePan: boolean;
  renaming: string | null;
}

export const useCanvasUi = create<CanvasUi>()(() => ({
  selection: [],
  marquee: null,
  lod: "live",
  fitBack: null,
  spacePan: false,
  renaming: null,
}));

const ui = () => useCanvasUi.getState();
const st = () => useStage.getState();

/** The smallest rectangle a view may be resized to on the plane. */
export function canvasMinOf(app: string): Size {
  const m = appMin(app);
  return { w: Math.max(C.MIN_RECT.w, Math.min(m.w, 420)), h: Math.max(C.MIN_RECT.h, Math.min(m.h, 260)) };
}

function sizeOfView(s: StageData, id: string): Size {
  const app = s.views[id]?.app ?? "";
  return C.defaultSize(app, appMin(app));
}

function stageIds(s: StageData = st()): string[] {
  return viewsOf(s.tree);
}

function record(s: StageData = st()): CanvasData {
  return s.canvas ?? C.emptyCanvas();
}

function reducedMotion(): boolean {
  return typeof window === "undefined" || typeof requestAnimationFrame !== "function" || !!window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
}

/** Replaces the record; every set camera marks it placed. */
export function update(fn: (c: CanvasData) => CanvasData): void {
  const s = st();
  if (s.mode !== "canvas") return;
  const before = record(s);
  const next = fn(before);
  if (next === before) return;
  const placed = next.cam !== before.cam ? { ...next, placed: true } : next;
  useStage.setState({ canvas: placed });
  noteMoving();
}

// ---- layout moving, holds and listeners (for the native page host) -----------

const listeners = new Set<() => void>();
let movingUntil = 0;
let movingTimer: ReturnType<typeof setTimeout> | undefined;
let holds = 0;
let wasMoving = false;

function emitLayout(): void {
  for (const fn of [...listeners]) {
    try {
      fn();
    } catch {
      // A listener's failure must not stop the others.
    }
  }
}

function checkMoving(): void {
  const now = layoutMoving();
  if (now !== wasMoving) {
    wasMoving = now;
    emitLayout();
  }
}

function noteMoving(): void {
  movingUntil = Date.now() + MOVING_MS;
  checkMoving();
  clearTimeout(movingTimer);
  movingTimer = setTimeout(checkMoving, MOVING_MS + 5);
}

export function layoutMoving(): boolean {
  return holds > 0 || Date.now() < movingUntil || camAnim !== null;
}

export function holdLayout(): () => void {
  holds++;
  checkMoving();
  let done = false;
  return () => {
    if (done) return;
    done = true;
    holds = Math.max(0, holds - 1);
    checkMoving();
  };
}

export function onLayoutChange(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/**
 * Installed by the area that draws native pages over the interface: `focus` gives the keyboard
 * to the page a frame shows (answering whether one took it), `focusTab` to a tab's page wherever
 * it shows, `hideAll` takes every page off the screen (answering their ids) and `showAgain`
 * brings those back that still belong there.
 */
export const pageHost: {
  focus?: (viewId: string) => boolean;
  focusTab?: (tab: string) => boolean;
  hideAll?: () => Promise<string[]>;
  showAgain?: (ids: readonly string[]) => void;
} = {};

/** Which tab's page each stage frame shows. */
export const useFrameTabs = create<Record<string, string>>()(() => ({}));

export function setFrameTab(frame: string, tab: string | null): void {
  const now = useFrameTabs.getState();
  if ((now[frame] ?? null) === tab) return;
  const next = { ...now };
  if (tab) next[frame] = tab;
  else delete next[frame];
  useFrameTabs.setState(next, true);
}

export interface PageGeometry {
  scale: number;
  bounds: Rect;
  above: Rect[];
  pass: "all" | Rect;
  card: boolean;
}

/** Where a native page of a view may be drawn, or null when the tiled rules apply. */
export function pageGeometry(viewId: string): PageGeometry | null {
  const s = st();
  const c = s.canvas;
  if (s.mode !== "canvas" || s.maximized || !c || !c.rects[viewId]) return null;
  const mine = windowRect(s, viewId)!;
  const order = stageIds(s);
  const zi = (id: string) => c.z.indexOf(id);
  const above: Rect[] = [];
  for (const id of order) {
    if (id === viewId || !c.rects[id]) continue;
    const higher = zi(id) > zi(viewId) || (zi(id) === zi(viewId) && order.indexOf(id) > order.indexOf(viewId));
    if (!higher) continue;
    const r = windowRect(s, id)!;
    if (overlaps(r, mine)) above.push(r);
  }
  const pass: "all" | Rect = c.input === "canvas" ? "all" : { x: mine.x + mine.w - 14, y: mine.y + mine.h - 14, w: 14, h: 14 };
  return { scale: c.cam.k, bounds: { ...s.box }, above, pass, card: !!s.far[viewId] && overlaps(mine, s.box) };
}

function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// ---- geometry of views --------------------------------------------------------

export function windowRect(s: StageData, id: string): Rect | null {
  const r = s.canvas?.rects[id];
  if (!r) return null;
  return C.rectToScreen(s.canvas!.cam, s.box, r);
}

/** The window rectangles of the views on the stage, as the frames are drawn now. */
export function frameRects(): Record<string, Rect> {
  const out: Record<string, Rect> = {};
  if (typeof document === "undefined") return out;
  for (const el of document.querySelectorAll<HTMLElement>("[data-view-frame]")) {
    const id = el.dataset.viewFrame ?? "";
    if (el.style.display === "none") continue;
    const r = el.getBoundingClientRect();
    out[id] = { x: r.x, y: r.y, w: r.width, h: r.height };
  }
  return out;
}

/** Moves every frame that changed place from where it was drawn before, so changes read as motion. */
export function flipFrom(before: Record<string, Rect>): void {
  if (reducedMotion() || Object.keys(before).length === 0) return;
  const release = holdLayout();
  setTimeout(release, PAGE_HOLD_MS);
  requestAnimationFrame(() => {
    const after = frameRects();
    for (const [id, a] of Object.entries(after)) {
      const b = before[id];
      if (!b) continue;
      if (Math.abs(a.x - b.x) < 1 && Math.abs(a.y - b.y) < 1 && Math.abs(a.w - b.w) < 1 && Math.abs(a.h - b.h) < 1) continue;
      const el = document.querySelector<HTMLElement>(`[data-view-frame="${CSS.escape(id)}"]`);
      if (!el?.animate) continue;
      const sx = a.w > 0 ? b.w / a.w : 1;
      const sy = a.h > 0 ? b.h / a.h : 1;
      const base = el.style.transform;
      el.animate(
        [
          { transformOrigin: "0 0", transform: `translate(${b.x - a.x}px, ${b.y - a.y}px) ${base} scale(${sx}, ${sy})` },
          { transformOrigin: "0 0", transform: base },
        ],
        { duration: FRAME_MS, easing: FRAME_EASING },
      );
    }
  });
}

export function flip(fn: () => void): void {
  const before = frameRects();
  fn();
  flipFrom(before);
}

// ---- camera ---------------------------------------------------------------------

let camAnim: { frame: number; goal: Camera } | null = null;

export function cancelCam(): void {
  if (camAnim) cancelAnimationFrame(camAnim.frame);
  camAnim = null;
  checkMoving();
}

export function cameraGoal(): Camera {
  return camAnim?.goal ?? record().cam;
}

export function setCam(cam: Camera): void {
  const next = C.roundCamera(cam);
  update((c) => (c.cam.x === next.x && c.cam.y === next.y && c.cam.k === next.k && c.placed ? c : { ...c, cam: next }));
}

/** The way back from "fit everything" only holds while nothing else has moved the camera. */
export function forgetFitBack(): void {
  if (ui().fitBack) useCanvasUi.setState({ fitBack: null });
}

export function animateCam(cam: Camera, opts: { keepFitBack?: boolean } = {}): void {
  cancelCam();
  if (!opts.keepFitBack) forgetFitBack();
  const goal = C.roundCamera(cam);
  if (reducedMotion()) {
    setCam(goal);
    return;
  }
  const from = record().cam;
  const t0 = performance.now();
  const step = (now: number) => {
    const t = Math.min(1, (now - t0) / CAMERA_MS);
    const e = 1 - Math.pow(1 - t, 3);
    setCam(t >= 1 ? goal : C.lerpCamera(from, goal, e));
    if (t >= 1) {
      camAnim = null;
      checkMoving();
    } else if (camAnim) camAnim.frame = requestAnimationFrame(step);
  };
  camAnim = { frame: requestAnimationFrame(step), goal };
  checkMoving();
}

function boxCentre(): Point {
  const b = st().box;
  return { x: b.x + b.w / 2, y: b.y + b.h / 2 };
}

export function zoomToPercent(p: number): void {
  animateCam(C.zoomAt(cameraGoal(), st().box, p / 100, boxCentre()));
}

export function zoomIn(): void {
  const g = cameraGoal();
  animateCam(C.zoomAt(g, st().box, C.nextZoomLevel(g.k, 1), boxCentre()));
}

export function zoomOut(): void {
  const g = cameraGoal();
  animateCam(C.zoomAt(g, st().box, C.nextZoomLevel(g.k, -1), boxCentre()));
}

export function zoomReset(): void {
  const s = st();
  const c = record(s);
  const r = c.rects[s.focused];
  if (r && overlaps(r, C.visibleWorld(cameraGoal(), s.box))) animateCam(C.centerCamera(r, s.box, 1));
  else animateCam(C.zoomAt(cameraGoal(), s.box, 1, boxCentre()));
}

function rectsOf(ids: string[]): Rect[] {
  const c = record();
  return ids.map((id) => c.rects[id]).filter((r): r is Rect => !!r);
}

export function fitViews(ids: string[], opts: { keepFitBack?: boolean } = {}): void {
  const b = C.boundsOf(rectsOf(ids));
  if (b) animateCam(C.fitCamera(b, st().box), opts);
}

export function fitAll(opts: { keepFitBack?: boolean } = {}): void {
  fitViews(stageIds(), opts);
}

export function toggleFitAll(): void {
  const back = ui().fitBack;
  if (back) {
    animateCam(back);
    return;
  }
  const here = cameraGoal();
  fitAll({ keepFitBack: true });
  useCanvasUi.setState({ fitBack: here });
}

export function fitSelection(): void {
  const sel = ui().selection.filter((id) => isOnStage(st(), id));
  fitViews(sel.length ? sel : [st().focused]);
}

export function approachView(id: string): void {
  const r = record().rects[id];
  if (r) animateCam(C.approachCamera(r, st().box));
}

export function revealView(id: string): void {
  const s = st();
  if (s.mode !== "canvas" || s.maximized) return;
  const r = record(s).rects[id];
  if (!r) return;
  if (ui().lod === "card") return approachView(id);
  const goal = cameraGoal();
  const next = C.revealCamera(goal, s.box, r);
  if (next !== goal) animateCam(next);
}

// ---- input -------------------------------------------------------------------

function stageElement(): HTMLElement | null {
  return typeof document === "undefined" ? null : document.querySelector<HTMLElement>("[data-stage]");
}

export function applyInputFocus(input: CanvasInput): void {
  const run = () => {
    const s = st();
    if (s.mode !== "canvas") return;
    const stage = stageElement();
    const active = document.activeElement as HTMLElement | null;
    if (input === "canvas") {
      if (active && stage?.contains(active) && active !== stage) active.blur();
      if (!stage || document.activeElement === stage) return;
      const nothing = !document.activeElement || document.activeElement === document.body;
      // The stage takes the keyboard when nothing holds it, or from elsewhere in the window
      // only where the focus model lets it (the user's own move, not an agent's).
      if (nothing || mayAutoFocus(stage)) stage.focus({ preventScroll: true });
      return;
    }
    const id = s.focused;
    if (pageHost.focus?.(id)) return;
    const frame = document.querySelector<HTMLElement>(`[data-view-frame="${CSS.escape(id)}"]`);
    if (!frame || frame.contains(document.activeElement)) return;
    const term = [...frame.querySelectorAll<HTMLElement>(".xterm-helper-textarea")].find((t) => t.offsetParent !== null);
    const target = term ?? frame;
    if (!mayAutoFocus(target)) return;
    target.focus({ preventScroll: true });
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(run);
  else run();
}

export function setInput(input: CanvasInput): void {
  update((c) => (c.input === input ? c : { ...c, input }));
  applyInputFocus(input);
  emitLayout();
}

export function toggleInput(): void {
  setInput(record(st()).input === "canvas" ? "app" : "canvas");
}

export function enterView(id: string): void {
  const s = st();
  if (!isOnStage(s, id)) return;
  s.focus(id, { reveal: false });
  approachView(id);
  setInput("app");
}

export function toggleFocus(id?: string): void {
  const s = st();
  const v = id ?? s.focused;
  if (s.maximized) s.toggleMaximize(s.maximized);
  else s.toggleMaximize(v);
}

// ---- selection and arrangement ------------------------------------------------

export function select(ids: string[], opts: { toggle?: boolean; add?: boolean } = {}): void {
  const cur = ui().selection;
  let next: string[];
  if (opts.toggle && ids.length) next = cur.includes(ids[0]) ? cur.filter((x) => x !== ids[0]) : [...cur, ids[0]];
  else if (opts.add) next = [...cur, ...ids.filter((x) => !cur.includes(x))];
  else next = [...new Set(ids)];
  if (next.length !== cur.length || next.some((x, i) => x !== cur[i])) useCanvasUi.setState({ selection: next });
}

export function selectAll(): void {
  select(stageIds().filter((id) => record().rects[id]));
}

export function clearSelection(): void {
  if (ui().selection.length) useCanvasUi.setState({ selection: [] });
}

export function viewsInMarquee(m: Rect): string[] {
  const s = st();
  return stageIds(s).filter((id) => {
    const r = windowRect(s, id);
    return !!r && overlaps(r, m);
  });
}

function selectedOrFocused(): string[] {
  const s = st();
  const sel = ui().selection.filter((id) => isOnStage(s, id));
  return sel.length ? sel : isOnStage(s, s.focused) ? [s.focused] : [];
}

export function deleteSelection(): void {
  const s = st();
  const sel = ui().selection.filter((id) => isOnStage(s, id));
  if (sel.length === 0) {
    stageEnv.notice(formatKeysInText(NEED_SELECTION), "info");
    return;
  }
  for (const id of sel) st().closeView(id);
  clearSelection();
}

export function nudgeSelection(dx: number, dy: number): void {
  const ids = selectedOrFocused();
  if (ids.length) update((c) => C.moveViews(c, ids, dx, dy));
}

export function raiseViews(ids: string[]): void {
  update((c) => C.raise(c, ids));
}

export function groupIds(ids?: string[], label?: string): CanvasData["groups"][number] | null {
  const s = st();
  const c = record(s);
  let list = ids;
  if (!list) {
    const kind = C.kindOf(s.views[s.focused]?.app ?? "");
    list = stageIds(s).filter((id) => C.kindOf(s.views[id]?.app ?? "") === kind);
  }
  list = list.filter((id) => c.rects[id] && isOnStage(s, id));
  if (list.length < 2) return null;
  const avoid = stageIds(s)
    .filter((id) => !list!.includes(id) && c.rects[id])
    .map((id) => c.rects[id]);
  const name = label ?? C.labelFor(list.map((id) => s.views[id]?.app ?? ""));
  let made: CanvasData["groups"][number] | null = null;
  flip(() =>
    update((cur) => {
      const next = C.groupViews(cur, list!, name, { avoid });
      made = next.groups[next.groups.length - 1] ?? null;
      return next;
    }),
  );
  return made;
}

export function ungroupById(id: string): void {
  flip(() => update((c) => C.ungroup(c, id)));
}

export function toggleGroup(): void {
  const ids = selectedOrFocused();
  const c = record();
  const groups = new Set(ids.map((id) => C.groupOf(c, id)?.id ?? ""));
  if (ids.length && groups.size === 1 && !groups.has("")) {
    ungroupById([...groups][0]);
    return;
  }
  if (ids.length < 2) {
    stageEnv.notice(formatKeysInText(NEED_TWO), "info");
    return;
  }
  groupIds(ids);
}

export function renameGroupById(id: string, label: string): void {
  update((c) => C.renameGroup(c, id, label));
}

export function arrangeByKind(): void {
  const s = st();
  const views = stageIds(s).map((id) => ({ id, app: s.views[id]?.app ?? "" }));
  flip(() => update((c) => C.arrangeByKind(c, views)));
  fitAll();
}

export function swapPlaces(a: string, b: string): void {
  flip(() => update((c) => C.swapRects(c, a, b)));
}

export function moveGroup(id: string, dx: number, dy: number): void {
  const g = record().groups.find((x) => x.id === id);
  if (g) update((c) => C.moveViews(c, g.members, dx, dy));
}

export function setViewRect(id: string, rect: Rect): void {
  update((c) => C.setRect(c, id, rect));
}

export function placeView(id: string, spec: { x?: number; y?: number; dx?: number; dy?: number; w?: number; h?: number }): Rect | null {
  const s = st();
  const cur = record(s).rects[id];
  if (!cur || s.mode !== "canvas") return null;
  const min = canvasMinOf(s.views[id]?.app ?? "");
  const r: Rect = {
    x: Math.round((spec.x ?? cur.x) + (spec.dx ?? 0)),
    y: Math.round((spec.y ?? cur.y) + (spec.dy ?? 0)),
    w: Math.round(Math.max(min.w, spec.w ?? cur.w)),
    h: Math.round(Math.max(min.h, spec.h ?? cur.h)),
  };
  flip(() => update((c) => C.raise(C.setRect(c, id, r), [id])));
  return record().rects[id] ?? null;
}

// ---- drops -----------------------------------------------------------------------

export function dropOnCanvas(app: string, at: Point, opts: { state?: Record<string, unknown> } = {}): string | null {
  const def = stageApp(app);
  if (!def) return null;
  let s = st();
  let id: string | null = null;
  if (!def.multi) {
    const existing = Object.values(s.views).find((v) => v.app === app);
    if (existing) {
      if (!isOnStage(s, existing.id) && !s.toStage(existing.id)) return null;
      id = existing.id;
    }
  }
  if (!id) id = s.addView(app, { state: opts.state });
  if (!id) return null;
  s = st();
  const cur = record(s).rects[id];
  const size = cur ? { w: cur.w, h: cur.h } : sizeOfView(s, id);
  const r = { x: Math.round(at.x - size.w / 2), y: Math.round(at.y - size.h / 2), ...size };
  update((c) => C.raise(C.setRect(c, id!, r), [id!]));
  st().focus(id, { reveal: false });
  return id;
}

export function dropPreview(app: string, at: Point): Rect {
  const s = st();
  // The size the drop gives: an app's one view keeps its own, as the drop keeps it.
  const existing = stageApp(app)?.multi ? undefined : Object.values(s.views).find((v) => v.app === app);
  const kept = existing ? record(s).rects[existing.id] : undefined;
  const size = kept ? { w: kept.w, h: kept.h } : C.defaultSize(app, appMin(app));
  const k = record(s).cam.k;
  return { x: at.x - (size.w * k) / 2, y: at.y - (size.h * k) / 2, w: size.w * k, h: size.h * k };
}

// ---- mode -----------------------------------------------------------------------

function keysHook(on: boolean): void {
  canvasKeyMap.on = on;
}
/** Read by the shortcut classifier: the free layout's keys apply while it is on. */
export const canvasKeyMap: { on: boolean } = { on: false };

export function enterCanvas(): void {
  let s = st();
  if (s.mode === "canvas") return ensureCanvas();
  // The layout's picture loads the first time: the layout comes on once it can be drawn.
  if (!canvasLayer()) {
    void loadCanvasLayer().then(() => {
      if (st().mode !== "canvas") enterCanvas();
    });
    return;
  }
  install();
  const before = frameRects();
  const from: "fit" | "scroll" = s.mode === "scroll" ? "scroll" : "fit";
  if (s.mode === "scroll") s.setMode("fit");
  s = st();
  const fit = stageLayout(s).rects;
  const ids = stageIds(s);
  let c = C.syncCanvas(record(s), ids, (id) => ids.includes(id), {
    seed: (id) => fit[id],
    sizeOf: (id) => sizeOfView(s, id),
  });
  if (!c.placed) c = { ...c, cam: { x: 0, y: 0, k: 1 }, placed: true };
  c = { ...c, from, back: null };
  useCanvasUi.setState({ selection: [], marquee: null, fitBack: null });
  useStage.setState({ mode: "canvas", canvas: c, maximized: null, overview: null, scroll: { x: 0, y: 0 }, far: {} });
  keysHook(true);
  flipFrom(before);
  applyInputFocus(c.input);
  emitLayout();
}

/**
 * Brings a stage that is already in the free layout up to date: every view on the stage gets its
 * rectangle. Run by the window's start as well, before the stage is first drawn, so it installs
 * the runtime itself.
 */
export function ensureCanvas(): void {
  install();
  const s = st();
  if (s.mode !== "canvas") return enterCanvas();
  const ids = stageIds(s);
  if (!s.canvas) {
    // A stored free layout whose data was lost or refused: without data every frame would be
    // drawn a few pixels wide for good, so the layout starts over from the tiles, as turning
    // it on does.
    const fit = stageLayout(s).rects;
    const seeded = C.syncCanvas(C.emptyCanvas(), ids, (id) => ids.includes(id), {
      seed: (id) => fit[id],
      sizeOf: (id) => sizeOfView(s, id),
    });
    const c: CanvasData = { ...seeded, cam: { x: 0, y: 0, k: 1 }, placed: true, from: "fit", back: null };
    useStage.setState({ canvas: c, maximized: null, overview: null, scroll: { x: 0, y: 0 }, far: {} });
    keysHook(true);
    applyInputFocus(c.input);
    emitLayout();
    return;
  }
  update((c) => C.syncCanvas(c, ids, (id) => ids.includes(id), { sizeOf: (id) => sizeOfView(s, id), area: C.visibleWorld(c.cam, s.box) }));
  keysHook(true);
}

export function exitCanvas(mode?: "fit" | "scroll"): void {
  const s = st();
  if (s.mode !== "canvas") return;
  const before = frameRects();
  let c = record(s);
  if (c.back) c = { ...c, cam: c.back.cam, input: c.back.input };
  c = { ...c, back: null };
  let target = mode ?? c.from ?? "fit";
  const minOf = minOfViews(s.views);
  const ids = stageIds(s);
  let tree: TileNode = s.tree;
  if (!fits(tree, s.box, minOf)) {
    tree = C.windowTree(C.readingOrder(ids, c.rects), s.box);
    if (!fits(tree, s.box, minOf)) target = "scroll";
  }
  cancelCam();
  useStage.setState({ mode: "fit", tree, canvas: c, maximized: null, far: {}, overview: null, scroll: { x: 0, y: 0 } });
  if (target === "scroll") st().setMode("scroll");
  keysHook(false);
  flipFrom(before);
  emitLayout();
}

export function toggleCanvas(): void {
  if (st().mode === "canvas") exitCanvas();
  else enterCanvas();
}

/** After a workspace switch the new placement may already be a free layout. */
export function enterPlacement(): void {
  if (st().mode === "canvas") ensureCanvas();
}

export function leavePlacement(): void {
  cancelCam();
  useCanvasUi.setState({ selection: [], marquee: null, fitBack: null, renaming: null });
}

// ---- keys --------------------------------------------------------------------------

export function runKey(action: string): void {
  if (action === "canvas") return toggleCanvas();
  if (st().mode !== "canvas") return;
  switch (action) {
    case "canvasInput":
      return toggleInput();
    case "canvasZoomIn":
      return zoomIn();
    case "canvasZoomOut":
      return zoomOut();
    case "canvasZoomReset":
      return zoomReset();
    case "canvasFit":
      return toggleFitAll();
    case "canvasGroup":
      return toggleGroup();
    case "canvasFocus":
      return toggleFocus();
  }
}

// ---- far views ----------------------------------------------------------------------

const farSince = new Map<string, number>();
let farTimer: ReturnType<typeof setTimeout> | undefined;
/**
 * Views drawn as cards: all of them when zoomed far out, else those long out of sight.
 * A view that is no longer a candidate turns live in the same pass, however many there are.
 */
export function computeFar(now = Date.now()): void {
  const s = st();
  if (s.mode !== "canvas") return;
  const c = record(s);
  const ids = stageIds(s);
  if (s.maximized) {
    farSince.clear();
    s.setFar({});
    return;
  }
  const lod = C.renderModeFor(c.cam.k, ui().lod);
  if (lod !== ui().lod) useCanvasUi.setState({ lod });
  const next: Record<string, true> = {};
  if (lod === "card") {
    for (const id of ids) next[id] = true;
    farSince.clear();
    s.setFar(next);
    return;
  }
  const vis = C.visibleWorld(c.cam, s.box);
  const grown = { x: vis.x - vis.w / 2, y: vis.y - vis.h / 2, w: vis.w * 2, h: vis.h * 2 };
  let wait = Infinity;
  for (const id of ids) {
    const r = c.rects[id];
    if (!r || id === s.focused || overlaps(r, grown)) {
      farSince.delete(id);
      continue;
    }
    if (s.far[id]) {
      next[id] = true;
      continue;
    }
    const since = farSince.get(id) ?? now;
    farSince.set(id, since);
    if (now - since >= FAR_DELAY_MS) next[id] = true;
    else wait = Math.min(wait, FAR_DELAY_MS - (now - since));
  }
  for (const id of [...farSince.keys()]) if (!ids.includes(id)) farSince.delete(id);
  s.setFar(next);
  clearTimeout(farTimer);
  if (wait !== Infinity) farTimer = setTimeout(() => computeFar(), wait + 5);
}

// ---- the subscription and hooks ---------------------------------------------------

/** The tree kept while a view is added on the plane: the proposed one when it fits, else a split of the largest tile. */
function placeTree(tree: TileNode, id: string, _app: string): TileNode | null {
  const s = st();
  const minOf = minOfViews(s.views);
  if (fits(tree, s.box, minOf)) return tree;
  const laid = fitRects(s.tree, { x: 0, y: 0, w: s.box.w, h: s.box.h }, minOf).rects;
  let best: string | null = null;
  let area = -1;
  for (const [v, r] of Object.entries(laid)) {
    if (r.w * r.h > area) {
      area = r.w * r.h;
      best = v;
    }
  }
  if (!best) return tree;
  const r = laid[best];
  const dir = r.h > r.w ? "col" : "row";
  const swapLeaf = (n: TileNode): TileNode => {
    if (n.kind === "view")
      return n.view === best
        ? { kind: "split", dir, size: n.size, children: [{ kind: "view", view: best, size: 1 }, { kind: "view", view: id, size: 1 }] }
        : n;
    return { ...n, children: n.children.map(swapLeaf) };
  };
  return swapLeaf(s.tree);
}

let installed = false;

export function install(): void {
  if (installed) return;
  installed = true;
  canvasHooks.rects = () => record().rects;
  canvasHooks.rect = (state, id) => windowRect(state, id);
  canvasHooks.place = placeTree;
  canvasHooks.enter = enterCanvas;
  canvasHooks.exit = exitCanvas;
  canvasHooks.toggleFit = toggleFitAll;
  canvasHooks.reveal = revealView;
  canvasHooks.quiet = () => {
    cancelCam();
    useCanvasUi.setState({ selection: [], marquee: null, fitBack: null });
  };
  let prev: StageStore = st();
  useStage.subscribe((s) => {
    const p = prev;
    prev = s;
    if (s.mode !== p.mode) {
      keysHook(s.mode === "canvas");
      if (p.mode === "canvas") {
        useCanvasUi.setState({ selection: [], marquee: null, fitBack: null, lod: "live" });
        cancelCam();
        clearTimeout(farTimer);
        farSince.clear();
      }
      emitLayout();
    }
    if (s.mode !== "canvas") return;
    if (s.tree !== p.tree || s.views !== p.views) {
      const ids = stageIds(s);
      const c = record(s);
      const synced = C.syncCanvas(c, ids, (id) => ids.includes(id), {
        sizeOf: (id) => sizeOfView(s, id),
        area: C.visibleWorld(c.cam, s.box),
      });
      // Writing the synced record runs this subscription again at once; that run sees the tree
      // and maximized view already as they are now, so what follows from their change is done
      // here, with the state as it stands after the write.
      if (synced !== c) useStage.setState({ canvas: synced });
      const sel = ui().selection.filter((id) => ids.includes(id));
      if (sel.length !== ui().selection.length) useCanvasUi.setState({ selection: sel });
      emitLayout();
    }
    if (s.maximized !== p.maximized && s.current === p.current) {
      // The page still shows the frames as they were: they move from there to where the
      // maximize or its restore puts them.
      const before = frameRects();
      const c = record();
      if (s.maximized && !p.maximized) {
        useStage.setState({ canvas: { ...c, back: { cam: c.cam, input: c.input }, input: "app" } });
        applyInputFocus("app");
      } else if (!s.maximized && p.maximized && c.back) {
        useStage.setState({ canvas: { ...c, cam: c.back.cam, input: c.back.input, back: null } });
        applyInputFocus(c.back.input);
      }
      flipFrom(before);
      emitLayout();
    }
    if (s.canvas !== p.canvas || s.tree !== p.tree || s.maximized !== p.maximized || s.box !== p.box || s.focused !== p.focused) {
      if (s.canvas?.z !== p.canvas?.z || s.canvas?.input !== p.canvas?.input) emitLayout();
      computeFar();
    }
    if (s.far !== p.far) emitLayout();
  });
  if (typeof window !== "undefined") window.addEventListener("blur", () => {
    holds = 0;
    checkMoving();
  });
}

export function resetCanvasRuntime(): void {
  cancelCam();
  farSince.clear();
  clearTimeout(farTimer);
  holds = 0;
  movingUntil = 0;
  useCanvasUi.setState({ selection: [], marquee: null, lod: "live", fitBack: null, spacePan: false, renaming: null });
}
