// The per-window stage store: every view the window holds, the tile tree of
// the shown workspace, the panel, focus and the parked placements of the
// other mounted workspaces. Every operation builds a new state; operations
// never throw: unknown ids and impossible placements change nothing.

import { create } from "zustand";
import { appMin, appNeedsProject, isMulti, minOfViews, stageApp, viewIsPristine } from "./apps";
import { NO_ROOM, stageEnv } from "./env";
import { mountInto, restoreStage } from "./persistence";
import { logUser } from "../stores/activity";
import { useSettings } from "../stores/settings";
import {
  canvasHooks,
  clampScroll,
  fromScrollTree,
  isSingleBoard,
  seedPx,
  stageLayout,
  toScrollTree,
  viewRect,
  windowBox,
  withLaidPx,
} from "./layout";
import {
  close,
  equalize as equalizeTree,
  findPath,
  fits,
  insertAt,
  leaf,
  move,
  neighbor,
  normalize,
  replace,
  resizeLaid,
  split as splitTree,
  swap,
  viewsOf,
} from "./tree";
import type {
  DropSide,
  Path,
  Placement,
  Point,
  Rect,
  Side,
  Size,
  StageData,
  StageMode,
  TileNode,
  ViewRecord,
  ViewState,
  Where,
  Zone,
} from "./types";

// ---- page-wide bookkeeping -------------------------------------------------

const counters = new Map<string, number>();
const deleted: string[] = [];
/** Views moving to the panel: "moving" while the move runs, "armed" until the next retarget clears it. */
const movingPanel = new Map<string, "moving" | "armed">();
let lastHiddenAt = 0;
const DELETED_MAX = 200;

export function usedInstances(app: string): number {
  return counters.get(app) ?? 0;
}

export function recentlyDeleted(): string[] {
  return deleted.slice();
}

export function takeDeleted(id: string): boolean {
  const i = deleted.indexOf(id);
  if (i < 0) return false;
  deleted.splice(i, 1);
  return true;
}

function noteDeleted(id: string) {
  const i = deleted.indexOf(id);
  if (i >= 0) deleted.splice(i, 1);
  deleted.push(id);
  while (deleted.length > DELETED_MAX) deleted.shift();
}

export function instanceOf(id: string, app: string): number {
  if (id === app) return 1;
  const m = id.startsWith(`${app}#`) ? /^(\d+)$/.exec(id.slice(app.length + 1)) : null;
  return m ? Number(m[1]) : 0;
}

export function raiseCounter(app: string, n: number): void {
  if (n > (counters.get(app) ?? 0)) counters.set(app, n);
}

/** Resets every instance counter from the ids of the given views. */
export function resetCounters(views: Iterable<ViewRecord>): void {
  counters.clear();
  for (const v of views) raiseCounter(v.app, Math.max(1, instanceOf(v.id, v.app)));
}

function stampHidden(at?: number): number {
  const t = Math.max(at ?? stageEnv.now(), lastHiddenAt + 1);
  lastHiddenAt = t;
  return t;
}

/** The id a new view of app would get, and the counter it would leave. */
export function peekViewId(views: Record<string, ViewRecord>, app: string): { id: string; counter: number } {
  const c = usedInstances(app);
  const bare = !!views[app];
  if (!bare && c === 0) return { id: app, counter: 1 };
  const any = Object.values(views).some((v) => v.app === app);
  if (!bare && !isMulti(app) && !any) return { id: app, counter: c };
  let n = Math.max(c, 1);
  for (const id of Object.keys(views)) n = Math.max(n, id === app ? 0 : instanceOf(id, app));
  return { id: `${app}#${n + 1}`, counter: n + 1 };
}

export function nextViewId(views: Record<string, ViewRecord>, app: string): string {
  const { id, counter } = peekViewId(views, app);
  raiseCounter(app, counter);
  return id;
}

/** Test hook: forgets counters, deleted ids and marks. */
export function resetStageBookkeeping(): void {
  counters.clear();
  deleted.length = 0;
  movingPanel.clear();
  lastHiddenAt = 0;
}

// ---- pure queries ----------------------------------------------------------

type S = StageData;

export function isOnStage(s: S, id: string): boolean {
  return viewsOf(s.tree).includes(id);
}

/** Tells the Activity log that the user closed, hid or opened a view (skipped while an agent acts on views). */
export function logView(verb: "close" | "hide" | "open", view: Pick<ViewRecord, "id" | "app">, onStage = false): void {
  const title = stageApp(view.app)?.title ?? view.app;
  logUser(`view.${verb}`, {
    summary: `${verb} the ${title} view${verb === "open" && onStage ? " on the stage" : ""}`,
    target: { kind: "view", id: view.id, label: title, app: view.app },
    effect: "view",
  });
}

export function isCurrent(s: S, id: string): boolean {
  return (s.viewWs[id] ?? s.current) === s.current;
}

export function currentViews(s: S): ViewRecord[] {
  return Object.values(s.views).filter((v) => isCurrent(s, v.id));
}

export function viewsOfWs(s: S, ws: string): ViewRecord[] {
  return Object.values(s.views).filter((v) => (s.viewWs[v.id] ?? s.current) === ws);
}

export function stageViewIds(s: S): string[] {
  return viewsOf(s.tree);
}

export function isHidden(s: S, id: string): boolean {
  return !!s.views[id] && isCurrent(s, id) && !isOnStage(s, id) && s.panel !== id;
}

export function hiddenViews(s: S, app?: string): ViewRecord[] {
  return currentViews(s)
    .filter((v) => isHidden(s, v.id) && (!app || v.app === app))
    .sort((a, b) => (b.hiddenAt ?? 0) - (a.hiddenAt ?? 0));
}

export function focusedApp(s: S): string {
  return s.views[s.focused]?.app ?? "boards";
}

export function panelApp(s: S): string | null {
  return s.panel ? (s.views[s.panel]?.app ?? null) : null;
}

export function appShown(s: S, app: string): boolean {
  return panelApp(s) === app || stageViewIds(s).some((id) => s.views[id]?.app === app);
}

export function contextRoot(s: S): string | null {
  return s.views[s.focused]?.root ?? stageEnv.activeProject();
}

export function placementOf(s: S): Placement {
  return {
    tree: s.tree,
    focused: s.focused,
    mru: s.mru,
    maximized: s.maximized,
    panel: s.panel,
    mode: s.mode,
    scroll: s.overview ? s.overview.scroll : s.scroll,
    canvas: s.canvas,
    far: s.far,
  };
}

export function placementOfWs(s: S, ws: string): Placement | null {
  if (ws === s.current) return placementOf(s);
  return s.parked[ws] ?? null;
}

