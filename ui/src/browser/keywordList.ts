/**
 * The keyword list as the settings edit it: the rules a keyword must keep (the same the
 * address bar and the back end apply), and which rows of an edited list may be written.
 */
import { DEFAULT_KEYWORDS, KEYWORD_MAX, keywordProblem, keywordsOf, trimmedKeyword, type Keyword } from "./suggest";

export { KEYWORD_MAX, keywordProblem };

/** A row the user added and has not typed into: it shows no problem and is left out of the list. */
export function isBlankRow(k: Keyword): boolean {
  return k.keyword.trim() === "" && k.name.trim() === "" && k.url.trim() === "";
}

/** The list to write, as it will be stored (trimmed, without blank rows); null while a row has a problem. */
export function keywordsToSave(rows: readonly Keyword[]): Keyword[] | null {
  const kept = rows.filter((k) => !isBlankRow(k));
  if (kept.some((k) => keywordProblem(k, kept) !== null)) return null;
  return kept.map(trimmedKeyword);
}

export function sameKeywords(a: readonly Keyword[], b: readonly Keyword[]): boolean {
  return a.length === b.length && a.every((k, i) => k.keyword === b[i]!.keyword && k.name === b[i]!.name && k.url === b[i]!.url);
}

export function isDefaultList(rows: readonly Keyword[]): boolean {
  return sameKeywords(rows.filter((k) => !isBlankRow(k)), DEFAULT_KEYWORDS);
}

/**
 * The rows the editor starts from: the stored list as it is, a row with a problem included,
 * so that a row the address bar cannot use is shown with its problem to fix or remove
 * instead of vanishing from the file at the next unrelated edit. The built-in list when none
 * is stored.
 */
export function storedKeywordRows(browser: unknown): Keyword[] {
  const list = (browser as { searchKeywords?: unknown } | undefined)?.searchKeywords;
  if (!Array.isArray(list)) return keywordsOf(browser);
  return list
    .filter((k): k is Keyword => !!k && typeof k === "object" && typeof k.keyword === "string" && typeof k.url === "string")
    .map(trimmedKeyword);
}
