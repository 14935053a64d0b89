/**
 * The keyword list as the settings edit it: the rules a keyword must keep (the same the
 * address bar and the back end apply), and which rows of an edited list may be written.
 */
import { DEFAULT_KEYWORDS, KEYWORD_MAX, keywordProblem, type Keyword } from "./suggest";

export { KEYWORD_MAX, keywordProblem };

/** A row the user added and has not typed into: it shows no problem and is left out of the list. */
export function isBlankRow(k: Keyword): boolean {
  return k.keyword.trim() === "" && k.name.trim() === "" && k.url.trim() === "";
}

/** The list to write, trimmed and without blank rows; null while a row has a problem. */
export function keywordsToSave(rows: readonly Keyword[]): Keyword[] | null {
  const kept = rows.filter((k) => !isBlankRow(k));
  if (kept.some((k) => keywordProblem(k, kept) !== null)) return null;
  return kept.map((k) => ({ keyword: k.keyword.trim(), name: k.name.trim(), url: k.url.trim() }));
}

export function sameKeywords(a: readonly Keyword[], b: readonly Keyword[]): boolean {
  return a.length === b.length && a.every((k, i) => k.keyword === b[i]!.keyword && k.name === b[i]!.name && k.url === b[i]!.url);
}

export function isDefaultList(rows: readonly Keyword[]): boolean {
  return sameKeywords(rows.filter((k) => !isBlankRow(k)), DEFAULT_KEYWORDS);
}
