/** What the address bar offers for typed text: the typed input itself, keyword searches, open tabs and the engine's suggestions. */
import { useSettings } from "../shell/stores/settings";
import keywordTable from "./search_keywords.json";
import { CUSTOM_ENGINE, SEARCH_ENGINES, checkTemplate } from "./searchEngines";

export interface Keyword {
  keyword: string;
  name: string;
  url: string;
}

export const DEFAULT_KEYWORDS: readonly Keyword[] = keywordTable as Keyword[];

export interface Suggestion {
  id: string;
  kind: "search" | "go" | "keyword" | "tab" | "history" | "bookmark";
  title: string;
  value: string;
  detail?: string;
  /** The address the row's icon comes from, when it is not the value. */
  icon?: string;
  /** A history row, which Shift+Backspace or its remove button takes out of the history. */
  deletable?: true;
  fill?: string;
  tab?: string;
  view?: string;
}

const MAX = 10;

export const KEYWORD_MAX = 32;

/** What keeps a keyword row from being used, or null when it is fine; `list` is the whole list it is in. */
export function keywordProblem(k: Keyword, list: readonly Keyword[] = []): string | null {
  const word = k.keyword.trim();
  if (word === "") return "Type a keyword";
  if (/\s/.test(word)) return "One word, no spaces";
  if ([...word].length > KEYWORD_MAX) return `At most ${KEYWORD_MAX} characters`;
  const lower = word.toLowerCase();
  if (list.some((o) => o !== k && o.keyword.trim().toLowerCase() === lower)) return `“${word}” is used twice`;
  // A keyword's address is judged by its scheme before it is parsed: "github %s" asks for an
  // http(s) address rather than saying it is no address at all.
  const url = k.url.trim();
  if (!url.includes("%s")) return "Put %s where the search words go";
  const filled = url.replace("%s", "q");
  if (!/^https?:/i.test(filled)) return "Use an http(s) address";
  return checkTemplate(url).ok ? null : "Not a web address";
}

/** A keyword as it is read and stored: every field trimmed, a name that is not text read as none. */
export function trimmedKeyword(k: Keyword): Keyword {
  return { keyword: k.keyword.trim(), name: typeof k.name === "string" ? k.name.trim() : "", url: k.url.trim() };
}

/** The user's keywords (trimmed, those with a problem dropped), or the built-in list when none are set. */
export function keywordsOf(browser: unknown): Keyword[] {
  const list = (browser as { searchKeywords?: unknown } | undefined)?.searchKeywords;
  if (!Array.isArray(list)) return [...DEFAULT_KEYWORDS];
  const trimmed = list.filter((k): k is Keyword => !!k && typeof k.keyword === "string" && typeof k.url === "string").map(trimmedKeyword);
  return trimmed.filter((k) => keywordProblem(k, trimmed) === null);
}

/**
 * Stores the user's keyword list in the browser settings, every field trimmed. No list takes
 * the setting away, so the built-in list applies again (an empty list is kept: it turns
 * keywords off). The "browser" object is written whole, as read at the moment of the call.
 */
export function saveKeywords(list: readonly Keyword[] | null | undefined): void {
  const st = useSettings.getState();
  const raw = (st.settings as { browser?: unknown }).browser;
  const browser: Record<string, unknown> = raw && typeof raw === "object" && !Array.isArray(raw) ? { ...(raw as Record<string, unknown>) } : {};
  if (list == null) {
    if (!("searchKeywords" in browser)) return;
    delete browser.searchKeywords;
  } else browser.searchKeywords = list.map(trimmedKeyword);
  st.update({ browser } as never);
}

/** The keyword's search address for the words: the first "%s" replaced in form encoding (spaces as "+"). */
export function keywordUrl(k: Keyword, query: string): string {
  // Form encoding (as URLSearchParams writes it) also escapes !'()~, which encodeURIComponent keeps.
  const words = new URLSearchParams({ q: query }).toString().slice(2);
  return k.url.replace("%s", () => words);
}

/** A keyword's name: its own, else its site's host with the port (two local servers stay apart), else the keyword. */
export function keywordName(k: Keyword): string {
  if (k.name.trim()) return k.name.trim();
  try {
    return new URL(k.url.replace(/%s/g, "q")).host.replace(/^www\./, "");
  } catch {
    return k.keyword;
  }
}

export function matchKeyword(input: string, keywords: readonly Keyword[]): { keyword: Keyword; query: string; bare: boolean } | null {
  if (/^\s/.test(input)) return null;
  const m = /^(\S+)(?:\s+([\s\S]*))?$/.exec(input);
  if (!m) return null;
  const keyword = keywords.find((k) => k.keyword.toLowerCase() === m[1].toLowerCase());
  if (!keyword) return null;
  const query = (m[2] ?? "").trim();
  return { keyword, query, bare: query === "" };
}

