/**
 * The unchanged lines a diff leaves out between its hunks, and those lines put back as
 * context once the file at the head has been read. Put-back rows are marked `expanded`: they
 * are not part of the diff the code host knows, so they take no comment.
 */
import { useCallback, useMemo, useRef, useState } from "react";
import type { HiddenLines } from "../../lib/DiffView";
import { pullsClient } from "../client";
import type { Row } from "../review/anchors";

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

/** The new-file lines `from`..`to` hidden before the hunk row `at`, in the file `path`. */
export interface Gap {
  at: number;
  path: string | null;
  from: number;
  to: number;
  /** Old-file number minus new-file number of the lines in the gap. */
  offset: number;
}

/**
 * The gaps before each hunk, walking the rows with the next new-file line expected. A file
 * header row starts another file (several files shown at once); no gap follows a last hunk.
 */
export function gapsOf(lines: readonly Row[], path: string | null): Gap[] {
  const out: Gap[] = [];
  let expected = 1;
  let file = path;
  lines.forEach((l, i) => {
    if (l.kind === "file") {
      file = l.text;
      expected = 1;
      return;
    }
    if (l.kind === "hunk") {
      const m = HUNK.exec(l.text);
      if (m) {
        const o = Number(m[1]);
        const n = Number(m[3]);
        if (n > expected) out.push({ at: i, path: file, from: expected, to: n - 1, offset: o - n });
      }
      return;
    }
    if (l.newNo != null) expected = l.newNo + 1;
  });
  return out;
}

/** A file's text cut into lines, one trailing line break dropped. */
export function linesOfText(text: string): string[] {
  return (text.endsWith("\n") ? text.slice(0, -1) : text).split("\n");
}

/**
 * The rows with the opened gaps filled from the files read so far, and the hunk rows (by
 * their index in the answer) that still hide lines, with the gap each would open.
 */
export function withExpanded(
  lines: readonly Row[],
  gaps: readonly Gap[],
  opened: ReadonlySet<number>,
  files: ReadonlyMap<string, readonly string[] | null>,
): { rows: Row[]; closed: Map<number, Gap> } {
  const closed = new Map<number, Gap>();
  // Nothing put back: the diff's own rows, as they are.
  if (gaps.every((g) => !opened.has(g.at) || g.path == null || !files.get(g.path))) {
    for (const g of gaps) closed.set(g.at, g);
    return { rows: lines as Row[], closed };
  }
  const byRow = new Map(gaps.map((g) => [g.at, g]));
  const rows: Row[] = [];
  lines.forEach((l, i) => {
    const gap = byRow.get(i);
    const text = gap && gap.path != null ? files.get(gap.path) : undefined;
    if (gap && opened.has(i) && text) {
      for (let d = gap.from; d <= gap.to && d <= text.length; d++)
        rows.push({ kind: "ctx", text: text[d - 1]!, oldNo: d + gap.offset, newNo: d, expanded: true });
    } else if (gap) {
      closed.set(rows.length, gap);
    }
    rows.push(l);
  });
  return { rows, closed };
}

/**
 * The rows of a diff with its hidden lines put back where the user asked. The first opening
 * reads the file at the head once (`pr_blob`); a file without text (binary, too large, gone)
 * or a failed read opens nothing. What was read is dropped when the pull request, the file or
 * the head changes.
 */
export function useHiddenLines(
  lines: readonly Row[],
  path: string | null,
  read: { key: string; head: string; root: string | null; repo: string | null },
): { rows: Row[]; hidden: Map<number, HiddenLines> } {
  const scope = `${read.key}\0${read.head}\0${path ?? ""}`;
  const [state, setState] = useState<{ scope: string; opened: ReadonlySet<number>; files: ReadonlyMap<string, readonly string[] | null> }>(
    () => ({ scope, opened: new Set(), files: new Map() }),
  );
  // Nothing opened yet for this file at this head: one value per scope, so the rows keep their
  // identity from one render to the next (the review area follows them).
  const fresh = useMemo(() => ({ scope, opened: new Set<number>(), files: new Map<string, readonly string[] | null>() }), [scope]);
  const current = state.scope === scope ? state : fresh;
  const reading = useRef(new Set<string>());
  const gaps = useMemo(() => gapsOf(lines, path), [lines, path]);
  const { rows, closed } = useMemo(() => withExpanded(lines, gaps, current.opened, current.files), [lines, gaps, current.opened, current.files]);
  const latest = useRef(read);
  latest.current = read;
  const open = useCallback((gap: Gap) => {
    const file = gap.path;
    if (file == null) return;
    setState((s) => {
      const base = s.scope === scope ? s : { scope, opened: new Set<number>(), files: new Map<string, readonly string[] | null>() };
      return { ...base, opened: new Set(base.opened).add(gap.at) };
    });
    if (current.files.has(file) || reading.current.has(`${scope}\0${file}`)) return;
    reading.current.add(`${scope}\0${file}`);
    const r = latest.current;
    pullsClient.blob(r.key, r.head, file, r.root, r.repo).then(
      (b) => setState((s) => (s.scope === scope ? { ...s, files: new Map(s.files).set(file, b?.text != null ? linesOfText(b.text) : null) } : s)),
      // A failed read opens nothing; a later press asks again.
      () => undefined,
    ).finally(() => reading.current.delete(`${scope}\0${file}`));
  }, [scope, current.files]);
  const hidden = useMemo(() => {
    const out = new Map<number, HiddenLines>();
    for (const [row, gap] of closed) {
      // A file already read without text has nothing to put back.
      if (gap.path != null && current.files.get(gap.path) === null) continue;
      if (gap.path != null) out.set(row, { count: gap.to - gap.from + 1, onExpand: () => open(gap) });
    }
    return out;
  }, [closed, current.files, open]);
  return { rows, hidden };
}
