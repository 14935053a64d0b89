// Board panes: what each boards view shows and how it got there. A pane is keyed
// by its boards view's id and navigates like a browser (back, forward, and a trail
// of the parent boards it came down through). The store also remembers, per
// project, the board shown last, so that a project opens where it was left; the
// maps of parked workspaces are kept apart so that switching workspaces swaps them.

import { create } from "zustand";
import { useProjects } from "../../shell/stores/projects";
import { restoreWidths, useColumns, type ColumnPlacement } from "../../shell/stage/columns";

export interface PaneLocation {
  root: string | null;
  board: string | null;
  trail: string[];
}

export interface BoardPane {
  id: string;
  root: string | null;
  board: string | null;
  trail: string[];
  back: PaneLocation[];
  forward: PaneLocation[];
  fitOnMount?: boolean;
}

export interface BoardPanesState {
  panes: Record<string, BoardPane>;
  activePane: string;
  lastBoard: Record<string, string>;
  parkedLastBoard: Record<string, Record<string, string>>;
}

/** Back and forward keep this many places each. */
export const PANE_HISTORY_MAX = 50;

export const EMPTY_PANE: BoardPane = Object.freeze({ id: "", root: null, board: null, trail: [], back: [], forward: [] }) as BoardPane;

const fresh = (): BoardPanesState => ({
  panes: { boards: { id: "boards", root: null, board: null, trail: [], back: [], forward: [] } },
  activePane: "boards",
  lastBoard: {},
  parkedLastBoard: {},
});

export const useBoardPanes = create<BoardPanesState>()(() => fresh());

/** What the stage and the board documents plug in; all are optional so the store stands alone. */
export interface PaneHooks {
  /** Makes a boards view (and its pane) when a board must be shown and no pane exists. */
  fallback?: () => string | null;
  /** Runs after every navigation of a pane. */
  paneHook?: (pane: BoardPane) => void;
  /** The parked workspace owning a pane's view, when it is not the shown one. */
  parkedOwner?: (paneId: string) => string | null;
  /** Asks the document store to load a board ("<root>//<board>"). */
  openDoc?: (key: string) => void;
  /** Clears the board selection and the editing state. */
  clearSelection?: () => void;
  /** Clears the file focus (a navigation of the active pane leaves the file it pointed at). */
  clearFileFocus?: () => void;
  /** Follows a renamed board in the file focus / clears one under a removed path. */
  focusRemap?: (root: string, map: (path: string) => string) => void;
  focusRemoved?: (root: string, path: string | null) => void;
  /** The project boards are listed from; defaults to the projects store. */
  projectBoards?: (root: string) => string[] | null;
  activeProject?: () => string | null;
}

let hooks: PaneHooks = {};
export function setPaneHooks(h: PaneHooks): void {
  hooks = { ...hooks, ...h };
}

/** Back to the initial state (tests and window resets). */
export function resetBoardPanes(): void {
  useBoardPanes.setState(fresh(), true);
}

export const paneBoardKey = (root: string, board: string): string => `${root}//${board}`;

/** The boards a project lists (none while its files are not read). */
export function projectBoards(root: string): string[] {
  return boardsOf(root);
}

function boardsOf(root: string): string[] {
  if (hooks.projectBoards) return hooks.projectBoards(root) ?? [];
  const item = useProjects.getState().items[root];
  return (item?.files ?? []).filter((f) => !f.isDir && f.kind === "canvas").map((f) => f.path);
}

/** The shallowest board of a project (ties by path as text); null without boards. */
export function defaultBoard(root: string): string | null {
  const boards = boardsOf(root);
  let best: string | null = null;
  let depth = Infinity;
  for (const b of boards) {
    const d = b.split("/").length;
    if (d < depth || (d === depth && best !== null && b < best)) {
      best = b;
      depth = d;
    }
  }
  return best;
}

function activeProject(): string | null {
  return hooks.activeProject ? hooks.activeProject() : useProjects.getState().activeRoot;
}

const st = () => useBoardPanes.getState();

function setPane(p: BoardPane): void {
  useBoardPanes.setState((s) => ({ panes: { ...s.panes, [p.id]: p } }));
}

