/**
 * The native page surface: a tab's page is a native view lying over the interface. The
 * surface element marks where it belongs; this keeps the native view placed there and leaves
 * room for the interface elements that declare they float over it; it hides the page for a
 * menu, a dialog or a modal, for anything else found on top of it, or when too little of it
 * would be left.
 */
import { useEffect, useRef } from "react";
import { browserApi, type Rect4 } from "./api";
import { useBrowser } from "./store";
import { layoutMoving, onLayoutChange, pageGeometry, pageHost, setFrameTab, type PageGeometry } from "../shell/stage/canvasRuntime";
import { nativePageTab } from "../shell/stage/focusModel";
import { useStage } from "../shell/stage";

// Menus and dialogs hide the page: they are drawn in the interface, under the native page, and
// a page cut down beside a menu would be laid out again at the smaller size, its content
// jumping each time a menu opens. Hiding keeps the page's size, so it comes back unchanged.
// Toasts and the like get room beside the page instead. Tooltips, and whatever is inside
// one, never move the page: they come and go with every pointer move over the toolbar.
const HIDE_SELECTORS = '[role=menu], [role=dialog], [aria-modal=true], [data-native-overlay=hide]';
const CLIP_SELECTORS = '[data-toasts] > *, [data-dictation-indicator] > *, [role=alertdialog]:not([aria-modal=true]), [data-native-overlay=clip]';
const FIXED_CLIP_SELECTORS = '[role=listbox], [role=status], [role=alert], [role=log]';
const IGNORE_SELECTORS = '[role=tooltip], [data-native-overlay-ignore]';
// What lies over the page without hiding it from the user: the free layout's input shield and handles.
const SEE_THROUGH = '[data-canvas-shield], [data-canvas-handle]';
// Points of the visible part tested for what lies on top of them, this far inside the edges.
const SAMPLE_INSET = 8;

const MIN_W = 160;
const MIN_H = 120;
const MIN_SURFACE = 8;
const MIN_OVERLAY = 3;
const PERIOD_MS = 500;
const SETTLE_MS = 320;
// How long taking every page off the screen waits for the placements already on their way.
const HIDE_ALL_WAIT_MS = 300;
// A page drawn at another scale than its canvas frame's is caught in the middle of a zoom.
const SCALE_SLACK = 0.01;

