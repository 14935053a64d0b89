// Decisions of stage navigation that do not touch the page: where a wheel
// event goes, which views are far, and the geometry of the minimap and the
// scrollbars.

import { canScrollStage, intersect, stageLayout } from "./layout";
import { viewsOf } from "./tree";
import type { Rect, StageData } from "./types";

export const LATCH_MS = 180;
export const REVEAL_MS = 180;
export const PINCH_THRESHOLD = 60;
export const AUTO_SCROLL_ZONE = 40;
export const AUTO_SCROLL_MAX = 18;
export const FAR_DELAY_MS = 1000;
export const MINIMAP = { w: 180, h: 120, inset: 12 };
export const SCROLLBAR = { thickness: 6, minThumb: 32, inset: 2 };

export type StageModifier = "alt" | "ctrl+alt" | "off";
export type WheelZone = { kind: "outside" } | { kind: "chrome" } | { kind: "content"; view: string };
export type WheelKind = "mouse" | "pinch" | "trackpad";
export type WheelDecision = { kind: "pass" } | { kind: "stage" } | { kind: "pinch" } | { kind: "content"; view: string };

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export function normalizeDeltas(e: WheelInput): { dx: number; dy: number } {
  const f = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
  return { dx: e.deltaX * f, dy: e.deltaY * f };
}

export function wheelKind(e: WheelInput): WheelKind {
  if (e.deltaMode !== 0 || (Math.abs(e.deltaY) >= 50 && Number.isInteger(e.deltaY) && e.deltaX === 0)) return "mouse";
  if (e.ctrlKey && !e.metaKey) return "pinch";
  return "trackpad";
}

export function modifierHeld(mod: StageModifier, e: { altKey: boolean; ctrlKey: boolean; metaKey: boolean }): boolean {
  if (mod === "alt") return e.altKey && !e.ctrlKey && !e.metaKey;
  if (mod === "ctrl+alt") return e.altKey && e.ctrlKey && !e.metaKey;
  return false;
}

/** The deltas along which the event moves; Shift turns a plain mouse wheel sideways. */
export function wheelAxis(e: WheelInput): { dx: number; dy: number } {
  const d = normalizeDeltas(e);
  if (e.shiftKey && wheelKind(e) === "mouse" && d.dx === 0) return { dx: d.dy, dy: 0 };
  return d;
}

export function wheelTarget(
  zone: WheelZone,
  e: WheelInput,
  mod: StageModifier,
  canScroll: { x: boolean; y: boolean },
): WheelDecision {
  if (zone.kind === "outside") return { kind: "pass" };
  const { dx, dy } = wheelAxis(e);
  const along = (dx !== 0 && canScroll.x) || (dy !== 0 && canScroll.y);
  if (modifierHeld(mod, e) && along) return { kind: "stage" };
  if (e.ctrlKey && !e.metaKey) return zone.kind === "chrome" ? { kind: "pinch" } : { kind: "content", view: zone.view };
  if (zone.kind === "chrome") return along ? { kind: "stage" } : { kind: "pass" };
  return { kind: "content", view: zone.view };
}

export interface WheelLatch {
  target: WheelDecision;
  view: string | null;
  last: number;
}

/**
 * Applies the latch: events within 180 ms of the previous one keep its
 * decision so that one gesture is not split between the stage and a view.
 * Answers the decision to act on ("swallow" drops the event) and the new latch.
 */
export function latchDecision(
  latch: WheelLatch | null,
  fresh: WheelDecision,
  now: number,
  kind: WheelKind,
): { act: WheelDecision | "swallow"; latch: WheelLatch } {
  if (latch && now - latch.last < LATCH_MS) {
    const held = latch.target;
    const next = { ...latch, last: now };
    if (held.kind === "stage" || held.kind === "pinch" || held.kind === "pass") return { act: held, latch: next };
    if (held.kind === "content") {
      if (fresh.kind === "content" && fresh.view === held.view) return { act: held, latch: next };
      if (kind === "mouse" && fresh.kind === "content") {
        return { act: fresh, latch: { target: fresh, view: fresh.view, last: now } };
      }
      return { act: "swallow", latch: next };
    }
  }
  return { act: fresh, latch: { target: fresh, view: fresh.kind === "content" ? fresh.view : null, last: now } };
}

/** Views that should not be marked far now. */
export function nearViews(s: StageData): Set<string> {
  const ids = viewsOf(s.tree);
  const single = s.tree.kind === "view";
  if (s.mode !== "scroll" || single || s.maximized) return new Set(ids);
  const laid = stageLayout(s);
  const area: Rect = { x: s.scroll.x - s.box.w, y: s.scroll.y - s.box.h, w: s.box.w * 3, h: s.box.h * 3 };
  const near = new Set<string>([s.focused]);
  for (const id of ids) {
    const r = laid.rects[id];
    if (r && intersect(r, area)) near.add(id);
  }
  return near;
}

/** Views that become far (after the delay) and views that leave far at once. */
export function farChanges(s: StageData): { leave: string[]; candidates: string[] } {
  const ids = viewsOf(s.tree);
  const near = nearViews(s);
  const leave = Object.keys(s.far).filter((id) => near.has(id) || id === s.focused || id === s.panel || !ids.includes(id));
  const candidates = ids.filter((id) => !near.has(id) && id !== s.focused && id !== s.panel && !s.far[id]);
  return { leave, candidates };
}

export function autoScrollStep(distance: number): number {
  if (distance >= AUTO_SCROLL_ZONE) return 0;
  return (AUTO_SCROLL_MAX * (AUTO_SCROLL_ZONE - Math.max(0, distance))) / AUTO_SCROLL_ZONE;
}

export function scrollbarThumb(viewport: number, content: number, scroll: number): { length: number; offset: number } {
  const length = Math.max(SCROLLBAR.minThumb, (viewport * viewport) / Math.max(1, content));
  const range = content - viewport;
  const offset = range > 0 ? (scroll / range) * (viewport - length) : 0;
  return { length, offset };
}

/** Scroll change for a thumb dragged by d pixels. */
export function thumbDragScroll(d: number, viewport: number, content: number): number {
  const { length } = scrollbarThumb(viewport, content, 0);
  return (d * (content - viewport)) / Math.max(1, viewport - length);
}

export function minimapScale(content: { w: number; h: number }): number {
  return Math.min(MINIMAP.w / Math.max(1, content.w), MINIMAP.h / Math.max(1, content.h));
}

export function showsMinimap(s: StageData): boolean {
  const c = canScrollStage(s);
  return s.mode === "scroll" && viewsOf(s.tree).length > 1 && !s.maximized && (c.x || c.y) && !s.overview;
}

export function hintText(mod: StageModifier): string {
  if (mod === "off") return "Scroll over a header or gutter to move the stage · Ctrl+Alt+O overview";
  return `${mod === "ctrl+alt" ? "Ctrl+Alt" : "Alt"} + scroll moves the stage · Ctrl+Alt+O overview`;
}
