/** The spreadsheet viewer: a workbook's sheet page by page, with its tabs and "Load more rows". */
import { useEffect, useRef, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { errorText } from "../../shell/stores/ui";
import type { Sniff } from "../registry";
import { fileStamp } from "../probe";
import { useExternalVersion } from "../../shell/stores/fileText";
import { readSheetCached, sheetTable, type SheetPage } from "../sheet";
import { TableGrid } from "./TableView";

export interface SheetViewProps {
  root: string;
  path: string;
  sniff: Sniff;
  sheet?: string;
  onSheet: (name: string) => void;
  onInfo: (info: { sheets: number; sheet: string } | null) => void;
  initialRect?: { width: number; height: number };
}

export default function SheetView({ root, path, sniff, sheet, onSheet, onInfo, initialRect }: SheetViewProps) {
  // The sniff's time and size tell a change when the sniff has a time; else the file's change counter.
  const version = useExternalVersion(root, path);
  const stamp = fileStamp(sniff, version);
  const key = `${root}//${path}#${stamp}#${sheet ?? ""}`;
  const [state, setState] = useState<{ key: string; pages: SheetPage[]; error?: string; loadingMore?: boolean; moreError?: string } | null>(null);
  const releases = useRef<(() => void)[]>([]);
  const callbacks = useRef({ onSheet, onInfo });
  callbacks.current = { onSheet, onInfo };

  useEffect(() => {
    let live = true;
    const read = readSheetCached(root, path, stamp, sheet ? { sheet } : {});
    releases.current = [read.release];
    setState(null);
    read.promise.then(
      (page) => {
        if (!live) return;
        setState({ key, pages: [page] });
        callbacks.current.onInfo({ sheets: page.sheets.length, sheet: page.sheet });
      },
      (e) => {
        if (!live) return;
        const message = errorText(e);
        callbacks.current.onInfo(null);
        // A remembered sheet that is gone falls back to the first sheet.
        if (sheet && message.includes("no sheet named")) callbacks.current.onSheet("");
        else setState({ key, pages: [], error: message });
      },
    );
    return () => {
      live = false;
      for (const r of releases.current) r();
      releases.current = [];
    };
  }, [root, path, stamp, sheet, key]);

  if (!state || state.key !== key) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  if (state.error !== undefined) return <div className="flex h-full items-center justify-center p-4 text-sm text-red-600">{state.error}</div>;
  const first = state.pages[0]!;
  const last = state.pages.at(-1)!;
  const table = sheetTable(state.pages);

  const loadMore = () => {
    // The previous "more" request is let go before the next is asked.
    if (releases.current.length > 1) releases.current.pop()!();
    const read = readSheetCached(root, path, stamp, { sheet: first.sheet, startRow: last.startRow + last.rows.length });
    releases.current.push(read.release);
    setState((s) => (s && s.key === key ? { ...s, loadingMore: true, moreError: undefined } : s));
    read.promise.then(
      (page) => setState((s) => (s && s.key === key ? { ...s, pages: [...s.pages, page], loadingMore: false } : s)),
      (e) => setState((s) => (s && s.key === key ? { ...s, loadingMore: false, moreError: errorText(e) } : s)),
    );
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="sheet-view">
      {first.sheets.length > 1 ? (
        <div role="tablist" aria-label="Sheets" className="flex shrink-0 gap-1 overflow-x-auto border-b border-black/10 px-2 text-sm">
          {first.sheets.map((name) => (
            <button
              key={name}
              type="button"
              role="tab"
              aria-selected={name === first.sheet}
              className={`whitespace-nowrap px-2 py-1 ${name === first.sheet ? "border-b-2 border-blue-500 font-semibold" : ""}`}
              onClick={() => name !== first.sheet && onSheet(name)}
            >
              {name}
            </button>
          ))}
        </div>
      ) : null}
      <div className="min-h-0 flex-1">
        {table.rows.length === 0 ? (
          <div className="flex h-full items-center justify-center text-sm text-muted">This sheet is empty</div>
        ) : (
          <TableGrid
            table={table}
            initialRect={initialRect}
            firstRow={first.startRow + 1}
            footer={
              last.hasMore || state.moreError ? (
                <div className="sticky left-0 flex items-center gap-2 p-2">
                  {last.hasMore ? (
                    <button type="button" className="rounded border px-2 py-1 text-sm" disabled={state.loadingMore} onClick={loadMore}>
                      {state.loadingMore ? "Loading…" : "Load more rows"}
                    </button>
                  ) : null}
                  {state.moreError ? <span className="text-sm text-red-600">{state.moreError}</span> : null}
                </div>
              ) : undefined
            }
          />
        )}
      </div>
    </div>
  );
}