export interface R {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Overlay extends R {
  mode: "hide" | "clip";
}

const overlaps = (a: R, b: R) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

/**
 * The part of `rect` the page may show beside the overlays, or null when it must hide: at least
 * the least size and half of the page, so a page is never squeezed into a sliver.
 */
export function visiblePart(rect: R, overlays: readonly Overlay[]): R | null {
  if (overlays.some((o) => o.mode === "hide")) return null;
  let part: R = { ...rect };
  for (const o of overlays) {
    if (!overlaps(part, o)) continue;
    const bands: R[] = [
      { x: part.x, y: part.y, w: part.w, h: o.y - part.y },
      { x: part.x, y: o.y + o.h, w: part.w, h: part.y + part.h - (o.y + o.h) },
      { x: part.x, y: part.y, w: o.x - part.x, h: part.h },
      { x: o.x + o.w, y: part.y, w: part.x + part.w - (o.x + o.w), h: part.h },
    ].filter((b) => b.w > 0 && b.h > 0);
    if (bands.length === 0) return null;
    part = bands.reduce((best, b) => (b.w * b.h > best.w * best.h ? b : best));
  }
  if (part.w < MIN_W || part.h < MIN_H || part.w * part.h < (rect.w * rect.h) / 2) return null;
  return part;
}

function hasFixedAncestor(el: Element): boolean {
  for (let e: Element | null = el; e; e = e.parentElement) if (getComputedStyle(e).position === "fixed") return true;
  return false;
}

/** The interface elements that lie over the surface, with how the page must treat them. */
export function collectOverlays(surface: Element, rect: R): Overlay[] {
  const out: Overlay[] = [];
  const consider = (el: Element, mode: "hide" | "clip") => {
    if (!el.isConnected || el.contains(surface) || surface.contains(el)) return;
    if (el.closest(IGNORE_SELECTORS)) return;
    const style = getComputedStyle(el);
    if (style.visibility === "hidden" || style.display === "none") return;
    const b = el.getBoundingClientRect();
    if (b.width < MIN_OVERLAY || b.height < MIN_OVERLAY) return;
    // A modal covers everything.
    if (el.getAttribute("aria-modal") === "true") {
      out.push({ ...rect, mode: "hide" });
      return;
    }
    const r = { x: b.left, y: b.top, w: b.width, h: b.height };
    if (overlaps(r, rect)) out.push({ ...r, mode });
  };
  for (const el of document.querySelectorAll(HIDE_SELECTORS)) consider(el, "hide");
  for (const el of document.querySelectorAll(CLIP_SELECTORS)) consider(el, "clip");
  for (const el of document.querySelectorAll(FIXED_CLIP_SELECTORS)) if (hasFixedAncestor(el)) consider(el, "clip");
  return out;
}

/**
 * Whether something of the interface that declares nothing lies over the part the page would
 * show (a side panel, a popover): what is on top at nine points of the part, 8 pixels inside its
 * edges and at its centre. A native page drawn there would hide that element and take its
 * clicks, so the page does not show. A point outside the window counts as covered; the surface
 * and what is inside it, tooltips, ignored elements and the free layout's shield and handles
 * do not cover it.
 */
export function occluded(surface: Element, part: R): boolean {
  if (typeof document.elementFromPoint !== "function") return false;
  const at = (from: number, size: number, i: number) => (i === 0 ? from + SAMPLE_INSET : i === 1 ? from + size / 2 : from + size - SAMPLE_INSET);
  for (let i = 0; i < 3; i++) {
    for (let j = 0; j < 3; j++) {
      const x = at(part.x, part.w, i);
      const y = at(part.y, part.h, j);
      if (x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) return true;
      const hit = document.elementFromPoint(x, y);
      if (!hit || surface.contains(hit)) continue;
      if (hit.closest(IGNORE_SELECTORS) || hit.closest(SEE_THROUGH)) continue;
      return true;
    }
  }
  return false;
}

interface Surface {
  el: HTMLElement;
  tab: string | null;
  active: boolean;
  focusSeq: number;
  focusDone: number;
  shownTab: string | null;
  last: string;
  queue: Promise<unknown>;
  pending: number;
  reported: Set<string>;
  /** The stage frame the surface was last seen in, and whether the shell asked for the keyboard. */
  frame: string | null;
  shellFocus: boolean;
  /** The page held the keyboard when a canvas move took it off the screen: it gets it back after. */
  heldKeys: boolean;
}

const surfaces = new Set<Surface>();
const shown = new Set<string>();

// A cover is a full-size picture of the page that stands in for it while the native view is
// hidden (a menu over it, a canvas move, a card far away). Where the platform takes no page
// pictures there are none, and the page simply hides.
const COVER_GAP_MS = 300;
const COVER_FRESH_MS = 2_500;
const COVER_MAX_W = 1_600;
const coverTaken = new Map<string, { at: number; key: string }>();

function coverKey(s: Surface, id: string): string {
  const t = useBrowser.getState().tabs[id];
  const b = s.el.getBoundingClientRect();
  return `${t?.url ?? ""}|${t?.title ?? ""}|${!!t?.loading}|${Math.round(b.width)}x${Math.round(b.height)}`;
}

/** Whether a cover of the tab is due: none for a moment, and the page changed or the last one is old while the window has the focus. */
export function coverDue(last: { at: number; key: string } | undefined, key: string, now: number, focused: boolean): boolean {
  if (!last) return true;
  if (now - last.at < COVER_GAP_MS) return false;
  return last.key !== key || (focused && now - last.at > COVER_FRESH_MS);
}

/** Takes a cover of the surface's tab: `due` when due, `stale` unless a fresh one exists, `now` at any rate but the shortest gap. */
function takeCover(s: Surface, when: "due" | "stale" | "now", inFrame: boolean): void {
  const id = s.tab;
  const store = useBrowser.getState();
  if (!id || !store.platform.snapshots || !store.tabs[id]) return;
  const now = Date.now();
  const key = coverKey(s, id);
  const last = coverTaken.get(id);
  const fresh = !!last && store.covers[id] !== undefined && now - last.at <= COVER_FRESH_MS;
  if (when === "due" && !coverDue(last, key, now, document.hasFocus())) return;
  if (when === "stale" && fresh) return;
  if (when === "now" && last && now - last.at < COVER_GAP_MS) return;
  coverTaken.set(id, { at: now, key });
  const width = Math.min(COVER_MAX_W, Math.round(inFrame ? s.el.getBoundingClientRect().width : s.el.offsetWidth));
  if (width < 1) return;
  void browserApi()
    .thumbnail(id, width)
    .then((picture) => {
      if (picture && useBrowser.getState().tabs[id]) useBrowser.getState().setCover(id, picture);
    })
    .catch(() => undefined);
}
let stopWatch: (() => void) | null = null;
let settleUntil = 0;
let settling = false;

function enqueue(s: Surface, work: () => Promise<unknown>): void {
  s.pending++;
  const done = () => {
    s.pending--;
    if (s.pending === 0) for (const fn of drained.splice(0)) fn();
  };
  s.queue = s.queue.then(work, work).catch(() => undefined).finally(done);
}

// Who waits for every surface's calls to be through (taking all pages off the screen).
const drained: (() => void)[] = [];
const allDrained = () => [...surfaces].every((s) => s.pending === 0);

function hide(s: Surface, reason?: string): void {
  const id = s.shownTab;
  if (!id) return;
  s.shownTab = null;
  s.last = "";
  shown.delete(id);
  enqueue(s, () => browserApi().show(id, null, false, false, null, null, [], reason).catch(() => undefined));
}

const frameOf = (el: HTMLElement) => el.closest("[data-view-frame]")?.getAttribute("data-view-frame") ?? null;
const near = (a: R, b: R) => Math.abs(a.x - b.x) <= 0.5 && Math.abs(a.y - b.y) <= 0.5 && Math.abs(a.w - b.w) <= 0.5 && Math.abs(a.h - b.h) <= 0.5;

/**
 * Where the page of a surface goes: its box, the part of it that may show, or null when it must
 * not show now. Inside a frame of the free layout the page is kept to the plane's visible area
 * and leaves room for the cards stacked above it; while the plane takes every press (its input
 * mode), a native page, which would eat them, stays off the screen.
 */
export function placement(el: HTMLElement, geometry: PageGeometry | null): { box: R; clip: R | null } | null {
  if (document.visibilityState === "hidden") return null;
  const b = el.getBoundingClientRect();
  if (b.width < MIN_SURFACE || b.height < MIN_SURFACE) return null;
  if (geometry && el.offsetWidth > 0 && Math.abs(b.width / el.offsetWidth - geometry.scale) > SCALE_SLACK) return null;
  const box = { x: b.left, y: b.top, w: b.width, h: b.height };
  let rect: R = box;
  const above: Overlay[] = [];
  if (geometry) {
    const g = geometry.bounds;
    const x = Math.max(box.x, g.x);
    const y = Math.max(box.y, g.y);
    const w = Math.min(box.x + box.w, g.x + g.w) - x;
    const h = Math.min(box.y + box.h, g.y + g.h) - y;
    if (w <= 0 || h <= 0) return null;
    rect = { x, y, w, h };
    for (const a of geometry.above) if (overlaps(a, rect)) above.push({ ...a, mode: "clip" });
    if (geometry.pass === "all") return null;
  }
  const part = visiblePart(rect, [...collectOverlays(el, rect), ...above]);
  if (!part || occluded(el, part)) return null;
  return { box, clip: near(part, box) ? null : part };
}

function check(s: Surface): void {
  const frame = frameOf(s.el);
  if (frame !== s.frame) {
    if (s.frame) setFrameTab(s.frame, null);
    s.frame = frame;
  }
  if (frame) setFrameTab(frame, s.tab);
  if (s.shownTab && s.shownTab !== s.tab) hide(s);
  // A tab is live while the store still holds it; one that has just left it is never shown.
  const live = !!s.tab && !!useBrowser.getState().tabs[s.tab];
  if (!s.tab || !s.active || !s.el.isConnected || !live) {
    hide(s);
    if (live && s.el.isConnected && frame && pageGeometry(frame)?.card) takeCover(s, "due", true);
    return;
  }
  const geometry = frame ? pageGeometry(frame) : null;
  // The keyboard goes to the page only in the view the stage has in focus, and never while the
  // free layout takes the input itself.
  if (geometry?.pass === "all" || (frame && useStage.getState().focused !== frame)) {
    s.shellFocus = false;
    s.heldKeys = false;
  }
  if (geometry && layoutMoving()) {
    if (s.shownTab) {
      if (nativePageTab() === s.shownTab && geometry.pass !== "all") s.heldKeys = true;
      hide(s, "covered");
    }
    takeCover(s, "stale", true);
    return;
  }
  const place = placement(s.el, geometry);
  if (!place) {
    if (s.shownTab) {
      // The picture is taken as the page goes, while it still shows what the user saw.
      takeCover(s, "now", !!geometry);
      hide(s, "covered");
    } else if (geometry) {
      // While a page stays off a frame the user can see (a menu over it, a zoom under way), its
      // picture stands in and is kept up to date; a frame outside the visible plane needs none.
      const b = s.el.getBoundingClientRect();
      if (overlaps({ x: b.left, y: b.top, w: b.width, h: b.height }, geometry.bounds)) takeCover(s, "due", true);
    }
    return;
  }
  const { box, clip: part } = place;
  const clip: Rect4 | null = part ? [part.x, part.y, part.w, part.h] : null;
  const focus = s.focusSeq !== s.focusDone || s.shellFocus || s.heldKeys;
  const key = JSON.stringify([s.tab, !!geometry, Math.round(box.x * 2), Math.round(box.y * 2), Math.round(box.w * 2), Math.round(box.h * 2), clip?.map((n) => Math.round(n * 2))]);
  if (key === s.last && !focus && s.shownTab === s.tab) return;
  s.last = key;
  s.focusDone = s.focusSeq;
  s.shellFocus = false;
  s.heldKeys = false;
  s.shownTab = s.tab;
  shown.add(s.tab);
  const id = s.tab;
  const canvas = geometry ? { pass: [] as Rect4[] } : null;
  enqueue(s, () =>
    browserApi()
      .show(id, box, true, focus, clip, canvas)
      .catch((failure: unknown) => {
        // A placement already replaced (the page moved on, or went away) failing says nothing
        // about the page as it is now: only a current one counts, and is told once per tab.
        if (s.shownTab !== id || s.last !== key) return;
        s.shownTab = null;
        s.last = "";
        shown.delete(id);
        if (!s.reported.has(id)) {
          s.reported.add(id);
          console.warn(`kivo: placing page ${id} failed: ${failure instanceof Error ? failure.message : String(failure)}`);
        }
      }),
  );
}

function checkAll(): void {
  for (const s of surfaces) check(s);
}

// After a change in the document the surfaces are checked every frame until SETTLE_MS after
// the last change, by one loop of frames: a change while the loop runs only moves its end.
// (A loop per change, all running to the same moving end, grew by one for every change made
// less than SETTLE_MS after the one before, so a busy window checked dozens of times a frame.)
function settle(): void {
  settleUntil = performance.now() + SETTLE_MS;
  if (settling) return;
  settling = true;
  const frame = () => {
    checkAll();
    if (performance.now() < settleUntil) requestAnimationFrame(frame);
    else settling = false;
  };
  requestAnimationFrame(frame);
}

/**
 * Takes every page the window shows off the screen at once (the stage is about to swap its
 * views, say) and answers their ids. Placements already on their way are let through first, so
 * none of them brings a page back after it; a wait that runs out hides again, once they are
 * through, the pages whose surfaces have let them go meanwhile.
 */
export async function hideAllPages(): Promise<string[]> {
  const timedOut = !(await new Promise<boolean>((resolve) => {
    if (allDrained()) return resolve(true);
    const timer = setTimeout(() => resolve(false), HIDE_ALL_WAIT_MS);
    const wait = () => {
      if (!allDrained()) return void drained.push(wait);
      clearTimeout(timer);
      resolve(true);
    };
    drained.push(wait);
  }));
  const ids = [...shown];
  if (ids.length) await browserApi().setHidden(ids, true).catch(() => undefined);
  if (timedOut) {
    const again = () => {
      if (!allDrained()) return void drained.push(again);
      const gone = ids.filter((id) => !shown.has(id));
      if (gone.length) void browserApi().setHidden(gone, true).catch(() => undefined);
    };
    again();
  }
  return ids;
}

/** Brings back the pages `hideAllPages` took away that still belong where their surfaces are. */
export function showPagesAgain(ids: readonly string[]): void {
  checkAll();
  const back = ids.filter((id) => shown.has(id));
  if (back.length) void browserApi().setHidden(back, false).catch(() => undefined);
}

/**
 * Gives the keyboard to the page a stage frame shows; answers whether one took it. While the
 * plane still moves the page is off the screen: it takes the keyboard as it comes back.
 */
function focusFrame(frame: string): boolean {
  return focusWhere((s) => frameOf(s.el) === frame);
}

/** Gives the keyboard to the page of a tab wherever it shows (a stage frame or the panel). */
function focusTab(tab: string): boolean {
  return focusWhere((s) => s.tab === tab);
}

function focusWhere(match: (s: Surface) => boolean): boolean {
  for (const s of surfaces) {
    if (!s.tab || !s.active || !match(s)) continue;
    const frame = frameOf(s.el);
    s.shellFocus = true;
    check(s);
    if (s.shownTab === s.tab) return true;
    s.shellFocus = false;
    if (frame && pageGeometry(frame) && layoutMoving()) {
      s.heldKeys = true;
      return true;
    }
  }
  return false;
}

function startWatch(): void {
  if (stopWatch) return;
  pageHost.focus = focusFrame;
  pageHost.focusTab = focusTab;
  pageHost.hideAll = hideAllPages;
  pageHost.showAgain = showPagesAgain;
  // Overlays that grow or shrink without a change of the document (a toast's text wrapping, a
  // list filling) move the page's room as much as new ones do.
  const overlayRo = new ResizeObserver(() => settle());
  const watchOverlays = () => {
    overlayRo.disconnect();
    for (const el of document.querySelectorAll(`${HIDE_SELECTORS}, ${CLIP_SELECTORS}, ${FIXED_CLIP_SELECTORS}`)) overlayRo.observe(el);
  };
  watchOverlays();
  const mo = new MutationObserver(() => {
    watchOverlays();
    settle();
  });
  mo.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["role", "aria-modal", "data-native-overlay", "hidden"] });
  const timer = window.setInterval(() => {
    if (document.visibilityState === "visible") checkAll();
  }, PERIOD_MS);
  const onEvent = () => checkAll();
  // While a pointer is held down (a drag of a divider, a card, a selection) every frame counts.
  let pressed = false;
  const onDown = () => {
    if (pressed) return;
    pressed = true;
    const frame = () => {
      checkAll();
      if (pressed) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  const onUp = () => {
    pressed = false;
    checkAll();
  };
  const offLayout = onLayoutChange(onEvent);
  window.addEventListener("resize", onEvent);
  window.addEventListener("scroll", onEvent, true);
  window.addEventListener("wheel", onEvent, { capture: true, passive: true });
  window.addEventListener("pointerdown", onDown, true);
  window.addEventListener("pointerup", onUp, true);
  window.addEventListener("pointercancel", onUp, true);
  window.addEventListener("transitionend", onEvent, true);
  window.addEventListener("animationend", onEvent, true);
  document.addEventListener("visibilitychange", onEvent);
  stopWatch = () => {
    mo.disconnect();
    overlayRo.disconnect();
    window.clearInterval(timer);
    offLayout();
    pressed = false;
    window.removeEventListener("resize", onEvent);
    window.removeEventListener("scroll", onEvent, true);
    window.removeEventListener("wheel", onEvent, true);
    window.removeEventListener("pointerdown", onDown, true);
    window.removeEventListener("pointerup", onUp, true);
    window.removeEventListener("pointercancel", onUp, true);
    window.removeEventListener("transitionend", onEvent, true);
    window.removeEventListener("animationend", onEvent, true);
    document.removeEventListener("visibilitychange", onEvent);
    stopWatch = null;
    if (pageHost.focus === focusFrame) pageHost.focus = undefined;
    if (pageHost.focusTab === focusTab) pageHost.focusTab = undefined;
    if (pageHost.hideAll === hideAllPages) pageHost.hideAll = undefined;
    if (pageHost.showAgain === showPagesAgain) pageHost.showAgain = undefined;
  };
}

/** Keeps the page of `tab` placed over `ref`'s element while `active`. */
export function useNativeSurface(ref: React.RefObject<HTMLElement | null>, tab: string | null, active: boolean, focusSeq: number): void {
  const surface = useRef<Surface | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const s: Surface = { el, tab: null, active: false, focusSeq: 0, focusDone: 0, shownTab: null, last: "", queue: Promise.resolve(), pending: 0, reported: new Set(), frame: null, shellFocus: false, heldKeys: false };
    surface.current = s;
    surfaces.add(s);
    startWatch();
    const ro = new ResizeObserver(() => check(s));
    ro.observe(el);
    return () => {
      ro.disconnect();
      surfaces.delete(s);
      hide(s);
      if (s.frame) setFrameTab(s.frame, null);
      surface.current = null;
      if (surfaces.size === 0) stopWatch?.();
    };
  }, [ref]);
  useEffect(() => {
    const s = surface.current;
    if (!s) return;
    s.tab = tab;
    s.active = active;
    s.focusSeq = focusSeq;
    check(s);
  }, [tab, active, focusSeq]);
}
