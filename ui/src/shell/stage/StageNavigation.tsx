/**
 * Moving around a scrolled stage: the minimap, the scrollbars, the first-use hint, the
 * overview, background panning, the reveal animation and the far views.
 */
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { joinClasses } from "../../lib/color";
import { appById } from "../apps/registry";
import { useProjects } from "../stores/projects";
import { useSettings } from "../stores/settings";
import { DRAG_THRESHOLD, zoneAt, type TargetRect } from "./dropzones";
import { canScrollStage, overviewScale, stageLayout } from "./layout";
import {
  FAR_DELAY_MS,
  MINIMAP,
  REVEAL_MS,
  SCROLLBAR,
  farChanges,
  hintText,
  minimapScale,
  modifierHeld,
  scrollbarThumb,
  showsMinimap,
  thumbDragScroll,
  type StageModifier,
} from "./navigation";
import { neighbor, viewsOf } from "./tree";
import { setScrollAnimator, useStage, type StageStore } from "./store";
import type { Point, Rect, Side, Zone } from "./types";
import { AppGlyph } from "./viewParts";

/** Minimap and scrollbars fade this long after the last scroll change. */
export const IDLE_FADE_MS = 1500;
/** The first-use hint stays this long unless clicked away. */
export const HINT_MS = 6000;
export const HINT_KEY = "kivo.stage.hint";

const st = () => useStage.getState();

function modifierSetting(): StageModifier {
  const m = (useSettings.getState().settings as { stage?: { modifier?: unknown } }).stage?.modifier;
  return m === "ctrl+alt" || m === "off" ? m : "alt";
}

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// ---- the reveal animation and far views ----------------------------------------------

let cancelReveal: (() => void) | null = null;

/** Stops a running reveal animation (wheel scrolling and panning take over). */
export function stopRevealAnimation(): void {
  cancelReveal?.();
}

/** Installs the animated scroll for reveals and the timers that mark far views. */
export function installStageMotion(): () => void {
  setScrollAnimator((to, apply) => {
    cancelReveal?.();
    if (reducedMotion() || typeof requestAnimationFrame !== "function") {
      apply(to);
      return;
    }
    const from = { ...st().scroll };
    const start = performance.now();
    let frame = 0;
    const step = () => {
      const t = Math.min(1, (performance.now() - start) / REVEAL_MS);
      const e = 1 - (1 - t) ** 3;
      apply({ x: from.x + (to.x - from.x) * e, y: from.y + (to.y - from.y) * e });
      if (t < 1) frame = requestAnimationFrame(step);
      else cancelReveal = null;
    };
    frame = requestAnimationFrame(step);
    cancelReveal = () => {
      cancelAnimationFrame(frame);
      cancelReveal = null;
    };
  });

  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  let installed = false;
  const check = (s: StageStore) => {
    if (s.mode === "scroll") installed = true;
    if (!installed || s.overview || s.mode === "canvas") return;
    const { leave, candidates } = farChanges(s);
    for (const id of leave) {
      clearTimeout(timers.get(id));
      timers.delete(id);
    }
    for (const [id, t] of timers) {
      if (!candidates.includes(id)) {
        clearTimeout(t);
        timers.delete(id);
      }
    }
    if (leave.length) {
      const far = { ...s.far };
      for (const id of leave) delete far[id];
      s.setFar(far);
    }
    for (const id of candidates) {
      if (timers.has(id)) continue;
      timers.set(
        id,
        setTimeout(() => {
          timers.delete(id);
          const now = st();
          if (now.overview || now.mode === "canvas") return;
          if (farChanges(now).candidates.includes(id)) now.setFar({ ...now.far, [id]: true });
        }, FAR_DELAY_MS),
      );
    }
  };
  let last: StageStore | null = null;
  const off = useStage.subscribe((s) => {
    const p = last;
    last = s;
    if (
      p &&
      p.scroll === s.scroll &&
      p.tree === s.tree &&
      p.box === s.box &&
      p.mode === s.mode &&
      p.focused === s.focused &&
      p.panel === s.panel &&
      p.overview === s.overview &&
      p.maximized === s.maximized &&
      p.far === s.far
    )
      return;
    check(s);
  });
  return () => {
    off();
    setScrollAnimator(null);
    for (const t of timers.values()) clearTimeout(t);
  };
}

