/**
 * The details under an opened Activity row, in the words a person knows: the tab by its
 * title and address, the window by the title the desktop's window switcher shows, the
 * arguments as "field: value" lines. The ids the log keeps are for finding things again,
 * not for reading, so they never show here.
 */
import type { AuditEntry } from "./activity";

/** What this window knows of a tab right now; null when no open tab has the id. */
export interface TabName {
  title: string;
  url: string;
}

export interface EntryNames {
  /** The entry's tab (when its target is one); undefined while it is still being looked up. */
  tab?: TabName | null;
  /** Window titles by window label, from the window list. */
  windows?: Record<string, string>;
  /** The label of the window showing the panel. */
  here?: string;
}

/** Longest value a details line shows before it is cut. */
export const VALUE_MAX = 120;

export function cut(text: string, max = VALUE_MAX): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > max ? `${flat.slice(0, max - 1)}…` : flat;
}

/** A window as the window switcher names it; "this window" marks the one showing the panel. */
export function windowText(label: string, names: EntryNames): string {
  const title = names.windows?.[label]?.trim();
  const here = names.here === label;
  if (title) return here ? `${title} (this window)` : title;
  if (here) return "This window";
  return names.windows ? "A window that is closed now" : "Another window";
}

/** How the entry's tab reads: its title, else its address, else that it is closed. */
export function tabText(e: AuditEntry, tab: TabName | null | undefined): string {
  if (tab?.title.trim()) return tab.title.trim();
  if (tab?.url) return tab.url;
  const label = e.target?.label;
  if (label && label !== e.target?.id && label !== "browser") return label;
  if (e.target?.id === "browser" || !e.target?.id) return "The browser";
  return tab === undefined ? "…" : "A tab that is closed now";
}

const KIND_WORDS: Record<string, string> = {
  file: "File", folder: "Folder", terminal: "Terminal", tab: "Tab", webapp: "Web app", board: "Board",
  pr: "Pull request", repo: "Repository", view: "View",
};

// Kinds whose id is the system's own handle rather than a path or name a person typed.
const OPAQUE_IDS = new Set(["tab", "terminal", "view"]);

/** The rows that name the entry's target; none when nothing readable is known of it. */
export function targetRows(e: AuditEntry, names: EntryNames): [string, string][] {
  const t = e.target;
  if (!t) return [];
  if (t.kind === "tab") {
    const rows: [string, string][] = [["Tab", cut(tabText(e, names.tab))]];
    const url = names.tab?.url || (t.label && t.label !== t.id && /^[a-z][a-z0-9+.-]*:/i.test(t.label) ? t.label : "");
    if (url && url !== rows[0]![1]) rows.push(["Address", cut(url)]);
    return rows;
  }
  const word = (t.kind && KIND_WORDS[t.kind]) ?? "Target";
  const id = t.id ?? t.path;
  const label = t.label && t.label !== id ? t.label : undefined;
  const readable = label ?? (t.kind && OPAQUE_IDS.has(t.kind) ? undefined : id);
  if (!readable || readable === t.kind || readable === t.app) return [];
  return [[word, cut(readable)]];
}

/** One argument value in words; the target's own id reads as the target's name. */
function valueText(key: string, v: unknown, e: AuditEntry, names: EntryNames): string {
  if (typeof v === "string") {
    if (key === "window") return windowText(v, names);
    if (e.target?.id && v === e.target.id && e.target.kind === "tab") return tabText(e, names.tab);
    if (e.target?.id && v === e.target.id && e.target.kind && OPAQUE_IDS.has(e.target.kind))
      return e.target.label && e.target.label !== v ? e.target.label : KIND_WORDS[e.target.kind]!.toLowerCase();
    return v;
  }
  if (v === null || v === undefined) return "none";
  if (typeof v === "boolean") return v ? "yes" : "no";
  if (typeof v === "number") return String(v);
  if (Array.isArray(v)) return v.length === 0 ? "none" : v.map((x) => valueText(key, x, e, names)).join(", ");
  if (typeof v === "object") {
    const entries = Object.entries(v as Record<string, unknown>);
    // A kind-only object (a session, a place) reads as its kind.
    if (entries.length === 1 && entries[0]![0] === "kind") return valueText(key, entries[0]![1], e, names);
    return entries.map(([k, x]) => `${k} ${valueText(k, x, e, names)}`).join(", ");
  }
  return String(v);
}

/** The call's arguments as "field: value" lines, each cut to a line's length; [] when it had none. */
export function argumentLines(e: AuditEntry, names: EntryNames): string[] {
  let parsed: unknown;
  try {
    parsed = e.args ? JSON.parse(e.args) : null;
  } catch {
    return e.args?.trim() ? [cut(e.args)] : [];
  }
  if (parsed === null || parsed === undefined) return [];
  if (typeof parsed !== "object" || Array.isArray(parsed)) return [cut(valueText("", parsed, e, names))];
  return Object.entries(parsed as Record<string, unknown>)
    // The agent's own account of the call is already the row's title.
    .filter(([k, v]) => !(k === "summary" && v === e.summary))
    .map(([k, v]) => `${k}: ${cut(valueText(k, v, e, names))}`);
}
