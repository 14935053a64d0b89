/** The stage on screen: the window's views laid out as frames with headers, splitters and drop previews. */
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState, type ComponentType, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { joinClasses } from "../../lib/color";
import { appById, appNeedsProject, listApps, subscribeApps, type AppDefinition } from "../apps/registry";
import { useProjects } from "../stores/projects";
import { useSettings } from "../stores/settings";
import { beginStageDrag } from "./drag";
import { previewKind, previewLabel, useStageDrag } from "./dropzones";
import { isSingleBoard, planeTransform, stageBoxFor, stageLayout, viewRect } from "./layout";
import { latchDecision, wheelKind, wheelAxis, wheelTarget, type StageModifier, type WheelLatch, type WheelZone } from "./navigation";
import { canScrollStage } from "./layout";
import { installScrollClamp, useStage, type StageStore } from "./store";
import { pathKey, viewsOf, type Splitter } from "./tree";
import { toggleColumn } from "./columns";
import { BodyHost } from "./bodies";
import { appTitle, AppGlyph, ColumnToggle, headerTitle, separateWindowControl, useShownViewTitle, type Control } from "./viewParts";
import { ProjectTabsPart } from "../slots/parts";
import { windowDragMouseDown, windowTitleMouseDown } from "../window/chrome";

export { AppGlyph, separateWindowControl, ViewBody, viewTitle, type Control } from "./viewParts";
export { startWindowDrag, toggleWindowMaximize, windowDragMouseDown } from "../window/chrome";
import { headerSlotRef, useHeaderSlot } from "./headerSlots";
import { HeaderOverflow } from "./HeaderOverflow";
import { AgentMarkOverlay } from "./AgentMarkOverlay";
import { mayAutoFocus, useFocusOwner } from "./focus";
import { canvasOwnsKeyboard } from "./focusModel";
import type { ViewRecord } from "./types";
import { canvasLayer, loadCanvasLayer } from "./canvasLayerLoad";
import { install as installCanvasRuntime } from "./canvasRuntime";
import { DRAG_END_EVENT, hasDragRows, installDragTracking } from "./drops";
import { beginBackgroundPan, installStageMotion, StageOverview, StageScrollChrome, stopRevealAnimation } from "./StageNavigation";
import { Glyph } from "./shapeGlyphs";
import { hook } from "../commands/hooks";


type CanvasLayerModule = typeof import("./CanvasLayer");

// The free layout's picture draws with its module once loaded; a stage restored in the free
// layout draws it as soon as the module is in.
function layerPart<P extends object>(pick: (m: CanvasLayerModule) => ComponentType<P>) {
  const Lazy = lazy(() => loadCanvasLayer().then((m) => ({ default: pick(m) })));
  return function LayerPart(props: P) {
    const m = canvasLayer();
    if (m) {
      const Loaded = pick(m);
      return <Loaded {...props} />;
    }
    return (
      <Suspense fallback={null}>
        <Lazy {...props} />
      </Suspense>
    );
  };
}
const CanvasFrame = layerPart((m) => m.CanvasFrame);
const CanvasPlane = layerPart((m) => m.CanvasPlane);
const CanvasInputBadge = layerPart((m) => m.CanvasInputBadge);

/** Height of a view header strip (the window corner is as tall). */
export const HEADER_H = 32;
const FLOAT_H = 36;

const INTERACTIVE = "button, input, select, textarea, a, [role=tab], [role=button], [data-view-header-slot] *, [contenteditable=true]";

function onInteractive(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(INTERACTIVE) !== null;
}

// ---- hooks ----------------------------------------------------------------

function useApps(): readonly AppDefinition[] {
  const [, bump] = useState(0);
  useEffect(() => subscribeApps(() => bump((n) => n + 1)), []);
  return listApps();
}

function windowControls(s: StageStore, id: string): Control[] {
  const count = viewsOf(s.tree).length;
  const out: Control[] = [];
  const view = s.views[id];
  if (count > 1 && s.maximized !== id)
    out.push({ key: "zoom", label: "Zoom view", title: "Zoom view (Ctrl+Shift+Enter)", keys: "Control+Shift+Enter", glyph: "⤢", run: () => s.stepUp(id) });
  if (s.maximized === id)
    out.push({ key: "restore", label: "Restore view", title: "Restore view (Ctrl+Shift+Alt+Enter)", keys: "Control+Shift+Alt+Enter", glyph: "⤡", run: () => s.stepDown(id) });
  if (s.maximized !== id && (count > 1 || view?.app !== "boards"))
    out.push({ key: "to-panel", label: "Move to panel", title: "Move to panel (Ctrl+Shift+Alt+Enter)", keys: "Control+Shift+Alt+Enter", glyph: "◧", run: () => s.stepDown(id) });
  const separate = separateWindowControl(id);
  if (separate) out.push(separate);
  if (count > 1) {
    const close = view?.app === "boards";
    const label = close ? "Close view" : "Hide view";
    out.push({ key: "close", label, title: `${label} (Ctrl+W)`, keys: "Control+W", glyph: "×", run: () => s.hideOrCloseView(id) });
  }
  return out;
}