/** A press on the bare background of a scrollable stage drags the content; true when it did. */
export function beginBackgroundPan(e: ReactPointerEvent, stageEl: HTMLElement | null): boolean {
  const s = st();
  if (e.button !== 0 || e.target !== e.currentTarget || s.mode === "canvas" || s.overview) return false;
  const can = canScrollStage(s);
  if (!can.x && !can.y) return false;
  e.preventDefault();
  stopRevealAnimation();
  const el = e.currentTarget as HTMLElement;
  try {
    el.setPointerCapture(e.pointerId);
  } catch {
    // A pointer the engine no longer knows simply is not captured.
  }
  stageEl?.setAttribute("data-stage-panning", "");
  let last = { x: e.clientX, y: e.clientY };
  const move = (ev: PointerEvent) => {
    const dx = ev.clientX - last.x;
    const dy = ev.clientY - last.y;
    last = { x: ev.clientX, y: ev.clientY };
    st().scrollBy(-dx, -dy);
  };
  const end = () => {
    stageEl?.removeAttribute("data-stage-panning");
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", end, true);
    window.removeEventListener("pointercancel", end, true);
  };
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", end, true);
  window.addEventListener("pointercancel", end, true);
  return true;
}

// ---- minimap, scrollbars and the hint --------------------------------------------------

/** Visible for a while after each scroll change, and while the pointer or a drag is on it. */
function useAwake(held: boolean): boolean {
  const scroll = useStage((s) => s.scroll);
  const [awake, setAwake] = useState(true);
  useEffect(() => {
    setAwake(true);
    const t = setTimeout(() => setAwake(false), IDLE_FADE_MS);
    return () => clearTimeout(t);
  }, [scroll.x, scroll.y]);
  return awake || held;
}

function useModifierHeld(): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    const key = (e: KeyboardEvent) => setHeld(modifierHeld(modifierSetting(), e));
    const blur = () => setHeld(false);
    window.addEventListener("keydown", key, true);
    window.addEventListener("keyup", key, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("keyup", key, true);
      window.removeEventListener("blur", blur);
    };
  }, []);
  return held;
}

function dragFrom(e: ReactPointerEvent, onMove: (ev: PointerEvent, start: Point) => void, onEnd?: () => void) {
  e.preventDefault();
  e.stopPropagation();
  const start = { x: e.clientX, y: e.clientY };
  const move = (ev: PointerEvent) => onMove(ev, start);
  const end = () => {
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", end, true);
    window.removeEventListener("pointercancel", end, true);
    onEnd?.();
  };
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", end, true);
  window.addEventListener("pointercancel", end, true);
}

function projectColor(root: string | null | undefined): string | null {
  if (!root) return null;
  return useProjects.getState().items[root]?.color ?? null;
}

function Minimap({ held, setHover, setDragging }: { held: boolean; setHover(v: boolean): void; setDragging(v: boolean): void }) {
  const s = useStage();
  useProjects((p) => p.items);
  const laid = stageLayout(s);
  const content = laid.content ?? s.box;
  const k = minimapScale(content);
  const w = content.w * k;
  const h = content.h * k;
  const frame = { x: s.scroll.x * k, y: s.scroll.y * k, w: s.box.w * k, h: s.box.h * k };
  const onDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const host = e.currentTarget.getBoundingClientRect();
    const at = { x: e.clientX - host.left, y: e.clientY - host.top };
    const inside = at.x >= frame.x && at.x <= frame.x + frame.w && at.y >= frame.y && at.y <= frame.y + frame.h;
    // Outside the frame the visible part first jumps to centre on the press.
    const grab = inside ? { x: at.x - frame.x, y: at.y - frame.y } : { x: frame.w / 2, y: frame.h / 2 };
    const go = (px: number, py: number) => st().scrollTo({ x: (px - grab.x) / k, y: (py - grab.y) / k });
    if (!inside) go(at.x, at.y);
    setDragging(true);
    dragFrom(
      e,
      (ev) => go(ev.clientX - host.left, ev.clientY - host.top),
      () => setDragging(false),
    );
  };
  return (
    <div
      data-stage-minimap=""
      data-stage-chrome=""
      onPointerDown={onDown}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      className="fixed rounded-md border border-line bg-panel/90"
      style={{
        left: s.box.x + s.box.w - MINIMAP.inset - w,
        top: s.box.y + s.box.h - MINIMAP.inset - h,
        width: w,
        height: h,
        zIndex: 30,
        opacity: held ? 1 : 0,
        transition: reducedMotion() ? undefined : "opacity 300ms",
      }}
    >
      {viewsOf(s.tree).map((id) => {
        const r = laid.rects[id];
        if (!r) return null;
        const color = projectColor(s.views[id]?.root);
        return (
          <div
            key={id}
            data-minimap-view={id}
            className={joinClasses("absolute rounded-[1px]", id === s.focused && "ring-1 ring-accent")}
            style={{
              left: r.x * k,
              top: r.y * k,
              width: Math.max(2, r.w * k - 1),
              height: Math.max(2, r.h * k - 1),
              background: color ? color : "var(--color-fg)",
              opacity: color ? 0.45 : 0.25,
            }}
          />
        );
      })}
      <div data-minimap-frame="" className="pointer-events-none absolute rounded-sm border border-accent" style={{ left: frame.x, top: frame.y, width: frame.w, height: frame.h }} />
    </div>
  );
}

