/**
 * A terminal view seen from far away on the free layout: a small picture of its screen, its
 * name, status and what it is doing, and how many other terminals of the project wait behind it.
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { useStage } from "../../shell/stage";
import { activityLabel } from "../activity";
import { hasTerm, screenTail } from "../host";
import { attentionClass, useTerminals, type TerminalTab } from "../store";
import { tabTitle } from "../texts";
import { useViewShows } from "../viewState";

export const NOT_SHOWN_TEXT = "Not shown yet — come closer to open it";
/** The picture is redrawn this often while the card is on screen: far terminals change slowly to the eye. */
const REDRAW_MS = 1000;
/** Rows of the screen's end drawn in the picture. */
const PICTURE_ROWS = 18;

type Attention = ReturnType<typeof attentionClass>;
/** Most urgent first. */
export const URGENCY: readonly Attention[] = ["needs-input", "error", "unseen", "working", "waiting", "quiet", "idle"];

const DOT: Record<Attention, string> = {
  "needs-input": "rgb(var(--warning))",
  error: "rgb(var(--danger))",
  unseen: "rgb(var(--accent))",
  working: "rgb(var(--accent))",
  waiting: "rgb(var(--muted))",
  quiet: "rgb(var(--faint))",
  idle: "rgb(var(--faint))",
};

export function mostUrgent(tabs: readonly TerminalTab[]): Attention | null {
  let best: Attention | null = null;
  for (const t of tabs) {
    const a = attentionClass(t);
    if (best === null || URGENCY.indexOf(a) < URGENCY.indexOf(best)) best = a;
  }
  return best;
}

/** The footer's activity text: what the terminal does, or how its program ended with its exit code. */
export function previewActivity(t: TerminalTab): string {
  return activityLabel(t);
}

/** The last non-empty line of a screen's text. */
export function lastLine(text: string): string {
  const lines = text.split("\n");
  for (let i = lines.length - 1; i >= 0; i--) if (lines[i].trim()) return lines[i].trim();
  return "";
}

/** Draws the screen's end into the canvas; answers whether a picture could be drawn at all. */
function drawScreen(canvas: HTMLCanvasElement, text: string): boolean {
  const ctx = canvas.getContext("2d");
  if (!ctx) return false;
  const rows = text.split("\n").slice(-PICTURE_ROWS);
  const style = getComputedStyle(canvas);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = style.color || "#888";
  const line = canvas.height / PICTURE_ROWS;
  ctx.font = `${Math.floor(line * 0.8)}px ui-monospace, monospace`;
  ctx.textBaseline = "top";
  rows.forEach((row, i) => ctx.fillText(row, 4, i * line + 2, canvas.width - 8));
  return true;
}

export default function TerminalCanvasPreview({ viewId }: { viewId: string }) {
  const shows = useViewShows(viewId);
  const tab = useTerminals((s) => (shows.terminal ? s.tabs[shows.terminal] : undefined));
  const tabs = useTerminals((s) => s.tabs);
  const order = useTerminals((s) => s.order);
  const others = useMemo(
    () => (tab ? order.map((id) => tabs[id]).filter((t): t is TerminalTab => !!t && t.id !== tab.id && t.root === tab.root && t.workspace === tab.workspace) : []),
    [tab, tabs, order],
  );
  const width = useStage((s) => s.canvas?.rects[viewId]?.w ?? 400);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [screen, setScreen] = useState("");
  // Whether the canvas holds a picture of the screen: until it does, the card says in words
  // what the terminal last wrote.
  const [drawn, setDrawn] = useState(false);

  useEffect(() => {
    if (!tab) return;
    const read = () => setScreen(hasTerm(tab.id) ? screenTail(tab.id, PICTURE_ROWS) : "");
    read();
    const timer = setInterval(read, REDRAW_MS);
    return () => clearInterval(timer);
  }, [tab?.id]);

  useEffect(() => {
    setDrawn(!!canvas.current && !!screen && drawScreen(canvas.current, screen));
  }, [screen]);

  if (!tab) return null;
  const attention = attentionClass(tab);
  const bold = attention === "needs-input" || attention === "error" || attention === "unseen";
  const urgent = mostUrgent(others);
  const names = others.map((t) => tabTitle(t));
  return (
    <div data-canvas-preview="terminal" className="absolute inset-0 flex flex-col overflow-hidden rounded-[7px] bg-app text-left text-fg">
      <div className="relative min-h-0 flex-1">
        {screen && <canvas ref={canvas} width={480} height={270} className="absolute inset-0 h-full w-full text-muted" aria-hidden />}
        {drawn ? (
          <span className="sr-only">{lastLine(screen)}</span>
        ) : (
          <div
            data-canvas-preview-empty=""
            className="absolute inset-0 flex items-center justify-center px-3 text-center text-muted"
            style={{ fontSize: `min(calc(13px / var(--canvas-k, 1)), ${Math.round(width * 0.06)}px)` }}
          >
            {lastLine(screen) || NOT_SHOWN_TEXT}
          </div>
        )}
      </div>
      <div
        className="flex shrink-0 items-center gap-[0.4em] border-t border-line bg-panel px-[0.5em]"
        style={{ height: "1.9em", fontSize: `min(calc(15px / var(--canvas-k, 1)), ${Math.round(width * 0.07)}px)` }}
      >
        <span aria-hidden className="inline-block h-[0.5em] w-[0.5em] shrink-0 rounded-full" style={{ background: DOT[attention] }} />
        <span className={bold ? "truncate font-bold" : "truncate"}>{tabTitle(tab)}</span>
        <span className="truncate text-muted">{previewActivity(tab)}</span>
        {urgent && (
          <span
            data-canvas-preview-others={urgent}
            aria-label={`Other terminals in this view: ${names.join(", ")}`}
            title={`Other terminals in this view: ${names.join(", ")}`}
            className="ml-auto inline-flex shrink-0 items-center gap-[0.3em] rounded-full border border-line px-[0.4em]"
          >
            <span aria-hidden className="inline-block h-[0.45em] w-[0.45em] rounded-full" style={{ background: DOT[urgent] }} />+{others.length}
          </span>
        )}
      </div>
    </div>
  );
}
