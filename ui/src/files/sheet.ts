/**
 * Spreadsheet pages: a module-wide cache of `fs_read_sheet` requests shared by every
 * viewer and card, cancelled in the back end once nobody waits for them, and the table
 * model built from the pages.
 */
import { backend } from "../native";
import { SHEET_COLS, type TableModel } from "./table";

export interface SheetPage {
  sheets: string[];
  sheet: string;
  startRow: number;
  rows: string[][];
  totalRows: number;
  totalCols: number;
  hasMore: boolean;
}

export interface SheetReadOptions {
  sheet?: string;
  startRow?: number;
  maxRows?: number;
  maxCols?: number;
}

/** Requests kept; the oldest goes first. */
export const SHEET_CACHE_ENTRIES = 40;

const REQUEST_PREFIX = `sheet-${Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("")}-`;
let requestCounter = 0;

interface Entry {
  promise: Promise<SheetPage>;
  requestId: string;
  users: number;
  settled: boolean;
}

const cache = new Map<string, Entry>();

export function clearSheetCache(): void {
  cache.clear();
}

/** A read of one page, joined with an identical one in flight or done; `release` lets it go once. */
export function readSheetCached(root: string, path: string, stamp: string, opts: SheetReadOptions = {}): { promise: Promise<SheetPage>; release: () => void } {
  const key = [root, path, stamp, opts.sheet ?? "", opts.startRow ?? 0, opts.maxRows ?? "", opts.maxCols ?? ""].join("\u0000");
  let entry = cache.get(key);
  if (!entry) {
    const requestId = `${REQUEST_PREFIX}${++requestCounter}`;
    const created: Entry = {
      requestId,
      users: 0,
      settled: false,
      promise: backend.readSheet(root, path, { sheet: opts.sheet, startRow: opts.startRow, maxRows: opts.maxRows, maxCols: opts.maxCols, requestId }) as Promise<SheetPage>,
    };
    created.promise.then(
      () => (created.settled = true),
      () => {
        created.settled = true;
        if (cache.get(key) === created) cache.delete(key);
      },
    );
    cache.set(key, created);
    while (cache.size > SHEET_CACHE_ENTRIES) cache.delete(cache.keys().next().value!);
    entry = created;
  }
  const held = entry;
  held.users++;
  let released = false;
  return {
    promise: held.promise,
    release: () => {
      if (released) return;
      released = true;
      held.users--;
      if (held.users <= 0 && !held.settled) {
        if (cache.get(key) === held) cache.delete(key);
        void backend.cancelSheet(held.requestId).catch(() => {});
      }
    },
  };
}

/** The grid's model of the pages of one sheet: no header, every page's rows in order. */
export function sheetTable(pages: SheetPage[], maxCols = SHEET_COLS): TableModel {
  const first = pages[0];
  const rows = pages.flatMap((p) => p.rows);
  let longest = 0;
  for (const r of rows) if (r.length > longest) longest = r.length;
  const total = first ? first.totalCols : 0;
  return {
    header: null,
    rows,
    totalRows: first ? first.totalRows - first.startRow : 0,
    columns: Math.min(maxCols, Math.max(total, longest)),
    cutColumns: total > maxCols,
    errors: 0,
  };
}