export function initialStage(box: Rect = windowBox()): StageData {
  return {
    views: { boards: { id: "boards", app: "boards", root: null, pinned: false, state: {} } },
    viewWs: { boards: "" },
    current: "",
    parked: {},
    tree: leaf("boards"),
    focused: "boards",
    mru: ["boards"],
    maximized: null,
    panel: null,
    mode: "fit",
    scroll: { x: 0, y: 0 },
    far: {},
    overview: null,
    box,
    panelRect: null,
    canvas: null,
  };
}

// ---- shared steps (pure on a state, side effects through the env) ----------

function minOfWith(s: S, id: string, app: string) {
  return minOfViews(s.views, { [id]: app });
}

export function createView(
  s: S,
  app: string,
  opts: { root?: string | null; state?: ViewState; pane?: { root: string | null; board?: string | null; trail?: string[] }; ws?: string } = {},
): [S, string] {
  const def = stageApp(app);
  const id = nextViewId(s.views, app);
  const root =
    opts.root !== undefined ? opts.root : appNeedsProject(def) ? stageEnv.activeProject() : null;
  let state: ViewState = {};
  if (opts.state) state = opts.state;
  else if (def?.initViewState) {
    try {
      state = def.initViewState(root) ?? {};
    } catch {
      state = {};
    }
  }
  if (app === "boards" && opts.pane?.board && root) {
    // The record names the board the pane starts on, as the pane's later moves write it: a view
    // split off another is titled by its board from the start.
    const byRoot = (state.byRoot ?? {}) as Record<string, unknown>;
    if (!byRoot[root]) state = { ...state, byRoot: { ...byRoot, [root]: { board: opts.pane.board, trail: opts.pane.trail ?? [] } } };
  }
  const view: ViewRecord = { id, app, root, pinned: false, state };
  if (app === "boards") {
    if (opts.pane) stageEnv.addPane(id, opts.pane);
    else if (typeof state.board === "string")
      stageEnv.addPane(id, { root, board: state.board, trail: Array.isArray(state.trail) ? (state.trail as string[]) : [] });
    else if (opts.ws !== undefined) stageEnv.addPane(id, { root });
  }
  const ws = opts.ws ?? s.current;
  return [{ ...s, views: { ...s.views, [id]: view }, viewWs: { ...s.viewWs, [id]: ws } }, id];
}

export function mruBoards(s: S, except?: string): string | null {
  const ok = (id: string) => id !== except && s.views[id]?.app === "boards";
  const stage = stageViewIds(s);
  const fromMru = s.mru.find((id) => ok(id) && stage.includes(id));
  if (fromMru) return fromMru;
  const inTree = stage.find(ok);
  if (inTree) return inTree;
  return currentViews(s).find((v) => ok(v.id))?.id ?? null;
}

/** `closed` false: the view lives on elsewhere (moved to another window), so it is not counted as closed. */
export function deleteView(s: S, id: string, closed = true): S {
  const view = s.views[id];
  if (!view) return s;
  if (closed) noteDeleted(id);
  const views = { ...s.views };
  delete views[id];
  const viewWs = { ...s.viewWs };
  delete viewWs[id];
  const far = s.far[id] ? { ...s.far } : s.far;
  if (far !== s.far) delete far[id];
  const next: S = {
    ...s,
    views,
    viewWs,
    far,
    mru: s.mru.filter((m) => m !== id),
    panel: s.panel === id ? null : s.panel,
    maximized: s.maximized === id ? null : s.maximized,
  };
  if (view.app === "boards") stageEnv.removePane(id, mruBoards(next, id));
  stageEnv.removeColumns(id);
  return next;
}

export function refocus(s: S): S {
  const stage = stageViewIds(s);
  if (stage.includes(s.focused)) return s;
  const f = s.mru.find((id) => stage.includes(id)) ?? stage[0] ?? "";
  return { ...s, focused: f, mru: [f, ...s.mru.filter((m) => m !== f)] };
}

// The pixel lengths a view placed on a scrolled stage starts with. The target's size is read
// from the stage as it is laid out now; whether the target is a direct child of the root is read
// from the tree the view goes into (without the view itself when it is moved).
function seedFor(s: S, where: Where, into: TileNode = s.tree): Size {
  const half = { w: s.box.w / 2, h: s.box.h / 2 };
  if (!("target" in where)) return half;
  const laid = stageLayout(s);
  const r = laid.rects[where.target];
  if (!r) return half;
  if (where.side === "center") return { w: r.w, h: r.h };
  const path = findPath(into, where.target);
  const root = into;
  if (path && path.length === 1 && root.kind === "split") {
    const axis = where.side === "left" || where.side === "right" ? "row" : "col";
    if (root.dir !== axis) return axis === "row" ? { w: s.box.w / 2, h: r.h } : { w: r.w, h: s.box.h / 2 };
  }
  return { w: r.w, h: r.h };
}

function applyWhere(tree: TileNode, id: string, where: Where): TileNode {
  if ("edge" in where) return splitTree(tree, null, where.edge, id, { edge: true });
  if ("gap" in where) return insertAt(tree, where.gap.path, where.gap.index, id);
  if (where.side === "center") return replace(tree, where.target, id);
  return splitTree(tree, where.target, where.side, id);
}

/**
 * The tree of a scrolled stage with id placed at where: a view already on the stage is taken out
 * first, the others keep the lengths they are laid out at, and the placed view starts with the
 * seeded lengths. Null when the view would not be on the tree. Both the drop and its preview use
 * this, so that the preview is where the drop lands.
 */
export function scrollPlaced(s: S, id: string, app: string, where: Where): TileNode | null {
  const into = viewsOf(s.tree).includes(id) ? close(s.tree, id) : s.tree;
  if (!into) return null;
  const placed = applyWhere(withLaidPx(into, s.box, minOfWith(s, id, app)), id, where);
  if (!viewsOf(placed).includes(id)) return null;
  return seedPx(placed, seedFor(s, where, into));
}

/** The tree with id placed at where, or null (with the "No room" notice in fit mode). */
export function tryPlace(s: S, id: string, app: string, where: Where): TileNode | null {
  let w = where;
  if ("target" in w && !isOnStage(s, w.target)) w = { target: s.focused, side: "right" };
  const minOf = minOfWith(s, id, app);
  if (s.mode === "scroll") return scrollPlaced(s, id, app, w);
  const placed = applyWhere(s.tree, id, w);
  if (!viewsOf(placed).includes(id)) return null;
  if (s.mode === "canvas") return canvasHooks.place ? canvasHooks.place(placed, id, app) : placed;
  return checkFit(s, placed, minOf);
}

function checkFit(s: S, tree: TileNode, minOf = minOfViews(s.views)): TileNode | null {
  if (s.mode !== "fit" || fits(tree, s.box, minOf)) return tree;
  stageEnv.notice(NO_ROOM, "info");
  return null;
}

