/// <reference lib="webworker" />
/** Parses a large CSV or TSV text off the page's thread. */
import { parseTable } from "./table";

self.onmessage = (e: MessageEvent<{ text: string; delimiter: string }>) => {
  try {
    self.postMessage({ table: parseTable(e.data.text, e.data.delimiter) });
  } catch (err) {
    self.postMessage({ error: err instanceof Error ? err.message : "" });
  }
};