/** The search engine's name as the suggestions write it, or null without one. */
export function engineName(browser: unknown): string | null {
  const id = (browser as { searchEngine?: unknown } | undefined)?.searchEngine;
  if (id === CUSTOM_ENGINE) return "your search engine";
  return SEARCH_ENGINES.find((e) => e.id === id)?.name ?? null;
}

const loose = (v: string) => v.replace(/^https?:\/\//i, "").replace(/^www\./i, "").replace(/\/$/, "").toLowerCase();

export interface SuggestInput {
  typed: string;
  looksLikeAddress: (t: string) => boolean;
  keywords: readonly Keyword[];
  engine: string | null;
  tabs: { id: string; view: string; url: string; title: string }[];
  current: string | null;
  engineSuggestions: string[];
  /** The profile's history for the typed text, best first (browser_history_suggest). */
  history?: { url: string; title: string }[];
  /** The inline completion the address field shows, when it shows one. */
  inline?: { text: string; url: string } | null;
  /** Every bookmarked page (folders left out). */
  bookmarks?: { url: string; title: string }[];
}

/** Whether the history's inline completion applies to the typed text: no white space typed,
 *  and the completion starts with it (ignoring case) and is longer. */
export function inlineApplies(typed: string, inline: { text: string } | null | undefined): boolean {
  if (!inline || !typed || /\s/.test(typed)) return false;
  return inline.text.length > typed.length && inline.text.toLowerCase().startsWith(typed.toLowerCase());
}

export function buildSuggestions(p: SuggestInput): Suggestion[] {
  const t = p.typed.trim();
  if (!t) return [];
  const out: Suggestion[] = [];
  const add = (s: Omit<Suggestion, "id">) => {
    if (out.length >= MAX) return;
    if (s.kind === "search") {
      if (out.some((o) => o.kind === "search" && o.value.toLowerCase() === s.value.toLowerCase())) return;
    } else if (s.value && out.some((o) => o.kind !== "search" && loose(o.value) === loose(s.value))) return;
    out.push({ ...s, id: `${s.kind}:${out.length}` });
  };
  const searchTitle = `${t} — ${p.engine ? `Search ${p.engine}` : "Search the web"}`;
  const kw = matchKeyword(p.typed, p.keywords);
  let firstIsQuery = false;
  if (kw && !kw.bare) {
    add({ kind: "keyword", title: `${kw.query} — Search ${keywordName(kw.keyword)}`, value: t, detail: kw.keyword.url, icon: kw.keyword.url });
    firstIsQuery = true;
  } else if (p.inline && inlineApplies(p.typed, p.inline)) {
    const item = (p.history ?? []).find((h) => h.url === p.inline!.url);
    add({ kind: "go", title: item?.title || p.inline.text, value: p.inline.url });
  } else if (p.looksLikeAddress(t)) add({ kind: "go", title: t, value: t });
  else {
    add({ kind: "search", title: searchTitle, value: t });
    firstIsQuery = true;
  }
  if (kw?.bare) add({ kind: "keyword", title: `Search ${keywordName(kw.keyword)}`, value: "", fill: `${kw.keyword.keyword} `, detail: `${kw.keyword.keyword} + your words — Tab` });
  const words = t.toLowerCase().split(/\s+/).filter(Boolean);
  const tabs = p.tabs.filter(
    (x) => x.id !== p.current && /^(https?|about):/.test(x.url) && x.url !== "about:blank" && words.every((w) => `${x.title} ${x.url}`.toLowerCase().includes(w)),
  );
  for (const x of tabs.slice(0, 3)) add({ kind: "tab", title: x.title || x.url, value: x.url, tab: x.id, view: x.view });
  // A page some tab shows already is offered as that tab, the current one too: only the open
  // tabs matched by their own words leave the current tab out.
  const openTab = (url: string) => p.tabs.find((x) => loose(x.url) === loose(url));
  const marks = (p.bookmarks ?? []).filter((b) => /^https?:/i.test(b.url) && words.every((w) => `${b.title} ${b.url}`.toLowerCase().includes(w)));
  for (const b of marks.slice(0, 3)) {
    const shown = openTab(b.url);
    if (shown) add({ kind: "tab", title: shown.title || b.title || shown.url, value: shown.url, tab: shown.id, view: shown.view });
    else add({ kind: "bookmark", title: b.title || b.url, value: b.url });
  }
  for (const h of p.history ?? []) {
    const shown = openTab(h.url);
    if (shown) add({ kind: "tab", title: shown.title || h.title || shown.url, value: shown.url, tab: shown.id, view: shown.view });
    else add({ kind: "history", title: h.title || h.url, value: h.url, deletable: true });
  }
  if (!firstIsQuery) add({ kind: "search", title: searchTitle, value: t });
  for (const s of p.engineSuggestions) if (s.trim()) add({ kind: "search", title: s, value: s });
  return out;
}
