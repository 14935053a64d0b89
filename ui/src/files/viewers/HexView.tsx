/** The hex view: offset, hexadecimal and ASCII columns, read one 64 KiB page at a time. */
import { useEffect, useReducer, useRef, useState } from "react";
import { backend } from "../../native";
import { errorText } from "../../shell/stores/ui";
import { HEX_PAGE, HEX_ROW_BYTES, HEX_ROW_PX, hexRow, hexWindow } from "../registry";

const PAGE_CACHE = 32;

export interface HexViewProps {
  root: string;
  path: string;
  size: number;
  version: number;
  initialRect?: { width: number; height: number };
}

export default function HexView({ root, path, size, version, initialRect }: HexViewProps) {
  const key = `${root}//${path}#${version}`;
  const pages = useRef(new Map<number, Uint8Array>());
  const inFlight = useRef(new Set<number>());
  const keyRef = useRef(key);
  const [error, setError] = useState<string | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [scroll, setScroll] = useState(0);
  const [viewport, setViewport] = useState(initialRect?.height ?? 600);
  const scroller = useRef<HTMLDivElement>(null);

  if (keyRef.current !== key) {
    keyRef.current = key;
    pages.current = new Map();
    inFlight.current = new Set();
  }
  useEffect(() => setError(null), [key]);

  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => el.clientHeight > 0 && setViewport(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const rows = Math.ceil(size / HEX_ROW_BYTES);
  const win = hexWindow(rows, scroll, viewport);

  useEffect(() => {
    if (rows === 0) return;
    const firstPage = Math.floor((win.first * HEX_ROW_BYTES) / HEX_PAGE);
    const lastPage = Math.floor((win.last * HEX_ROW_BYTES) / HEX_PAGE);
    for (let p = firstPage; p <= lastPage && p * HEX_PAGE < size; p++) {
      if (pages.current.has(p) || inFlight.current.has(p)) continue;
      inFlight.current.add(p);
      const asked = key;
      backend.readRange(root, path, p * HEX_PAGE, HEX_PAGE).then(
        (bytes) => {
          if (keyRef.current !== asked) return;
          inFlight.current.delete(p);
          pages.current.set(p, bytes);
          while (pages.current.size > PAGE_CACHE) pages.current.delete(pages.current.keys().next().value!);
          redraw();
        },
        (failure) => {
          if (keyRef.current !== asked) return;
          inFlight.current.delete(p);
          setError(errorText(failure));
        },
      );
    }
  }, [key, win.first, win.last, rows, size, root, path]);

  if (size === 0) return <div className="flex h-full items-center justify-center text-sm text-muted">Empty file</div>;
  if (error) return <div className="flex h-full items-center justify-center text-sm text-red-600">{error}</div>;

  const drawn = [];
  for (let r = win.first; r <= win.last; r++) {
    const offset = r * HEX_ROW_BYTES;
    const p = Math.floor(offset / HEX_PAGE);
    const page = pages.current.get(p);
    let text: string;
    if (page) {
      // Reading a page marks it most recently used.
      pages.current.delete(p);
      pages.current.set(p, page);
      const start = offset - p * HEX_PAGE;
      const row = hexRow(offset, page.subarray(start, Math.min(start + HEX_ROW_BYTES, page.length, size - p * HEX_PAGE)));
      text = `${row.offset}  ${row.hex}  ${row.ascii}`;
    } else text = offset.toString(16).padStart(8, "0");
    drawn.push(
      <div key={r} data-hex-row={r} className="absolute left-0 whitespace-pre" style={{ top: r * HEX_ROW_PX - win.topPx, height: HEX_ROW_PX }}>
        {text}
      </div>,
    );
  }
  return (
    <div ref={scroller} data-testid="hex-view" className="relative h-full overflow-auto font-mono text-[13px] leading-5" onScroll={(e) => setScroll(e.currentTarget.scrollTop)}>
      <div style={{ height: win.spacer }}>
        <div className="sticky top-0 overflow-hidden px-3" style={{ height: Math.min(viewport, win.spacer) }}>
          <div className="relative">{drawn}</div>
        </div>
      </div>
    </div>
  );
}
