/** The column layout apps use: content beside a docked column, a drawer over it, or the column filling the view. */
import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { appById } from "../apps/registry";
import {
  columnKey,
  columnState,
  minContentOf,
  noteAuto,
  noteFits,
  noteMeasured,
  setAppWidth,
  setDrawer,
  toggleColumn,
  useColumns,
  type ColumnPlacement,
} from "./columns";

/** The view and placement an app component renders in (set by the stage and the panel). */
export const ViewContext = createContext<{ viewId: string | null; placement: ColumnPlacement }>({ viewId: null, placement: "stage" });

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}

export function useAppColumn(app: string, auto?: boolean, view?: string, placement?: ColumnPlacement) {
  const ctx = useContext(ViewContext);
  const v = view ?? ctx.viewId ?? app;
  const p = placement ?? ctx.placement;
  const key = columnKey(v, p);
  useColumns((s) => s.columns[v]?.[p]);
  useColumns((s) => s.drawers[key]);
  useColumns((s) => s.appWidths[`${app}:column`]);
  const winW = useWindowWidth();
  useEffect(() => {
    if (auto !== undefined) noteAuto(key, auto);
  }, [key, auto]);
  const st = columnState(app, v, p, winW);
  useEffect(() => {
    if (st.spec) noteFits(key, st.fits);
  }, [key, st.fits, st.spec]);
  return {
    ...st,
    app,
    view: v,
    placement: p,
    minContent: minContentOf(app),
    toggle: () => toggleColumn(v, p, { docked: st.docked, fits: st.fits }, app),
    setDrawer: (open: boolean) => setDrawer(v, p, open),
  };
}

/**
 * The open drawers inside a view's body (any view's when `view` is null), each with its column
 * key and rectangle, leaving out the one that contains `except`.
 */
export function openDrawers(view: string | null, except?: Element | null): { key: string; rect: DOMRect }[] {
  if (typeof document === "undefined") return [];
  const scope = view === null ? "[data-app-body]" : `[data-app-body="${CSS.escape(view)}"]`;
  const out: { key: string; rect: DOMRect }[] = [];
  for (const el of document.querySelectorAll<HTMLElement>(`${scope} [data-column-drawer]`)) {
    if (except && el.contains(except)) continue;
    const key = el.getAttribute("data-column-drawer") ?? "";
    if (key && !out.some((d) => d.key === key)) out.push({ key, rect: el.getBoundingClientRect() });
  }
  return out;
}

const FOCUSABLE = 'button, a[href], input, textarea, select, [tabindex]:not([tabindex="-1"]), [role="button"], [role="treeitem"]';

/**
 * A resizer for a width kept under `widthKey`. "edge" lays an 8 px strip across the parent's edge;
 * "fill" takes the whole area its parent gives it (the panel places that area itself).
 */
export function ColumnResizer(props: { widthKey: string; width: number; min: number; max: number; reset: number; edge?: "right" | "left"; label?: string; placement?: "edge" | "fill" }) {
  const { widthKey, width, min, max, reset, edge = "right", label = "Resize column", placement = "edge" } = props;
  const drag = useRef<{ x: number; w: number } | null>(null);
  const dir = edge === "right" ? 1 : -1;
  const clamp = (w: number) => Math.max(min, Math.min(max, w));
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={Math.round(width)}
      aria-valuemin={Math.round(min)}
      aria-valuemax={Math.round(max)}
      tabIndex={0}
      data-resizer-edge={edge}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { x: e.clientX, w: width };
      }}
      onPointerMove={(e) => {
        if (drag.current) setAppWidth(widthKey, clamp(drag.current.w + dir * (e.clientX - drag.current.x)));
      }}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
      onDoubleClick={() => setAppWidth(widthKey, reset)}
      onKeyDown={(e) => {
        const d = e.key === "ArrowLeft" ? -16 : e.key === "ArrowRight" ? 16 : 0;
        if (!d) return;
        e.preventDefault();
        setAppWidth(widthKey, clamp(width + d * dir));
      }}
      {...(placement === "fill"
        ? { className: "absolute inset-0 cursor-col-resize" }
        : { className: "absolute top-0 bottom-0 z-[3] w-2 cursor-col-resize hover:bg-accent/30", style: edge === "right" ? { right: -4 } : { left: -4 } })}
    />
  );
}

/**
 * Hosts an app's content and its column. `detail` says whether the content has
 * something to show; a "stack" app without detail lets the column fill the view.
 */