/** A pane by id; absent or unknown names the active pane, else the first, else the stage's fallback. */
function resolve(id?: string): BoardPane | null {
  const s = st();
  if (id && s.panes[id]) return s.panes[id];
  if (s.panes[s.activePane]) return s.panes[s.activePane];
  const first = Object.values(s.panes)[0];
  if (first) return first;
  const made = hooks.fallback?.();
  return made ? (st().panes[made] ?? null) : null;
}

function openDoc(p: BoardPane): void {
  if (p.root && p.board) hooks.openDoc?.(paneBoardKey(p.root, p.board));
}

function here(p: BoardPane): PaneLocation {
  return { root: p.root, board: p.board, trail: p.trail };
}

function remember(p: BoardPane): void {
  if (!p.root || !p.board) return;
  const ws = hooks.parkedOwner?.(p.id) ?? null;
  const s = st();
  if (ws && s.parkedLastBoard[ws]) {
    useBoardPanes.setState({ parkedLastBoard: { ...s.parkedLastBoard, [ws]: { ...s.parkedLastBoard[ws], [p.root]: p.board } } });
  } else {
    useBoardPanes.setState({ lastBoard: { ...s.lastBoard, [p.root]: p.board } });
  }
}

/** The pane shows its new place: its document opens and the stage hears of it. */
function settle(p: BoardPane): void {
  setPane(p);
  openDoc(p);
  hooks.paneHook?.(p);
}

export function navigate(target: { root: string | null; board: string | null; trail?: string[] }, options: { pane?: string; asChild?: boolean; history?: boolean } = {}): void {
  const p = resolve(options.pane);
  if (!p || !p.id) return;
  if (p.root === target.root && p.board === target.board && !options.asChild) return;
  if (p.id === st().activePane) {
    hooks.clearSelection?.();
    hooks.clearFileFocus?.();
  }
  let trail = target.trail ?? [];
  if (options.asChild && p.root === target.root && p.board && target.board) {
    const i = p.trail.indexOf(target.board);
    trail = i >= 0 ? p.trail.slice(0, i) : [...p.trail, p.board];
  }
  let { back, forward } = p;
  if (options.history !== false && p.root) {
    back = [...back, here(p)].slice(-PANE_HISTORY_MAX);
    forward = [];
  }
  const next = { ...p, root: target.root, board: target.board, trail, back, forward };
  setPane(next);
  // Only a navigation makes a board the project's last one; stepping back or forward does not.
  remember(next);
  openDoc(next);
  hooks.paneHook?.(next);
}

export function back(pane?: string): void {
  const p = resolve(pane);
  const to = p?.back.at(-1);
  if (!p || !to) return;
  if (p.id === st().activePane) hooks.clearSelection?.();
  const forward = [here(p), ...p.forward].slice(0, PANE_HISTORY_MAX);
  settle({ ...p, root: to.root, board: to.board, trail: to.trail, back: p.back.slice(0, -1), forward });
}

export function forward(pane?: string): void {
  const p = resolve(pane);
  const to = p?.forward[0];
  if (!p || !to) return;
  if (p.id === st().activePane) hooks.clearSelection?.();
  const back = [...p.back, here(p)].slice(-PANE_HISTORY_MAX);
  settle({ ...p, root: to.root, board: to.board, trail: to.trail, back, forward: p.forward.slice(1) });
}

export function goToTrail(index: number, pane?: string): void {
  const p = resolve(pane);
  if (!p || index < 0 || index >= p.trail.length) return;
  navigate({ root: p.root, board: p.trail[index], trail: p.trail.slice(0, index) }, { pane: p.id });
}

/** Sets a pane's trail only when it shows exactly that board with an empty trail. */
export function fillTrail(pane: string, root: string, board: string, trail: string[]): void {
  const p = st().panes[pane];
  if (!p || p.root !== root || p.board !== board || p.trail.length > 0) return;
  setPane({ ...p, trail: [...trail] });
}

/** The active pane moves to a project that became active, on its last or default board. */
export function showProject(root: string): void {
  const p = resolve();
  if (!p || !p.id || p.root === root) return;
  navigate({ root, board: st().lastBoard[root] ?? defaultBoard(root), trail: [] }, { pane: p.id });
}

export function focusPane(id: string): void {
  if (st().panes[id] && st().activePane !== id) useBoardPanes.setState({ activePane: id });
}

