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
 * an in-order subsequence scores by runs and gaps. Null when the query's letters
 * are not in the text in order at all — unlike a low score, which a subsequence
 * with long gaps can give however well another text of the item matches.
 */
function textScore(query: string, text: string): number | null {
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
    if (m < 0) return null;
    p = m === c ? p + 1 : 0;
    r += 10 + 5 * Math.min(p, 3) - (m - c);
    c = m + ch.length;
  }
  return r;
}

/** Score of one text for one query, both already normalised; -1 when the letters are not there. */
export function fuzzyScore(query: string, text: string): number {
  return textScore(query, text) ?? -1;
}

type Scored = Pick<PaletteItem, "label" | "detail" | "keywords">;
interface Normalised {
  label: string;
  detail: string | null;
  keywords: string | null;
  /** The label is part of the detail (a file's name in its path): letters the detail lacks in order, the label lacks too. */
  labelInDetail: boolean;
  /** The texts it was made from: an item changed in place is normalised again. */
  from: Scored;
}

/**
 * Normalised texts per item. A list lives as long as the palette shows the same
 * state, and every keystroke scores all of it, so the texts are normalised once.
 */
const normalised = new WeakMap<object, Normalised>();

function textsOf(item: Scored): Normalised {
  const had = normalised.get(item);
  if (had && had.from.label === item.label && had.from.detail === item.detail && had.from.keywords === item.keywords) return had;
  const label = normalise(item.label);
  const detail = item.detail ? normalise(item.detail) : null;
  const made: Normalised = {
    label,
    detail,
    keywords: item.keywords ? normalise(item.keywords) : null,
    labelInDetail: detail !== null && detail.includes(label),
    from: { label: item.label, detail: item.detail, keywords: item.keywords },
  };
  normalised.set(item, made);
  return made;
}

function scoreNormalised(t: Normalised, q: string): number {
  // The larger of the label's score and the detail's less its penalty. A detail
  // holding the label that lacks the query's letters altogether spares scoring
  // the label; a detail that merely scores low (long gaps in a deep path) does not.
  const detail = t.detail !== null ? textScore(q, t.detail) : null;
  let score = detail === null && t.labelInDetail ? -1 : fuzzyScore(q, t.label);
  if (detail !== null) score = Math.max(score, detail - DETAIL_PENALTY);
  if (t.keywords !== null && t.keywords.includes(q)) score = Math.max(score, KEYWORD_FLOOR);
  return score;
}

/** Score of an item for a trimmed query; below 0 means the item is not listed. */
export function itemScore(item: Scored, query: string): number {
  return scoreNormalised(textsOf(item), normalise(query));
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

interface Row<T> {
  it: T;
  score: number;
}

interface Group<T> {
  best: number;
  first: number;
  /** The group's best rows, best first, equal scores in list order; never more than `cap`. */
  rows: Row<T>[];
  cap: number;
}

/** Keeps the best `cap` rows; rows arrive in list order, so an equal score goes after the ones it ties with. */
function keepBest<T>(g: Group<T>, row: Row<T>): void {
  const rows = g.rows;
  if (rows.length === g.cap && row.score <= rows[rows.length - 1]!.score) return;
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid]!.score >= row.score) lo = mid + 1;
    else hi = mid;
  }
  rows.splice(lo, 0, row);
  if (rows.length > g.cap) rows.pop();
}

/**
 * A search over a list, done in steps so that a long list (tens of thousands of
 * files) never holds the page for more than a frame: `step` scores until its
 * deadline and answers the finished list, or null when there is more to do.
 */
export class FilterJob<T extends PaletteItem> {
  private at = 0;
  private readonly groups = new Map<string | undefined, Group<T>>();
  private readonly q: string;
  private done: T[] | null = null;

  constructor(
    private readonly items: readonly T[],
    query: string,
  ) {
    this.q = normalise(query.trim());
    if (this.q === "") this.done = groupItems(items.filter((it) => !it.searchOnly)).slice(0, MAX_RESULTS);
  }

  /** Scores until `deadline` (a performance.now() time; Infinity finishes at once). */
  step(deadline = Infinity): T[] | null {
    if (this.done) return this.done;
    const { items, groups, q } = this;
    // Checking the clock costs too; look at it every few hundred items.
    const CHUNK = 512;
    while (this.at < items.length) {
      const end = Math.min(items.length, this.at + CHUNK);
      for (let at = this.at; at < end; at++) {
        const it = items[at]!;
        const score = scoreNormalised(textsOf(it), q);
        if (score < 0) continue;
        let g = groups.get(it.group);
        if (!g) {
          g = { best: score, first: groups.size, rows: [], cap: it.searchOnly === true ? FILE_RESULTS : MAX_RESULTS };
          groups.set(it.group, g);
        }
        if (score > g.best) g.best = score;
        keepBest(g, { it, score });
      }
      this.at = end;
      if (this.at < items.length && performance.now() >= deadline) return null;
    }
    const ordered = [...groups.values()].sort((a, b) => b.best - a.best || a.first - b.first);
    const out: T[] = [];
    for (const g of ordered) {
      for (const r of g.rows) out.push(r.it);
      if (out.length >= MAX_RESULTS) break;
    }
    this.done = out.slice(0, MAX_RESULTS);
    return this.done;
  }
}

/** The list to show for a query: grouped, best groups first, capped. */
export function filterItems<T extends PaletteItem>(items: readonly T[], query: string): T[] {
  return new FilterJob(items, query).step()!;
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