function treeWithout(s: S, id: string): [S, TileNode] {
  const t = close(s.tree, id);
  if (t) return [s, t];
  const hidden = hiddenViews(s, "boards").find((v) => v.id !== id);
  if (hidden) return [s, leaf(hidden.id)];
  const any = currentViews(s).find((v) => v.app === "boards" && v.id !== id && s.panel !== v.id);
  if (any) return [s, leaf(any.id)];
  const [s2, nid] = createView(s, "boards");
  return [s2, leaf(nid)];
}

export function leaveStage(s: S, id: string, keep: boolean): S {
  const [s1, tree] = treeWithout(s, id);
  let next: S = { ...s1, tree };
  const left = viewsOf(tree);
  if (next.maximized === id || (next.maximized && !left.includes(next.maximized))) next.maximized = null;
  for (const v of left) {
    if (next.views[v]?.hiddenAt !== undefined) {
      const { hiddenAt: _h, ...rest } = next.views[v];
      void _h;
      next.views = { ...next.views, [v]: rest };
    }
  }
  const app = stageApp(next.views[id]?.app ?? "");
  if (!keep && (app?.multi || app?.closeRemoves)) next = deleteView(next, id);
  return refocus(next);
}

export function hide(s: S, id: string, at?: number): S {
  const v = s.views[id];
  if (!v || isOnStage(s, id) || s.panel === id || !isCurrent(s, id)) return s;
  let next: S = { ...s, views: { ...s.views, [id]: { ...v, hiddenAt: stampHidden(at) } } };
  if (isMulti(v.app)) {
    for (const o of hiddenViews(next, v.app)) {
      if (o.id !== id && viewIsPristine(o)) next = deleteView(next, o.id);
    }
  }
  return next;
}

function unhide(s: S, id: string): S {
  const v = s.views[id];
  if (!v || v.hiddenAt === undefined) return s;
  const { hiddenAt: _h, ...rest } = v;
  void _h;
  return { ...s, views: { ...s.views, [id]: rest } };
}

export function setPanelTo(s: S, id: string | null): S {
  if (s.panel === id) return s;
  const prev = s.panel;
  let next: S = { ...s, panel: id };
  if (id) next = unhide(next, id);
  if (prev && next.views[prev]) next = hide(next, prev);
  return next;
}

export function withoutView(p: Placement, id: string, fallback: () => string): Placement {
  let tree = close(p.tree, id);
  if (!tree) tree = leaf(fallback());
  const ids = viewsOf(tree);
  let focused = p.focused;
  let mru = p.mru.filter((m) => ids.includes(m));
  if (focused === id || !ids.includes(focused)) focused = mru[0] ?? ids[0];
  mru = [focused, ...mru.filter((m) => m !== focused)];
  let canvas = p.canvas;
  if (canvas && canvas.rects[id]) {
    const rects = { ...canvas.rects };
    delete rects[id];
    canvas = {
      ...canvas,
      rects,
      z: canvas.z.filter((z) => z !== id),
      groups: canvas.groups
        .map((g) => ({ ...g, members: g.members.filter((m) => m !== id) }))
        .filter((g) => g.members.length > 0),
    };
  }
  const far = { ...p.far };
  delete far[id];
  return {
    ...p,
    tree,
    focused,
    mru,
    panel: p.panel === id ? null : p.panel,
    maximized: p.maximized && p.maximized !== id && ids.includes(p.maximized) ? p.maximized : null,
    canvas,
    far,
  };
}

export function adoptView(s: S, id: string): S {
  const ws = s.viewWs[id];
  if (!s.views[id] || ws === undefined || ws === s.current) return s;
  let next: S = s;
  const p = s.parked[ws];
  if (p) {
    let fb = "";
    const fallback = () => {
      const found = viewsOfWs(next, ws).find((v) => v.app === "boards" && v.id !== id);
      if (found) return (fb = found.id);
      const [s2, nid] = createView(next, "boards", { ws });
      next = s2;
      return (fb = nid);
    };
    const np = withoutView(p, id, fallback);
    void fb;
    next = { ...next, parked: { ...next.parked, [ws]: np } };
  }
  return { ...next, viewWs: { ...next.viewWs, [id]: s.current } };
}

export function ensureView(s: S, app: string): [S, string] {
  const existing = Object.values(s.views).filter((v) => v.app === app);
  if (!isMulti(app)) {
    if (existing[0]) return [adoptView(s, existing[0].id), existing[0].id];
    return createView(s, app);
  }
  const hidden = hiddenViews(s, app)[0];
  if (hidden) return [s, hidden.id];
  const loose = currentViews(s).find((v) => v.app === app && !isOnStage(s, v.id));
  if (loose) return [s, loose.id];
  return createView(s, app);
}

// ---- the store -------------------------------------------------------------

type AddOpts = { at?: Where; root?: string | null; state?: ViewState };

export interface StageActions {
  addView(app: string, opts?: AddOpts): string | null;
  split(side?: Side, target?: string, app?: string): string | null;
  closeView(id?: string): void;
  hideView(id?: string): void;
  moveView(id: string, where: Where | string, side?: DropSide): void;
  dropApp(app: string, zone: Zone, opts?: AddOpts): string | null;
  dropView(id: string, zone: Zone, alt?: boolean): void;
  toggleMaximize(id?: string): void;
  stepUp(id?: string): void;
  stepDown(id?: string): void;
  resize(path: Path, index: number, delta: number): void;
  equalize(path: Path): void;
  equalizeAll(): void;
  focus(id: string, opts?: { reveal?: boolean }): void;
  focusDir(dir: Side): void;
  moveDir(dir: Side, id?: string): void;
  setViewState(id: string, patch: ViewState): void;
  setPinned(id: string, pinned: boolean): void;
  setRoot(id: string, root: string | null): void;
  setPanel(id: string | null): void;
  toPanel(id: string): void;
  toStage(id: string, where?: Where): boolean;
  swapPanel(id?: string): void;
  addPanelView(app: string, opts?: { root?: string | null; state?: ViewState }): string | null;
  openInPanel(app: string, opts?: { root?: string | null; state?: ViewState }): string | null;
  addHiddenView(app: string, opts?: { root?: string | null; state?: ViewState; hiddenAt?: number }): string | null;
  openApp(app: string): void;
  toggleApp(app: string): void;
  openOnStage(app: string): string | null;
  hideOrCloseView(id?: string): void;
  closeViewByUser(id?: string): void;
  addParkedView(
    app: string,
    ws: string,
    opts?: { root?: string | null; state?: ViewState; panel?: boolean; reuse?: boolean },
  ): string | null;
  adoptView(id: string): void;
  /** `moved`: the view went to another window, which is not a close. */
  forgetView(id: string, moved?: boolean): void;
  /** Drops a view that is not on the stage from the window without further effect: it moved to another window. */
  releaseView(id: string): void;
  unmountGroup(ws: string): void;
  swapTo(ws: string): void;
  setBox(box: Rect): void;
  setPanelRect(rect: Rect | null): void;
  setMode(mode: StageMode): void;
  scrollTo(p: Point): void;
  scrollBy(dx: number, dy: number): void;
  reveal(id: string): void;
  setFar(far: Record<string, true>): void;
  openOverview(): void;
  closeOverview(restore?: boolean): void;
  toggleOverview(): void;
  /** Replaces the whole state (restore and tests). */
  replaceAll(next: StageData): void;
  /** Adds a cleaned arrangement's views as owned by ws and parks its placement (not for the shown workspace). */
  mountArrangement(ws: string, arr: { views: ViewRecord[]; placement: Placement }): void;
  /** Replaces the whole stage with one stored record (a window of detached views); `opened` defaults to the open projects. */
  restore(record: unknown, opened?: string[]): void;
}