/** No pane is active: a window showing no boards view has none for board commands to reach. */
export function clearActivePane(): void {
  if (st().activePane !== "") useBoardPanes.setState({ activePane: "" });
}

export function addPane(id: string, options: { root?: string | null; board?: string | null; trail?: string[]; fitOnMount?: boolean } = {}): void {
  const s = st();
  if (!id || s.panes[id]) return;
  const root = "root" in options ? (options.root ?? null) : activeProject();
  const board = options.board ?? (root ? (s.lastBoard[root] ?? defaultBoard(root)) : null);
  const p: BoardPane = { id, root, board, trail: board && options.board ? [...(options.trail ?? [])] : [], back: [], forward: [] };
  if (options.fitOnMount) p.fitOnMount = true;
  const activeValid = !!s.panes[s.activePane];
  useBoardPanes.setState({ panes: { ...s.panes, [id]: p }, ...(activeValid ? {} : { activePane: id }) });
  openDoc(p);
}

export function removePane(id: string, next?: string): void {
  const s = st();
  if (!s.panes[id]) return;
  const panes = { ...s.panes };
  delete panes[id];
  let activePane = s.activePane;
  if (activePane === id) {
    activePane = next && panes[next] ? next : (Object.keys(panes)[0] ?? "");
    hooks.clearSelection?.();
  }
  useBoardPanes.setState({ panes, activePane });
}

/** True once for a pane made to fit its board when the view first shows it. */
export function consumeFitOnMount(id: string): boolean {
  const p = st().panes[id];
  if (!p?.fitOnMount) return false;
  const rest = { ...p };
  delete rest.fitOnMount;
  setPane(rest);
  return true;
}

function mapLocations(list: PaneLocation[], fn: (l: PaneLocation) => PaneLocation | null): PaneLocation[] {
  const out: PaneLocation[] = [];
  for (const l of list) {
    const m = fn(l);
    if (m) out.push(m);
  }
  return out;
}

function mapBoardMap(m: Record<string, string>, root: string, fn: (b: string) => string | null): Record<string, string> {
  if (!(root in m)) return m;
  const b = fn(m[root]);
  const out = { ...m };
  if (b === null) delete out[root];
  else out[root] = b;
  return out;
}

function mapParked(parked: Record<string, Record<string, string>>, root: string, fn: (b: string) => string | null): Record<string, Record<string, string>> {
  const out: Record<string, Record<string, string>> = {};
  for (const [ws, m] of Object.entries(parked)) out[ws] = mapBoardMap(m, root, fn);
  return out;
}

/** A board file was renamed or moved: every place naming it follows. */
export function remapBoards(root: string, map: Record<string, string> | ((path: string) => string)): void {
  const f = typeof map === "function" ? map : (b: string) => map[b] ?? b;
  const loc = (l: PaneLocation): PaneLocation => (l.root === root ? { root, board: l.board ? f(l.board) : null, trail: l.trail.map(f) } : l);
  const s = st();
  const panes: Record<string, BoardPane> = {};
  const changed: BoardPane[] = [];
  for (const p of Object.values(s.panes)) {
    const onRoot = p.root === root;
    const np: BoardPane = { ...p, back: p.back.map(loc), forward: p.forward.map(loc) };
    if (onRoot) {
      np.board = p.board ? f(p.board) : null;
      np.trail = p.trail.map(f);
      if (np.board !== p.board || np.trail.some((t, i) => t !== p.trail[i])) changed.push(np);
    }
    panes[p.id] = np;
  }
  useBoardPanes.setState({ panes, lastBoard: mapBoardMap(s.lastBoard, root, f), parkedLastBoard: mapParked(s.parkedLastBoard, root, f) });
  hooks.focusRemap?.(root, f);
  for (const p of changed) {
    openDoc(p);
    hooks.paneHook?.(p);
  }
}