function Controls({ id }: { id: string }) {
  const s = useStage();
  const list = windowControls(s, id);
  const app = s.views[id]?.app ?? "";
  return (
    <div data-window-controls="stage" className="flex shrink-0 items-center gap-0.5">
      <ColumnToggle id={id} app={app} placement="stage" />
      {list.map((c) => (
        <button
          key={c.key}
          type="button"
          aria-label={c.label}
          title={c.title}
          data-control={c.key}
          aria-keyshortcuts={c.keys}
          {...(c.pressed ? { "aria-pressed": true } : {})}
          onClick={c.run}
          className={joinClasses("inline-flex h-6 w-6 items-center justify-center rounded-md hover:bg-hover hover:text-fg", c.pressed ? "text-accent" : "text-muted")}
        >
          <Glyph glyph={c.glyph} />
        </button>
      ))}
    </div>
  );
}

function HeaderLead({ view, focused }: { view: ViewRecord; focused: boolean }) {
  const def = appById(view.app);
  const tabs = def ? appNeedsProject(def) : false;
  const shown = useShownViewTitle(view);
  const title = (def?.headerTitle ? headerTitle(view) : shown) || appTitle(view.app);
  return (
    // The lead's parts are the strip's own flex items, so that each keeps the least width it
    // sets for itself: the app icon (in a narrow strip the one part left to drag the view by)
    // and the project tabs with their selected tab stay whole while the title gives way, and the
    // strip lays them out against the slots and controls with nothing drawn over another.
    <div data-view-header-lead="" className="contents">
      {/* The icon says which view has the keys, also where the strip itself shows no accent. */}
      <AppGlyph app={view.app} accent={focused} />
      {tabs && <ProjectTabsPart viewId={view.id} />}
      {!def?.ownsTitle && (
        <span data-view-header-title="" className="shrink-[10000] truncate font-medium">
          {tabs && <span className="mr-1 text-faint">/</span>}
          {title}
        </span>
      )}
    </div>
  );
}

/** Where a torn-off board's new window opens, from the release point: the pointer ends on its header. */
export const TEAR_OFF_OFFSET = { x: 200, y: 20 } as const;

/**
 * A boards view dragged out of the window by its header moves its board to a new window at the
 * release point; other views (and a board pane without a project) are simply not dropped.
 */
export function tearOffFor(id: string): ((screen: { x: number; y: number }) => void) | undefined {
  const view = useStage.getState().views[id];
  if (view?.app !== "boards" || !view.root) return undefined;
  return (screen) => {
    const move = hook("moveBoardToNewWindow");
    if (!move) return;
    // The move takes the board in focus: the torn view is that one.
    useStage.getState().focus(id);
    void move(id, { x: screen.x - TEAR_OFF_OFFSET.x, y: screen.y - TEAR_OFF_OFFSET.y });
  };
}

function headerMouseDown(e: ReactMouseEvent) {
  if (onInteractive(e.target)) return;
  windowTitleMouseDown(e);
}

function headerPointerDown(e: ReactPointerEvent, id: string, alone: boolean) {
  if (e.button !== 0 || onInteractive(e.target)) return;
  // Alone, the header is the window's title bar: the mouse press that follows moves or
  // maximizes the window (a pointer press does not count a double press).
  if (alone) return;
  e.preventDefault();
  const s = useStage.getState();
  if (s.mode === "canvas" && !s.maximized) {
    e.stopPropagation();
    // Loaded before the stage entered the free layout.
    const onTearOff = tearOffFor(id);
    canvasLayer()?.beginViewDrag(id, e.nativeEvent, onTearOff ? { onTearOff } : {});
    return;
  }
  const onTearOff = tearOffFor(id);
  beginStageDrag({ kind: "view", view: id }, e.nativeEvent, onTearOff ? { onTearOff } : {});
}

// What gives way in a narrow strip, each long before the next: the right slot (its actions move
// into "More actions"), the title, the project tabs (down to the selected tab's least width) and
// last the centre slot's content. A flex item with a shrink factor below one would take only part
// of the shortfall, so the last has 1 and each before it a hundred times more.
const RIGHT_SLOT = "flex min-w-0 shrink-[1000000] items-center self-stretch overflow-hidden";