export type StageStore = StageData & StageActions;

/** Moves the scroll position along a path; the stage component installs an animated one. */
export type ScrollAnimator = (to: Point, apply: (p: Point) => void) => void;
let animator: ScrollAnimator | null = null;
export function setScrollAnimator(fn: ScrollAnimator | null): void {
  animator = fn;
}

export interface StagePrefs {
  centerFocused: boolean;
}
export const stagePrefs: StagePrefs = { centerFocused: false };
/** The stage's preferences follow the settings' stage record, from start and on every change. */
function copyStagePrefs(settings: unknown): void {
  const stage = (settings as { stage?: { centerFocused?: unknown } } | null)?.stage;
  stagePrefs.centerFocused = stage?.centerFocused === true;
}
copyStagePrefs(useSettings.getState().settings);
useSettings.subscribe((s) => copyStagePrefs(s.settings));

/** Where the scroll position must go for a view to be fully visible. */
export function revealTarget(s: S, id: string, centerFocused = stagePrefs.centerFocused): Point | null {
  if (s.mode !== "scroll" || s.overview || s.maximized || !isOnStage(s, id)) return null;
  const r = stageLayout(s).rects[id];
  if (!r) return null;
  const axis = (start: number, len: number, v: number, cur: number) => {
    if (len >= v || start < cur) return start;
    if (start + len > cur + v) return start + len - v;
    return cur;
  };
  let x = axis(r.x, r.w, s.box.w, s.scroll.x);
  const y = axis(r.y, r.h, s.box.h, s.scroll.y);
  if (centerFocused && r.w < s.box.w) x = r.x - (s.box.w - r.w) / 2;
  return clampScroll(s, { x, y });
}

function sameRect(a: Rect | null, b: Rect | null) {
  return a === b || (!!a && !!b && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h);
}