function Scrollbar({ axis, held, setHover, setDragging }: { axis: "x" | "y"; held: boolean; setHover(v: boolean): void; setDragging(v: boolean): void }) {
  const s = useStage();
  const content = stageLayout(s).content ?? s.box;
  const v = axis === "x" ? s.box.w : s.box.h;
  const c = axis === "x" ? content.w : content.h;
  const pos = axis === "x" ? s.scroll.x : s.scroll.y;
  if (c <= v + 0.5) return null;
  const thumb = scrollbarThumb(v, c, pos);
  const t = SCROLLBAR.thickness;
  const place: React.CSSProperties =
    axis === "x"
      ? { left: s.box.x, top: s.box.y + s.box.h - t - SCROLLBAR.inset, width: s.box.w, height: t }
      : { left: s.box.x + s.box.w - t - SCROLLBAR.inset, top: s.box.y, width: t, height: s.box.h };
  const onTrack = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || e.target !== e.currentTarget) return;
    e.preventDefault();
    const r = e.currentTarget.getBoundingClientRect();
    const at = axis === "x" ? e.clientX - r.left : e.clientY - r.top;
    // A press on the track pages one viewport towards it.
    const dir = at < thumb.offset ? -1 : 1;
    st().scrollBy(axis === "x" ? dir * v : 0, axis === "y" ? dir * v : 0);
  };
  const onThumb = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    const from = { ...st().scroll };
    setDragging(true);
    dragFrom(
      e,
      (ev, start) => {
        const d = axis === "x" ? ev.clientX - start.x : ev.clientY - start.y;
        const delta = thumbDragScroll(d, v, c);
        st().scrollTo(axis === "x" ? { x: from.x + delta, y: from.y } : { x: from.x, y: from.y + delta });
      },
      () => setDragging(false),
    );
  };
  return (
    <div
      data-stage-scrollbar={axis}
      data-stage-chrome=""
      onPointerDown={onTrack}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      className="fixed rounded-full"
      style={{ ...place, zIndex: 30, opacity: held ? 1 : 0, transition: reducedMotion() ? undefined : "opacity 300ms" }}
    >
      <div
        data-thumb=""
        onPointerDown={onThumb}
        className="absolute rounded-full bg-fg/30 hover:bg-fg/50"
        style={axis === "x" ? { left: thumb.offset, top: 0, width: thumb.length, height: t } : { top: thumb.offset, left: 0, height: thumb.length, width: t }}
      />
    </div>
  );
}

/** Shown once per installation above the minimap. */
function FirstUseHint() {
  const [show, setShow] = useState(() => {
    try {
      if (window.localStorage.getItem(HINT_KEY) === "1") return false;
      window.localStorage.setItem(HINT_KEY, "1");
      return true;
    } catch {
      return false;
    }
  });
  const box = useStage((s) => s.box);
  useEffect(() => {
    if (!show) return;
    const t = setTimeout(() => setShow(false), HINT_MS);
    return () => clearTimeout(t);
  }, [show]);
  if (!show) return null;
  return (
    <button
      type="button"
      data-stage-hint=""
      data-stage-chrome=""
      onClick={() => setShow(false)}
      className="fixed rounded-full border border-line bg-panel px-3 py-1 text-[12px] text-muted shadow-md"
      style={{ right: window.innerWidth - (box.x + box.w) + MINIMAP.inset, top: box.y + box.h - MINIMAP.inset - MINIMAP.h - 40, zIndex: 31 }}
    >
      {hintText(modifierSetting())}
    </button>
  );
}

