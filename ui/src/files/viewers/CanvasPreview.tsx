/**
 * A board file shown in the focus view: a drawing of its cards and connections,
 * read through the file text cache so that it follows changes on disk.
 */
import FilePlaceholder from "../components/FilePlaceholder";
import { useEffect, useMemo } from "react";
import { parseBoard } from "../../boards";
import { Spinner } from "../../lib/primitives";
import { useFileText } from "../../shell/stores/fileText";
import { boardDrawing, type BoardDrawing } from "../canvasDrawing";

export type CanvasState = "loading" | "missing" | "invalid" | "ready";

const PAD = 40;
const FILLS: Record<string, string> = { text: "#ffffff", file: "#eef2ff", link: "#ecfeff", group: "transparent" };

function Drawing({ drawing }: { drawing: BoardDrawing }) {
  const box = drawing.box!;
  const view = `${box.x - PAD} ${box.y - PAD} ${box.width + 2 * PAD} ${box.height + 2 * PAD}`;
  // Labels keep a readable size whatever the board's extent.
  const font = Math.max(14, Math.min(box.width, box.height) / 40);
  return (
    <svg data-testid="canvas-drawing" viewBox={view} preserveAspectRatio="xMidYMid meet" className="h-full w-full" role="img" aria-label={`Board with ${drawing.cards.length} card${drawing.cards.length === 1 ? "" : "s"}`}>
      <defs>
        <marker id="canvas-preview-arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="8" markerHeight="8" orient="auto-start-reverse">
          <path d="M0,0 L10,5 L0,10 z" fill="#64748b" />
        </marker>
      </defs>
      {drawing.edges.map((e) => (
        <line key={e.id} x1={e.x1} y1={e.y1} x2={e.x2} y2={e.y2} stroke={e.color ?? "#64748b"} strokeWidth={font / 6} markerEnd="url(#canvas-preview-arrow)" />
      ))}
      {drawing.cards.map((c) => (
        <g key={c.id} data-card={c.type}>
          <rect
            x={c.x}
            y={c.y}
            width={c.width}
            height={c.height}
            rx={Math.min(12, c.width / 8, c.height / 8)}
            fill={c.type === "group" ? (c.color ?? "#94a3b8") : FILLS[c.type]}
            fillOpacity={c.type === "group" ? 0.08 : 1}
            stroke={c.color ?? "#94a3b8"}
            strokeWidth={c.type === "group" ? font / 8 : font / 10}
            strokeDasharray={c.type === "group" ? `${font / 2} ${font / 3}` : undefined}
          />
          {c.label !== "" ? (
            <svg x={c.x} y={c.y} width={c.width} height={c.height} overflow="hidden">
              <text x={font * 0.6} y={font * 1.4} fontSize={font} fill="#1f2937" fontFamily="system-ui, sans-serif">
                {c.label.length > 80 ? `${c.label.slice(0, 79)}…` : c.label}
              </text>
            </svg>
          ) : null}
        </g>
      ))}
    </svg>
  );
}

export default function CanvasPreview({ root, path, onState }: { root: string; path: string; onState?: (state: CanvasState) => void }) {
  const file = useFileText(root, path);
  const parsed = useMemo(() => {
    if (file.text === undefined) return null;
    try {
      return boardDrawing(parseBoard(file.text));
    } catch {
      return "invalid" as const;
    }
  }, [file.text]);
  const state: CanvasState = parsed === null ? (file.error !== undefined ? "missing" : "loading") : parsed === "invalid" ? "invalid" : "ready";
  useEffect(() => onState?.(state), [state, onState]);

  const centred = (node: React.ReactNode) => <div className="flex h-full items-center justify-center text-sm text-muted">{node}</div>;
  if (state === "loading") return centred(<Spinner />);
  if (state === "missing") return <FilePlaceholder root={root} path={path} missing />;
  if (state === "invalid" || typeof parsed !== "object" || parsed === null) return centred(<span data-testid="canvas-invalid">Not a valid canvas file</span>);
  if (parsed.cards.length === 0) return centred(<span data-testid="canvas-empty">Empty board</span>);
  return (
    <div data-testid="canvas-preview" className="h-full w-full bg-black/[0.03] p-2">
      <Drawing drawing={parsed} />
    </div>
  );
}