export const useStage = create<StageStore>()((set, get) => {
  const data = (): S => get();
  const commit = (next: S) => {
    if (next !== get()) set(next, false);
  };

  const focusIn = (s: S, id: string): S => {
    if (!isOnStage(s, id)) return s;
    return { ...s, focused: id, mru: [id, ...s.mru.filter((m) => m !== id)] };
  };

  const placeNew = (s: S, app: string, where: Where, opts: AddOpts): [S, string | null] => {
    const { id: would } = peekViewId(s.views, app);
    if (!tryPlace(s, would, app, where)) return [s, null];
    const [s1, id] = createView(s, app, { root: opts.root, state: opts.state });
    const tree = tryPlace(s1, id, app, where);
    if (!tree) return [deleteView(s1, id), null];
    return [{ ...focusIn({ ...s1, tree, maximized: null }, id) }, id];
  };

  const toStageS = (s0: S, id: string, where?: Where): [S, boolean] => {
    if (!s0.views[id]) return [s0, false];
    let s = adoptView(s0, id);
    if (isOnStage(s, id)) return [focusIn(s, id), true];
    const tree = tryPlace(s, id, s.views[id].app, where ?? { target: s.focused, side: "right" });
    if (!tree) return [s0, false];
    s = { ...s, tree, maximized: null, panel: s.panel === id ? null : s.panel };
    s = unhide(s, id);
    return [focusIn(s, id), true];
  };

  const addViewS = (s: S, app: string, opts: AddOpts = {}): [S, string | null] => {
    const def = stageApp(app);
    if (!def) return [s, null];
    if (!def.multi) {
      const existing = Object.values(s.views).find((v) => v.app === app);
      if (existing) {
        let n = adoptView(s, existing.id);
        if (isOnStage(n, existing.id)) {
          if (opts.at) n = moveS(n, existing.id, opts.at);
        } else {
          const [n2, ok] = toStageS(n, existing.id, opts.at);
          if (!ok) return [s, null];
          n = n2;
        }
        return [focusIn(n, existing.id), existing.id];
      }
    }
    return placeNew(s, app, opts.at ?? { target: s.focused, side: "right" }, opts);
  };

  const moveS = (s: S, id: string, where: Where): S => {
    if (!s.views[id]) return s;
    if ("edge" in where) {
      if (!isOnStage(s, id)) return toStageS(s, id, where)[0];
      if (s.mode === "scroll") {
        const tree = scrollPlaced(s, id, s.views[id].app, where);
        return tree ? { ...s, tree, maximized: null } : s;
      }
      const rest = close(s.tree, id);
      if (!rest) return s;
      const ok = checkFit(s, splitTree(rest, null, where.edge, id, { edge: true }));
      return ok ? { ...s, tree: ok, maximized: null } : s;
    }
    if ("gap" in where) return isOnStage(s, id) ? s : toStageS(s, id, where)[0];
    const { target, side } = where;
    if (id === target || !isOnStage(s, target)) return s;
    if (side === "center") {
      if (!isOnStage(s, id)) return toStageS(s, id, where)[0];
      const ok = checkFit(s, swap(s.tree, id, target));
      return ok ? { ...s, tree: ok } : s;
    }
    if (!isOnStage(s, id)) return toStageS(s, id, where)[0];
    if (s.mode === "scroll") {
      // Re-inserted as a placed view: it starts with the seeded lengths, as its preview shows.
      const tree = scrollPlaced(s, id, s.views[id].app, where);
      return tree ? { ...s, tree, maximized: null } : s;
    }
    const ok = checkFit(s, move(s.tree, id, target, side));
    return ok ? { ...s, tree: ok, maximized: null } : s;
  };

  const revealS = (id: string) => {
    const s = data();
    if (s.mode === "canvas") {
      // The free layout moves its camera, not the scroll position.
      if (isOnStage(s, id) && !s.maximized && canvasHooks.rects?.()[id]) canvasHooks.reveal?.(id);
      return;
    }
    const to = revealTarget(s, id);
    if (!to || (to.x === s.scroll.x && to.y === s.scroll.y)) return;
    const apply = (p: Point) => {
      const cur = data();
      const c = clampScroll(cur, p);
      if (c.x !== cur.scroll.x || c.y !== cur.scroll.y) set({ scroll: c });
    };
    if (animator) animator(to, apply);
    else apply(to);
  };

  const focusS = (id: string, opts: { reveal?: boolean } = {}) => {
    const s = data();
    if (!s.views[id]) return;
    if (!isOnStage(s, id)) {
      if (s.panel === id && s.views[id].app === "boards") stageEnv.setActivePane(id);
      return;
    }
    const changed = s.focused !== id;
    commit(focusIn(s, id));
    afterFocus(id, opts.reveal === true || (opts.reveal === undefined && changed));
  };

  /** What follows a view taking the focus on the stage: its reveal when asked, and the active board pane. */
  const afterFocus = (id: string, reveal: boolean) => {
    if (reveal) revealS(id);
    if (data().views[id]?.app === "boards") stageEnv.setActivePane(id);
    else if (!isOnStage(data(), stageEnv.activePane())) {
      const b = mruBoards(data());
      if (b) stageEnv.setActivePane(b);
    }
  };

  const laidRects = (s: S): Record<string, Rect> => {
    if (s.mode === "canvas" && canvasHooks.rects) return canvasHooks.rects();
    return stageLayout(s).rects;
  };

  return {
    ...initialStage(),

    addView(app, opts) {
      const before = data().focused;
      const [s, id] = addViewS(data(), app, opts);
      commit(s);
      // The view is focused as any focus is: a view that took the focus is brought into sight.
      if (id && isOnStage(data(), id)) afterFocus(id, before !== id);
      return id;
    },

    split(side = "right", target, app) {
      let s = data();
      const t = target && isOnStage(s, target) ? target : s.focused;
      if (!t || !isOnStage(s, t) || !s.views[t]) return null;
      const tv = s.views[t];
      const use = app ?? (isMulti(tv.app) ? tv.app : "boards");
      const def = stageApp(use);
      if (!def) return null;
      if (!def.multi && Object.values(s.views).some((v) => v.app === use)) {
        return get().addView(use, { at: { target: t, side } });
      }
      const where: Where = { target: t, side };
      const { id: would } = peekViewId(s.views, use);
      if (!tryPlace(s, would, use, where)) return null;
      let state: ViewState | undefined;
      let pane: { root: string | null; board?: string | null; trail?: string[]; fitOnMount?: boolean } | undefined;
      if (use === tv.app) {
        if (def.onSplit) state = def.onSplit(tv.state, tv);
        else if (def.initViewState) state = def.initViewState(tv.root);
        else state = {};
        if (use === "boards") {
          const p = stageEnv.paneOf(t);
          pane = { root: p?.root ?? tv.root, board: p?.board ?? null, trail: p?.trail ?? [], fitOnMount: true };
        }
      }
      const [s1, id] = createView(s, use, { root: tv.root, state, pane });
      const tree = tryPlace(s1, id, use, where);
      if (!tree) {
        commit(deleteView(s1, id));
        return null;
      }
      if (use === tv.app) stageEnv.copyColumns(t, id);
      s = focusIn({ ...s1, tree, maximized: null }, id);
      commit(s);
      // Focus moved to the new view: on a scrolled stage it is brought into sight, as any focus change is.
      revealS(id);
      return id;
    },

    closeView(id) {
      const s = data();
      const v = id ?? s.focused;
      const view = s.views[v];
      if (!view) return;
      const def = stageApp(view.app);
      const removes = !!(def?.multi || def?.closeRemoves);
      if (s.panel === v) {
        commit(removes ? deleteView(s, v) : setPanelTo(s, null));
        return;
      }
      if (!isOnStage(s, v)) {
        if (isCurrent(s, v) && removes) commit(deleteView(s, v));
        return;
      }
      if (s.tree.kind === "view" && view.app === "boards") return;
      commit(leaveStage(s, v, false));
    },

    hideView(id) {
      const s = data();
      const v = id ?? s.focused;
      const view = s.views[v];
      if (!view) return;
      if (s.panel === v) {
        commit(setPanelTo(s, null));
        return;
      }
      if (!isOnStage(s, v)) return;
      if (s.tree.kind === "view" && view.app === "boards") return;
      commit(hide(leaveStage(s, v, true), v));
    },

    moveView(id, where, side = "right") {
      const w: Where = typeof where === "string" ? { target: where, side } : where;
      commit(moveS(data(), id, w));
    },

    dropApp(app, zone, opts = {}) {
      const def = stageApp(app);
      if (!def) return null;
      if ("canvas" in zone) return get().addView(app, opts);
      if (!("target" in zone) || zone.side !== "center") return get().addView(app, { ...opts, at: zone });
      let s = data();
      const target = zone.target;
      if (!isOnStage(s, target)) return get().addView(app, opts);
      if (!def.multi) {
        const existing = Object.values(s.views).find((v) => v.app === app);
        if (existing) {
          s = adoptView(s, existing.id);
          if (isOnStage(s, existing.id)) {
            commit(s);
            get().dropView(existing.id, zone);
            return existing.id;
          }
          return replaceWith(s, existing.id, target, false);
        }
      }
      const [s1, id] = createView(s, app, { root: opts.root, state: opts.state });
      return replaceWith(s1, id, target, true);
    },

    dropView(id, zone, alt = false) {
      const s = data();
      if (!s.views[id] || "canvas" in zone) return;
      if ("edge" in zone) return commit(moveS(s, id, zone));
      if ("gap" in zone) {
        if (isOnStage(s, id)) return;
        const n = adoptView(s, id);
        const tree = tryPlace(n, id, n.views[id].app, zone);
        if (!tree) return;
        const m = unhide({ ...n, tree, maximized: null, panel: n.panel === id ? null : n.panel }, id);
        return commit(focusIn(m, id));
      }
      if (zone.target === id) return;
      if (zone.side !== "center") return commit(moveS(s, id, zone));
      if (alt && isOnStage(s, id) && isOnStage(s, zone.target)) return commit(moveS(s, id, zone));
      replaceWith(s, id, zone.target, false);
    },

    toggleMaximize(id) {
      const s = data();
      const v = id ?? s.focused;
      if (!isOnStage(s, v)) return;
      if (!(viewsOf(s.tree).length > 1 || s.mode === "canvas")) return;
      commit(focusIn({ ...s, maximized: s.maximized === v ? null : v }, v));
    },

    stepUp(id) {
      const s = data();
      const v = id ?? s.focused;
      if (s.panel === v) {
        get().toStage(v);
        return;
      }
      if (!isOnStage(s, v) || s.maximized === v) return;
      if (!(viewsOf(s.tree).length > 1 || s.mode === "canvas")) return;
      commit(focusIn({ ...s, maximized: v }, v));
    },

    stepDown(id) {
      const s = data();
      const v = id ?? s.focused;
      if (!isOnStage(s, v)) return;
      if (s.maximized === v) return commit({ ...s, maximized: null });
      if (s.tree.kind === "view" && s.views[v]?.app === "boards") return;
      get().toPanel(v);
    },

    resize(path, index, delta) {
      const s = data();
      const minOf = minOfViews(s.views);
      const laid = stageLayout(s);
      const tree = resizeLaid(s.tree, path, index, delta, laid, minOf);
      if (tree !== s.tree) commit({ ...s, tree });
    },

    equalize(path) {
      const s = data();
      const laid = stageLayout(s);
      const key = path.join(".");
      if (s.mode === "scroll" && laid.free?.has(key)) {
        const entry = laid.nodes[key];
        let tree = s.tree;
        const node = findPathNode(tree, path);
        if (!node || node.kind !== "split" || !entry) return;
        const mean = Math.round(entry.lens.reduce((a, b) => a + b, 0) / entry.lens.length);
        const minOf = minOfViews(s.views);
        tree = normalize(
          updateChildren(tree, path, (c) => {
            const m = minLenAlong(c, node.dir, minOf);
            const px = Math.max(mean, m);
            return { ...c, px, size: px };
          }),
        );
        return commit({ ...s, tree });
      }
      const tree = equalizeTree(s.tree, path);
      if (tree !== s.tree) commit({ ...s, tree });
    },

    equalizeAll() {
      const s = data();
      const ones = (n: TileNode): TileNode =>
        n.kind === "view" ? { ...n, size: 1 } : { ...n, size: 1, children: n.children.map(ones) };
      commit({ ...s, tree: normalize(ones(s.tree)) });
      if (s.mode === "scroll") {
        const laid = stageLayout(data());
        for (const key of laid.free ?? []) get().equalize(key === "" ? [] : key.split(".").map(Number));
      }
    },

    focus(id, opts) {
      focusS(id, opts);
    },

    focusDir(dir) {
      const s = data();
      if (s.maximized) return;
      const n = neighbor(laidRects(s), s.focused, dir, s.mru);
      if (n) focusS(n, { reveal: true });
    },

    moveDir(dir, id) {
      const s = data();
      const v = id ?? s.focused;
      if (s.maximized || !isOnStage(s, v)) return;
      const n = neighbor(laidRects(s), v, dir, s.mru);
      if (!n) return;
      if (s.mode === "canvas") {
        const c = s.canvas;
        if (!c || !c.rects[v] || !c.rects[n]) return;
        commit({ ...s, canvas: { ...c, rects: { ...c.rects, [v]: c.rects[n], [n]: c.rects[v] } } });
        return;
      }
      const ok = checkFit(s, swap(s.tree, v, n));
      if (!ok) return;
      commit({ ...s, tree: ok });
      revealS(v);
    },

    setViewState(id, patch) {
      const s = data();
      const v = s.views[id];
      if (!v) return;
      commit({ ...s, views: { ...s.views, [id]: { ...v, state: { ...v.state, ...patch } } } });
    },

    setPinned(id, pinned) {
      const s = data();
      const v = s.views[id];
      if (!v || v.pinned === pinned) return;
      commit({ ...s, views: { ...s.views, [id]: { ...v, pinned } } });
    },

    setRoot(id, root) {
      const s = data();
      const v = s.views[id];
      if (!v || v.root === root) return;
      commit({ ...s, views: { ...s.views, [id]: { ...v, root } } });
    },

    setPanel(id) {
      const s = data();
      if (id === null) return commit(setPanelTo(s, null));
      if (!s.views[id]) return;
      if (isOnStage(s, id)) {
        commit(focusIn(setPanelTo(s, null), id));
        return;
      }
      commit(setPanelTo(adoptView(s, id), id));
    },

    toPanel(id) {
      const s = data();
      if (!s.views[id] || s.panel === id) return;
      movingToPanel(id, () => {
        let n = adoptView(s, id);
        if (isOnStage(n, id)) n = leaveStage(n, id, true);
        commit(setPanelTo(n, id));
      });
    },

    toStage(id, where) {
      const [s, ok] = toStageS(data(), id, where);
      if (ok) commit(s);
      return ok;
    },

    swapPanel(id) {
      const s = data();
      const v = id ?? s.focused;
      const p = s.panel;
      if (!p || p === v || !isOnStage(s, v)) return;
      const tree = checkFit(s, replace(s.tree, v, p));
      if (!tree) return;
      movingToPanel(v, () => {
        let n: S = { ...s, tree, panel: v, maximized: s.maximized === v ? p : s.maximized };
        n = unhide(unhide(n, p), v);
        commit(focusIn(n, p));
      });
    },

    addPanelView(app, opts = {}) {
      const s = data();
      if (!stageApp(app)?.multi) return null;
      const [s1, id] = createView(s, app, opts);
      commit(setPanelTo(s1, id));
      return id;
    },

    openInPanel(app, opts) {
      const s = data();
      const def = stageApp(app);
      if (!def) return null;
      if (s.panel && s.views[s.panel]?.app === app) return s.panel;
      if (!def.multi) {
        const [s1, id] = ensureView(s, app);
        commit(setPanelTo(s1, id));
        return id;
      }
      const hidden = hiddenViews(s, app)[0];
      if (hidden) {
        commit(setPanelTo(s, hidden.id));
        return hidden.id;
      }
      return get().addPanelView(app, opts);
    },

    addHiddenView(app, opts = {}) {
      const s = data();
      if (!stageApp(app)?.multi) return null;
      const [s1, id] = createView(s, app, { root: opts.root, state: opts.state });
      commit(hide(s1, id, opts.hiddenAt));
      return id;
    },

    openApp(app) {
      const s = data();
      const stage = stageViewIds(s).filter((id) => s.views[id]?.app === app);
      if (stage.length) {
        const pick = s.mru.find((m) => stage.includes(m)) ?? stage[0];
        let n = setPanelTo(s, null);
        if (n.maximized && n.maximized !== pick) n = { ...n, maximized: null };
        commit(n);
        focusS(pick, { reveal: true });
        return;
      }
      if (s.panel && s.views[s.panel]?.app === app) return;
      if (!stageApp(app)) return;
      const [s1, id] = ensureView(s, app);
      commit(setPanelTo(s1, id));
    },

    toggleApp(app) {
      const s = data();
      const stage = stageViewIds(s).filter((id) => s.views[id]?.app === app);
      if (stage.length) {
        if (s.views[s.focused]?.app !== app) {
          const pick = s.mru.find((m) => stage.includes(m)) ?? stage[0];
          focusS(pick, { reveal: true });
        } else if (s.panel) commit(setPanelTo(s, null));
        else stageEnv.toggleColumn(s.focused);
        return;
      }
      if (s.panel && s.views[s.panel]?.app === app) return commit(setPanelTo(s, null));
      if (!stageApp(app)) return;
      const [s1, id] = ensureView(s, app);
      commit(setPanelTo(s1, id));
    },

    openOnStage(app) {
      const s = data();
      const def = stageApp(app);
      if (!def) return null;
      if (s.panel && s.views[s.panel]?.app === app) {
        const id = s.panel;
        return get().toStage(id) ? id : null;
      }
      if (def.multi) {
        const hidden = hiddenViews(s, app)[0];
        if (hidden) return get().toStage(hidden.id) ? hidden.id : null;
      } else {
        const existing = Object.values(s.views).find((v) => v.app === app);
        if (existing) return get().toStage(existing.id) ? existing.id : null;
      }
      return get().addView(app);
    },

    hideOrCloseView(id) {
      const s = data();
      const v = id ?? s.panel ?? s.focused;
      const view = s.views[v];
      if (!view) return;
      if (s.panel === v) {
        logView("hide", view);
        return get().hideView(v);
      }
      if (view.app === "boards" || (isMulti(view.app) && viewIsPristine(view))) {
        logView("close", view);
        return get().closeView(v);
      }
      logView("hide", view);
      get().hideView(v);
    },

    closeViewByUser(id) {
      const view = data().views[id ?? data().focused];
      if (view) logView("close", view);
      get().closeView(id);
    },

    addParkedView(app, ws, opts = {}) {
      const s = data();
      const def = stageApp(app);
      const p = s.parked[ws];
      if (!def || !p || ws === s.current) return null;
      if (!def.multi) {
        const existing = Object.values(s.views).find((v) => v.app === app);
        if (existing) return s.viewWs[existing.id] === ws ? existing.id : null;
      }
      if (def.multi && opts.reuse) {
        const mine = viewsOfWs(s, ws);
        const panelView = p.panel && s.views[p.panel]?.app === app ? p.panel : null;
        const hidden = mine
          .filter((v) => v.app === app && !viewsOf(p.tree).includes(v.id) && v.id !== p.panel)
          .sort((a, b) => (b.hiddenAt ?? 0) - (a.hiddenAt ?? 0))[0]?.id;
        const reuse = panelView ?? hidden;
        if (reuse) {
          let n: S = { ...s, views: { ...s.views, [reuse]: { ...s.views[reuse], root: opts.root ?? s.views[reuse].root } } };
          if (opts.panel && !p.panel) {
            n = unhide(n, reuse);
            n = { ...n, parked: { ...n.parked, [ws]: { ...p, panel: reuse, mru: [reuse, ...p.mru.filter((m) => m !== reuse)] } } };
          }
          commit(n);
          return reuse;
        }
      }
      // A view that does not become the panel is hidden there without a time of its own: only
      // the shown workspace's views are stamped when hidden, and a caller that knows when the
      // view was hidden gives that time itself.
      const [s1, id] = createView(s, app, { root: opts.root, state: opts.state, ws });
      let n = s1;
      if (opts.panel && !p.panel) n = { ...n, parked: { ...n.parked, [ws]: { ...p, panel: id, mru: [id, ...p.mru] } } };
      commit(n);
      return id;
    },

    adoptView(id) {
      commit(adoptView(data(), id));
    },

    forgetView(id, moved = false) {
      let s = data();
      if (!s.views[id]) return;
      const ws = s.viewWs[id];
      if (ws !== undefined && ws !== s.current && s.parked[ws]) {
        let n = s;
        const fb = () => {
          const found = viewsOfWs(n, ws).find((v) => v.app === "boards" && v.id !== id);
          if (found) return found.id;
          const [s2, nid] = createView(n, "boards", { ws });
          n = s2;
          return nid;
        };
        const np = withoutView(s.parked[ws], id, fb);
        s = { ...n, parked: { ...n.parked, [ws]: np } };
      } else {
        if (s.panel === id) s = setPanelTo(s, null);
        if (isOnStage(s, id)) s = leaveStage(s, id, true);
      }
      commit(deleteView(s, id, !moved));
    },

    releaseView(id) {
      const s = data();
      if (!s.views[id] || isOnStage(s, id)) return;
      const { [id]: _view, ...views } = s.views;
      const { [id]: _owner, ...viewWs } = s.viewWs;
      commit({ ...s, views, viewWs, panel: s.panel === id ? null : s.panel, mru: s.mru.filter((m) => m !== id) });
    },

    unmountGroup(ws) {
      let s = data();
      if (ws === s.current || !(ws in s.parked)) return;
      const parked = { ...s.parked };
      delete parked[ws];
      s = { ...s, parked };
      for (const v of viewsOfWs(s, ws)) s = deleteView(s, v.id);
      commit(s);
    },

    swapTo(ws) {
      let s = data();
      if (ws === s.current) return;
      const parked = { ...s.parked };
      if (s.current !== "") parked[s.current] = placementOf(s);
      const incoming = parked[ws];
      const hadParked = !!incoming;
      delete parked[ws];
      const live: Placement = incoming ?? placementOf(s);
      const fromEmpty = s.current === "";
      s = { ...s, ...live, parked, current: ws, overview: null };
      if (fromEmpty) {
        const viewWs = { ...s.viewWs };
        const unassigned = Object.keys(viewWs).filter((id) => viewWs[id] === "");
        for (const id of unassigned) viewWs[id] = ws;
        s = { ...s, viewWs };
        if (hadParked) {
          const keep = new Set(viewsOf(s.tree));
          if (s.panel) keep.add(s.panel);
          for (const id of unassigned) {
            if (s.views[id]?.app === "boards" && !keep.has(id)) s = deleteView(s, id);
          }
        }
      }
      if (s.mode === "scroll") s = { ...s, scroll: clampScroll(s, s.scroll) };
      commit(s);
    },

    setBox(box) {
      const s = data();
      if (sameRect(s.box, box)) return;
      let n: S = { ...s, box };
      if (n.mode === "scroll") n = { ...n, scroll: clampScroll(n, n.scroll) };
      commit(n);
    },

    setPanelRect(rect) {
      const s = data();
      if (!sameRect(s.panelRect, rect)) commit({ ...s, panelRect: rect });
    },

    setMode(mode) {
      const s = data();
      if (s.mode === mode) return;
      if (mode === "canvas" && canvasHooks.enter) return canvasHooks.enter();
      if (s.mode === "canvas" && canvasHooks.exit) return canvasHooks.exit(mode as "fit" | "scroll");
      const minOf = minOfViews(s.views);
      let tree = s.tree;
      if (s.mode === "scroll") tree = fromScrollTree(tree, s.box, minOf);
      if (mode === "scroll") tree = toScrollTree(tree, s.box, minOf);
      let canvas = s.canvas;
      if (mode === "canvas" && canvas && s.mode !== "canvas") canvas = { ...canvas, from: s.mode };
      commit({ ...s, tree, mode, canvas, scroll: { x: 0, y: 0 }, overview: null, maximized: mode === "canvas" ? null : s.maximized });
    },

    scrollTo(p) {
      const s = data();
      if (s.mode !== "scroll" && !s.overview) return;
      const c = clampScroll(s, p);
      if (c.x !== s.scroll.x || c.y !== s.scroll.y) commit({ ...s, scroll: c });
    },

    scrollBy(dx, dy) {
      const s = data();
      get().scrollTo({ x: s.scroll.x + dx, y: s.scroll.y + dy });
    },

    reveal(id) {
      revealS(id);
    },

    setFar(far) {
      const s = data();
      const a = Object.keys(s.far).sort().join("\n");
      const b = Object.keys(far).sort().join("\n");
      if (a !== b) commit({ ...s, far });
    },

    openOverview() {
      const s = data();
      if (s.overview || s.maximized || viewsOf(s.tree).length < 2) return;
      commit({ ...s, overview: { scroll: s.scroll } });
    },

    closeOverview(restore = true) {
      const s = data();
      if (!s.overview) return;
      const back = restore ? s.overview.scroll : s.scroll;
      const n: S = { ...s, overview: null };
      commit({ ...n, scroll: n.mode === "scroll" ? clampScroll(n, back) : { x: 0, y: 0 } });
    },

    toggleOverview() {
      if (data().mode === "canvas") {
        canvasHooks.toggleFit?.();
        return;
      }
      if (data().overview) get().closeOverview(true);
      else get().openOverview();
    },

    replaceAll(next) {
      set(next, false);
    },

    mountArrangement(ws, arr) {
      const s = data();
      const next = mountInto(s, ws, arr);
      if (next === s) return;
      commit(next);
      // The active pane may have been a view the workspace just took over (the window's first
      // boards view) or one whose pane was replaced: the boards act on a view that is shown.
      const active = stageEnv.activePane();
      const gone = active !== "" && !stageEnv.paneOf(active);
      if (gone || (next.views[active] && !isCurrent(next, active))) {
        const pick = mruBoards(next);
        stageEnv.setActivePane(pick ?? "");
      }
    },

    restore(record, opened) {
      const roots = opened ?? stageEnv.openProjects();
      let next = restoreStage(record, roots, windowBox(), (app) => stageApp(app) !== undefined, isMulti);
      next = { ...next, scroll: clampScroll(next, next.scroll) };
      set(next, false);
      const f = next.views[next.focused];
      const pick = f?.app === "boards" ? f.id : mruBoards(next);
      stageEnv.setActivePane(pick ?? "");
    },
  };

  function replaceWith(s0: S, id: string, target: string, created: boolean): string | null {
    let s = adoptView(s0, id);
    const wasOn = isOnStage(s, id);
    let tree = s.tree;
    if (wasOn) {
      const rest = close(tree, id);
      if (!rest) return null;
      tree = rest;
    }
    const minOf = minOfViews(s.views);
    if (s.mode === "scroll") tree = withLaidPx(tree, s.box, minOf);
    tree = replace(tree, target, id);
    const ok = s.mode === "fit" ? checkFit(s, tree, minOf) : tree;
    if (!ok) {
      if (created) commit(deleteView(s, id));
      return null;
    }
    s = { ...s, tree: ok, maximized: null, panel: s.panel === id ? null : s.panel };
    s = unhide(s, id);
    s = hide(s, target);
    s = focusIn(s, id);
    commit(s);
    return id;
  }
});

