/**
 * Carries the per-window sessions from before workspaces into the first
 * catalogue and window-session document: every regular window becomes a
 * workspace of its own, and windows that held one detached view follow the
 * window they came from.
 */
import { uniqueWorkspaceName, WORKSPACE_COLORS, type Catalog, type Session } from "../shell/workspaces";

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

const collator = new Intl.Collator("en", { numeric: true });

/** Window labels with "main" first and the rest in natural order ("2" before "10"). */
export function sortLabels(labels: readonly string[]): string[] {
  return [...labels].sort((a, b) => (a === "main" ? -1 : b === "main" ? 1 : collator.compare(a, b)));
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
  const regular = labels.filter((l) => !(l in detached));
  const satellites = labels.filter((l) => l in detached);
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
