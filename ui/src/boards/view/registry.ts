// Which board each pane shows and the handle of the active one, so that
// commands, the zoom bar and agents can drive the view.

import { create } from "zustand";
import type { BoardCamera, BoardNode } from "../doc";
import type { Point } from "../ops";
import type { Insets } from "./geometry";

export interface BoardHandle {
  path: string;
  root: string;
  board: string;
  paneId: string;
  getCamera(): BoardCamera;
  setCamera(camera: BoardCamera, animate?: boolean): void;
  viewport(): { width: number; height: number };
  pointerWorld(): Point;
  fit(cards?: readonly BoardNode[]): void;
  /** The parts of the view under floating window chrome, in pixels. */
  safeInsets(): Insets;
  initialized(): boolean;
}

let active: BoardHandle | null = null;

/** Registers the active pane's handle; answers the function that unregisters it. */
export function registerBoard(handle: BoardHandle): () => void {
  active = handle;
  return () => {
    if (active === handle) active = null;
  };
}

export function activeBoard(): BoardHandle | null {
  return active;
}

/** The handle of each pane's view, by pane id. */
const byPane = new Map<string, BoardHandle>();

/**
 * Registers the handle of the view in pane `paneId`, whether or not that pane is the active
 * one; answers the function that unregisters it while it is still the one registered there.
 */
export function registerPaneBoard(paneId: string, handle: BoardHandle): () => void {
  byPane.set(paneId, handle);
  return () => {
    if (byPane.get(paneId) === handle) byPane.delete(paneId);
  };
}

/** The handle of the view in pane `paneId`, whichever board it shows. */
export function boardOfPane(paneId: string): BoardHandle | null {
  return byPane.get(paneId) ?? (active?.paneId === paneId ? active : null);
}

/**
 * The handle of a pane showing the board `key` (the active pane's first): an agent drives the
 * board it opened even while another view of the window has the focus.
 */
export function shownBoardHandle(key: string, paneId?: string): BoardHandle | null {
  if (active && active.path === key && (!paneId || active.paneId === paneId)) return active;
  if (paneId) {
    const h = boardOfPane(paneId);
    return h?.path === key ? h : null;
  }
  for (const h of byPane.values()) if (h.path === key) return h;
  return null;
}

/** The zoom of each pane, for the zoom bar. */
export const useBoardZoom = create<{ zooms: Record<string, number> }>()(() => ({ zooms: {} }));

export function publishZoom(paneId: string, zoom: number): void {
  const was = useBoardZoom.getState().zooms[paneId];
  if (was !== undefined && Math.abs(was - zoom) < 0.0005) return;
  useBoardZoom.setState({ zooms: { ...useBoardZoom.getState().zooms, [paneId]: zoom } });
}
