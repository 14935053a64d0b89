/// <reference lib="webworker" />
/**
 * The palette's search of a long list, off the page's thread: the list's texts arrive once,
 * then each query is answered with the positions of the rows to show, in their order.
 */
import { filterItems, type PaletteItem } from "./fuzzy";
import type { SearchAnswer, SearchRequest } from "./searchWorker";

let rows: PaletteItem[] = [];
const noop = () => {};

self.onmessage = (e: MessageEvent<SearchRequest>) => {
  const m = e.data;
  if (m.kind === "rows") {
    rows = m.rows.map((r, i) => ({ ...r, id: String(i), run: noop }));
    return;
  }
  const answer: SearchAnswer = { seq: m.seq, positions: filterItems(rows, m.query).map((it) => Number(it.id)) };
  self.postMessage(answer);
};