/** The minimap, the scrollbars and the hint of a scrolled stage. */
export function StageScrollChrome() {
  const shown = useStage(showsMinimap);
  const [hover, setHover] = useState(false);
  const [dragging, setDragging] = useState(false);
  const modifier = useModifierHeld();
  const awake = useAwake(hover || dragging || modifier);
  if (!shown) return null;
  return (
    <>
      <Minimap held={awake} setHover={setHover} setDragging={setDragging} />
      <Scrollbar axis="x" held={awake} setHover={setHover} setDragging={setDragging} />
      <Scrollbar axis="y" held={awake} setHover={setHover} setDragging={setDragging} />
      <FirstUseHint />
    </>
  );
}

// ---- the overview ----------------------------------------------------------------------

export function overviewElementId(view: string): string {
  return `stage-overview-${view.replace(/[^A-Za-z0-9_-]/g, "_")}`;
}

/** The window rectangle a content rectangle takes in the overview. */
export function overviewRect(s: StageStore, r: Rect): Rect {
  const o = overviewScale(s);
  return { x: o.tx + o.k * (r.x + s.box.x), y: o.ty + o.k * (r.y + s.box.y), w: r.w * o.k, h: r.h * o.k };
}

/** Where a drop zone of the overview is drawn: a quarter along an edge, half a side, a whole target. */
export function overviewZoneRect(zone: Zone, targets: TargetRect[], content: Rect): Rect | null {
  if ("edge" in zone) {
    const e = zone.edge;
    if (e === "left") return { ...content, w: content.w / 4 };
    if (e === "right") return { ...content, x: content.x + (content.w * 3) / 4, w: content.w / 4 };
    if (e === "top") return { ...content, h: content.h / 4 };
    return { ...content, y: content.y + (content.h * 3) / 4, h: content.h / 4 };
  }
  if (!("target" in zone)) return null;
  const t = targets.find((x) => x.id === zone.target)?.rect;
  if (!t) return null;
  const side = zone.side;
  if (side === "center") return t;
  if (side === "left") return { ...t, w: t.w / 2 };
  if (side === "right") return { ...t, x: t.x + t.w / 2, w: t.w / 2 };
  if (side === "top") return { ...t, h: t.h / 2 };
  return { ...t, y: t.y + t.h / 2, h: t.h / 2 };
}

function optionLabel(s: StageStore, id: string): string {
  const v = s.views[id];
  const app = appById(v?.app ?? "")?.title ?? v?.app ?? id;
  const project = v?.root ? useProjects.getState().items[v.root]?.name : undefined;
  return project ? `${app} — ${project}` : app;
}

export function StageOverview() {
  const open = useStage((s) => s.overview !== null);
  if (!open) return null;
  return <OverviewLayer />;
}

