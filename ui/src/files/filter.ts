/** The tree's filter: files whose path holds the typed text, compared in one Unicode form and case. */
import type { ListEntry } from "../native";

/** Rows a filter lists at most; a longer list says nothing a person could read. */
export const FILTER_MAX = 300;

const norm = (s: string) => s.normalize("NFC").toLowerCase();

export function filterFiles(entries: readonly ListEntry[], query: string, max = FILTER_MAX): ListEntry[] {
  const q = norm(query.trim());
  if (q === "") return [];
  const out: ListEntry[] = [];
  for (const e of entries) {
    if (e.isDir || !norm(e.path).includes(q)) continue;
    out.push(e);
    if (out.length >= max) break;
  }
  return out;
}
