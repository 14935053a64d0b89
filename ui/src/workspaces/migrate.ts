/**
 * Carries the per-window sessions from before workspaces into the first
 * catalogue and window-session document: every regular window becomes a
 * workspace of its own, and windows that held one detached view follow the
 * window they came from.
 */
import { uniqueWorkspaceName, WORKSPACE_COLORS, type Catalog, type Session } from "./store";

export const DEFAULT_WORKSPACE_NAME = "Default";

/** The workspace id made for an old window: 32-bit FNV-1a over the label's UTF-16 code units. */
export function migratedId(label: string): string {
  let h = 2166136261;
  for (let i = 0; i < label.length; i++) {
    h ^= label.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return `w-${(h >>> 0).toString(16).padStart(8, "0")}`;
}

export interface MigrationInput {
  v1: unknown;
  detached: Record<string, unknown>;
  webApps: unknown;
  legacyRoot: string | null;
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const distinctStrings = (v: unknown): string[] => (Array.isArray(v) ? [...new Set(v.filter((x): x is string => typeof x === "string"))] : []);
const lastComponent = (path: string): string => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "";

// Made on the first comparison of two labels: building a collator loads the engine's collation
// tables and code, which stay in the window's memory for its life. Every start runs this sort,
// most of them with no label or "main" alone, which never compare two labels.
let collator: Intl.Collator | null = null;
const natural = (a: string, b: string): number => (collator ??= new Intl.Collator("en", { numeric: true })).compare(a, b);

/** Window labels with "main" first and the rest in natural order ("2" before "10"). */
export function sortLabels(labels: readonly string[]): string[] {
  return [...labels].sort((a, b) => (a === "main" ? -1 : b === "main" ? 1 : natural(a, b)));
}

export function migrateSessionToWorkspaces(input: MigrationInput): { catalog: Catalog; session: Session } {
  const windows = obj(obj(input.v1)?.windows) ?? {};
  const entries: Record<string, Record<string, unknown>> = {};
  for (const [label, raw] of Object.entries(windows)) {
    const e = obj(raw);
    if (e) entries[label] = e;
  }
  const labels = sortLabels(Object.keys(entries));
  const detached = input.detached ?? {};
  // Own members only: a label such as "constructor" is no satellite for being an object's member name.
  const regular = labels.filter((l) => !Object.hasOwn(detached, l));
  const satellites = labels.filter((l) => Object.hasOwn(detached, l));
  const webApps = distinctStrings(input.webApps);

  const items: Record<string, Record<string, unknown>> = {};
  const order: string[] = [];
  const arrangements: Record<string, Record<string, unknown>> = {};
  const sessionWindows: Record<string, Record<string, unknown>> = {};
  const names: string[] = [];
  const byLabel = new Map<string, string>();
  const add = (id: string, name: string, projects: string[], apps: string[]) => {
    items[id] = { color: WORKSPACE_COLORS[order.length % 8], name, projects, webApps: apps };
    order.push(id);
    names.push(name);
  };

  regular.forEach((label, s) => {
    const entry = entries[label]!;
    const roots = distinctStrings(entry.workspaces);
    let id = migratedId(label);
    for (let n = 2; id in items; n++) id = `${migratedId(label)}-${n}`;
    const active = typeof entry.activeRoot === "string" && roots.includes(entry.activeRoot) ? entry.activeRoot : (roots[0] ?? null);
    const base = active ? lastComponent(active) : "";
    const name = s === 0 ? DEFAULT_WORKSPACE_NAME : uniqueWorkspaceName(base !== "" ? base : `Workspace ${s + 1}`, names);
    add(id, name, roots, s === 0 ? webApps : []);
    byLabel.set(label, id);
    const { workspaces: _w, appWidths, ...rest } = entry;
    arrangements[id] = { [label]: rest };
    sessionWindows[label] = { workspace: id, appWidths: obj(appWidths) ?? {} };
  });

  if (order.length === 0) {
    const root = typeof input.legacyRoot === "string" && input.legacyRoot !== "" ? [input.legacyRoot] : [];
    add(migratedId("main"), DEFAULT_WORKSPACE_NAME, root, webApps);
  }

  for (const label of satellites) {
    const from = String(detached[label]);
    sessionWindows[label] = { ...entries[label], satellite: { from, workspace: byLabel.get(from) ?? order[0]! } };
  }

  return {
    catalog: { v: 1, order, items, lastUsed: order[0]!, webAppsBackfilled: true },
    session: { v: 1, arrangements, windows: sessionWindows } as Session,
  };
}

// ---- old stage layouts ------------------------------------------------------------

type Json = Record<string, unknown>;

interface OldPane {
  root?: unknown;
  board?: unknown;
  trail?: unknown;
}

const appName = (v: unknown): string | null => (typeof v === "string" && v !== "" ? (v === "navigator" ? "boards" : v) : null);
const leaf = (view: string) => ({ kind: "view", view, size: 1 });

function isCurrentStage(v: unknown): boolean {
  const s = obj(v);
  return !!s && s.v === 1 && Array.isArray(s.views) && s.tree !== undefined && s.tree !== null;
}

function columnState(v: unknown): Json {
  const c = obj(v) ?? {};
  const out: Json = {};
  const stage = c.stage ?? c.main;
  if (stage !== undefined) out.stage = stage;
  if (c.panel !== undefined) out.panel = c.panel;
  return out;
}

/**
 * Turns an old stage layout (a main app, up to two board panes, a side app) into
 * a current stage; a current stage only gets its column states converted.
 */
export function migrateSession(entry: Json, known: (app: string) => boolean, activeRoot?: string | null): { stage: Json; columns: Json } {
  const active = activeRoot !== undefined ? activeRoot : typeof entry.activeRoot === "string" ? entry.activeRoot : null;
  const rawColumns: Json = obj(entry.columns) ?? Object.fromEntries(Object.entries(obj(entry.mainNav) ?? {}).map(([k, v]) => [k, { main: v }]));
  if (isCurrentStage(entry.stage)) {
    return { stage: entry.stage as Json, columns: Object.fromEntries(Object.entries(rawColumns).map(([k, v]) => [k, columnState(v)])) };
  }
  const mainApp = (() => {
    const a = appName(entry.main);
    return a && known(a) ? a : "boards";
  })();
  const panes = (Array.isArray(entry.panes) ? entry.panes : []).filter((p): p is OldPane => !!obj(p)).slice(0, 2);
  const clamp = (n: number) => Math.min(Math.max(0, n), Math.max(0, panes.length - 1));
  const activePane = clamp(typeof entry.activePane === "number" && Number.isInteger(entry.activePane) ? entry.activePane : 0);
  const boardView = (id: string, pane: OldPane) => {
    const root = typeof pane.root === "string" ? pane.root : null;
    return {
      id,
      app: "boards",
      root,
      pinned: root !== null && root !== active,
      state: { board: typeof pane.board === "string" ? pane.board : null, trail: Array.isArray(pane.trail) ? pane.trail : [] },
    };
  };
  const views: Json[] = [];
  let tree: Json;
  let focused: string;
  if (mainApp === "boards") {
    const list = panes.length > 0 ? panes : [{ root: active, board: null }];
    list.forEach((p, i) => views.push(boardView(i === 0 ? "boards" : "boards#2", p)));
    tree = views.length === 1 ? leaf("boards") : { kind: "split", dir: "row", size: 1, children: [leaf("boards"), leaf("boards#2")] };
    focused = views[panes.length > 0 ? activePane : 0]!.id as string;
  } else {
    views.push({ id: mainApp, app: mainApp, root: null, pinned: false, state: {} });
    tree = leaf(mainApp);
    focused = mainApp;
    if (panes.length > 0) views.push(boardView("boards", panes[activePane]!));
  }
  let panel: string | null = null;
  const side = appName(entry.app);
  if (side && known(side) && side !== mainApp) {
    const off = views.find((v) => v.app === side && !JSON.stringify(tree).includes(`"view":"${String(v.id)}"`));
    if (off) panel = off.id as string;
    else if (!views.some((v) => v.id === side)) {
      views.push({ id: side, app: side, root: null, pinned: false, state: {} });
      panel = side;
    }
  }
  const columns: Json = {};
  for (const [key, value] of Object.entries(rawColumns)) {
    const app = appName(key) ?? key;
    const state = columnState(value);
    const of = views.filter((v) => v.app === app);
    if (of.length === 0) columns[app] = state;
    else for (const v of of) columns[v.id as string] = state;
  }
  return { stage: { v: 1, mode: "fit", tree, views, focused, maximized: null, panel }, columns };
}
