/**
 * The free layout's floating bar at the bottom left. Its switch is on the first screen; the
 * tools it shows while the layout is on load with the rest of the layout's picture
 * (CanvasLayer.tsx) the first time they are shown.
 */
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { joinClasses } from "../../lib/color";
import { formatKeysInText } from "../../lib/shortcut";
import * as R from "./canvasRuntime";
import { canvasLayer, loadCanvasLayer } from "./canvasLayerLoad";
import { useStage } from "./store";
import { Glyph } from "./shapeGlyphs";

// Loaded before the layout is on (see canvasLayerLoad.ts): the lazy forms are for a stage
// restored in the free layout, drawn before its module is in.
const LazyPanel = lazy(() => loadCanvasLayer().then((m) => ({ default: m.CanvasToolsPanel })));
const LazySheet = lazy(() => loadCanvasLayer().then((m) => ({ default: m.KeySheet })));

/** Shown before the key of every free layout shortcut on this system. */
export const KEY_PREFIX = "Ctrl+Alt+";

interface ToolProps {
  label: string;
  keys?: string;
  hint?: string;
  pressed?: boolean;
  disabled?: boolean;
  attrs: Record<string, string>;
  onClick(): void;
  children: ReactNode;
  up: boolean;
}

export function Tool({ label, keys, hint, pressed, disabled, attrs, onClick, children, up }: ToolProps) {
  const [tip, setTip] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const suppressed = useRef(false);
  const open = () => {
    if (suppressed.current) return;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setTip(true), 300);
  };
  const close = () => {
    clearTimeout(timer.current);
    setTip(false);
  };
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <span className="relative inline-flex">
      <button
        type="button"
        {...attrs}
        aria-label={keys ? `${label} (${formatKeysInText(keys)})` : label}
        aria-pressed={pressed}
        disabled={disabled}
        onPointerEnter={open}
        onPointerLeave={() => {
          suppressed.current = false;
          close();
        }}
        onFocus={open}
        onBlur={close}
        onClick={() => {
          suppressed.current = true;
          close();
          onClick();
        }}
        className={joinClasses(
          "inline-flex h-9 w-9 items-center justify-center rounded-full text-[14px] disabled:opacity-40",
          pressed ? "bg-accent text-accent-fg" : "text-muted hover:bg-hover hover:text-fg",
        )}
      >
        {children}
      </button>
      {tip && (
        <span
          role="tooltip"
          className="pointer-events-none absolute z-50 whitespace-nowrap rounded-md border border-line bg-panel px-2 py-1 text-[12px] shadow-md"
          style={up ? { bottom: "110%", left: 0 } : { left: "110%", top: 4 }}
        >
          {label}
          {keys && <span className="ml-2 text-faint">{formatKeysInText(keys)}</span>}
          {hint && <span className="ml-1 text-muted">· {hint}</span>}
        </span>
      )}
    </span>
  );
}

/**
 * The dock's lower edge, followed as the dock changes size (0 until it is laid out). It is read
 * where the engine reports sizes, after its own layout: measured while rendering, it would lay
 * the whole window out in the middle of each render of the stage, the first one included.
 * `beforePaint` says whether a change must be drawn in the frame that reported it.
 */
function useDockBottom(beforePaint: boolean): number {
  const [bottom, setBottom] = useState(0);
  const eager = useRef(beforePaint);
  eager.current = beforePaint;
  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    let sizes: ResizeObserver | null = null;
    const follow = (dock: Element) => {
      sizes = new ResizeObserver(() => {
        const next = dock.getBoundingClientRect().bottom;
        // With its tools out, the bar is applied before the frame is painted, so that it never
        // shows the wrong way round. The switch alone looks the same either way: it follows once
        // the frame is painted, and the first screen is laid out once rather than twice.
        if (eager.current) flushSync(() => setBottom(next));
        else setBottom(next);
      });
      sizes.observe(dock);
    };
    const dock = document.querySelector("[data-dock]");
    if (dock) {
      follow(dock);
      return () => sizes?.disconnect();
    }
    // A stage drawn before the dock waits for it.
    const added = new MutationObserver(() => {
      const found = document.querySelector("[data-dock]");
      if (!found) return;
      added.disconnect();
      follow(found);
    });
    added.observe(document.body, { childList: true, subtree: true });
    return () => {
      added.disconnect();
      sizes?.disconnect();
    };
  }, []);
  return bottom;
}

/**
 * The window's layers stack in their order: the free-layout tools lie above the dock (30) and
 * below the side panel (its shadow 39, the panel 40), which covers them where the two meet.
 */
const TOOLS_Z = 35;

/** The floating bar at the bottom left: the free layout switch and, while it is on, its tools. */
export function CanvasTools() {
  const on = useStage((s) => s.mode === "canvas");
  const [height, setHeight] = useState(() => (typeof window === "undefined" ? 900 : window.innerHeight));
  const [sheet, setSheet] = useState(false);
  useEffect(() => {
    const f = () => setHeight(window.innerHeight);
    window.addEventListener("resize", f);
    return () => window.removeEventListener("resize", f);
  }, []);
  useEffect(() => {
    if (!on) setSheet(false);
  }, [on]);
  const dockBottom = useDockBottom(on);
  const horizontal = height - dockBottom - 30 < 470;
  return (
    <div
      role="toolbar"
      aria-label="Free layout"
      data-canvas-tools={on ? "on" : "off"}
      className={joinClasses("fixed flex items-center gap-0.5 rounded-2xl border border-line bg-panel p-1 shadow-md", horizontal ? "flex-row" : "flex-col-reverse")}
      style={{ left: 8, bottom: 10, zIndex: TOOLS_Z }}
    >
      <Tool
        up={horizontal}
        label={on ? "Back to tiled layout" : "Free layout — arrange apps freely"}
        hint={on ? "your free layout is kept" : "back to your arrangement"}
        keys={`${KEY_PREFIX}C`}
        pressed={on}
        attrs={{ "data-canvas-toggle": "" }}
        onClick={() => R.runKey("canvas")}
      >
        <Glyph glyph="▣" />
      </Tool>
      {on && (
        <div className={joinClasses("flex items-center gap-0.5", horizontal ? "flex-row" : "flex-col-reverse")}>
          {(() => {
            const Panel = canvasLayer()?.CanvasToolsPanel;
            const props = { horizontal, onKeys: () => setSheet((v) => !v) };
            return Panel ? <Panel {...props} /> : <Suspense fallback={null}><LazyPanel {...props} /></Suspense>;
          })()}
        </div>
      )}
      {sheet && (
        (() => {
          const Sheet = canvasLayer()?.KeySheet;
          const props = { horizontal, onClose: () => setSheet(false) };
          return Sheet ? <Sheet {...props} /> : <Suspense fallback={null}><LazySheet {...props} /></Suspense>;
        })()
      )}
    </div>
  );
}
