/**
 * Places of review comments in a diff: rows of a rendered diff turned into an anchor, an
 * anchor's rows found again, an anchor carried over to a newer diff of the same file after a
 * push, and code suggestions written into a comment.
 */
import type { DiffLine } from "../../lib/diff";
import type { Anchor, LinePos } from "./reviewClient";

export type SuggestionStyle = "plain" | "offsets";

/** A diff row; `expanded` marks context revealed beyond the hunks, which takes no comment. */
export type Row = DiffLine & { expanded?: boolean };
export type LineAnchor = Extract<Anchor, { end: LinePos }>;

const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

export function isLineAnchor(a: Anchor | null | undefined): a is LineAnchor {
  return !!a && "end" in a;
}

export function isCommentable(r: Row | undefined): boolean {
  return !!r && (r.kind === "add" || r.kind === "del" || r.kind === "ctx") && !r.expanded;
}

/**
 * The diff coordinates of each row: an added line carries the old-file number before which it
 * is inserted, a deleted line the new-file number after which it was removed.
 */
export function positions(rows: Row[]): ({ old: number; new: number } | null)[] {
  let o = 0;
  let n = 0;
  return rows.map((r) => {
    if (r.kind === "hunk") {
      const m = HUNK.exec(r.text);
      if (m) {
        o = Number(m[1]);
        n = Number(m[2]);
      }
      return null;
    }
    if (r.expanded) return r.oldNo != null && r.newNo != null ? { old: r.oldNo, new: r.newNo } : null;
    const at = { old: o, new: n };
    if (r.kind === "add") n++;
    else if (r.kind === "del") o++;
    else if (r.kind === "ctx") { o++; n++; }
    else return null;
    return at;
  });
}

function positionOf(r: Row, at: { old: number; new: number } | null): LinePos | null {
  if (!at) return null;
  if (r.kind === "del" && r.oldNo != null) return { side: "left", line: r.oldNo, old: at.old, new: at.new, type: "del", text: r.text };
  if ((r.kind === "add" || r.kind === "ctx") && r.newNo != null) return { side: "right", line: r.newNo, old: at.old, new: at.new, type: r.kind, text: r.text };
  return null;
}

function build(path: string, oldPath: string | null | undefined, rows: Row[], at: ReturnType<typeof positions>, i: number, j: number): LineAnchor | null {
  const low = Math.min(i, j);
  const high = Math.max(i, j);
  if (!isCommentable(rows[low]) || !isCommentable(rows[high]) || !at[low] || !at[high]) return null;
  const end = positionOf(rows[high]!, at[high]!);
  const start = low === high ? null : positionOf(rows[low]!, at[low]!);
  if (!end || (low !== high && !start)) return null;
  return { path, ...(oldPath && oldPath !== path ? { oldPath } : {}), end, ...(start ? { start } : {}) };
}

/** A line anchor over the rows between `i` and `j` (in either order), or null. */
export function anchorFor(path: string, oldPath: string | null | undefined, rows: Row[], i: number, j: number): LineAnchor | null {
  return build(path, oldPath, rows, positions(rows), i, j);
}

/**
 * The anchor of a new comment over the selected rows, within what the host takes: one line when
 * it has no ranges, and a one-line anchor on the last row when a range must lie on the new side.
 */
export function commentAnchor(path: string, oldPath: string | null | undefined, rows: Row[], first: number, last: number,
  caps: { multi: boolean; newSideOnly: boolean }): { anchor: LineAnchor; from: number } | null {
  const used = caps.multi ? first : last;
  const a = anchorFor(path, oldPath, rows, used, last);
  if (!a) return null;
  if (a.start && caps.newSideOnly && (a.start.side === "left" || a.end.side === "left")) {
    const one = anchorFor(path, oldPath, rows, last, last);
    return one ? { anchor: one, from: last } : null;
  }
  return { anchor: a, from: used };
}

function rowOf(p: LinePos, rows: Row[]): number {
  return rows.findIndex((r) => isCommentable(r) && (p.side === "left" ? r.kind === "del" && r.oldNo === p.line : r.kind !== "del" && r.newNo === p.line));
}

/** The rows a line anchor covers, or null when it has none in these rows. */
export function anchorRows(a: Anchor | null | undefined, rows: Row[]): { from: number; to: number } | null {
  if (!isLineAnchor(a)) return null;
  const to = rowOf(a.end, rows);
  if (to < 0) return null;
  const from = a.start ? rowOf(a.start, rows) : to;
  if (from < 0 || from > to) return null;
  return { from, to };
}

const matches = (p: LinePos, r: Row | undefined) => !!r && (p.text == null || r.text === p.text);

/**
 * A line anchor written against an older head, placed in the rows of the newer diff: where it
 * was when its lines still read the same, else at the nearest row with the end's text. An
 * ambiguous place (two rows equally near) or a start that no longer fits gives null.
 */
export function relocate(a: LineAnchor, rows: Row[]): { anchor: LineAnchor; moved: boolean } | null {
  const at = positions(rows);
  const found = anchorRows(a, rows);
  if (found && matches(a.end, rows[found.to]) && (!a.start || matches(a.start, rows[found.from]))) {
    const anchor = build(a.path, a.oldPath, rows, at, found.from, found.to);
    return anchor ? { anchor, moved: false } : null;
  }
  if (a.end.text == null) return null;
  const left = a.end.side === "left";
  const numberOf = (r: Row) => (left ? r.oldNo : r.newNo) ?? 0;
  const candidates = rows
    .map((r, i) => ({ r, i }))
    .filter(({ r }) => isCommentable(r) && r.text === a.end.text && (left ? r.kind === "del" : r.kind !== "del"))
    .map((c) => ({ ...c, d: Math.abs(numberOf(c.r) - a.end.line) }))
    .sort((x, y) => x.d - y.d);
  if (candidates.length === 0) return null;
  if (candidates.length > 1 && candidates[0]!.d === candidates[1]!.d) return null;
  const endRow = candidates[0]!.i;
  let startRow = endRow;
  if (a.start) {
    const line = numberOf(rows[endRow]!) - (a.end.line - a.start.line);
    const startLeft = a.start.side === "left";
    startRow = -1;
    for (let i = endRow; i >= 0; i--) {
      const r = rows[i]!;
      if (isCommentable(r) && (startLeft ? r.kind === "del" && r.oldNo === line : r.kind !== "del" && r.newNo === line)) {
        startRow = i;
        break;
      }
    }
    if (startRow < 0 || !matches(a.start, rows[startRow])) return null;
  }
  if (!at[endRow]) return null;
  const anchor = build(a.path, a.oldPath, rows, at, startRow, endRow);
  return anchor ? { anchor, moved: true } : null;
}

/**
 * The suggestion block over the rows between `i` and `j`: their added and unchanged lines
 * (deleted ones are what the suggestion replaces). The "offsets" style names in its opening
 * fence how many lines above the commented one the replaced range begins.
 */
export function suggestionBlock(style: SuggestionStyle, rows: DiffLine[], i: number, j: number): string {
  const kept = rows.slice(Math.min(i, j), Math.max(i, j) + 1).filter((r) => r.kind === "add" || r.kind === "ctx").map((r) => r.text);
  const fence = style === "offsets" ? `\`\`\`suggestion:-${Math.max(0, kept.length - 1)}+0` : "```suggestion";
  return `${fence}\n${kept.join("\n")}\n\`\`\``;
}
