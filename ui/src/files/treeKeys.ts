/** Moving through the files tree with the keyboard, as pure decisions over the visible rows. */

export interface KeyRow {
  path: string;
  isDir: boolean;
  depth: number;
}

export type TreeKeyAction =
  | { kind: "move"; path: string }
  | { kind: "expand"; path: string; open: boolean }
  | { kind: "activate"; path: string }
  | { kind: "select"; path: string }
  | { kind: "menu"; path: string }
  | { kind: "none" };

/** Letters typed within this long of each other extend the search prefix. */
export const TYPEAHEAD_MS = 600;

/** What a key does on the row `current` (or the first row when there is none). */
export function treeKey(rows: readonly KeyRow[], current: string | null, e: { key: string; shiftKey?: boolean; ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean }, expanded: Readonly<Record<string, boolean>>): TreeKeyAction {
  if (rows.length === 0) return { kind: "none" };
  let i = rows.findIndex((r) => r.path === current);
  if (i < 0) i = 0;
  const row = rows[i]!;
  switch (e.key) {
    case "ArrowDown":
      return { kind: "move", path: rows[Math.min(rows.length - 1, i + 1)]!.path };
    case "ArrowUp":
      return { kind: "move", path: rows[Math.max(0, i - 1)]!.path };
    case "Home":
      return { kind: "move", path: rows[0]!.path };
    case "End":
      return { kind: "move", path: rows[rows.length - 1]!.path };
    case "ArrowRight":
      if (!row.isDir) return { kind: "none" };
      if (!expanded[row.path]) return { kind: "expand", path: row.path, open: true };
      return rows[i + 1] && rows[i + 1]!.depth > row.depth ? { kind: "move", path: rows[i + 1]!.path } : { kind: "none" };
    case "ArrowLeft": {
      if (row.isDir && expanded[row.path]) return { kind: "expand", path: row.path, open: false };
      for (let j = i - 1; j >= 0; j--) if (rows[j]!.depth < row.depth) return { kind: "move", path: rows[j]!.path };
      return { kind: "none" };
    }
    case "Enter":
      if (e.ctrlKey || e.metaKey || e.altKey) return { kind: "none" };
      return { kind: "activate", path: row.path };
    case " ":
      return { kind: "select", path: row.path };
    case "ContextMenu":
      return { kind: "menu", path: row.path };
    case "F10":
      return e.shiftKey ? { kind: "menu", path: row.path } : { kind: "none" };
    default:
      return { kind: "none" };
  }
}

/** The row whose label starts with the prefix, searching after the current row and wrapping. */
export function typeahead(labels: readonly { path: string; label: string }[], current: string | null, prefix: string, fromNext: boolean): string | null {
  if (labels.length === 0 || prefix === "") return null;
  const p = prefix.toLowerCase();
  const at = Math.max(0, labels.findIndex((l) => l.path === current));
  const start = fromNext ? at + 1 : at;
  for (let k = 0; k < labels.length; k++) {
    const l = labels[(start + k) % labels.length]!;
    if (l.label.toLowerCase().startsWith(p)) return l.path;
  }
  return null;
}
