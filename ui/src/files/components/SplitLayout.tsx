/** Source and preview side by side, alone, or as two tabs while the pane is narrow. */
import { createContext, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { ViewerMode } from "../registry";

/** Below this width a split shows as two tabs. */
export const SPLIT_MIN_PX = 640;

export type SplitTab = "source" | "preview";

export interface SplitLayoutProps {
  mode: ViewerMode;
  source: ReactNode;
  preview: ReactNode;
  /** The tab shown while the pane is narrow, for an owner that switches it itself (a pick in the preview shows the source). */
  tab?: SplitTab;
  onTab?: (tab: SplitTab) => void;
}

export default function SplitLayout({ mode, source, preview, tab: ownerTab, onTab }: SplitLayoutProps) {
  const box = useRef<HTMLDivElement>(null);
  const [narrow, setNarrow] = useState(false);
  const [ownTab, setOwnTab] = useState<SplitTab>("preview");
  const tab = ownerTab ?? ownTab;
  const setTab = (t: SplitTab) => {
    setOwnTab(t);
    onTab?.(t);
  };
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const check = () => setNarrow(el.clientWidth > 0 && el.clientWidth < SPLIT_MIN_PX);
    check();
    const ro = new ResizeObserver(check);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const showSource = mode === "source" || (mode === "split" && (!narrow || tab === "source"));
  const showPreview = mode === "preview" || (mode === "split" && (!narrow || tab === "preview"));
  return (
    <div ref={box} data-testid="split-layout" data-mode={mode} className="flex h-full min-h-0 flex-col">
      {mode === "split" && narrow ? (
        <div role="tablist" className="flex shrink-0 gap-1 border-b border-black/10 px-2 text-sm">
          {(["source", "preview"] as const).map((t) => (
            <button key={t} type="button" role="tab" aria-selected={tab === t} className={`px-2 py-1 ${tab === t ? "border-b-2 border-blue-500" : ""}`} onClick={() => setTab(t)}>
              {t === "source" ? "Source" : "Preview"}
            </button>
          ))}
        </div>
      ) : null}
      <div className="flex min-h-0 flex-1">
        {showSource ? <div className={`min-h-0 min-w-0 flex-1 ${showPreview ? "border-r border-black/10" : ""}`} data-pane="source">{source}</div> : null}
        {showPreview ? <div className="min-h-0 min-w-0 flex-1" data-pane="preview">{preview}</div> : null}
      </div>
    </div>
  );
}

const LABELS: Record<ViewerMode, string> = { preview: "Preview", split: "Split", source: "Source" };
const ORDER: ViewerMode[] = ["preview", "split", "source"];

/**
 * The keys of a radio group in the focus view's header: Right and Down forward, Left and Up
 * back (wrapping), Home and End; the choice follows and so does the keyboard focus.
 */
export function radioGroupKey(e: React.KeyboardEvent<HTMLElement>, current: number, count: number, select: (index: number) => void): void {
  let next = -1;
  if (e.key === "ArrowRight" || e.key === "ArrowDown") next = (current + 1) % count;
  else if (e.key === "ArrowLeft" || e.key === "ArrowUp") next = (current - 1 + count) % count;
  else if (e.key === "Home") next = 0;
  else if (e.key === "End") next = count - 1;
  if (next < 0) return;
  e.preventDefault();
  select(next);
  (e.currentTarget.children[next] as HTMLElement | undefined)?.focus();
}

/**
 * Where a viewer puts its own tools in the focus view's header, beside the mode switch;
 * null outside a focus view, where a viewer keeps its tools above its pane.
 */
export const HeaderToolsSlot = createContext<HTMLElement | null>(null);

/** The header's mode switch: a radio group moved with the arrow keys, Home and End. */
export function ModeSwitch({ modes, mode, onMode }: { modes: ViewerMode[]; mode: ViewerMode; onMode: (m: ViewerMode) => void }) {
  const shown = ORDER.filter((m) => modes.includes(m));
  if (shown.length < 2) return null;
  return (
    <div
      role="radiogroup"
      aria-label="View"
      data-testid="mode-switch"
      className="flex rounded border border-black/10 text-xs"
      onKeyDown={(e) => radioGroupKey(e, shown.indexOf(mode), shown.length, (i) => onMode(shown[i]!))}
    >
      {shown.map((m) => (
        <button
          key={m}
          type="button"
          role="radio"
          aria-checked={m === mode}
          tabIndex={m === mode ? 0 : -1}
          className={`px-2 py-0.5 ${m === mode ? "bg-black/10 font-semibold" : "hover:bg-black/5"}`}
          onClick={() => onMode(m)}
        >
          {LABELS[m]}
        </button>
      ))}
    </div>
  );
}

/** The mode of a viewer under a key: the key's own, else the one last chosen for the viewer, else its default. */
export function modeOf(viewer: { id: string; modes: ViewerMode[]; defaultMode: ViewerMode }, keyMode: string | undefined, viewerModes: Record<string, ViewerMode> | undefined): ViewerMode {
  if (keyMode && viewer.modes.includes(keyMode as ViewerMode)) return keyMode as ViewerMode;
  const last = viewerModes?.[viewer.id];
  if (last && viewer.modes.includes(last)) return last;
  return viewer.defaultMode;
}