function HeaderStrip({ view, focused, accent, alone, covered = false }: { view: ViewRecord; focused: boolean; accent: boolean; alone: boolean; covered?: boolean }) {
  const right = useHeaderSlot(view.id, "right", "stage");
  const color = useProjects((s) => (view.root && s.order.length > 1 ? s.items[view.root]?.color : undefined));
  return (
    <div
      data-view-header={view.id}
      data-view-header-strip=""
      data-stage-chrome=""
      {...(alone ? { "data-window-title": "" } : {})}
      onPointerDown={(e) => headerPointerDown(e, view.id, alone)}
      onMouseDown={alone ? headerMouseDown : undefined}
      onDoubleClick={(e) => {
        if (!alone && !onInteractive(e.target)) useStage.getState().toggleMaximize(view.id);
      }}
      style={{ height: HEADER_H, boxShadow: color ? `inset 0 2px 0 ${color}` : undefined, visibility: covered ? "hidden" : undefined }}
      className={joinClasses(
        "flex shrink-0 items-center gap-2 border-b px-2 select-none",
        accent && !alone ? "border-accent/40 bg-accent/10" : "border-line bg-panel",
      )}
    >
      <HeaderLead view={view} focused={focused} />
      <div data-view-header-slot="center" ref={headerSlotRef(view.id, "center", "stage")} className="flex min-w-0 flex-1 items-center self-stretch" />
      <div data-view-header-slot="right" ref={headerSlotRef(view.id, "right", "stage")} className={RIGHT_SLOT} />
      <HeaderOverflow container={right} />
      <span aria-hidden className="h-4 w-px shrink-0 bg-line" />
      <Controls id={view.id} />
    </div>
  );
}

function FloatingOverflow({ id }: { id: string }) {
  return <HeaderOverflow container={useHeaderSlot(id, "right", "stage")} />;
}

/** The flex items of a box: its children, and the children of those that draw no box of their own. */
function flexItems(box: Element): Element[] {
  return [...box.children].flatMap((c) => {
    const display = getComputedStyle(c).display;
    return display === "none" ? [] : display === "contents" ? flexItems(c) : [c];
  });
}

/**
 * The least width a flex box holds its items in: those that shrink at their least width (none for
 * a slot or a title, the selected tab's for the project tabs), the others (a "More" button, the
 * window controls, the app icon) as wide as they are, with the gaps, padding and border. Below it
 * the items would be pushed out of the box.
 */
export function flexFloor(box: HTMLElement): number {
  const cs = getComputedStyle(box);
  const items = flexItems(box);
  const least = (c: Element) => {
    const s = getComputedStyle(c);
    return parseFloat(s.flexShrink) === 0 ? c.getBoundingClientRect().width : parseFloat(s.minWidth) || 0;
  };
  const edges = [cs.paddingLeft, cs.paddingRight, cs.borderLeftWidth, cs.borderRightWidth].reduce((n, v) => n + (parseFloat(v) || 0), 0);
  return items.reduce((n, c) => n + least(c), 0) + (parseFloat(cs.columnGap) || 0) * Math.max(0, items.length - 1) + edges;
}

/**
 * Keeps a box that may shrink (min-width 0) from getting narrower than its items' least widths
 * (see `flexFloor`), following them as they change size, come and go or get another least width.
 */
function useFlexFloor(box: React.RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let frame = 0;
    const set = () => {
      frame = 0;
      const floor = `${Math.ceil(flexFloor(el))}px`;
      if (el.style.minWidth !== floor) el.style.minWidth = floor;
    };
    // The sizes are reported on the layout the frame makes anyway; other changes wait for the next frame.
    const sizes = new ResizeObserver(set);
    const watch = () => {
      sizes.disconnect();
      for (const c of flexItems(el)) sizes.observe(c);
    };
    watch();
    const changes = new MutationObserver((records) => {
      if (records.every((r) => r.target === el)) return;
      watch();
      if (!frame) frame = requestAnimationFrame(set);
    });
    changes.observe(el, { childList: true, subtree: true, attributes: true, attributeFilter: ["style", "class"] });
    return () => {
      cancelAnimationFrame(frame);
      sizes.disconnect();
      changes.disconnect();
      el.style.minWidth = "";
    };
  }, [box]);
}

function FloatingHeader({ view }: { view: ViewRecord }) {
  const focused = useStage((s) => s.focused === view.id);
  const pill = "pointer-events-auto flex items-center gap-2 rounded-xl border border-line bg-panel px-2 shadow-md";
  // Clear of the dock, and of the side panel while one is open.
  const left = useStage((s) => Math.max(68, s.panel && s.panelRect ? Math.round(s.panelRect.x + s.panelRect.w + 8) : 0));
  // Where the pills do not fit side by side, the right one gives way first, down to its "More"
  // button and window controls (its actions move into "More actions"); then the left one, whose
  // title, project tabs (down to the selected tab's least width) and content give way in the
  // strip's order, the content cut at the slot's edge. Past both floors the pills run on past
  // the window's edge, as a strip's controls do, rather than be drawn over each other.
  const leftPill = useRef<HTMLDivElement>(null);
  const rightPill = useRef<HTMLDivElement>(null);
  useFlexFloor(leftPill);
  useFlexFloor(rightPill);
  return (
    <div
      data-view-header={view.id}
      data-view-header-floating=""
      data-stage-chrome=""
      data-window-title=""
      onPointerDown={(e) => headerPointerDown(e, view.id, true)}
      onMouseDown={headerMouseDown}
      className="pointer-events-none absolute right-2 flex items-start justify-between gap-2 select-none"
      style={{ top: 8, left, height: FLOAT_H, zIndex: 10 }}
    >
      <div ref={leftPill} className={`${pill} min-w-0`} style={{ height: FLOAT_H }}>
        <HeaderLead view={view} focused={focused} />
        <div data-view-header-slot="center" ref={headerSlotRef(view.id, "center", "stage")} className="flex min-w-0 items-center" />
      </div>
      <div ref={rightPill} className={`${pill} min-w-0 shrink-[1000000]`} style={{ height: FLOAT_H }}>
        <div data-view-header-slot="right" ref={headerSlotRef(view.id, "right", "stage")} className={RIGHT_SLOT} />
        <FloatingOverflow id={view.id} />
        <Controls id={view.id} />
      </div>
    </div>
  );
}

