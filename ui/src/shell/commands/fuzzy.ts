// Search of the command palette and of every quick pick: one scoring rule,
// one ordering rule, so that the same query finds the same things everywhere.

/** A row of the palette or of a quick pick. */
export interface PaletteItem {
  id: string;
  label: string;
  detail?: string;
  hint?: string;
  group?: string;
  keywords?: string;
  /** Listed only for a non-empty query, and capped at FILE_RESULTS per group. */
  searchOnly?: boolean;
  run: () => void;
}

/** One request for a quick pick: the caller's items and what to do with the chosen one. */
export interface QuickPickItem {
  id: string;
  label: string;
  detail?: string;
  hint?: string;
  group?: string;
}

export interface QuickPickRequest<T extends QuickPickItem = QuickPickItem> {
  title?: string;
  placeholder?: string;
  items: T[];
  onPick: (item: T) => void;
}

export const QUICK_PICK_PLACEHOLDER = "Search…";
/** A longer list is slower to render than anyone reads. */
export const MAX_RESULTS = 200;
/** Files can run into tens of thousands; a few dozen best matches are enough to pick from. */
export const FILE_RESULTS = 30;
/** A match in the detail counts less than one in the label. */
const DETAIL_PENALTY = 30;
/** A query found among an item's keywords ranks it with good substring matches. */
const KEYWORD_FLOOR = 600;

export function normalise(text: string): string {
  return text.normalize("NFC").toLowerCase();
}

function isWordChar(ch: string): boolean {
  return /[\p{L}\p{N}_]/u.test(ch);
}

/**
 * Score of one text for one query, both already normalised: a substring match
 * scores near 1000 (earlier and tighter is better, a word start adds 50); else
 * an in-order subsequence scores by runs and gaps; -1 when the letters are not
 * there (or too far apart to count).
 */
export function fuzzyScore(query: string, text: string): number {
  if (query.length === 0) return 0;
  const o = text.indexOf(query);
  if (o >= 0) {
    let score = 1000 - 2 * o - 0.1 * (text.length - query.length);
    if (o === 0 || !isWordChar(text[o - 1]!)) score += 50;
    return score;
  }
  let c = 0;
  let p = 0;
  let r = 0;
  for (const ch of query) {
    const m = text.indexOf(ch, c);
    if (m < 0) return -1;
    p = m === c ? p + 1 : 0;
    r += 10 + 5 * Math.min(p, 3) - (m - c);
    c = m + ch.length;
  }
  return r;
}

/** Score of an item for a trimmed query; below 0 means the item is not listed. */
export function itemScore(item: Pick<PaletteItem, "label" | "detail" | "keywords">, query: string): number {
  const q = normalise(query);
  let score = fuzzyScore(q, normalise(item.label));
  const detail = item.detail ? fuzzyScore(q, normalise(item.detail)) : -1;
  if (detail >= 0) score = Math.max(score, detail - DETAIL_PENALTY);
  if (item.keywords && normalise(item.keywords).includes(q)) score = Math.max(score, KEYWORD_FLOOR);
  return score;
}

/** Stable grouping: every item of the first-seen group, then the next group, and so on. */
export function groupItems<T extends { group?: string }>(items: readonly T[]): T[] {
  const groups = new Map<string | undefined, T[]>();
  for (const it of items) {
    const list = groups.get(it.group);
    if (list) list.push(it);
    else groups.set(it.group, [it]);
  }
  return [...groups.values()].flat();
}

export interface Section<T> {
  group: string | undefined;
  items: { it: T; index: number }[];
}

/** Consecutive runs of one group, each item with its position in the whole list. */
export function sectionsOf<T extends { group?: string }>(list: readonly T[]): Section<T>[] {
  const out: Section<T>[] = [];
  list.forEach((it, index) => {
    const last = out[out.length - 1];
    if (last && last.group === it.group) last.items.push({ it, index });
    else out.push({ group: it.group, items: [{ it, index }] });
  });
  return out;
}

/** The list to show for a query: grouped, best groups first, capped. */
export function filterItems<T extends PaletteItem>(items: readonly T[], query: string): T[] {
  const q = query.trim();
  if (q === "") return groupItems(items.filter((it) => !it.searchOnly)).slice(0, MAX_RESULTS);

  interface Group {
    best: number;
    first: number;
    rows: { it: T; score: number; at: number }[];
  }
  const groups = new Map<string | undefined, Group>();
  items.forEach((it, at) => {
    const score = itemScore(it, q);
    if (score < 0) return;
    let g = groups.get(it.group);
    if (!g) {
      g = { best: score, first: groups.size, rows: [] };
      groups.set(it.group, g);
    }
    g.best = Math.max(g.best, score);
    g.rows.push({ it, score, at });
  });
  const ordered = [...groups.values()].sort((a, b) => b.best - a.best || a.first - b.first);
  const out: T[] = [];
  for (const g of ordered) {
    const searchOnly = g.rows[0]!.it.searchOnly === true;
    g.rows.sort((a, b) => b.score - a.score || a.at - b.at);
    const rows = searchOnly ? g.rows.slice(0, FILE_RESULTS) : g.rows;
    for (const r of rows) out.push(r.it);
    if (out.length >= MAX_RESULTS) break;
  }
  return out.slice(0, MAX_RESULTS);
}

/** Relative time of a past moment, in whole minutes, hours or days. */
export function agoText(time: number, now: number): string {
  const minutes = Math.floor((now - time) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.floor(hours / 24);
  return `${days} day${days === 1 ? "" : "s"} ago`;
}

/** The palette rows of a quick pick: each runs the request's own pick with its own item. */
export function quickPickRows<T extends QuickPickItem>(request: QuickPickRequest<T>): PaletteItem[] {
  return request.items.map((item) => ({
    id: item.id,
    label: item.label,
    ...(item.detail !== undefined ? { detail: item.detail } : {}),
    ...(item.hint !== undefined ? { hint: item.hint } : {}),
    ...(item.group !== undefined ? { group: item.group } : {}),
    run: () => request.onPick(item),
  }));
}
