/**
 * Matching a plain text in files, line by line and in any case, and telling a text view of a
 * binary file from one of text.
 */
import type { TextView } from "../native/types";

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
