// The boards views' side of the board panes: each boards view has the pane of
// its id in `useBoardPanes`. The pane is what the view shows; the stage saves its
// project, board and trail with the view's record (and makes the pane again from
// them). Its board and trail per project are also copied into the view's state
// (byRoot[root]): the view's title follows, and a view whose record names no
// board (one stored before records carried it) takes its pane from there.

import { boardsFallback, currentViews, isCurrent, isOnStage, mruBoards, useStage } from "../../shell/stage/store";
import { useUi } from "../../shell/stores/ui";
import { pointView } from "../../shell/stage/binding";
import { stageEnv } from "../../shell/stage/env";
import { GENERIC_TARGETS, type ActivityTarget, type MatchView } from "../../shell/stores/activity";
import * as panes from "./paneStore";
import { useBoardPanes, type BoardPane, type PaneLocation } from "./paneStore";

export { useBoardPanes, PANE_HISTORY_MAX } from "./paneStore";
export type { PaneLocation, BoardPane };

interface BoardsViewState {
  byRoot?: Record<string, { board?: string; trail?: string[] } | null>;
  /** A view made from a board pane of the layout before workspaces: its board, until the pane is mirrored. */
  board?: unknown;
  trail?: unknown;
  /** Set on a view made by a split until its pane exists: the pane fits its board when first shown. */
  fitOnMount?: boolean;
}

function savedOf(viewId: string, root: string | null): { board: string | null; trail: string[] } {
  const v = useStage.getState().views[viewId];
  const state = v?.state as BoardsViewState | undefined;
  if (!root) return { board: null, trail: [] };
  // A view carried over from the older layout holds its board at the top until its pane is
  // mirrored into the per-project record.
  const e = state?.byRoot?.[root] ?? (state?.byRoot?.[root] === undefined && typeof state?.board === "string"
    ? { board: state.board, trail: Array.isArray(state.trail) ? (state.trail as string[]) : [] }
    : null);
  return { board: e?.board ?? null, trail: Array.isArray(e?.trail) ? e!.trail! : [] };
}

/** Copies a pane into its view's state on the stage. */
function mirror(p: BoardPane): void {
  const stage = useStage.getState();
  const v = stage.views[p.id];
  if (!v) {
    // A pane of no view (the window's own board area) that is the active one takes the window
    // to its project, when that project is open here.
    if (p.root && useBoardPanes.getState().activePane === p.id && stageEnv.activeProject() !== p.root && stageEnv.openProjects().includes(p.root)) stageEnv.activateProject(p.root);
    return;
  }
  if (v.root !== p.root) pointView(p.id, p.root);
  if (!p.root) return;
  const state = (v.state ?? {}) as BoardsViewState;
  const was = state.byRoot?.[p.root];
  if (was?.board === (p.board ?? undefined) && (was?.trail ?? []).join("\n") === p.trail.join("\n")) return;
  const entry = p.board ? { board: p.board, trail: p.trail } : {};
  stage.setViewState(p.id, { byRoot: { ...(state.byRoot ?? {}), [p.root]: entry } } as never);
}

function clearSelection(): void {
  useUi.getState().setSelection({ nodes: [], edges: [] });
  useUi.setState({ editingNodeId: null, tool: "select" });
}

/** A file focus goes when the active pane navigates; a board-node focus stays with its board. */
function clearFileFocus(): void {
  if (useUi.getState().focus?.kind === "file") useUi.getState().setFocus(null);
}

/** The workspace parked in this window that owns a boards view, when it is not the shown one. */
function parkedOwner(id: string): string | null {
  const s = useStage.getState();
  const ws = s.viewWs[id];
  return ws && ws !== s.current ? ws : null;
}

/** The file focus follows a renamed or moved file of its project (and the board it was opened from). */
function focusRemap(root: string, map: (path: string) => string): void {
  const f = useUi.getState().focus;
  if (f?.kind !== "file" || f.root !== root) return;
  const path = map(f.path);
  const canvas = f.canvas ? map(f.canvas) : f.canvas;
  if (path !== f.path || canvas !== f.canvas) useUi.getState().setFocus({ ...f, path, canvas });
}

/** A file focus at or under a removed path (anywhere in the project when path is null) is cleared. */
function focusRemoved(root: string, path: string | null): void {
  const f = useUi.getState().focus;
  if (f?.kind !== "file" || f.root !== root) return;
  if (path === null || f.path === path || f.path.startsWith(path + "/")) useUi.getState().setFocus(null);
}

/** When a board must be shown and the window has no boards view, the stage provides one. */
function fallback(): string | null {
  const id = boardsFallback();
  if (id) ensurePane(id);
  return id;
}

