/**
 * Where the kept drafts of a pull request go in the diff on screen: under their lines, carried
 * to the same line of a newer head after a push, or shown as outdated when their place is gone.
 */
import type { DiffLine } from "../../lib/diff";
import { anchorRows, isLineAnchor, relocate, type LineAnchor } from "./anchors";
import { SUMMARY_ID, type OutboxEntry } from "./reviewClient";

/** The rows of one file in a diff that may show several (each after its "file" row). */
export function sectionOf(lines: DiffLine[], path: string, fallback: string | null): { offset: number; rows: DiffLine[] } | null {
  const heads = lines.flatMap((l, i) => (l.kind === "file" ? [i] : []));
  if (heads.length === 0) return path === fallback ? { offset: 0, rows: lines } : null;
  const at = heads.findIndex((i) => lines[i]!.text === path);
  if (at < 0) return null;
  const start = heads[at]! + 1;
  const end = heads[at + 1] ?? lines.length;
  return { offset: start, rows: lines.slice(start, end) };
}

export interface Placed {
  entry: OutboxEntry;
  from: number;
  to: number;
}

export interface Move {
  entry: OutboxEntry;
  anchor: LineAnchor;
  /** The end line before the push, for the note; null when the place did not change. */
  was: number | null;
}

export interface Placement {
  /** Line drafts found on the diff's rows (indexes into the whole list), moved ones at their new place. */
  placed: Placed[];
  /** Drafts of an older head that have a place in this diff: to be given it and this head. */
  moves: Move[];
  /** Line drafts on a file of this diff whose lines are gone. */
  outdated: OutboxEntry[];
  /** Drafts on files no longer in the pull request, and replies to conversations that are gone. */
  gone: OutboxEntry[];
}

/**
 * Sorts the kept drafts for the diff of `head`. `files` is the pull request's changed files
 * (null while unknown) and `threads` its conversation ids (null while unknown); a draft is only
 * called gone once the list that would hold its place is known.
 */
export function placeDrafts(entries: OutboxEntry[], lines: DiffLine[], fallback: string | null, head: string,
  files: Set<string> | null, threads: Set<string> | null, skip: (e: OutboxEntry) => boolean = () => false): Placement {
  const out: Placement = { placed: [], moves: [], outdated: [], gone: [] };
  for (const e of entries) {
    if (e.clientId === SUMMARY_ID || e.state === "sending" || skip(e)) continue;
    if (e.inReplyTo) {
      if (threads && !threads.has(e.inReplyTo)) out.gone.push(e);
      continue;
    }
    if (!e.anchor) continue;
    const sec = sectionOf(lines, e.anchor.path, fallback);
    if (!sec) {
      if (files && !files.has(e.anchor.path)) out.gone.push(e);
      continue;
    }
    if (!isLineAnchor(e.anchor)) continue;
    if (e.headSha === head) {
      const r = anchorRows(e.anchor, sec.rows);
      if (r) out.placed.push({ entry: e, from: r.from + sec.offset, to: r.to + sec.offset });
      else out.outdated.push(e);
      continue;
    }
    const moved = relocate(e.anchor, sec.rows);
    const r = moved && anchorRows(moved.anchor, sec.rows);
    if (moved && r) {
      out.moves.push({ entry: e, anchor: moved.anchor, was: moved.moved ? e.anchor.end.line : null });
      out.placed.push({ entry: { ...e, anchor: moved.anchor, headSha: head }, from: r.from + sec.offset, to: r.to + sec.offset });
    } else out.outdated.push(e);
  }
  return out;
}

/** "a thread that no longer exists", "src/a.ts:12", "src/a.ts" or "this pull request". */
export function whereOf(e: OutboxEntry): string {
  if (e.inReplyTo) return "a thread that no longer exists";
  if (!e.anchor) return "this pull request";
  return isLineAnchor(e.anchor) ? `${e.anchor.path}:${e.anchor.end.line}` : e.anchor.path;
}

export function outdatedText(e: OutboxEntry): string {
  return `Outdated draft (was on ${whereOf(e)}): the line changed after a push.`;
}

export function olderDraftsText(n: number): string {
  return `${n} draft${n === 1 ? "" : "s"} from an older version of this pull request.`;
}


/**
 * The kept reply to a conversation, to be opened again instead of a second one started: not
 * one being sent right now (its text may not change meanwhile).
 */
export function keptReply(entries: readonly OutboxEntry[], threadId: string): OutboxEntry | undefined {
  return entries.find((e) => e.clientId !== SUMMARY_ID && e.inReplyTo === threadId && e.anchor == null && e.state !== "sending");
}
