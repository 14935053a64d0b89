/** The DXF drawing viewer: the drawing parsed in its worker and drawn as vector graphics, by layer. */
import { useEffect, useMemo, useRef, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import { useTheme } from "../../shell/theme";
import { errorText } from "../../shell/ui";
import ViewFallback from "../mesh/ViewFallback";
import { DXF_MAX_BYTES, DXF_MAX_OBJECTS, type Drawing } from "./drawing";

export { DXF_MAX_BYTES, DXF_MAX_OBJECTS };

/** A drawing that takes longer than this to read is given up. */
const LOAD_DEADLINE_MS = 60_000;

type Reply = { id: number; drawing?: Drawing; error?: string; objects?: number };

/**
 * Parses a drawing in a worker of its own, which ends with the answer, at the time limit or
 * when `signal` aborts (the view went away or moved to another file): a parse that runs away
 * with memory is stopped, not left running behind a closed view.
 */
function parseDrawing(bytes: Uint8Array, signal: AbortSignal): Promise<Reply> {
  return new Promise((resolve) => {
    const worker = new Worker(new URL("./dxf.worker.ts", import.meta.url), { type: "module", name: "kivo-dxf" });
    const end = (r: Reply) => {
      clearTimeout(timer);
      signal.removeEventListener("abort", aborted);
      worker.terminate();
      resolve(r);
    };
    const aborted = () => end({ id: 0, error: "cancelled" });
    const timer = setTimeout(() => end({ id: 0, error: "timeout" }), LOAD_DEADLINE_MS);
    signal.addEventListener("abort", aborted);
    worker.onmessage = (e: MessageEvent<Reply>) => end(e.data);
    worker.onerror = () => end({ id: 0, error: "the drawing parser stopped" });
    const copy = bytes.slice().buffer;
    worker.postMessage({ id: 1, bytes: copy }, [copy]);
  });
}

const hex = (c: number) => "#" + (c & 0xffffff).toString(16).padStart(6, "0");

/** Near-white lines vanish on a white page, as near-black ones do on a dark one. */
function visible(c: number, dark: boolean): string {
  const v = c & 0xffffff;
  const lum = 0.299 * ((v >> 16) & 255) + 0.587 * ((v >> 8) & 255) + 0.114 * (v & 255);
  if (!dark && lum > 230) return "#1f2328";
  if (dark && lum < 25) return "#e6e6e6";
  return hex(v);
}

export interface DxfViewProps {
  root: string;
  path: string;
  version: number;
  onInfo: (info: { layers: number } | null) => void;
}

type Box = { x: number; y: number; w: number; h: number };

export default function DxfView({ root, path, version, onInfo }: DxfViewProps) {
  const [state, setState] = useState<{ drawing?: Drawing; fallback?: string }>({});
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [showLayers, setShowLayers] = useState(false);
  const [view, setView] = useState<Box | null>(null);
  const dark = useTheme((s) => s.resolved) === "dark";
  const svg = useRef<SVGSVGElement>(null);
  const info = useRef(onInfo);
  info.current = onInfo;

  useEffect(() => {
    let live = true;
    const parsing = new AbortController();
    setState({});
    setHidden(new Set());
    info.current(null);
    backend.readBytes(root, path, DXF_MAX_BYTES).then(
      (bytes) =>
        parseDrawing(bytes, parsing.signal).then((r) => {
          if (!live) return;
          if (r.drawing) {
            setState({ drawing: r.drawing });
            info.current({ layers: r.drawing.layers.length });
          } else if (r.objects !== undefined) setState({ fallback: `Too complex to preview here (${r.objects.toLocaleString()} objects)` });
          else if (r.error === "timeout") setState({ fallback: "Reading the drawing took too long" });
          else setState({ fallback: `This drawing could not be shown: ${r.error || "unknown error"}` });
        }),
      (e) => {
        if (!live) return;
        const m = errorText(e);
        setState({ fallback: /too large/i.test(m) ? "Too large to preview here (over 50 MB)" : "This drawing could not be read" });
      },
    );
    return () => {
      live = false;
      parsing.abort();
    };
  }, [root, path, version]);

  const drawing = state.drawing;
  const fitBox = useMemo((): Box | null => {
    const b = drawing?.bounds;
    if (!b) return null;
    const w = Math.max(b.maxX - b.minX, 1e-6), h = Math.max(b.maxY - b.minY, 1e-6);
    const pad = Math.max(w, h) * 0.04;
    // The y axis points up in a drawing: the box is taken in flipped coordinates.
    return { x: b.minX - pad, y: -b.maxY - pad, w: w + 2 * pad, h: h + 2 * pad };
  }, [drawing]);
  useEffect(() => setView(fitBox), [fitBox]);

  const body = useMemo(() => {
    if (!drawing) return null;
    const stroke = (c: number) => visible(c, dark);
    return drawing.prims.map((p, i) => {
      if (hidden.has(p.layer)) return null;
      if (p.t === "path") return <path key={i} d={p.d} stroke={stroke(p.color)} fill="none" vectorEffect="non-scaling-stroke" />;
      if (p.t === "circle")
        return p.r > 0 ? <circle key={i} cx={p.cx} cy={p.cy} r={p.r} stroke={stroke(p.color)} fill="none" vectorEffect="non-scaling-stroke" /> : <circle key={i} cx={p.cx} cy={p.cy} r={0.5} fill={stroke(p.color)} />;
      return (
        <text key={i} transform={`translate(${p.x} ${p.y}) rotate(${p.rot}) scale(1 -1)`} fontSize={p.h} fill={stroke(p.color)} fontFamily="Inter, 'Noto Sans Symbols', sans-serif" style={{ whiteSpace: "pre" }}>
          {p.text}
        </text>
      );
    });
  }, [drawing, hidden, dark]);

  const zoom = (factor: number, cx: number, cy: number) =>
    setView((v) => (v ? { x: cx - (cx - v.x) * factor, y: cy - (cy - v.y) * factor, w: v.w * factor, h: v.h * factor } : v));
  const toDrawing = (clientX: number, clientY: number) => {
    const el = svg.current!;
    const r = el.getBoundingClientRect();
    const v = view!;
    const s = Math.max(v.w / r.width, v.h / r.height);
    const ox = v.x + v.w / 2 - (r.width * s) / 2, oy = v.y + v.h / 2 - (r.height * s) / 2;
    return { x: ox + (clientX - r.left) * s, y: oy + (clientY - r.top) * s, s };
  };
  const drag = useRef<{ x: number; y: number } | null>(null);

  if (state.fallback) return <ViewFallback root={root} path={path} reason={state.fallback} />;
  if (!drawing) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  const last = drawing.warnings[drawing.warnings.length - 1];
  return (
    <div
      data-testid="dxf-view"
      tabIndex={0}
      className="relative h-full min-h-0 outline-none"
      style={{ background: dark ? "#16181d" : "#ffffff" }}
      onKeyDown={(e) => {
        if (!e.metaKey && !e.ctrlKey && !e.altKey && (e.key === "f" || e.key === "F")) setView(fitBox);
      }}
    >
      {view ? (
        <svg
          ref={svg}
          className="h-full w-full"
          viewBox={`${view.x} ${view.y} ${view.w} ${view.h}`}
          onWheel={(e) => {
            const p = toDrawing(e.clientX, e.clientY);
            zoom(e.deltaY > 0 ? 1.15 : 1 / 1.15, p.x, p.y);
          }}
          onPointerDown={(e) => {
            drag.current = { x: e.clientX, y: e.clientY };
            (e.target as Element).setPointerCapture?.(e.pointerId);
          }}
          onPointerMove={(e) => {
            if (!drag.current) return;
            const s = toDrawing(e.clientX, e.clientY).s;
            const dx = (e.clientX - drag.current.x) * s, dy = (e.clientY - drag.current.y) * s;
            drag.current = { x: e.clientX, y: e.clientY };
            setView((v) => (v ? { ...v, x: v.x - dx, y: v.y - dy } : v));
          }}
          onPointerUp={() => (drag.current = null)}
        >
          <g transform="scale(1 -1)" strokeWidth={1}>{body}</g>
        </svg>
      ) : (
        <div className="flex h-full items-center justify-center text-sm text-muted">Empty drawing</div>
      )}
      <div role="toolbar" aria-label="Drawing tools" className="absolute right-2 top-2 flex gap-1 rounded bg-white/80 p-1 text-xs text-black shadow">
        <button type="button" title="Fit (F)" className="rounded px-1.5 hover:bg-black/5" onClick={() => setView(fitBox)}>Fit</button>
        <button type="button" aria-expanded={showLayers} className="rounded px-1.5 hover:bg-black/5" onClick={() => setShowLayers(!showLayers)}>
          Layers ({drawing.layers.length})
        </button>
      </div>
      {showLayers ? (
        <div role="group" aria-label="Layers" className="absolute right-2 top-10 max-h-[60%] w-56 overflow-auto rounded bg-white p-2 text-xs text-black shadow">
          {drawing.layers.length === 0 ? <div className="text-muted">No layers with content</div> : null}
          {drawing.layers.map((l) => (
            <label key={l.name} className="flex items-center gap-2 py-0.5">
              <input
                type="checkbox"
                checked={!hidden.has(l.name)}
                onChange={(e) => {
                  const next = new Set(hidden);
                  if (e.target.checked) next.delete(l.name);
                  else next.add(l.name);
                  setHidden(next);
                }}
              />
              <span className="inline-block h-3 w-3 rounded-sm border border-black/20" style={{ background: hex(l.color) }} />
              <span className="truncate">{l.displayName}</span>
            </label>
          ))}
        </div>
      ) : null}
      {last ? (
        <div className="absolute bottom-2 left-2 rounded bg-white/80 px-2 py-0.5 text-xs text-black" title={drawing.warnings.join("\n")}>
          {last}
        </div>
      ) : null}
    </div>
  );
}
