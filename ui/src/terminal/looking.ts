/**
 * When the user looks at which terminal. A terminal is looked at while the
 * window-wide seen registry counts it seen: a visible view of this window
 * shows it and the window is in front. Each stretch of looking is recorded,
 * so that an event that happened while the user was watching counts as seen
 * even when the notice about it is decided a moment later, after the user has
 * looked away.
 */
import { forgetSeen, isSeen, onSeenChange, watchSeen } from "../shell/stage";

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
const dwellTimers = new Map<string, ReturnType<typeof setTimeout>>();
let viewed: (id: string) => void = () => {};
let following: (() => void) | null = null;

/** What to call when a terminal has been looked at for the dwell time. */
export function onViewed(fn: (id: string) => void): void {
  viewed = fn;
}

/** The seen registry's key of a terminal. */
export const seenKeyOf = (id: string): string => `term:${id}`;
const PREFIX = "term:";

/** Each change of a terminal's seen value opens or closes a stretch of looking. */
function follow(): void {
  if (following) return;
  following = onSeenChange((key, seen) => {
    if (key.startsWith(PREFIX)) setLooking(key.slice(PREFIX.length), seen, Date.now());
  });
}

/**
 * A view's watch on the terminal it shows: `update({onScreen})` says whether the view is
 * visible, `dispose()` ends the watch when the view shows another terminal or goes away.
 */
export function watchTerminal(id: string, viewId: string): { update(state: { onScreen: boolean }): void; dispose(): void } {
  follow();
  return watchSeen(seenKeyOf(id), `terminal@${viewId}`);
}

/** Whether the user looks at the terminal now. */
export function isLooking(id: string): boolean {
  return isSeen(seenKeyOf(id));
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
  forgetSeen(seenKeyOf(id));
}

export function resetLookingForTests(): void {
  for (const t of dwellTimers.values()) clearTimeout(t);
  dwellTimers.clear();
  intervals.clear();
  following?.();
  following = null;
}
