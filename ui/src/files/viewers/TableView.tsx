/** The CSV/TSV viewer and the virtual grid it shares with the spreadsheet viewer. */
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Spinner } from "../../lib/primitives";
import { columnName, columnTracks, parseTable, TABLE_WORKER_CHARS, type TableModel } from "../table";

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

export function TableGrid({ table, initialRect, firstRow = 1, footer }: TableGridProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const tracks = useMemo(() => columnTracks(table), [table]);
  const template = tracks.join(" ");
  const virtual = useVirtualizer({
    count: table.rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: OVERSCAN,
    initialRect: initialRect ?? { width: 800, height: 600 },
  });
  const fmt = (n: number) => n.toLocaleString();
  const cutRows = table.rows.length < table.totalRows;
  const heads = table.header ?? Array.from({ length: table.columns }, (_, i) => columnName(i));
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="table-view">
      {cutRows || table.cutColumns ? (
        <div data-testid="table-notice" className="border-b border-black/10 bg-amber-50 px-3 py-1 text-xs">
          {cutRows ? `Showing ${fmt(table.rows.length)} of ${fmt(table.totalRows)} rows. ` : ""}
          {table.cutColumns ? `Only the first ${fmt(table.columns)} columns are shown.` : ""}
        </div>
      ) : null}
      <div ref={scroller} className="min-h-0 flex-1 overflow-auto text-[13px]">
        <div role="table" aria-rowcount={table.totalRows} className="relative w-max min-w-full">
          <div role="row" className="sticky top-0 z-10 grid border-b border-black/15 bg-[var(--color-surface,#f6f6f7)] font-semibold" style={{ gridTemplateColumns: template, height: ROW_PX }}>
            <div role="columnheader" className="truncate px-2 text-right text-muted">#</div>
            {heads.slice(0, table.columns).map((h, i) => (
              <div role="columnheader" key={i} className="truncate border-l border-black/10 px-2 leading-[26px]" title={h}>
                {h}
              </div>
            ))}
          </div>
          <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
            {virtual.getVirtualItems().map((v) => {
              const row = table.rows[v.index]!;
              return (
                <div
                  role="row"
                  key={v.key}
                  data-row={v.index + firstRow}
                  className="absolute left-0 grid w-full border-b border-black/5"
                  style={{ gridTemplateColumns: template, top: v.start, height: ROW_PX }}
                >
                  <div role="rowheader" className="truncate px-2 text-right leading-[26px] text-muted tabular-nums">
                    {v.index + firstRow}
                  </div>
                  {Array.from({ length: table.columns }, (_, c) => (
                    <div role="cell" key={c} className="truncate border-l border-black/5 px-2 leading-[26px]" title={row[c] ?? ""}>
                      {row[c] ?? ""}
                    </div>
                  ))}
                </div>
              );
            })}
          </div>
          {footer}
        </div>
      </div>
    </div>
  );
}