function OverviewLayer() {
  const s = useStage();
  useProjects((p) => p.items);
  const ref = useRef<HTMLDivElement>(null);
  const [selected, setSelected] = useState(s.focused);
  const [drag, setDrag] = useState<{ id: string; zone: Zone | null } | null>(null);
  const dragRef = useRef<{ cancel(): void } | null>(null);
  const laid = stageLayout(s);
  const ids = viewsOf(s.tree);
  const targets: TargetRect[] = ids.flatMap((id) => (laid.rects[id] ? [{ id, rect: overviewRect(s, laid.rects[id]) }] : []));
  const content = overviewRect(s, { x: 0, y: 0, ...(laid.content ?? { w: s.box.w, h: s.box.h }) });

  useEffect(() => {
    const before = document.activeElement;
    if (before instanceof HTMLElement && before !== ref.current) before.blur();
    ref.current?.focus({ preventScroll: true });
    return () => {
      // Once the overview is gone the focused view takes the keyboard.
      requestAnimationFrame(() => {
        const now = st();
        if (now.overview) return;
        document.querySelector<HTMLElement>(`[data-view-frame="${CSS.escape(now.focused)}"]`)?.focus({ preventScroll: true });
      });
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const consume = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      if (e.key === "Escape") {
        consume();
        if (dragRef.current) dragRef.current.cancel();
        else st().closeOverview(true);
        return;
      }
      if (e.altKey && (e.ctrlKey || e.metaKey) && e.code === "KeyO") {
        consume();
        st().closeOverview(true);
        return;
      }
      if (e.key === "Enter") {
        consume();
        const id = selectedRef.current;
        st().closeOverview(false);
        st().focus(id, { reveal: true });
        return;
      }
      const dirs: Record<string, Side> = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "top", ArrowDown: "bottom" };
      const dir = dirs[e.key];
      if (dir) {
        consume();
        const now = st();
        const rects = stageLayout(now).rects;
        const next = neighbor(rects, selectedRef.current, dir, now.mru);
        if (next) setSelected(next);
        return;
      }
      if (e.ctrlKey || e.metaKey) return;
      consume();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  const pressOption = (e: ReactPointerEvent, id: string) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const start = { x: e.clientX, y: e.clientY };
    let active = false;
    let zone: Zone | null = null;
    const finish = () => {
      window.removeEventListener("pointermove", move, true);
      window.removeEventListener("pointerup", up, true);
      window.removeEventListener("pointercancel", cancel, true);
      dragRef.current = null;
      setDrag(null);
    };
    const cancel = () => finish();
    const move = (ev: PointerEvent) => {
      if (!active && Math.abs(ev.clientX - start.x) + Math.abs(ev.clientY - start.y) < DRAG_THRESHOLD) return;
      active = true;
      const z = zoneAt({ x: ev.clientX, y: ev.clientY }, targets, content);
      zone = z && "target" in z && z.target === id ? null : z;
      setDrag({ id, zone });
    };
    const up = (ev: PointerEvent) => {
      const was = active;
      const z = zone;
      finish();
      if (!was) {
        st().closeOverview(false);
        st().focus(id, { reveal: true });
        return;
      }
      if (z) st().dropView(id, z, ev.altKey);
    };
    dragRef.current = { cancel };
    window.addEventListener("pointermove", move, true);
    window.addEventListener("pointerup", up, true);
    window.addEventListener("pointercancel", cancel, true);
  };

  const zoneRect = drag?.zone ? overviewZoneRect(drag.zone, targets, content) : null;
  return (
    <div
      ref={ref}
      data-stage-overview=""
      data-stage-chrome=""
      role="listbox"
      aria-label="Stage overview — arrows select a view, Return opens it, Escape closes"
      aria-activedescendant={overviewElementId(selected)}
      tabIndex={-1}
      onPointerDown={(e) => {
        if (e.button === 0 && e.target === e.currentTarget) st().closeOverview(true);
      }}
      className="fixed outline-none"
      style={{ left: s.box.x, top: s.box.y, width: s.box.w, height: s.box.h, zIndex: 50 }}
    >
      {targets.map(({ id, rect }) => {
        const v = s.views[id];
        const color = projectColor(v?.root);
        const title = appById(v?.app ?? "")?.title ?? v?.app ?? id;
        return (
          <button
            key={id}
            type="button"
            role="option"
            id={overviewElementId(id)}
            data-overview-view={id}
            aria-selected={id === selected}
            aria-current={id === s.focused ? "true" : undefined}
            aria-label={optionLabel(s, id)}
            tabIndex={-1}
            onPointerEnter={() => setSelected(id)}
            onPointerDown={(e) => pressOption(e, id)}
            className={joinClasses(
              "absolute flex items-start justify-start rounded-md border-2 p-1 text-left",
              id === selected ? "border-accent" : "border-transparent",
              s.far[id] && "bg-panel",
              drag?.id === id && "opacity-50",
            )}
            style={{ left: rect.x - s.box.x, top: rect.y - s.box.y, width: rect.w, height: rect.h }}
          >
            <span className="flex items-center gap-1 rounded-full border border-line bg-panel px-2 py-0.5 text-[11px] shadow-sm">
              {color && <span aria-hidden className="h-2 w-2 rounded-full" style={{ background: color }} />}
              <AppGlyph app={v?.app ?? ""} accent={false} />
              {title}
            </span>
          </button>
        );
      })}
      {zoneRect && (
        <div
          data-overview-zone=""
          className="pointer-events-none absolute rounded-md border-2 border-accent bg-accent/15"
          style={{ left: zoneRect.x - s.box.x, top: zoneRect.y - s.box.y, width: zoneRect.w, height: zoneRect.h }}
        />
      )}
    </div>
  );
}