function findPathNode(tree: TileNode, path: Path): TileNode | null {
  let n: TileNode = tree;
  for (const i of path) {
    if (n.kind !== "split" || !n.children[i]) return null;
    n = n.children[i];
  }
  return n;
}

function updateChildren(tree: TileNode, path: Path, f: (c: TileNode) => TileNode): TileNode {
  if (path.length === 0) return tree.kind === "split" ? { ...tree, children: tree.children.map(f) } : tree;
  if (tree.kind !== "split") return tree;
  const [i, ...rest] = path;
  const children = tree.children.slice();
  if (!children[i]) return tree;
  children[i] = updateChildren(children[i], rest, f);
  return { ...tree, children };
}

function minLenAlong(node: TileNode, dir: "row" | "col", minOf: (id: string) => Size): number {
  const walk = (n: TileNode): Size => {
    if (n.kind === "view") return minOf(n.view);
    const sizes = n.children.map(walk);
    const g = 6 * (sizes.length - 1);
    return n.dir === "row"
      ? { w: sizes.reduce((a, b) => a + b.w, 0) + g, h: Math.max(...sizes.map((z) => z.h)) }
      : { w: Math.max(...sizes.map((z) => z.w)), h: sizes.reduce((a, b) => a + b.h, 0) + g };
  };
  const m = walk(node);
  return dir === "row" ? m.w : m.h;
}

