// Which board a boards view shows lives in the view's state on the stage
// (byRoot[root].board), so that sessions restore it and titles follow it.

import { create } from "zustand";
import { useStage } from "../../shell/stage/store";
import { useUi } from "../../shell/ui";

interface BoardsViewState {
  byRoot?: Record<string, { board?: string; trail?: string[] } | null>;
}

export function boardOfView(viewId: string, root: string): string | null {
  const v = useStage.getState().views[viewId];
  return (v?.state as BoardsViewState | undefined)?.byRoot?.[root]?.board ?? null;
}

export function trailOfView(viewId: string, root: string): string[] {
  const v = useStage.getState().views[viewId];
  return (v?.state as BoardsViewState | undefined)?.byRoot?.[root]?.trail ?? [];
}

/** A place a boards view showed: for its back and forward history. */
export interface PaneLocation {
  root: string;
  board: string;
  trail: string[];
}

/** Back and forward keep this many places each. */
export const PANE_HISTORY_MAX = 50;

export const useBoardPanes = create<{ history: Record<string, { back: PaneLocation[]; forward: PaneLocation[] }> }>()(() => ({ history: {} }));

function historyOf(viewId: string) {
  return useBoardPanes.getState().history[viewId] ?? { back: [], forward: [] };
}

function setHistory(viewId: string, h: { back: PaneLocation[]; forward: PaneLocation[] }) {
  useBoardPanes.setState({ history: { ...useBoardPanes.getState().history, [viewId]: h } });
}

function currentLocation(viewId: string): PaneLocation | null {
  const v = useStage.getState().views[viewId];
  const root = v?.root ?? null;
  if (!root) return null;
  const board = boardOfView(viewId, root);
  return board ? { root, board, trail: trailOfView(viewId, root) } : null;
}

/**
 * Navigates a boards view like a browser: the place it showed goes to its back
 * list (unless `history` is false). With `asChild` the trail follows: going into
 * a sub-board appends the current board, going to a board of the trail cuts it there.
 */
export function navigateBoard(viewId: string, target: { root: string; board: string; trail?: string[] }, options: { asChild?: boolean; history?: boolean } = {}): void {
  const here = currentLocation(viewId);
  if (here && here.root === target.root && here.board === target.board && !options.asChild) return;
  let trail = target.trail ?? [];
  if (options.asChild && here && here.root === target.root) {
    const i = here.trail.indexOf(target.board);
    trail = i >= 0 ? here.trail.slice(0, i) : [...here.trail, here.board];
  }
  if (options.history !== false && here) {
    const h = historyOf(viewId);
    setHistory(viewId, { back: [...h.back, here].slice(-PANE_HISTORY_MAX), forward: [] });
  }
  showBoardIn(viewId, target.root, target.board, trail);
}

export function paneBack(viewId: string): void {
  const h = historyOf(viewId);
  const to = h.back.at(-1);
  if (!to) return;
  const here = currentLocation(viewId);
  setHistory(viewId, { back: h.back.slice(0, -1), forward: here ? [here, ...h.forward].slice(0, PANE_HISTORY_MAX) : h.forward });
  showBoardIn(viewId, to.root, to.board, to.trail);
}

export function paneForward(viewId: string): void {
  const h = historyOf(viewId);
  const to = h.forward[0];
  if (!to) return;
  const here = currentLocation(viewId);
  setHistory(viewId, { back: here ? [...h.back, here].slice(-PANE_HISTORY_MAX) : h.back, forward: h.forward.slice(1) });
  showBoardIn(viewId, to.root, to.board, to.trail);
}

/** Goes back up to an entry of the trail; the entries before it stay the trail. */
export function goToTrail(viewId: string, index: number): void {
  const here = currentLocation(viewId);
  if (!here || index < 0 || index >= here.trail.length) return;
  navigateBoard(viewId, { root: here.root, board: here.trail[index], trail: here.trail.slice(0, index) });
}

/** Shows a board in a boards view; the selection and tool of the old board go. */
export function showBoardIn(viewId: string, root: string, board: string, trail?: string[]): void {
  const stage = useStage.getState();
  const v = stage.views[viewId];
  if (!v) return;
  const state = (v.state ?? {}) as BoardsViewState;
  const was = state.byRoot?.[root]?.board;
  if (v.root !== root) stage.setRoot(viewId, root);
  const entry = { ...(state.byRoot?.[root] ?? {}), board, ...(trail !== undefined ? { trail } : was !== board ? { trail: [] } : {}) };
  stage.setViewState(viewId, { byRoot: { ...(state.byRoot ?? {}), [root]: entry } } as never);
  if (was !== board) {
    useUi.getState().setSelection({ nodes: [], edges: [] });
    useUi.setState({ editingNodeId: null, tool: "select" });
  }
}

/** The boards view a board opens in: the focused one, else the panel's, else the first. */
export function targetBoardsView(): string | null {
  const s = useStage.getState();
  if (s.views[s.focused]?.app === "boards") return s.focused;
  if (s.panel && s.views[s.panel]?.app === "boards") return s.panel;
  return Object.values(s.views).find((v) => v.app === "boards")?.id ?? null;
}

/** The board shown by the boards view that holds the focus (or the first one). */
export function shownBoard(): { viewId: string; root: string; board: string } | null {
  const viewId = targetBoardsView();
  if (!viewId) return null;
  const v = useStage.getState().views[viewId];
  const root = v?.root ?? null;
  if (!root) return null;
  const board = boardOfView(viewId, root);
  return board ? { viewId, root, board } : null;
}
