/** The CSV/TSV viewer and the virtual grid it shares with the spreadsheet viewer. */
import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Spinner } from "../../lib/primitives";
import { columnName, columnTracks, parseTable, TABLE_WORKER_CHARS, visibleColumns, type TableModel } from "../table";

const ROW_PX = 26;
const OVERSCAN = 15;

export interface TableViewProps {
  text: string;
  delimiter: string;
  initialRect?: { width: number; height: number };
}

function useTable(text: string, delimiter: string): { table: TableModel | null; error: string | null } {
  const small = text.length < TABLE_WORKER_CHARS;
  const onTheSpot = useMemo(() => (small ? parseTable(text, delimiter) : null), [small, text, delimiter]);
  const [fromWorker, setFromWorker] = useState<{ text: string; table?: TableModel; error?: string } | null>(null);
  useEffect(() => {
    if (small) return;
    const worker = new Worker(new URL("../table.worker.ts", import.meta.url), { type: "module", name: "kivo-table" });
    worker.onmessage = (e: MessageEvent<{ table?: TableModel; error?: string }>) => {
      setFromWorker(e.data.table ? { text, table: e.data.table } : { text, error: e.data.error || "Cannot parse" });
      worker.terminate();
    };
    worker.onerror = () => {
      setFromWorker({ text, error: "Cannot parse this file" });
      worker.terminate();
    };
    worker.postMessage({ text, delimiter });
    return () => worker.terminate();
  }, [small, text, delimiter]);
  if (onTheSpot) return { table: onTheSpot, error: null };
  if (fromWorker?.text !== text) return { table: null, error: null };
  return { table: fromWorker.table ?? null, error: fromWorker.error ?? null };
}

export default function TableView({ text, delimiter, initialRect }: TableViewProps) {
  const { table, error } = useTable(text, delimiter);
  if (error) return <div className="flex h-full items-center justify-center text-sm text-red-600">{error}</div>;
  if (!table) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  return <TableGrid table={table} initialRect={initialRect} />;
}

export interface TableGridProps {
  table: TableModel;
  initialRect?: { width: number; height: number };
  firstRow?: number;
  footer?: ReactNode;
}

interface GridRowProps {
  number: number;
  row: string[];
  top: number;
  template: string;
  from: number;
  to: number;
}

// A row draws only the cells of the columns in view, each placed in its own track, so that
// a wide table costs what its visible part costs; rows are memoised, so scrolling renders
// only the rows that come into view.
const GridRow = memo(function GridRow({ number, row, top, template, from, to }: GridRowProps) {
  const cells: ReactNode[] = [];
  for (let c = from; c < to; c++) {
    const text = row[c] ?? "";
    cells.push(
      <div role="cell" key={c} className="truncate border-l border-black/5 px-2 leading-[26px]" style={{ gridColumn: c + 2 }} title={text}>
        {text}
      </div>,
    );
  }
  return (
    <div
      role="row"
      data-row={number}
      className="absolute left-0 grid w-full border-b border-black/5"
      style={{ gridTemplateColumns: template, top, height: ROW_PX }}
    >
      <div role="rowheader" className="truncate px-2 text-right leading-[26px] text-muted tabular-nums" style={{ gridColumn: 1 }}>
        {number}
      </div>
      {cells}
    </div>
  );
});

export function TableGrid({ table, initialRect, firstRow = 1, footer }: TableGridProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLDivElement>(null);
  const tracks = useMemo(() => columnTracks(table), [table]);
  const template = useMemo(() => tracks.join(" "), [tracks]);
  // The grid's width follows from its tracks alone, so that no row's content is measured to size it.
  const width = useMemo(() => `max(100%, calc(${tracks.join(" + ")}))`, [tracks]);
  const virtual = useVirtualizer({
    count: table.rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: OVERSCAN,
    initialRect: initialRect ?? { width: 800, height: 600 },
  });
  // The columns in view, from the header cells' places (every header cell is drawn).
  const [columns, setColumns] = useState<[number, number]>(() => [0, Math.min(table.columns, 40)]);
  useLayoutEffect(() => {
    const el = scroller.current;
    const head = header.current;
    if (!el || !head) return;
    let edges: { left: number; width: number }[] = [];
    const measure = () => {
      const cells = head.querySelectorAll<HTMLElement>("[data-column]");
      edges = Array.from(cells, (c) => ({ left: c.offsetLeft, width: c.offsetWidth }));
    };
    const update = () => {
      const [from, to] = visibleColumns(edges, el.scrollLeft, el.scrollLeft + (el.clientWidth || initialRect?.width || 800));
      setColumns((had) => (had[0] === from && had[1] === to ? had : [from, to]));
    };
    measure();
    update();
    let lastLeft = el.scrollLeft;
    // Read before the rows' listener re-renders them: reading the offset after it would lay
    // out the new rows then and there, once more every frame of a vertical scroll.
    const onScroll = (e: Event) => {
      if (e.target !== el || el.scrollLeft === lastLeft) return;
      lastLeft = el.scrollLeft;
      update();
    };
    document.addEventListener("scroll", onScroll, { capture: true, passive: true });
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => {
      measure();
      update();
    });
    ro?.observe(el);
    ro?.observe(head);
    return () => {
      document.removeEventListener("scroll", onScroll, { capture: true });
      ro?.disconnect();
    };
  }, [table, template, initialRect?.width]);
  const fmt = (n: number) => n.toLocaleString();
  const cutRows = table.rows.length < table.totalRows;
  // The header draws every column (the row cells are placed by its measure), also those past a
  // header shorter than the widest row, which get an empty cell; a scroll frame does not render it again.
  const headCells = useMemo(
    () =>
      Array.from({ length: table.columns }, (_, i) => (table.header ? (table.header[i] ?? "") : columnName(i))).map((h, i) => (
        <div role="columnheader" key={i} data-column={i} className="truncate border-l border-black/10 px-2 leading-[26px]" title={h}>
          {h}
        </div>
      )),
    [table],
  );
  const from = Math.min(columns[0], table.columns);
  const to = Math.min(columns[1], table.columns);
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="table-view">
      {cutRows || table.cutColumns ? (
        <div data-testid="table-notice" className="border-b border-black/10 bg-amber-50 px-3 py-1 text-xs">
          {cutRows ? `Showing ${fmt(table.rows.length)} of ${fmt(table.totalRows)} rows. ` : ""}
          {table.cutColumns ? `Only the first ${fmt(table.columns)} columns are shown.` : ""}
        </div>
      ) : null}
      <div ref={scroller} className="min-h-0 flex-1 overflow-auto text-[13px]">
        <div role="table" aria-rowcount={table.totalRows} className="relative" style={{ width }}>
          <div ref={header} role="row" className="sticky top-0 z-10 grid border-b border-black/15 bg-[var(--color-surface,#f6f6f7)] font-semibold" style={{ gridTemplateColumns: template, height: ROW_PX }}>
            <div role="columnheader" className="truncate px-2 text-right text-muted">#</div>
            {headCells}
          </div>
          <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
            {virtual.getVirtualItems().map((v) => (
              <GridRow key={v.key} number={v.index + firstRow} row={table.rows[v.index]!} top={v.start} template={template} from={from} to={to} />
            ))}
          </div>
          {footer}
        </div>
      </div>
    </div>
  );
}