/**
 * Marks a view as moving to the side panel while `fn` moves it, so that the window's project
 * change does not retarget it; once `fn` returns the mark stays armed until the next retarget of
 * that panel view clears it. A view the user just moved to the panel keeps its own project.
 */
export function movingToPanel<T>(id: string, fn: () => T): T {
  movingPanel.set(id, "moving");
  try {
    return fn();
  } finally {
    if (movingPanel.has(id)) movingPanel.set(id, "armed");
  }
}

/** Whether id is marked as moving to the panel; a retarget after the move clears the mark. */
export function takeMovingToPanel(id: string): boolean {
  const mark = movingPanel.get(id);
  if (mark === "armed") movingPanel.delete(id);
  return mark !== undefined;
}

export function isMovingToPanel(id: string): boolean {
  return movingPanel.has(id);
}

/**
 * Focuses a view without revealing it (no scrolling, no camera move), or makes a board pane
 * that is no view the active pane.
 */
export function focusBoardView(id: string): void {
  const s = useStage.getState();
  if (s.views[id]) s.focus(id, { reveal: false });
  else if (stageEnv.paneOf(id)) stageEnv.setActivePane(id);
}

/**
 * Where a board goes when it must be shown and no boards view shows one: a new boards view on
 * the stage, else (no room there) the first boards view of the shown workspace in the side
 * panel. Answers the view, or null when neither could be done. The boards area registers this
 * with its pane store and calls it before showing a board in a view the user cannot see.
 */
export function boardsFallback(): string | null {
  const added = useStage.getState().addView("boards");
  if (added) return added;
  const first = currentViews(useStage.getState()).find((v) => v.app === "boards");
  if (!first) return null;
  useStage.getState().setPanel(first.id);
  return useStage.getState().panel === first.id ? first.id : null;
}

export { appMin, viewRect, isSingleBoard };

/** In "scroll" mode keeps the scroll position inside the content when the tree, views or box change. */
export function installScrollClamp(): () => void {
  return useStage.subscribe((s, prev) => {
    if (s.mode !== "scroll" || s.overview) return;
    if (s.tree === prev.tree && s.views === prev.views && s.box === prev.box) return;
    const c = clampScroll(s, s.scroll);
    if (c.x !== s.scroll.x || c.y !== s.scroll.y) useStage.setState({ scroll: c });
  });
}