// ---- frames ------------------------------------------------------------------

// The card's shadow has hard edges: a blurred one, painted in software, costs a large part of a
// second each time anything in the frame repaints (a header title, a camera step), where an
// unblurred one is a plain fill.
const FRAME_SHADOW = "0 1px 0 0 rgb(0 0 0 / 0.07), 0 2px 0 0 rgb(0 0 0 / 0.035)";

function ViewFrame({ id }: { id: string }) {
  const view = useStage((s) => s.views[id]);
  const focused = useStage((s) => s.focused === id);
  const rect = useStage((s) => (s.mode === "canvas" ? s.canvas?.rects[id] : stageLayout(s).rects[id]));
  const z = useStage((s) => (s.mode === "canvas" ? Math.max(0, s.canvas?.z.indexOf(id) ?? 0) + 1 : undefined));
  const box = useStage((s) => s.box);
  const maximized = useStage((s) => s.maximized);
  const single = useStage(isSingleBoard);
  const count = useStage((s) => viewsOf(s.tree).length);
  const far = useStage((s) => !!s.far[id]);
  const mode = useStage((s) => s.mode);
  const keyboardInPanel = useFocusOwner((f) => f.area === "panel");
  const windowFocused = useFocusOwner((f) => f.windowFocused);
  // Listened to on the element itself: the view's body is a portal, whose events reach the
  // frame only on their way through the page.
  const frameRef = useRef<HTMLElement>(null);
  const present = !!view;
  const shownTitle = useShownViewTitle(view);
  useEffect(() => {
    const el = frameRef.current;
    if (!el) return;
    const press = (e: PointerEvent) => {
      const chrome = e.target instanceof Element && e.target.closest("[data-stage-chrome]") !== null;
      if (useStage.getState().focused !== id) useStage.getState().focus(id, { reveal: chrome });
    };
    const focusIn = () => {
      if (useStage.getState().focused !== id) useStage.getState().focus(id);
    };
    el.addEventListener("pointerdown", press, true);
    el.addEventListener("focusin", focusIn, true);
    return () => {
      el.removeEventListener("pointerdown", press, true);
      el.removeEventListener("focusin", focusIn, true);
    };
  }, [id, present]);
  if (!view) return null;
  const hidden = maximized !== null && maximized !== id;
  const accent = focused && (count > 1 || (mode === "canvas" && !maximized));
  let style: React.CSSProperties;
  const onPlane = mode === "canvas" && maximized !== id;
  if (single) style = { position: "fixed", inset: 0 };
  else if (onPlane)
    style = { position: "absolute", left: 0, top: 0, width: rect?.w ?? 0, height: rect?.h ?? 0, transform: `translate(${rect?.x ?? 0}px, ${rect?.y ?? 0}px)`, zIndex: z };
  else if (maximized === id) style = { position: "absolute", left: 0, top: 0, width: box.w, height: box.h, transform: `translate(${box.x}px, ${box.y}px)` };
  else
    style = {
      position: "absolute",
      left: 0,
      top: 0,
      width: rect?.w ?? 0,
      height: rect?.h ?? 0,
      transform: `translate(${box.x + (rect?.x ?? 0)}px, ${box.y + (rect?.y ?? 0)}px)`,
    };
  if (hidden) style.display = "none";
  const label = [appTitle(view.app), shownTitle].filter(Boolean).join(" — ");
  return (
    <section
      data-view-frame={id}
      {...(accent && !keyboardInPanel ? { "data-focused": "" } : {})}
      {...(far ? { "data-far": "" } : {})}
      aria-label={label}
      tabIndex={-1}
      ref={frameRef}
      style={{
        ...style,
        overscrollBehavior: "contain",
        contentVisibility: far && mode !== "canvas" ? "hidden" : undefined,
        // A card covers a far view on the plane and rounds its own corners, so the frame need not
        // clip: a rounded clip per view is redrawn on every camera step.
        overflow: far && onPlane ? "visible" : undefined,
        boxShadow: single || (far && onPlane) ? undefined : FRAME_SHADOW,
      }}
      className={joinClasses(
        "flex flex-col overflow-hidden outline-none",
        !single && "rounded-lg border bg-app",
        // The accent says where the keys go; while the window has no keyboard the view that will
        // get them back keeps a neutral ring, plainer than the accent, stronger than the others' line.
        !single && (accent ? (windowFocused ? "border-accent" : "border-faint") : "border-line"),
      )}
    >
      {single ? (
        <FloatingHeader view={view} />
      ) : (
        <HeaderStrip view={view} focused={focused} accent={accent} alone={count === 1 && mode !== "canvas"} covered={far && onPlane} />
      )}
      {onPlane && <CanvasFrame id={id} far={far} icon={<AppGlyph app={view.app} accent={false} fill />} />}
      <BodyHost
        id={id}
        // A far view on the plane is drawn as its card: its app stays mounted but is not painted.
        style={single ? undefined : far && onPlane ? { visibility: "hidden", contentVisibility: "hidden" } : undefined}
      />
      {!far && !hidden && <AgentMarkOverlay id={id} left={view.app === "boards"} />}
    </section>
  );
}

