/** The page's side of the palette's search worker (search.worker.ts). */
import type { PaletteItem } from "./fuzzy";

/** What the search reads of a row: the rest (its id, what it runs) stays in the page. */
export type SearchRow = Pick<PaletteItem, "label" | "detail" | "keywords" | "group" | "searchOnly">;

export type SearchRequest = { kind: "rows"; rows: SearchRow[] } | { kind: "query"; seq: number; query: string };

export interface SearchAnswer {
  seq: number;
  /** Positions in the list of the rows to show, in their order. */
  positions: number[];
}

/**
 * One worker for one list. A query asked while another is searched waits, and only the last
 * one asked is searched then: a fast typist gets the answer for what the input holds.
 */
export class ListSearch {
  private readonly worker: Worker;
  private seq = 0;
  private busy = false;
  private waiting: string | null = null;
  private answer: ((list: PaletteItem[]) => void) | null = null;

  constructor(
    private readonly items: readonly PaletteItem[],
    onFail: () => void,
  ) {
    this.worker = new Worker(new URL("./search.worker.ts", import.meta.url), { type: "module", name: "kivo-palette-search" });
    this.worker.onmessage = (e: MessageEvent<SearchAnswer>) => {
      this.busy = false;
      if (this.waiting !== null) {
        const next = this.waiting;
        this.waiting = null;
        this.send(next);
        return;
      }
      if (e.data.seq === this.seq) this.answer?.(e.data.positions.map((p) => this.items[p]!));
    };
    this.worker.onerror = (e) => {
      e.preventDefault();
      onFail();
    };
    const rows: SearchRow[] = items.map(({ label, detail, keywords, group, searchOnly }) => ({ label, detail, keywords, group, searchOnly }));
    this.worker.postMessage({ kind: "rows", rows } satisfies SearchRequest);
  }

  /** Searches for `query`; `answer` gets the list once the last query asked is answered. */
  search(query: string, answer: (list: PaletteItem[]) => void): void {
    this.answer = answer;
    if (this.busy) this.waiting = query;
    else this.send(query);
  }

  stop(): void {
    this.answer = null;
    this.worker.terminate();
  }

  private send(query: string): void {
    this.busy = true;
    this.worker.postMessage({ kind: "query", seq: ++this.seq, query } satisfies SearchRequest);
  }
}