/**
 * `inset`: the column floats over the content instead of beside it, this far from the host's
 * top and column-side edge (the content then fills the whole host).
 */
export function AppColumns({ app, column, children, detail = true, id, auto, inset }: { app: string; column: ReactNode; children: ReactNode; detail?: boolean; id?: string; auto?: boolean; inset?: { left: number; top: number } }) {
  const col = useAppColumn(app, auto);
  const host = useRef<HTMLDivElement>(null);
  const drawerRef = useRef<HTMLDivElement>(null);
  const returnTo = useRef<Element | null>(null);

  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    const measure = () => noteMeasured(col.key, Math.round(el.getBoundingClientRect().width));
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [col.key]);

  // Opening a drawer moves focus into it; closing gives it back.
  useEffect(() => {
    const d = drawerRef.current;
    if (!col.drawer || !d) return;
    returnTo.current = document.activeElement;
    const target = d.querySelector<HTMLElement>('[aria-current="true"], [aria-current="page"]') ?? d.querySelector<HTMLElement>(FOCUSABLE) ?? d;
    target.focus({ preventScroll: true });
    return () => {
      const active = document.activeElement;
      const lost = !active || active === document.body || !active.isConnected || d.contains(active);
      const back = returnTo.current;
      if (lost && back instanceof HTMLElement && back.isConnected) back.focus({ preventScroll: true });
    };
  }, [col.drawer]);

  if (!col.spec) return <div className="flex h-full min-h-0 flex-1 flex-col">{children}</div>;
  const spec = col.spec;
  const def = appById(app);
  const fill = spec.narrow === "stack" && !col.docked && !col.drawer && !detail;
  const state = col.docked ? "docked" : col.drawer ? "drawer" : fill ? "fill" : null;
  const colId = id ?? `${col.view}-column`;
  const left = spec.side === "left";
  const floats = !!inset && (state === "docked" || state === "drawer");
  const place = floats ? { top: inset.top, bottom: 8, [left ? "left" : "right"]: inset.left } : null;
  const columnEl = state && (
    <div
      id={colId}
      ref={col.drawer ? drawerRef : undefined}
      tabIndex={-1}
      data-column={spec.side}
      data-column-state={state}
      {...(col.drawer ? { "data-column-drawer": col.key, role: "region", "aria-label": spec.label } : {})}
      {...(floats ? { "data-column-floating": "" } : {})}
      onKeyDown={(e) => {
        if (col.drawer && e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          col.setDrawer(false);
        }
      }}
      className={
        floats
          ? `absolute z-[5] flex flex-col rounded-lg border border-line bg-panel outline-none ${state === "drawer" ? "shadow-xl" : ""}`
          : state === "docked"
          ? `relative flex shrink-0 flex-col bg-panel outline-none ${left ? "border-r" : "border-l"} border-line`
          : state === "drawer"
            ? "absolute top-0 bottom-0 z-[5] flex flex-col bg-panel shadow-xl outline-none"
            : "flex min-w-0 flex-1 flex-col bg-panel outline-none"
      }
      style={
        place
          ? { ...place, width: col.width, maxWidth: "85%" }
          : state === "docked"
          ? { width: col.width }
          : state === "drawer"
            ? { width: col.width, maxWidth: "85%", [left ? "left" : "right"]: 0 }
            : undefined
      }
    >
      {column}
      {state === "docked" && (
        <ColumnResizer
          widthKey={`${app}:column`}
          width={col.width}
          min={spec.min}
          max={spec.max}
          reset={spec.width}
          edge={left ? "right" : "left"}
          label={`Resize ${spec.label.toLowerCase()}`}
        />
      )}
    </div>
  );
  return (
    <div
      ref={host}
      data-app-columns={col.key}
      data-app={def?.id}
      className="relative flex h-full min-h-0 min-w-0 flex-1"
      // How far a docked column floating over the content reaches into it, for what the content
      // lays over itself (a board's tool bars) and must keep clear of the column.
      style={floats && state === "docked" ? ({ "--column-cover": `${inset.left + col.width}px` } as CSSProperties) : undefined}
    >
      {left && columnEl}
      {!fill && (
        <div data-column-content="" className="flex min-w-0 flex-1 flex-col">
          {children}
        </div>
      )}
      {!left && columnEl}
      {col.drawer && <div data-column-scrim="" onClick={() => col.setDrawer(false)} className="absolute inset-0 z-[4] bg-black/20" />}
    </div>
  );
}
