/** The table model of CSV and TSV texts and of spreadsheet pages, and the grid's column helpers. */
import Papa from "papaparse";

/** Rows held of a CSV/TSV text; the rest are counted but not kept. */
export const TABLE_MAX_ROWS = 200_000;
/** Columns drawn of a CSV/TSV text. */
export const TABLE_MAX_COLS = 500;
/** Columns drawn of a spreadsheet. */
export const SHEET_COLS = 200;
/** Texts at least this long are parsed in a worker so the page never stalls. */
export const TABLE_WORKER_CHARS = 1_048_576;

export interface TableModel {
  header: string[] | null;
  rows: string[][];
  totalRows: number;
  columns: number;
  cutColumns: boolean;
  errors: number;
}

const NUMBERISH = /^\s*[+-]?(?:\d+(?:[.,]\d+)?|[.]\d+)(?:[eE][+-]?\d+)?%?\s*$/;

/** Whether a cell reads as a number (so a first row made of such cells is data, not a header). */
export function looksNumeric(cell: string): boolean {
  return NUMBERISH.test(cell);
}

function isHeader(first: string[]): boolean {
  const seen = new Set<string>();
  for (const cell of first) {
    const key = cell.trim().toLowerCase();
    if (key === "" || looksNumeric(cell) || seen.has(key)) return false;
    seen.add(key);
  }
  return first.length > 0;
}

/** Parses a CSV or TSV text into the table model. */
export function parseTable(text: string, delimiter: string): TableModel {
  const parsed = Papa.parse<string[]>(text, { delimiter, dynamicTyping: false, skipEmptyLines: "greedy" });
  const all = parsed.data;
  const header = all.length >= 2 && isHeader(all[0]!) ? all[0]! : null;
  const data = header ? all.slice(1) : all;
  const rows = data.length > TABLE_MAX_ROWS ? data.slice(0, TABLE_MAX_ROWS) : data;
  let columns = header?.length ?? 0;
  // Every data row counts, also those past the held ones, so a wide row late in the file still widens the table.
  for (const r of data) if (r.length > columns) columns = r.length;
  let cutColumns = false;
  if (columns > TABLE_MAX_COLS) {
    cutColumns = true;
    columns = TABLE_MAX_COLS;
    for (let i = 0; i < rows.length; i++) if (rows[i]!.length > TABLE_MAX_COLS) rows[i] = rows[i]!.slice(0, TABLE_MAX_COLS);
  }
  return { header: header ? header.slice(0, TABLE_MAX_COLS) : null, rows, totalRows: data.length, columns, cutColumns, errors: parsed.errors.length };
}

/** Column letters: A … Z, AA, AB, … */
export function columnName(index: number): string {
  let n = index + 1;
  let out = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

/** The grid's column widths: a number column, then each column sized to its longest sampled text. */
export function columnTracks(model: TableModel): string[] {
  const step = Math.max(1, Math.ceil(model.rows.length / 2000));
  const tracks = ["3.5rem"];
  for (let c = 0; c < model.columns; c++) {
    let len = model.header?.[c]?.length ?? 0;
    for (let r = 0; r < model.rows.length; r += step) {
      const l = model.rows[r]![c]?.length ?? 0;
      if (l > len) len = l;
    }
    tracks.push(`clamp(6rem, calc(${Math.min(len, 60)}ch + 1rem), 28rem)`);
  }
  return tracks;
}

/** Columns drawn beyond the visible ones on either side. */
const COLUMN_OVERSCAN = 3;

/** The columns [from, to) whose cells reach into [left, right], given each column's left edge and width. */
export function visibleColumns(edges: readonly { left: number; width: number }[], left: number, right: number, overscan = COLUMN_OVERSCAN): [number, number] {
  if (edges.length === 0) return [0, 0];
  // Nothing laid out (a hidden view): every column.
  if (edges.every((e) => e.width === 0)) return [0, edges.length];
  let from = 0;
  while (from < edges.length - 1 && edges[from]!.left + edges[from]!.width <= left) from++;
  let to = from;
  while (to < edges.length && edges[to]!.left < right) to++;
  return [Math.max(0, from - overscan), Math.min(edges.length, Math.max(to, from + 1) + overscan)];
}