/** A file or folder was deleted: boards at or under it go; a pane showing one keeps its project. */
export function onPathRemoved(root: string, path: string): void {
  const gone = (b: string | null) => b !== null && (b === path || b.startsWith(path + "/"));
  const kept = (trail: string[]) => trail.filter((t) => !gone(t));
  // A location on a removed board goes; one on a board still there only loses the removed
  // boards of its trail: the boards it came through that are still there stay reachable.
  const loc = (l: PaneLocation): PaneLocation | null => {
    if (l.root !== root) return l;
    if (gone(l.board)) return null;
    return l.trail.some(gone) ? { ...l, trail: kept(l.trail) } : l;
  };
  const s = st();
  const panes: Record<string, BoardPane> = {};
  const changed: BoardPane[] = [];
  for (const p of Object.values(s.panes)) {
    const np: BoardPane = { ...p, back: mapLocations(p.back, loc), forward: mapLocations(p.forward, loc) };
    if (p.root === root) {
      if (gone(p.board)) {
        np.board = null;
        np.trail = [];
        changed.push(np);
      } else if (p.trail.some(gone)) {
        np.trail = kept(p.trail);
        changed.push(np);
      }
    }
    panes[p.id] = np;
  }
  const drop = (b: string) => (gone(b) ? null : b);
  useBoardPanes.setState({ panes, lastBoard: mapBoardMap(s.lastBoard, root, drop), parkedLastBoard: mapParked(s.parkedLastBoard, root, drop) });
  hooks.focusRemoved?.(root, path);
  for (const p of changed) hooks.paneHook?.(p);
}

/**
 * Panes in `scope` lose their history entries of root; those showing root move to what `pick`
 * names (null: no project), on that project's board from `mapFor`, else its default board.
 */
function movePanes(root: string, scope: (p: BoardPane) => boolean, pick: (p: BoardPane) => string | null, mapFor: (p: BoardPane) => Record<string, string>): void {
  const s = st();
  const panes: Record<string, BoardPane> = {};
  const moved: BoardPane[] = [];
  for (const p of Object.values(s.panes)) {
    if (!scope(p)) {
      panes[p.id] = p;
      continue;
    }
    const back = p.back.filter((l) => l.root !== root);
    const fwd = p.forward.filter((l) => l.root !== root);
    if (p.root !== root) {
      panes[p.id] = back.length !== p.back.length || fwd.length !== p.forward.length ? { ...p, back, forward: fwd } : p;
      continue;
    }
    const to = pick(p);
    const board = to ? (mapFor(p)[to] ?? defaultBoard(to)) : null;
    const np: BoardPane = { ...p, root: to, board, trail: [], back, forward: fwd };
    panes[p.id] = np;
    moved.push(np);
  }
  useBoardPanes.setState({ panes });
  for (const p of moved) hooks.paneHook?.(p);
}

const without = (m: Record<string, string>, root: string): Record<string, string> => {
  if (!(root in m)) return m;
  const out = { ...m };
  delete out[root];
  return out;
};

/** A project closed: its panes move to next (or a parked workspace's choice) on that project's last or default board. */
export function onProjectClosed(root: string, next: string | null, parkedNext?: Record<string, string | null>): void {
  const s = st();
  const wsOf = (p: BoardPane) => hooks.parkedOwner?.(p.id) ?? null;
  movePanes(
    root,
    () => true,
    (p) => {
      const ws = wsOf(p);
      return ws && parkedNext && ws in parkedNext ? parkedNext[ws] : next;
    },
    (p) => {
      const ws = wsOf(p);
      return (ws && s.parkedLastBoard[ws]) || s.lastBoard;
    },
  );
  const parked: Record<string, Record<string, string>> = {};
  for (const [ws, m] of Object.entries(st().parkedLastBoard)) parked[ws] = without(m, root);
  useBoardPanes.setState({ lastBoard: without(st().lastBoard, root), parkedLastBoard: parked });
  hooks.focusRemoved?.(root, null);
  for (const p of Object.values(st().panes)) openDoc(p);
}

/**
 * A project left one workspace (`ws`, absent for the shown one) and may stay open in others:
 * as a close, but only for that workspace's panes and its own last-board map; the file focus,
 * which is the shown workspace's, is cleared only when it is the shown one the project left.
 */
