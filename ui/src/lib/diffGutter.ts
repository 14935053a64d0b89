/**
 * The comment gutter of a diff: which lines take a comment, the picked range, and the rule
 * that a range stays inside one hunk (a comment cannot span the gap between two hunks).
 */
import type { DiffLine } from "./diff";

export interface LineRange {
  from: number;
  to: number;
}

export interface CommentGutter {
  /** Whether the row at this index takes a comment. */
  canComment: (index: number) => boolean;
  /** The host takes one line per comment: a press picks just that line. */
  single: boolean;
  /** The picked lines, `from` being where the pick started. */
  selection: LineRange | null;
  /** A range picked in the gutter, told when the pointer is released. */
  onRange: (range: LineRange) => void;
}

export const GUTTER_TITLE_SINGLE = "Comment on this line";
export const GUTTER_TITLE_RANGE = "Comment (drag for a range, Shift-click to extend)";

const breaks = (l: DiffLine | undefined) => !l || l.kind === "hunk" || l.kind === "file";

/**
 * The range from `from` towards `to`, cut at the last line before a hunk heading (or a file
 * heading) that lies between them, and at the last line that takes a comment.
 */
export function rangeInHunk(lines: DiffLine[], from: number, to: number, canComment: (i: number) => boolean = () => true): LineRange {
  const step = to >= from ? 1 : -1;
  let end = from;
  for (let i = from + step; step > 0 ? i <= to : i >= to; i += step) {
    if (breaks(lines[i])) break;
    if (canComment(i)) end = i;
  }
  return { from, to: end };
}

/** The number a line shows for its side: the old one for removed lines, else the new one. */
export function lineNumberOf(l: DiffLine): number | null {
  return l.kind === "del" ? l.oldNo : l.newNo;
}