panes.setPaneHooks({ paneHook: mirror, clearSelection, clearFileFocus, parkedOwner, focusRemap, focusRemoved, fallback });

/** Makes sure a boards view has its pane, seeded from the state the stage restored. */
export function ensurePane(viewId: string): BoardPane {
  const have = useBoardPanes.getState().panes[viewId];
  if (have) return have;
  const v = useStage.getState().views[viewId];
  const root = v?.root ?? null;
  const saved = savedOf(viewId, root);
  const fit = (v?.state as BoardsViewState | undefined)?.fitOnMount === true ? { fitOnMount: true } : {};
  if (root) panes.addPane(viewId, { root, ...(saved.board ? { board: saved.board, trail: saved.trail } : {}), ...fit });
  else panes.addPane(viewId, fit);
  if ("fitOnMount" in fit) useStage.getState().setViewState(viewId, { fitOnMount: undefined });
  const p = useBoardPanes.getState().panes[viewId];
  mirror(p);
  return p;
}

/**
 * How well a boards view matches an agent's board target: the board its pane shows now, not
 * the one its stage record carried at boot (the pane navigates without touching that).
 */
export function boardTargetScore(view: MatchView, target: ActivityTarget): 0 | 2 {
  if (view.app !== "boards" || !target.id || GENERIC_TARGETS.has(target.id)) return 0;
  const pane = useBoardPanes.getState().panes[view.id];
  const board = pane ? pane.board : savedOf(view.id, view.root).board;
  if (!board) return 0;
  if (target.root && pane?.root && target.root !== pane.root) return 0;
  return board === target.id || target.id.endsWith(`/${board}`) ? 2 : 0;
}

export function boardOfView(viewId: string, root: string): string | null {
  const p = useBoardPanes.getState().panes[viewId];
  return p && p.root === root ? p.board : null;
}

export function trailOfView(viewId: string, root: string): string[] {
  const p = useBoardPanes.getState().panes[viewId];
  return p && p.root === root ? p.trail : [];
}

/**
 * Navigates a boards view like a browser: the place it showed goes to its back
 * list (unless `history` is false). With `asChild` the trail follows: going into
 * a sub-board appends the current board, going to a board of the trail cuts it there.
 */
export function navigateBoard(viewId: string, target: { root: string; board: string; trail?: string[] }, options: { asChild?: boolean; history?: boolean } = {}): void {
  ensurePane(viewId);
  panes.navigate(target, { ...options, pane: viewId });
}

export function paneBack(viewId: string): void {
  ensurePane(viewId);
  panes.back(viewId);
}

export function paneForward(viewId: string): void {
  ensurePane(viewId);
  panes.forward(viewId);
}

/** Goes back up to an entry of the trail; the entries before it stay the trail. */
export function goToTrail(viewId: string, index: number): void {
  ensurePane(viewId);
  panes.goToTrail(index, viewId);
}

/** Shows a board in a boards view without a history entry. */
export function showBoardIn(viewId: string, root: string, board: string, trail?: string[]): void {
  ensurePane(viewId);
  panes.navigate({ root, board, trail: trail ?? [] }, { pane: viewId, history: false });
}

/** The boards view a board opens in: the focused one, else the panel's, else the active pane's, else the first. */
export function targetBoardsView(): string | null {
  const s = useStage.getState();
  if (s.views[s.focused]?.app === "boards") return s.focused;
  if (s.panel && s.views[s.panel]?.app === "boards") return s.panel;
  const active = useBoardPanes.getState().activePane;
  // Views of a parked workspace stay alive off stage; a board never opens in one of them.
  if (s.views[active]?.app === "boards" && isCurrent(s, active)) return active;
  return currentViews(s).find((v) => v.app === "boards")?.id ?? null;
}

/**
 * The boards view of the shown workspace that the user sees and a board should open in: the
 * focused one, else the panel's, else the active pane's when it is on the stage, else the boards
 * view on the stage used last, else the first on the stage. Null when no boards view is shown.
 */
export function shownBoardsView(): string | null {
  const s = useStage.getState();
  const boards = (id: string | null | undefined): id is string => !!id && s.views[id]?.app === "boards" && isCurrent(s, id);
  if (boards(s.focused) && isOnStage(s, s.focused)) return s.focused;
  if (boards(s.panel)) return s.panel;
  const active = useBoardPanes.getState().activePane;
  if (boards(active) && isOnStage(s, active)) return active;
  const recent = mruBoards(s);
  return recent && isOnStage(s, recent) ? recent : null;
}

