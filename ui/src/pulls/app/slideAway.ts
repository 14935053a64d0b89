/**
 * The pull request's top area (its bar, banners and tab row) makes room while the user reads
 * down a long diff or overview, and comes back as soon as the user turns back up. In a narrow
 * or short pane it would otherwise leave the content a sliver under it.
 */
import { useEffect, useRef, useState, type RefObject } from "react";

/** Scrolled this far down, the content may take the top area's room. */
export const HIDE_AFTER_PX = 64;
/** Downward scrolling it takes, so a nudge does not hide it. */
export const HIDE_DOWN_PX = 48;
/** Upward scrolling that brings it back. */
export const SHOW_UP_PX = 24;
/** Near the top of the content it is always shown. */
export const SHOW_NEAR_TOP_PX = 8;
/** A smaller scroll area gains too little from the room to be worth the movement. */
export const MIN_SCROLLER_PX = 160;

export interface SlideState {
  hidden: boolean;
  /** Downward and upward scrolling since the direction last changed. */
  down: number;
  up: number;
}

export const SLIDE_START: SlideState = { hidden: false, down: 0, up: 0 };

/** The state after a scroller of `height` moved from `from` to `to`. */
export function slideStep(s: SlideState, from: number, to: number, height: number): SlideState {
  if (height < MIN_SCROLLER_PX) return s;
  const delta = to - from;
  let next = s;
  if (delta > 0) next = { ...s, down: s.down + delta, up: 0 };
  else if (delta < 0) next = { ...s, up: s.up - delta, down: 0 };
  if (to <= SHOW_NEAR_TOP_PX) return { hidden: false, down: 0, up: 0 };
  if (!next.hidden && to > HIDE_AFTER_PX && next.down >= HIDE_DOWN_PX) return { hidden: true, down: 0, up: 0 };
  if (next.hidden && next.up >= SHOW_UP_PX) return { hidden: false, down: 0, up: 0 };
  return next;
}

/** What a scroller looked like at its last move. */
export interface ScrollerLook {
  top: number;
  /** Its box's and its content's heights. */
  box: number;
  content: number;
}

/**
 * Whether a scroller's move from `last` to `now` is the layout's and not the user's. Showing or
 * hiding the top area changes the heights of the scrollers under it; one that grows past its
 * content's end is pulled back to that end by the browser (to 0 when all its content fits). Such
 * a move leaves the scroller at its end with its box or its content resized since its last move;
 * a move while the sizes stay, or one that stops short of the end, is the user's. Telling them
 * apart by the layout, not by a pause after each slide, reads the user's own scrolling right
 * after a slide, and holds on a busy machine whose frames come late.
 */
export function layoutMove(last: ScrollerLook | undefined, now: ScrollerLook): boolean {
  if (!last || (last.box === now.box && last.content === now.content)) return false;
  return now.top >= now.content - now.box - 1;
}

/** Whether an element between `from` and `root` (both included) would scroll up on a wheel turn. */
function innerScrollsUp(from: Element | null, root: Element): boolean {
  for (let el = from; el; el = el.parentElement) {
    if (el.scrollTop > 0 && el.scrollHeight > el.clientHeight) return true;
    if (el === root) break;
  }
  return false;
}

/**
 * Whether the top area is slid away, from the scrolling inside `content` (any scroller in it but
 * those marked `data-keeps-top`: the diff has its own) and from focus moving into `top`. `shown` says whether the two are on
 * screen (a view still loading has neither).
 */
export function useSlideAway(content: RefObject<HTMLElement | null>, top: RefObject<HTMLElement | null>, shown: boolean): boolean {
  const [hidden, setHidden] = useState(false);
  const state = useRef(SLIDE_START);
  useEffect(() => {
    const root = content.current;
    const head = top.current;
    state.current = SLIDE_START;
    setHidden(false);
    if (!root || !shown) return;
    const last = new WeakMap<Element, ScrollerLook>();
    const apply = (next: SlideState) => {
      state.current = next;
      setHidden(next.hidden);
    };
    const onScroll = (e: Event) => {
      const el = e.target instanceof Element ? e.target : null;
      // Panels that scroll on their own (the conversations and comment box above a diff)
      // are read in place: the content around them stays where it is.
      if (!el || el.closest("[data-keeps-top]")) return;
      const now = { top: el.scrollTop, box: el.clientHeight, content: el.scrollHeight };
      const before = last.get(el);
      last.set(el, now);
      if (layoutMove(before, now)) return;
      // The box's own height: a horizontal scroll bar does not make the area smaller.
      apply(slideStep(state.current, before?.top ?? now.top, now.top, el instanceof HTMLElement ? el.offsetHeight : el.clientHeight));
    };
    const onWheel = (e: WheelEvent) => {
      if (e.deltaY >= 0 || !state.current.hidden) return;
      if (!innerScrollsUp(e.target instanceof Element ? e.target : null, root)) apply(SLIDE_START);
    };
    const show = () => {
      if (state.current.hidden) apply(SLIDE_START);
    };
    root.addEventListener("scroll", onScroll, { capture: true, passive: true });
    root.addEventListener("wheel", onWheel, { passive: true });
    head?.addEventListener("focusin", show);
    window.addEventListener("focus", show);
    return () => {
      root.removeEventListener("scroll", onScroll, { capture: true });
      root.removeEventListener("wheel", onWheel);
      head?.removeEventListener("focusin", show);
      window.removeEventListener("focus", show);
    };
  }, [content, top, shown]);
  return hidden;
}
