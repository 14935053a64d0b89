/**
 * The spreadsheet preview of a board card: the first rows and columns of the first sheet
 * as a fixed table. A card asks for one small page only, so that a board of many
 * workbooks never reads whole sheets; the page is shared with the viewer's cache.
 */
import { useEffect, useState } from "react";
import type { Sniff } from "../registry";
import { fileStamp } from "../probe";
import { useExternalVersion } from "../../shell/stores/fileText";
import { readSheetCached, type SheetPage } from "../sheet";
import { columnName } from "../table";

export const SHEET_CARD_ROWS = 30;
export const SHEET_CARD_COLS = 12;

export default function SheetCard({ root, path, sniff }: { root: string; path: string; sniff: Sniff }) {
  // The sniff's time and size tell a change when the sniff has a time; else the file's change counter.
  const version = useExternalVersion(root, path);
  const stamp = fileStamp(sniff, version);
  const key = `${root}//${path}#${stamp}`;
  const [state, setState] = useState<{ key: string; page?: SheetPage; failed?: boolean } | null>(null);

  useEffect(() => {
    let live = true;
    const read = readSheetCached(root, path, stamp, { maxRows: SHEET_CARD_ROWS, maxCols: SHEET_CARD_COLS });
    read.promise.then(
      (page) => live && setState({ key, page }),
      () => live && setState({ key, failed: true }),
    );
    return () => {
      live = false;
      read.release();
    };
  }, [root, path, stamp, key]);

  if (!state || state.key !== key)
    return (
      <div data-testid="sheet-card-loading" className="flex flex-col gap-2 p-3">
        {[72, 92, 84, 60, 88].map((w) => (
          <div key={w} className="h-2.5 animate-pulse rounded" style={{ width: `${w}%`, background: "rgb(var(--raised))" }} />
        ))}
      </div>
    );
  if (state.failed || !state.page) return <div className="flex h-full items-center justify-center p-3 text-sm text-muted">No preview</div>;
  const rows = state.page.rows.slice(0, SHEET_CARD_ROWS);
  let longest = 0;
  for (const r of rows) if (r.length > longest) longest = r.length;
  const columns = Math.min(SHEET_CARD_COLS, Math.max(1, longest));
  const cols = Array.from({ length: columns }, (_, i) => i);
  return (
    <table data-testid="sheet-card-table" className="w-full table-fixed border-collapse text-[11px]">
      <thead>
        <tr>
          {cols.map((c) => (
            <th key={c} className="truncate border-b border-r border-black/10 bg-black/5 px-1 py-0.5 text-left font-medium text-muted">
              {columnName(c)}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i}>
            {cols.map((c) => (
              <td key={c} title={r[c] ?? ""} className="h-5 truncate border-b border-r border-black/5 px-1 py-0.5">
                {r[c] ?? ""}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}