// ---- splitters ---------------------------------------------------------------

function SplitterControl({ sp }: { sp: Splitter }) {
  const box = useStage((s) => s.box);
  const lens = useStage((s) => stageLayout(s).nodes[pathKey(sp.path)]?.lens);
  const a = lens?.[sp.index] ?? 0;
  const b = lens?.[sp.index + 1] ?? 0;
  const vertical = sp.dir === "row";
  const [dragging, setDragging] = useState(false);
  const pending = useRef({ delta: 0, frame: 0 });
  const apply = () => {
    pending.current.frame = 0;
    const d = pending.current.delta;
    pending.current.delta = 0;
    if (d) useStage.getState().resize(sp.path, sp.index, d);
  };
  return (
    <>
      <div
        role="separator"
        aria-orientation={vertical ? "vertical" : "horizontal"}
        aria-label={vertical ? "Resize columns" : "Resize rows"}
        aria-valuenow={a + b === 0 ? 50 : Math.round((100 * a) / (a + b))}
        aria-valuemin={0}
        aria-valuemax={100}
        tabIndex={0}
        data-stage-splitter={`${pathKey(sp.path)}:${sp.index}`}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          e.currentTarget.setPointerCapture(e.pointerId);
          setDragging(true);
        }}
        onPointerMove={(e) => {
          if (!dragging) return;
          pending.current.delta += vertical ? e.movementX : e.movementY;
          if (!pending.current.frame) pending.current.frame = requestAnimationFrame(apply);
        }}
        onPointerUp={() => setDragging(false)}
        onPointerCancel={() => setDragging(false)}
        onDoubleClick={() => useStage.getState().equalize(sp.path)}
        onKeyDown={(e) => {
          const step = e.shiftKey ? 64 : 16;
          const keys: Record<string, number> = vertical ? { ArrowLeft: -step, ArrowRight: step } : { ArrowUp: -step, ArrowDown: step };
          const d = keys[e.key];
          if (d === undefined) return;
          e.preventDefault();
          useStage.getState().resize(sp.path, sp.index, d);
        }}
        style={{
          position: "absolute",
          left: box.x + sp.rect.x,
          top: box.y + sp.rect.y,
          width: sp.rect.w,
          height: sp.rect.h,
          cursor: vertical ? "col-resize" : "row-resize",
        }}
        className="z-[2] rounded outline-none hover:bg-accent/30 focus-ring:bg-accent/40"
      />
      {dragging && <div className="fixed inset-0 z-[60]" style={{ cursor: vertical ? "col-resize" : "row-resize" }} />}
    </>
  );
}

// ---- drop preview ------------------------------------------------------------

function DropPreview() {
  const drag = useStageDrag((d) => d.drag);
  if (!drag) return null;
  return (
    <>
      {drag.source.kind !== "row" && <div className="fixed inset-0" style={{ zIndex: 55, cursor: "grabbing" }} />}
      {drag.preview && drag.zone && (
        <div
          data-drop-preview={previewKind(drag.zone)}
          className="pointer-events-none fixed flex items-center justify-center rounded-lg border-2 border-accent bg-accent/15 transition-all duration-100"
          style={{ zIndex: 56, left: drag.preview.x, top: drag.preview.y, width: drag.preview.w, height: drag.preview.h }}
        >
          <span className="rounded-full bg-accent px-3 py-1 text-[12px] font-medium text-accent-fg">{previewLabel(drag)}</span>
        </div>
      )}
    </>
  );
}

// ---- row drops ---------------------------------------------------------------

type RowDropModule = typeof import("./rowDrop");

let rowDropModule: RowDropModule | null = null;
let rowDropLoading: Promise<RowDropModule | null> | null = null;

