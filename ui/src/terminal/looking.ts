/**
 * When the user looks at which terminal. A terminal is looked at while a
 * visible view of this window shows it and the window is in front. Each
 * stretch of looking is recorded, so that an event that happened while the
 * user was watching counts as seen even when the notice about it is decided
 * a moment later, after the user has looked away.
 */

/** Looking at a terminal this long counts as viewing it. */
export const DWELL = 700;
/** Intervals kept per terminal; older ones can no longer cover an event still waiting for its notice. */
const MAX_INTERVALS = 16;

export interface Interval {
  start: number;
  /** null while the user still looks. */
  end: number | null;
}

const intervals = new Map<string, Interval[]>();
const views = new Map<string, { tab: string | null; visible: boolean }>();
const dwellTimers = new Map<string, ReturnType<typeof setTimeout>>();
let viewed: (id: string) => void = () => {};
let frontOverride: boolean | null = null;
let listening = false;

/** What to call when a terminal has been looked at for the dwell time. */
export function onViewed(fn: (id: string) => void): void {
  viewed = fn;
}

function windowInFront(): boolean {
  if (frontOverride !== null) return frontOverride;
  if (typeof document === "undefined") return true;
  return document.visibilityState === "visible" && document.hasFocus();
}

/** Tests set whether the window counts as in front; null returns to the document's own state. */
export function setFrontForTests(front: boolean | null): void {
  frontOverride = front;
  refresh();
}

function listen(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  const again = () => refresh();
  window.addEventListener("focus", again);
  window.addEventListener("blur", again);
  document.addEventListener("visibilitychange", again);
}

/** A view says which terminal it shows and whether it is visible; a null tab takes the view out. */
export function reportView(viewId: string, tab: string | null, visible: boolean): void {
  listen();
  if (tab === null) views.delete(viewId);
  else views.set(viewId, { tab, visible });
  refresh();
}

/** Whether the user looks at the terminal now. */
export function isLooking(id: string): boolean {
  const list = intervals.get(id);
  return !!list && list.length > 0 && list.at(-1)!.end === null;
}

function setLooking(id: string, on: boolean, now: number): void {
  let list = intervals.get(id);
  const open = !!list && list.length > 0 && list.at(-1)!.end === null;
  if (on === open) return;
  if (on) {
    if (!list) intervals.set(id, (list = []));
    list.push({ start: now, end: null });
    if (list.length > MAX_INTERVALS) list.splice(0, list.length - MAX_INTERVALS);
    dwellTimers.set(
      id,
      setTimeout(() => {
        dwellTimers.delete(id);
        if (isLooking(id)) viewed(id);
      }, DWELL),
    );
  } else {
    list!.at(-1)!.end = now;
    const timer = dwellTimers.get(id);
    if (timer) clearTimeout(timer);
    dwellTimers.delete(id);
  }
}

/** Recomputes who is looked at from the views' reports and the window's state. */
export function refresh(now = Date.now()): void {
  const front = windowInFront();
  const looked = new Set<string>();
  if (front) for (const v of views.values()) if (v.visible && v.tab) looked.add(v.tab);
  for (const id of intervals.keys()) if (!looked.has(id)) setLooking(id, false, now);
  for (const id of looked) setLooking(id, true, now);
}

/** Whether an event at `at` was seen: a looking interval began at or before it and lasted the dwell time after it. */
export function eventSeen(id: string, at: number, now = Date.now()): boolean {
  return seenIn(intervals.get(id) ?? [], at, now);
}

export function seenIn(list: readonly Interval[], at: number, now: number): boolean {
  return list.some((i) => i.start <= at && (i.end ?? now) - at >= DWELL);
}

export function forgetLooking(id: string): void {
  intervals.delete(id);
  const timer = dwellTimers.get(id);
  if (timer) clearTimeout(timer);
  dwellTimers.delete(id);
  for (const [view, v] of views) if (v.tab === id) views.delete(view);
}

export function resetLookingForTests(): void {
  for (const t of dwellTimers.values()) clearTimeout(t);
  dwellTimers.clear();
  intervals.clear();
  views.clear();
  frontOverride = null;
}