export function movePanesOff(root: string, next: string | null, ws?: string | null): void {
  const s = st();
  const mine = (p: BoardPane) => (hooks.parkedOwner?.(p.id) ?? null) === (ws || null);
  const map = ws ? s.parkedLastBoard[ws] : s.lastBoard;
  movePanes(root, mine, () => next, () => map ?? s.lastBoard);
  if (ws) {
    if (st().parkedLastBoard[ws]) useBoardPanes.setState({ parkedLastBoard: { ...st().parkedLastBoard, [ws]: without(st().parkedLastBoard[ws], root) } });
  } else {
    useBoardPanes.setState({ lastBoard: without(st().lastBoard, root) });
    hooks.focusRemoved?.(root, null);
  }
  for (const p of Object.values(st().panes)) if (mine(p)) openDoc(p);
}

export function parkLastBoard(ws: string, map: Record<string, string>): void {
  useBoardPanes.setState((s) => ({ parkedLastBoard: { ...s.parkedLastBoard, [ws]: { ...map } } }));
}

/** Switching workspaces: the shown map is parked under `from`, `to`'s parked map is shown. */
export function swapLastBoard(from: string, to: string): void {
  const s = st();
  const parked = { ...s.parkedLastBoard, [from]: s.lastBoard };
  const shown = parked[to] ?? {};
  delete parked[to];
  useBoardPanes.setState({ lastBoard: { ...shown }, parkedLastBoard: parked });
}

export function dropLastBoard(ws: string): void {
  const parked = { ...st().parkedLastBoard };
  delete parked[ws];
  useBoardPanes.setState({ parkedLastBoard: parked });
}

/**
 * A window's restore: the per-view column preferences, the app widths (older width keys take
 * their new names) and the last boards. The columns and widths are those the column layout
 * reads, kept by the column store; only what the saved record names is replaced, so that a
 * restore of the last boards alone keeps the widths.
 */
export function restore(saved: { columns?: Record<string, Partial<Record<ColumnPlacement, boolean>>>; appWidths?: Record<string, number>; lastBoard?: Record<string, string> }): void {
  const clean = <T>(v: unknown, ok: (x: unknown) => x is T): Record<string, T> => {
    const out: Record<string, T> = {};
    if (v && typeof v === "object" && !Array.isArray(v)) for (const [k, x] of Object.entries(v)) if (ok(x)) out[k] = x;
    return out;
  };
  const isStr = (x: unknown): x is string => typeof x === "string" && x.length > 0;
  const isCols = (x: unknown): x is Partial<Record<ColumnPlacement, boolean>> =>
    !!x && typeof x === "object" && !Array.isArray(x) && Object.values(x).every((b) => typeof b === "boolean");
  if ("columns" in saved) useColumns.setState({ columns: clean(saved.columns, isCols) });
  if ("appWidths" in saved) restoreWidths(saved.appWidths);
  if ("lastBoard" in saved) useBoardPanes.setState({ lastBoard: clean(saved.lastBoard, isStr) });
}

/**
 * Panes on a project that show no board go to the project's last board; a project without one
 * stays as it is. The last boards are the shown workspace's, or those parked for `ws`.
 */
export function showLastBoards(ids: string[], ws?: string | null): void {
  for (const id of ids) {
    const p = st().panes[id];
    const map = (ws && st().parkedLastBoard[ws]) || st().lastBoard;
    const last = p?.root && !p.board ? map[p.root] : undefined;
    if (p?.root && last) navigate({ root: p.root, board: last, trail: [] }, { pane: id, history: false });
  }
}

/** The last-board maps as the window session saves and restores them with each workspace. */
export const lastBoardStore = {
  shown: (): Record<string, string> => ({ ...st().lastBoard }),
  parked: (ws: string): Record<string, string> | null => (st().parkedLastBoard[ws] ? { ...st().parkedLastBoard[ws] } : null),
  show: (map: Record<string, string>): void => restore({ lastBoard: map }),
  park: parkLastBoard,
  swap: swapLastBoard,
  drop: dropLastBoard,
  showLast: showLastBoards,
  // Every change of the board panes is told, not only of the maps: the window's session saves
  // what the panes show with the workspace's arrangement.
  subscribe(onChange: () => void): () => void {
    return useBoardPanes.subscribe(() => onChange());
  },
};

export function activeBoardPane(): BoardPane {
  const s = st();
  return s.panes[s.activePane] ?? EMPTY_PANE;
}

export function activeBoardPath(): string | null {
  const p = activeBoardPane();
  return p.root && p.board ? paneBoardKey(p.root, p.board) : null;
}