function rowDropCode(): RowDropModule | null {
  return rowDropModule;
}

/** Loads the row-drop code once; a failed load is tried again by a later drag. */
function loadRowDrop(): Promise<RowDropModule | null> {
  rowDropLoading ??= import("./rowDrop").then(
    (m) => (rowDropModule = m),
    (err: unknown) => {
      rowDropLoading = null;
      console.warn("row drop code did not load", err);
      return null;
    },
  );
  return rowDropLoading;
}

/** The stage's own parts: its background, splitters and view headers, not a view's content. */
function overStageChrome(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  if (!el?.closest("[data-stage]")) return false;
  return !el.closest("[data-view-frame]") || !!el.closest("[data-view-header]");
}

// ---- input -------------------------------------------------------------------

function wheelZone(target: EventTarget | null): WheelZone {
  const el = target instanceof Element ? target : null;
  if (!el?.closest("[data-stage]") || el.closest("[data-app-panel]")) return { kind: "outside" };
  const frame = el.closest("[data-view-frame]");
  if (frame) {
    const view = frame.getAttribute("data-view-frame") ?? "";
    if (el.closest("[data-view-header-slot]")) return { kind: "content", view };
    if (el.closest("[data-stage-chrome]")) return { kind: "chrome" };
    return { kind: "content", view };
  }
  return { kind: "chrome" };
}

function modifierSetting(): StageModifier {
  const m = (useSettings.getState().settings as { stage?: { modifier?: unknown } }).stage?.modifier;
  return m === "ctrl+alt" || m === "off" ? m : "alt";
}

/** Wheel routing between the stage and the views, and the stage's own keys. */
function installStageInput(stageEl: HTMLElement): () => void {
  let latch: WheelLatch | null = null;
  let pinch = 0;
  let pending = { dx: 0, dy: 0 };
  let frame = 0;
  let wheeling = 0;
  const onWheel = (e: WheelEvent) => {
    const s = useStage.getState();
    if (s.mode === "canvas") return;
    const zone = wheelZone(e.target);
    if (s.overview) {
      if (zone.kind === "outside") return;
      e.preventDefault();
      e.stopPropagation();
      if (e.ctrlKey && !e.metaKey) {
        pinch += e.deltaY;
        if (pinch < -60) {
          pinch = 0;
          s.closeOverview(true);
        }
      }
      return;
    }
    const kind = wheelKind(e);
    const fresh = wheelTarget(zone, e, modifierSetting(), canScrollStage(s));
    const r = latchDecision(latch, fresh, performance.now(), kind);
    latch = r.latch;
    const act = r.act;
    if (act !== "swallow" && (act.kind === "content" || act.kind === "pass")) return;
    e.preventDefault();
    e.stopPropagation();
    if (act === "swallow") return;
    if (act.kind === "stage") {
      stopRevealAnimation();
      stageEl.setAttribute("data-stage-wheeling", "");
      clearTimeout(wheeling);
      wheeling = window.setTimeout(() => stageEl.removeAttribute("data-stage-wheeling"), 180);
      const d = wheelAxis(e);
      pending = { dx: pending.dx + d.dx, dy: pending.dy + d.dy };
      if (!frame)
        frame = requestAnimationFrame(() => {
          frame = 0;
          const p = pending;
          pending = { dx: 0, dy: 0 };
          useStage.getState().scrollBy(p.dx, p.dy);
        });
    } else if (act.kind === "pinch") {
      if (e.deltaY < 0) pinch = 0;
      else pinch += e.deltaY;
      if (pinch > 60) {
        pinch = 0;
        latch = null;
        s.openOverview();
      }
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey && e.altKey && !e.shiftKey && !e.metaKey && e.code === "KeyB") {
      // The window's keys may have toggled the column for this press already: a second
      // toggle would put it back.
      if (e.defaultPrevented) return;
      const s = useStage.getState();
      const id = s.panel && useFocusOwner.getState().area === "panel" ? s.panel : s.focused;
      const v = s.views[id];
      if (v && appById(v.app)?.column) {
        e.preventDefault();
        toggleColumn(id, id === s.panel ? "panel" : "stage", undefined, v.app);
      }
      return;
    }
    if (e.key !== "Enter" || !e.ctrlKey || e.metaKey) return;
    const s = useStage.getState();
    if (e.shiftKey) {
      e.preventDefault();
      // The panel's view steps up into the stage; a stage view zooms.
      if (e.altKey) s.stepDown();
      else s.stepUp(s.panel && useFocusOwner.getState().area === "panel" ? s.panel : undefined);
    } else if (e.altKey && s.panel) {
      e.preventDefault();
      s.swapPanel();
    }
  };
  const onModifier = (e: KeyboardEvent) => {
    const s = useStage.getState();
    const mod = modifierSetting();
    const held = mod === "alt" ? e.altKey && !e.ctrlKey && !e.metaKey : mod === "ctrl+alt" ? e.altKey && e.ctrlKey && !e.metaKey : false;
    const can = canScrollStage(s);
    if (held && (can.x || can.y)) stageEl.setAttribute("data-stage-modifier", "");
    else stageEl.removeAttribute("data-stage-modifier");
  };
  const onBlur = () => stageEl.removeAttribute("data-stage-modifier");
  // Pinch gestures of engines that report them as gesture events (others send Ctrl+wheel,
  // handled above): over the stage's chrome, or anywhere in the overview.
  const onGesture = (e: Event) => {
    const s = useStage.getState();
    if (s.mode === "canvas") return;
    const zone = wheelZone(e.target);
    if (s.overview ? zone.kind === "outside" : zone.kind !== "chrome") return;
    e.preventDefault();
    e.stopPropagation();
    if (e.type !== "gesturechange") return;
    const scale = (e as Event & { scale?: number }).scale ?? 1;
    if (scale < 0.8 && !s.overview) s.openOverview();
    else if (scale > 1.25 && s.overview) s.closeOverview(true);
  };
  const gestures = ["gesturestart", "gesturechange", "gestureend"] as const;
  for (const type of gestures) window.addEventListener(type, onGesture, { capture: true, passive: false });
  window.addEventListener("wheel", onWheel, { capture: true, passive: false });
  window.addEventListener("keydown", onKey);
  window.addEventListener("keydown", onModifier, true);
  window.addEventListener("keyup", onModifier, true);
  window.addEventListener("blur", onBlur);
  return () => {
    for (const type of gestures) window.removeEventListener(type, onGesture, { capture: true });
    window.removeEventListener("wheel", onWheel, { capture: true });
    window.removeEventListener("keydown", onKey);
    window.removeEventListener("keydown", onModifier, true);
    window.removeEventListener("keyup", onModifier, true);
    window.removeEventListener("blur", onBlur);
    if (frame) cancelAnimationFrame(frame);
    clearTimeout(wheeling);
  };
}

