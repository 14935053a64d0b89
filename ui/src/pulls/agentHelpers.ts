/**
 * What the agents' pull-request actions need of this area: a pull request shown in this
 * window's Pull Requests view, and a diff line turned into the anchor a comment is sent with,
 * the way the window's own gutter makes one.
 */
import { parseUnifiedDiff, type DiffFile } from "../lib/diff";
import { anchorFor, isCommentable, type LineAnchor } from "./review/anchors";

// A pull request opened as a clicked notification opens it: in this window's Pull Requests view.
export { openPr } from "./inbox/notifier";

/** The file of a diff whose new or old path is `path`. */
function fileOf(files: DiffFile[], path: string): DiffFile | null {
  return files.find((f) => f.newPath === path) ?? files.find((f) => f.oldPath === path) ?? null;
}

/**
 * The anchor of lines `startLine`…`line` of one side of a file's diff text, or the reason there
 * is none (the line is not in the diff, or is only context the host takes no comment on).
 */
export function lineAnchor(diff: string, path: string, line: number, side: "left" | "right", startLine: number | null): LineAnchor | string {
  const file = fileOf(parseUnifiedDiff(diff), path);
  if (!file) return `${path} is not part of this pull request's diff`;
  const rows = file.lines;
  const rowOf = (n: number) =>
    rows.findIndex((r) => isCommentable(r) && (side === "left" ? r.kind === "del" && r.oldNo === n : r.kind !== "del" && r.newNo === n));
  const last = rowOf(line);
  if (last < 0) return `line ${line} (${side === "left" ? "old" : "new"} side) of ${path} is not in the diff`;
  const first = startLine !== null && startLine !== line ? rowOf(startLine) : last;
  if (first < 0) return `line ${startLine} (${side === "left" ? "old" : "new"} side) of ${path} is not in the diff`;
  return anchorFor(file.newPath ?? path, file.oldPath, rows, first, last) ?? `no comment can be placed on line ${line} of ${path}`;
}
