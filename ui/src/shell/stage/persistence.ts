// The stored form of a stage and the way a stored record comes back. Stored
// records are untrusted: whatever does not fit the model is repaired or
// dropped, and reading one never throws.

import { viewIsPristine } from "./apps";
import { migrateCanvas } from "./canvas";
import { stageEnv } from "./env";
import { instanceOf, raiseCounter, resetCounters } from "./store";
import { leaf, normalize, viewsOf } from "./tree";
import type {
  CanvasData,
  Placement,
  StageData,
  StageMode,
  TileNode,
  ViewRecord,
  ViewState,
} from "./types";

export interface StageRecord {
  v: 1;
  mode: StageMode;
  scroll?: { x: number; y: number };
  tree: TileNode;
  views: ViewRecord[];
  focused: string | null;
  maximized: string | null;
  panel: string | null;
  canvas?: CanvasData;
}

function isObj(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function isStageRecord(v: unknown): boolean {
  return isObj(v) && v.v === 1 && Array.isArray(v.views) && isObj(v.tree);
}

/** The record saved for workspace ws (the shown one by default). */
export function stageSnapshot(s: StageData, ws: string = s.current): StageRecord {
  const p: Placement | undefined = ws === s.current ? undefined : s.parked[ws];
  const place = p ?? {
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
  const shown = new Set(viewsOf(place.tree));
  if (place.panel) shown.add(place.panel);
  const views: ViewRecord[] = [];
  for (const v of Object.values(s.views)) {
    if ((s.viewWs[v.id] ?? s.current) !== ws) continue;
    const out: ViewRecord = { id: v.id, app: v.app, root: v.root, pinned: v.pinned, state: v.state };
    if (v.hiddenAt !== undefined && !shown.has(v.id)) out.hiddenAt = v.hiddenAt;
    if (v.app === "boards") {
      const pane = stageEnv.paneOf(v.id);
      if (pane) {
        out.root = pane.root;
        out.state = { ...v.state, board: pane.board ?? null, trail: pane.trail ?? [] };
      }
    }
    views.push(out);
  }
  // The members go in the order the stored record lists them: the session document keeps it.
  const rec: StageRecord = {
    v: 1,
    mode: place.mode,
    ...(place.mode === "scroll" ? { scroll: { ...place.scroll } } : {}),
    tree: place.tree,
    views,
    focused: place.focused || null,
    maximized: place.maximized,
    panel: place.panel,
  };
  if (place.canvas) {
    const c = place.canvas;
    rec.canvas = c.back ? { ...c, cam: c.back.cam, input: c.back.input, back: null } : c;
  }
  return rec;
}

const MAX_DEPTH = 64;

/** Reads a stored tree, dropping nodes that are not nodes. */
export function parseTree(v: unknown, depth = 0): TileNode | null {
  if (!isObj(v) || depth > MAX_DEPTH) return null;
  const size = typeof v.size === "number" ? v.size : 1;
  const px = typeof v.px === "number" && Number.isFinite(v.px) && v.px > 0 ? v.px : undefined;
  if (v.kind === "view") {
    if (typeof v.view !== "string") return null;
    const n: TileNode = { kind: "view", view: v.view, size };
    if (px !== undefined) n.px = px;
    return n;
  }
  if (v.kind === "split" && (v.dir === "row" || v.dir === "col") && Array.isArray(v.children)) {
    const children = v.children.map((c) => parseTree(c, depth + 1)).filter((c): c is TileNode => c !== null);
    if (children.length === 0) return null;
    const n: TileNode = { kind: "split", dir: v.dir, size, children };
    if (px !== undefined) n.px = px;
    return n;
  }
  return null;
}

/** Keeps the leaves that map to a kept id (each once); splits left with one child collapse. */
export function filterTree(tree: TileNode | null, map: (id: string) => string | null): TileNode | null {
  const seen = new Set<string>();
  const walk = (n: TileNode): TileNode | null => {
    if (n.kind === "view") {
      const id = map(n.view);
      if (!id || seen.has(id)) return null;
      seen.add(id);
      return { ...n, view: id };
    }
    const children = n.children.map(walk).filter((c): c is TileNode => c !== null);
    if (children.length === 0) return null;
    if (children.length === 1) {
      const only = { ...children[0], size: n.size };
      if (n.px !== undefined) only.px = n.px;
      else delete only.px;
      return only;
    }
    return { ...n, children };
  };
  const out = tree ? walk(tree) : null;
  return out ? normalize(out) : null;
}

export interface ArrangementContext {
  opened: string[];
  existing: Record<string, { app: string }>;
  known(app: string): boolean;
  multi(app: string): boolean;
  used(app: string): number;
}

export interface NormalizedArrangement {
  views: ViewRecord[];
  placement: Placement;
  columns: Record<string, unknown>;
  renames: Record<string, string>;
}

function cleanCanvas(raw: unknown, rename: (id: string) => string | null): CanvasData | null {
  if (!isObj(raw)) return null;
  if (raw.v !== undefined && raw.v !== 1) return null;
  const c = migrateCanvas({ ...raw, v: 1 });
  if (!c) return null;
  const rects: CanvasData["rects"] = {};
  for (const [id, r] of Object.entries(c.rects)) {
    const n = rename(id);
    if (n) rects[n] = r;
  }
  const z = c.z.map(rename).filter((id): id is string => !!id && !!rects[id]);
  const groups = c.groups
    .map((g) => {
      const saved = g.saved
        ? Object.fromEntries(
            Object.entries(g.saved)
              .map(([id, r]) => [rename(id), r] as const)
              .filter(([id]) => !!id),
          )
        : null;
      return { ...g, members: g.members.map(rename).filter((id): id is string => !!id && !!rects[id]), saved };
    })
    .filter((g) => g.members.length > 0);
  return { ...c, rects, z, groups };
}

/**
 * Points the stored views at roots open here: a view whose root is not among
 * `roots`, and a boards view without a root when there is a root to give it,
 * takes the first root (none when nothing opened), unpinned; a boards view so
 * moved forgets its board, which belonged to the other project. A view without
 * a root of any other app keeps having none.
 */
export function retargetClosedRoots(stage: unknown, roots: readonly string[]): unknown {
  if (!isObj(stage) || !Array.isArray(stage.views)) return stage;
  const first = roots[0] ?? null;
  const views = stage.views.map((raw: unknown) => {
    if (!isObj(raw)) return raw;
    const root = typeof raw.root === "string" ? raw.root : null;
    const closed = root !== null && !roots.includes(root);
    const rootlessBoard = root === null && raw.app === "boards" && first !== null;
    if (!closed && !rootlessBoard) return raw;
    const next: Record<string, unknown> = { ...raw, root: first, pinned: false };
    if (raw.app === "boards") next.state = { ...(isObj(raw.state) ? raw.state : {}), board: null, trail: [] };
    return next;
  });
  return { ...stage, views };
}

/** Cleans a stored arrangement and fits it into a window that already holds views. */
export function normalizeArrangement(
  stage: unknown,
  columns: unknown,
  ctx: ArrangementContext,
): NormalizedArrangement {
  // 1: views of roots that are not open here come onto the first opened root.
  const rec = isObj(stage) ? (retargetClosedRoots(stage, ctx.opened) as Record<string, unknown>) : {};
  const first = ctx.opened[0] ?? null;
  const rawViews = Array.isArray(rec.views) ? rec.views : [];

  // 2: keep the usable views.
  const seen = new Set<string>();
  const kept: ViewRecord[] = [];
  for (const raw of rawViews) {
    if (!isObj(raw) || typeof raw.id !== "string" || typeof raw.app !== "string") continue;
    if (!ctx.known(raw.app) || seen.has(raw.id)) continue;
    seen.add(raw.id);
    const state: ViewState = isObj(raw.state) ? { ...raw.state } : {};
    const root = typeof raw.root === "string" ? raw.root : null;
    const pinned = raw.pinned === true;
    const v: ViewRecord = { id: raw.id, app: raw.app, root, pinned, state };
    if (typeof raw.hiddenAt === "number" && Number.isFinite(raw.hiddenAt)) v.hiddenAt = raw.hiddenAt;
    kept.push(v);
  }

  // 3: conflicts with the window's views.
  const taken = (id: string) => id in ctx.existing;
  const top = new Map<string, number>();
  const bump = (app: string, id: string) => top.set(app, Math.max(top.get(app) ?? 0, instanceOf(id, app)));
  for (const [id, e] of Object.entries(ctx.existing)) bump(e.app, id);
  for (const v of kept) bump(v.app, v.id);
  for (const v of kept) top.set(v.app, Math.max(top.get(v.app) ?? 0, ctx.used(v.app)));
  const existingApps = new Set(Object.values(ctx.existing).map((e) => e.app));
  const renames: Record<string, string> = {};
  const dropped = new Set<string>();
  const views: ViewRecord[] = [];
  for (const v of kept) {
    if (!ctx.multi(v.app) && existingApps.has(v.app)) {
      dropped.add(v.id);
      continue;
    }
    if (taken(v.id)) {
      if (ctx.multi(v.app)) {
        const n = (top.get(v.app) ?? 0) + 1;
        top.set(v.app, n);
        const nid = `${v.app}#${n}`;
        renames[v.id] = nid;
        views.push({ ...v, id: nid });
      } else dropped.add(v.id);
      continue;
    }
    views.push(v);
  }
  const byOld = new Map<string, string>();
  for (const v of kept) if (!dropped.has(v.id)) byOld.set(v.id, renames[v.id] ?? v.id);
  const rename = (id: string) => byOld.get(id) ?? null;
  const panelRaw = typeof rec.panel === "string" ? rename(rec.panel) : null;

  // 4: the tree.
  let tree = filterTree(parseTree(rec.tree), rename);
  if (tree && viewsOf(tree).some((id) => id === "")) tree = filterTree(tree, (id) => id || null);
  if (!tree) {
    const board = views.find((v) => v.app === "boards" && v.id !== panelRaw);
    if (board) tree = leaf(board.id);
    else {
      // The highest boards number counts the ids this window used before as well, so the new
      // view never takes the id of a boards view that closed here.
      const n = Math.max(top.get("boards") ?? 0, ctx.used("boards"));
      const free = !taken("boards") && !views.some((v) => v.id === "boards");
      const id = n === 0 && free ? "boards" : `boards#${Math.max(n + 1, 2)}`;
      views.push({ id, app: "boards", root: first, pinned: false, state: {} });
      tree = leaf(id);
    }
  }
  const inTree = new Set(viewsOf(tree));

  // 5-6: the panel and the views handed over.
  const panel = panelRaw && !inTree.has(panelRaw) && views.some((v) => v.id === panelRaw) ? panelRaw : null;
  const handed = views.filter(
    (v) =>
      inTree.has(v.id) || v.id === panel || !ctx.multi(v.app) || v.app === "boards" || !viewIsPristine(v),
  );

  // 7: the placement.
  const leaves = viewsOf(tree);
  const f = typeof rec.focused === "string" ? rename(rec.focused) : null;
  const focused = f && inTree.has(f) ? f : leaves[0];
  const mode: StageMode = rec.mode === "scroll" || rec.mode === "canvas" ? rec.mode : "fit";
  const m = typeof rec.maximized === "string" ? rename(rec.maximized) : null;
  const maximized = m && inTree.has(m) && leaves.length > 1 && mode !== "canvas" ? m : null;
  const sc = isObj(rec.scroll) ? rec.scroll : {};
  const num = (v: unknown) => {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  };
  const placement: Placement = {
    tree,
    focused,
    mru: [focused, ...leaves.filter((id) => id !== focused)],
    maximized,
    panel,
    mode,
    scroll: mode === "scroll" ? { x: num(sc.x), y: num(sc.y) } : { x: 0, y: 0 },
    canvas: cleanCanvas(rec.canvas, rename),
    far: {},
  };

  // 8: columns. Every view of the record that is not handed over (an unknown app, a conflict
  // with the window, a hidden pristine view) loses its entry, so that no settings outlive it and
  // get written back with the workspace.
  const handedIds = new Set(handed.map((v) => v.id));
  const gone = new Set<string>();
  for (const raw of rawViews) if (isObj(raw) && typeof raw.id === "string" && !seen.has(raw.id)) gone.add(raw.id);
  for (const v of kept) if (dropped.has(v.id) || !handedIds.has(renames[v.id] ?? v.id)) gone.add(v.id);
  const cols: Record<string, unknown> = {};
  if (isObj(columns)) {
    for (const [key, val] of Object.entries(columns)) {
      if (gone.has(key)) continue;
      if (renames[key]) cols[renames[key]] = val;
      else if (taken(key)) continue;
      else cols[key] = val;
    }
  }
  return { views: handed, placement, columns: cols, renames };
}

/** Adds a cleaned arrangement's views to a state, owned by ws, and parks its placement. */
export function mountInto(s: StageData, ws: string, arr: { views: ViewRecord[]; placement: Placement }): StageData {
  if (!ws || ws === s.current) return s;
  const views = { ...s.views };
  const viewWs = { ...s.viewWs };
  for (const v of arr.views) {
    const old = views[v.id];
    if (old && !(viewWs[v.id] === "" && old.app === v.app && v.app === "boards")) continue;
    if (old) stageEnv.removePane(v.id, null);
    views[v.id] = v;
    viewWs[v.id] = ws;
    raiseCounter(v.app, Math.max(1, instanceOf(v.id, v.app)));
    if (v.app === "boards") {
      stageEnv.addPane(v.id, {
        root: v.root,
        board: typeof v.state.board === "string" ? v.state.board : null,
        trail: Array.isArray(v.state.trail) ? (v.state.trail as string[]) : [],
      });
    }
  }
  return { ...s, views, viewWs, parked: { ...s.parked, [ws]: arr.placement } };
}

/**
 * The whole stage of a window opened for detached views, from its saved
 * record; the record's views are re-rooted onto the window's projects.
 */
export function restoreStage(record: unknown, opened: string[], box: StageData["box"], known: (app: string) => boolean, multi: (app: string) => boolean): StageData {
  const out = normalizeArrangement(record, {}, { opened, existing: {}, known, multi, used: () => 0 });
  // Hidden views are kept unless they are pristine views of multi-instance apps other than boards.
  const inTree = new Set(viewsOf(out.placement.tree));
  const views: Record<string, ViewRecord> = {};
  const viewWs: Record<string, string> = {};
  for (const v of out.views) {
    const shown = inTree.has(v.id) || v.id === out.placement.panel;
    if (!shown && multi(v.app) && v.app !== "boards" && viewIsPristine(v)) continue;
    views[v.id] = v;
    viewWs[v.id] = "";
  }
  resetCounters(Object.values(views));
  for (const v of Object.values(views)) {
    if (v.app === "boards") {
      stageEnv.addPane(v.id, {
        root: v.root,
        board: typeof v.state.board === "string" ? v.state.board : null,
        trail: Array.isArray(v.state.trail) ? (v.state.trail as string[]) : [],
      });
    }
  }
  const p = out.placement;
  return {
    views,
    viewWs,
    current: "",
    parked: {},
    tree: p.tree,
    focused: p.focused,
    mru: p.mru,
    maximized: p.maximized,
    panel: p.panel,
    mode: p.mode,
    scroll: p.scroll,
    canvas: p.canvas,
    far: {},
    overview: null,
    box,
    panelRect: null,
  };
}