// ---- the stage ---------------------------------------------------------------

export function Stage() {
  useApps();
  const tree = useStage((s) => s.tree);
  const mode = useStage((s) => s.mode);
  const single = useStage(isSingleBoard);
  const maximized = useStage((s) => s.maximized);
  const overview = useStage((s) => s.overview);
  const splitters = useStage((s) => stageLayout(s).splitters);
  const ids = viewsOf(tree);
  const stageRef = useRef<HTMLDivElement>(null);
  const planeRef = useRef<HTMLDivElement>(null);
  const clipRef = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const fit = () => useStage.getState().setBox(stageBoxFor(window.innerWidth, window.innerHeight));
    fit();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, []);

  useEffect(() => installScrollClamp(), []);
  useEffect(() => installStageMotion(), []);
  useEffect(() => installDragTracking(window), []);

  // The free layout's runtime plugs into the stage's hooks and the window's commands.
  useEffect(() => {
    installCanvasRuntime();
  }, []);

  useEffect(() => {
    const el = stageRef.current;
    return el ? installStageInput(el) : undefined;
  }, []);

  // File and board rows dragged from a file tree open beside, between or in views. Their code
  // loads with the first such drag over the stage's own parts; until it is in, a dragover only
  // accepts the drag there, and the engine's next dragover (it sends them while the pointer
  // rests) finds the code to show where the row would open.
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const over = (e: DragEvent) => {
      if (!hasDragRows(e.dataTransfer)) return;
      const code = rowDropCode();
      if (code) {
        code.rowDragOver(e);
        return;
      }
      if (!overStageChrome(e.target)) return;
      e.preventDefault();
      void loadRowDrop();
    };
    const drop = (e: DragEvent) => {
      if (hasDragRows(e.dataTransfer)) rowDropCode()?.rowDrop(e);
    };
    // No row preview can show before the code is in: nothing to clear then.
    const rowDragEnd = () => rowDropCode()?.rowDragEnd();
    const outside = (e: DragEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest("[data-stage]")) rowDragEnd();
    };
    el.addEventListener("dragover", over, true);
    el.addEventListener("drop", drop, true);
    window.addEventListener("dragover", outside, true);
    window.addEventListener("dragend", rowDragEnd, true);
    window.addEventListener(DRAG_END_EVENT, rowDragEnd);
    return () => {
      el.removeEventListener("dragover", over, true);
      el.removeEventListener("drop", drop, true);
      window.removeEventListener("dragover", outside, true);
      window.removeEventListener("dragend", rowDragEnd, true);
      window.removeEventListener(DRAG_END_EVENT, rowDragEnd);
    };
  }, []);

  // The plane's transform and the clip follow the store directly, without re-rendering the frames.
  useLayoutEffect(() => {
    const paint = (s: StageStore) => {
      const plane = planeRef.current;
      const clip = clipRef.current;
      if (plane) {
        plane.style.transform = planeTransform(s);
        // Sizes that must look the same at any zoom divide by this; changing it restyles
        // everything on the plane, so only when the zoom really changed.
        const k = String(s.mode === "canvas" ? (s.canvas?.cam.k ?? 1) : 1);
        if (plane.style.getPropertyValue("--canvas-k") !== k) plane.style.setProperty("--canvas-k", k);
      }
      if (clip) {
        const scrolled = s.mode === "scroll" && viewsOf(s.tree).length > 1 && !s.maximized;
        const b = s.box;
        clip.style.clipPath =
          scrolled || s.overview || s.mode === "canvas"
            ? `inset(${b.y}px ${window.innerWidth - b.x - b.w}px ${window.innerHeight - b.y - b.h}px ${b.x}px)`
            : "";
      }
    };
    paint(useStage.getState());
    return useStage.subscribe(paint);
  }, []);

  // The stage moves its views itself; the browser may still scroll one of its own layers to
  // bring a focused element into view. That offset is taken back and the focused view is
  // brought into view the stage's way instead.
  useEffect(() => {
    const layers = [stageRef.current, clipRef.current, planeRef.current].filter((el): el is HTMLDivElement => !!el);
    const undo = (e: Event) => {
      const el = e.currentTarget as HTMLElement;
      if (el.scrollLeft === 0 && el.scrollTop === 0) return;
      for (const layer of layers) {
        layer.scrollLeft = 0;
        layer.scrollTop = 0;
      }
      const st = useStage.getState();
      st.reveal(st.focused);
    };
    for (const layer of layers) layer.addEventListener("scroll", undo);
    return () => {
      for (const layer of layers) layer.removeEventListener("scroll", undo);
    };
  }, []);

  // Keyboard focus follows the focused view when it was inside another view's frame.
  const focused = useStage((s) => s.focused);
  useEffect(() => {
    const active = document.activeElement;
    const frame = document.querySelector<HTMLElement>(`[data-view-frame="${CSS.escape(focused)}"]`);
    if (!frame || frame.contains(active)) return;
    const inOther = active instanceof Element && active.closest("[data-view-frame]") !== null;
    if (!inOther || canvasOwnsKeyboard() || !mayAutoFocus(frame)) return;
    const term = [...frame.querySelectorAll<HTMLElement>(".xterm-helper-textarea")].find((t) => t.offsetParent !== null);
    (term ?? frame).focus({ preventScroll: true });
  }, [focused]);

  // A stage that can scroll moves its content; otherwise the bare background moves the window.
  // The window is moved from the mouse press, whose detail counts a double press (a pointer
  // press always counts 0); a press that pans the stage suppresses that mouse press.
  const background = (e: ReactPointerEvent) => {
    if (useStage.getState().mode === "canvas") return;
    beginBackgroundPan(e, stageRef.current);
  };
  const backgroundMouse = (e: { button: number; target: EventTarget | null; currentTarget: EventTarget | null; detail: number; clientX: number; clientY: number }) => {
    if (useStage.getState().mode === "canvas" || stageRef.current?.hasAttribute("data-stage-panning")) return;
    windowDragMouseDown(e);
  };
  const showSplitters = ids.length > 1 && !maximized && !overview && mode !== "canvas";
  // The view hosts, the free layout's tools and the side panel are layers of the window root
  // after this element (Root): the apps' events and presses on the panel or the tools do not
  // reach the stage's own handlers, and none of them counts as inside the stage.
  return (
    <div
      ref={stageRef}
      data-stage={single ? "single-board" : "sheets"}
      data-stage-mode={mode}
      data-stage-views={ids.length}
      onPointerDown={background}
      onMouseDown={backgroundMouse}
      className="absolute inset-0 overflow-hidden"
    >
      <div ref={clipRef} data-stage-clip="" onPointerDown={background} onMouseDown={backgroundMouse} className="absolute inset-0">
        <div ref={planeRef} data-stage-plane="" onPointerDown={background} onMouseDown={backgroundMouse} className="absolute inset-0 origin-top-left" style={{ pointerEvents: overview ? "none" : undefined }}>
          {mode === "canvas" && !maximized && <CanvasPlane layer="under" stage={stageRef} />}
          {ids.map((id) => (
            <ViewFrame key={id} id={id} />
          ))}
          {mode === "canvas" && !maximized && <CanvasPlane layer="over" />}
          {showSplitters && splitters.map((sp) => <SplitterControl key={`${pathKey(sp.path)}:${sp.index}`} sp={sp} />)}
        </div>
      </div>
      <StageScrollChrome />
      <StageOverview />
      {/* The badge shows only in the free layout. */}
      {!single && mode === "canvas" && <CanvasInputBadge />}
      <DropPreview />
    </div>
  );
}

/** The window rectangle of a view, for callers outside the stage. */
export function viewWindowRect(id: string) {
  return viewRect(useStage.getState(), id);
}
