/**
 * Matching a plain text in files, line by line and in any case: the rules the back end's
 * search of many files follows (fs_search_text), for the files the interface matches itself
 * (a query outside ASCII, the in-memory back end) so that both answer alike.
 */
import type { SearchedFile, TextSearchOptions, TextView } from "../native/types";

/** The back end lets a text file up to this size be edited; past it "not editable" says nothing of its kind. */
const EDITABLE_MAX = 1024 * 1024;

/**
 * Whether a text view is of a binary file: the back end reads it in UTF-8 but will not let it
 * be edited although it was read whole, or its text holds NUL characters.
 */
export function looksBinary(view: TextView): boolean {
  if (view.text.includes("\u0000")) return true;
  return !view.editable && !view.truncated && view.encoding === "utf-8" && view.totalBytes <= EDITABLE_MAX;
}

/** Whether a lower-cased query can go to the back end's search, which matches ASCII only. */
export const nativeQuery = (query: string): boolean => /^[\x00-\x7f]*$/.test(query);

/**
 * The lines of `text` that hold `query` (lower-cased) in any case, as [line number, the line
 * trimmed and cut to `chars` UTF-16 units], at most `most` of them.
 */
export function matchingLines(text: string, query: string, chars: number, most = Infinity): [number, string][] {
  const out: [number, string][] = [];
  if (!text.toLowerCase().includes(query)) return out;
  const lines = text.split("\n");
  for (let i = 0; i < lines.length && out.length < most; i++) {
    if (lines[i]!.toLowerCase().includes(query)) out.push([i + 1, lines[i]!.trim().slice(0, chars)]);
  }
  return out;
}

/**
 * The walk of fs_search_text over files read by `read`: one entry per path, in order, up to
 * the path where the limits stop it.
 */
export async function searchWith(
  paths: string[],
  query: string,
  opts: TextSearchOptions,
  read: (path: string) => Promise<"secret" | "unread" | { text: string }>,
): Promise<{ files: SearchedFile[] }> {
  const files: SearchedFile[] = [];
  let matched = 0;
  const most = opts.linesPerFile || Infinity;
  for (const path of paths) {
    const got = await read(path);
    const entry: SearchedFile = typeof got === "string" ? got : matchingLines(got.text, query, opts.lineChars, most);
    files.push(entry);
    if (Array.isArray(entry) && entry.length > 0 && opts.maxMatchFiles !== undefined && ++matched >= opts.maxMatchFiles) break;
  }
  return { files };
}
