// The camera commands that act on a board view through its handle: what the view shows
// (read by agents), moving it, and bringing given cards into view now or, when the pane
// does not show the board ready yet, as soon as it does.

import type { Rect } from "../ops";
import { useBoardDocs } from "../store";
import { clampZoom, safeViewRect } from "./geometry";
import { boardOfPane, type BoardHandle } from "./registry";

/** The part of the view not under floating chrome, in pixels of the container. */
function safeArea(h: BoardHandle): Rect {
  const { width, height } = h.viewport();
  return safeViewRect(width, height, h.safeInsets());
}

/** The board rect the safe area shows, in board units. */
function safeBoardRect(h: BoardHandle): Rect {
  const c = h.getCamera();
  const a = safeArea(h);
  return { x: (a.x - c.x) / c.zoom, y: (a.y - c.y) / c.zoom, width: a.width / c.zoom, height: a.height / c.zoom };
}

export interface CameraInfo {
  /** The zoom in percent, with one decimal. */
  zoomPercent: number;
  /** The board point at the centre of the safe area, rounded. */
  x: number;
  y: number;
  /** The board rect the safe area shows, rounded. */
  visible: Rect;
}

export function cameraInfo(h: BoardHandle): CameraInfo {
  const c = h.getCamera();
  const r = safeBoardRect(h);
  return {
    zoomPercent: Math.round(c.zoom * 1000) / 10,
    x: Math.round(r.x + r.width / 2),
    y: Math.round(r.y + r.height / 2),
    visible: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) },
  };
}

/**
 * Puts `center` (default: the board point now at the centre of the safe area) at the centre of
 * the safe area with `zoom` (default: the current one), animated: the user sees where the view went.
 */
export function setBoardCamera(h: BoardHandle, options: { zoom?: number; center?: { x: number; y: number } }): void {
  const c = h.getCamera();
  const a = safeArea(h);
  const ax = a.x + a.width / 2;
  const ay = a.y + a.height / 2;
  const point = options.center ?? { x: (ax - c.x) / c.zoom, y: (ay - c.y) / c.zoom };
  const zoom = clampZoom(options.zoom ?? c.zoom);
  h.setCamera({ x: ax - point.x * zoom, y: ay - point.y * zoom, zoom }, true);
}

const pendingReveals = new Map<string, { key: string; ids: string[] }>();

/**
 * Fits the cards `ids` of board `key` in pane `paneId` now when the pane shows that board ready;
 * otherwise the pane fits them when it first shows the board (see `takeReveal`).
 */
export function revealInPane(paneId: string, key: string, ids: readonly string[]): "now" | "pending" {
  const h = boardOfPane(paneId);
  const entry = useBoardDocs.getState().docs[key];
  if (h && h.path === key && h.initialized() && entry?.status === "ready") {
    pendingReveals.delete(paneId);
    const wanted = new Set(ids);
    const cards = entry.data.nodes.filter((n) => wanted.has(n.id));
    h.fit(cards.length > 0 ? cards : undefined);
    return "now";
  }
  pendingReveals.set(paneId, { key, ids: [...ids] });
  return "pending";
}

/** The ids a pane was asked to reveal on board `key`, forgotten once taken; none for another board. */
export function takeReveal(paneId: string, key: string): string[] | undefined {
  const p = pendingReveals.get(paneId);
  if (!p || p.key !== key) return undefined;
  pendingReveals.delete(paneId);
  return p.ids;
}