/**
 * The view a board is shown in: one the user sees, else the one the stage provides for it (a
 * new boards view on the stage, else one in the side panel). Null when there is none.
 */
export function viewToShowBoard(): string | null {
  return shownBoardsView() ?? boardsFallback();
}

/** The board shown by the boards view that holds the focus (or the first one). */
export function shownBoard(): { viewId: string; root: string; board: string } | null {
  const viewId = targetBoardsView();
  if (!viewId) return null;
  const p = ensurePane(viewId);
  return p.root && p.board ? { viewId, root: p.root, board: p.board } : null;
}

/**
 * The board of a project that the user sees: the one in the boards view that holds the focus,
 * else the one any other boards view of the window shows for that project (the focus may be
 * in a view of another app, or in a boards view still empty).
 */
export function shownBoardOf(root: string): string | null {
  const s = useStage.getState();
  const first = targetBoardsView();
  const ids = [...(first ? [first] : []), ...Object.keys(s.views).filter((id) => id !== first)];
  for (const id of ids) {
    if (s.views[id]?.app !== "boards") continue;
    const p = ensurePane(id);
    if (p.root === root && p.board) return p.board;
  }
  return null;
}

/**
 * A boards view moves to another project: it shows the board and trail it showed there before
 * (its state keeps them per project, as its pane copies them there), else that project's last
 * board, else its default one. A remembered board or trail entry the project no longer lists
 * (removed while the view showed another project) is not shown.
 */
export function retargetBoardsView(viewId: string, root: string): void {
  if (!useStage.getState().views[viewId]) return;
  const p = ensurePane(viewId);
  if (p.root === root) return;
  const saved = savedOf(viewId, root);
  const listed = panes.projectBoards(root);
  // An empty list is a project whose files are not read yet as much as one without boards.
  const live = (b: string) => listed.length === 0 || listed.includes(b);
  if (saved.board && live(saved.board)) {
    const cut = saved.trail.findIndex((b) => !live(b));
    panes.navigate({ root, board: saved.board, trail: cut < 0 ? saved.trail : saved.trail.slice(0, cut) }, { pane: viewId });
    return;
  }
  const last = useBoardPanes.getState().lastBoard[root] ?? panes.defaultBoard(root);
  panes.navigate({ root, board: last, trail: [] }, { pane: viewId });
}

/** A board row dropped onto a boards view ("Open here"): the view shows that board, with the row's trail if it has one. */
export function openBoardRow(viewId: string, row: unknown): void {
  const r = row as { root?: unknown; path?: unknown; trail?: unknown } | null;
  if (!useStage.getState().views[viewId] || typeof r?.root !== "string" || typeof r.path !== "string" || !r.path.endsWith(".canvas")) return;
  const trail = Array.isArray(r.trail) ? r.trail.filter((t): t is string => typeof t === "string" && t.endsWith(".canvas")) : [];
  navigateBoard(viewId, { root: r.root, board: r.path, trail });
}

let following = false;
/** Panes follow their views: a closed boards view loses its pane; a focused one becomes active. */
export function followStage(): void {
  if (following) return;
  following = true;
  let prev = useStage.getState();
  useStage.subscribe((s) => {
    if (s.views !== prev.views) {
      for (const id of Object.keys(useBoardPanes.getState().panes)) {
        if (prev.views[id]?.app === "boards" && !s.views[id]) panes.removePane(id, targetBoardsView() ?? undefined);
      }
      // The stage moved a boards view to another project (a project became active or closed,
      // a view was pointed at one): its pane goes there, as the view's retarget hook does.
      for (const v of Object.values(s.views)) {
        const p = useBoardPanes.getState().panes[v.id];
        if (v.app !== "boards" || !p || !v.root || v.root === p.root || prev.views[v.id]?.root === v.root) continue;
        retargetBoardsView(v.id, v.root);
      }
    }
    if (s.current !== prev.current) {
      // Another workspace came on stage: the active pane becomes one of its boards views (the
      // focused one, else the one used last, else its first), or none when it has no boards view.
      const pick = s.views[s.focused]?.app === "boards" ? s.focused : mruBoards(s);
      if (pick) {
        ensurePane(pick);
        panes.focusPane(pick);
      } else if (useBoardPanes.getState().activePane !== "") useBoardPanes.setState({ activePane: "" });
    } else if ((s.focused !== prev.focused || s.panel !== prev.panel) && s.views[s.focused]?.app === "boards") {
      ensurePane(s.focused);
      panes.focusPane(s.focused);
    }
    prev = s;
  });
}
