/**
 * Input of the free layout: wheel, pinch, pointer and keys on the stage turned
 * into camera moves, selection, moving and resizing. The central decision is
 * whether input goes to the layout or to the app under the pointer.
 */
import * as C from "./canvas";
import * as R from "./canvasRuntime";
import { useSettings } from "../stores/settings";
import { isDictationHotkey, type VoiceSettings } from "../commands/hotkey";
import { isTextEntry } from "./focus";
import { wheelKind, type StageModifier, type WheelKind } from "./navigation";
import { isOnStage, useStage } from "./store";
import type { Camera, Point, Rect } from "./types";

export const LATCH_MS = 180;
export const DRAG_THRESHOLD = 4;
export const AUTO_PAN_ZONE = 40;
export const AUTO_PAN_MAX = 14;
export const WHEEL_ZOOM = 1.1;
/** A trackpad's momentum wheel after a pinch must not zoom on by itself. */
export const AFTER_GESTURE_MS = 120;
export const NUDGE = 16;
export const NUDGE_FAST = 80;

type Target = "pan" | "zoom" | "content" | "pass";
type Zone = { kind: "outside" } | { kind: "chrome" } | { kind: "content"; view: string };

const st = () => useStage.getState();

function modifierSetting(): StageModifier {
  const m = (useSettings.getState().settings as { stage?: { modifier?: unknown } }).stage?.modifier;
  return m === "ctrl+alt" || m === "off" ? m : "alt";
}

function modifierHeld(e: { altKey: boolean; ctrlKey: boolean; metaKey: boolean }, mod = modifierSetting()): boolean {
  if (mod === "alt") return e.altKey && !e.ctrlKey && !e.metaKey;
  if (mod === "ctrl+alt") return e.altKey && e.ctrlKey && !e.metaKey;
  return false;
}

function zoneOf(target: EventTarget | null): Zone {
  const el = target instanceof Element ? target : null;
  if (!el?.closest("[data-stage]") || el.closest("[data-app-panel]")) return { kind: "outside" };
  const frame = el.closest("[data-view-frame]");
  if (!frame) return { kind: "chrome" };
  if (el.closest("[data-canvas-shield], [data-canvas-card], [data-canvas-handle]")) return { kind: "chrome" };
  if (el.closest("[data-stage-chrome]") && !el.closest("[data-view-header-slot]")) return { kind: "chrome" };
  return { kind: "content", view: frame.getAttribute("data-view-frame") ?? "" };
}

/** Where a wheel event over the free layout goes. */
export function decideWheel(
  zone: Zone,
  e: { altKey: boolean; ctrlKey: boolean; metaKey: boolean },
  kind: WheelKind,
  input: "canvas" | "app",
  maximized: boolean,
  mod: StageModifier = "alt",
): Target {
  if (zone.kind === "outside" || maximized) return "pass";
  const layout = zone.kind === "chrome" || input === "canvas" || modifierHeld(e, mod) || (mod !== "off" && e.altKey && kind === "pinch");
  if (!layout) return "content";
  return kind === "pinch" || e.ctrlKey || e.metaKey ? "zoom" : "pan";
}

function normalized(e: WheelEvent, kind: WheelKind): Point {
  const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
  let dx = e.deltaX * unit;
  let dy = e.deltaY * unit;
  if (e.shiftKey && kind === "mouse" && dx === 0) {
    dx = dy;
    dy = 0;
  }
  return { x: dx, y: dy };
}

function isBackground(el: Element, stage: HTMLElement): boolean {
  return (
    el === stage ||
    el.hasAttribute("data-stage-clip") ||
    el.hasAttribute("data-stage-plane") ||
    el.hasAttribute("data-canvas-group") ||
    el.hasAttribute("data-canvas-layer")
  );
}

/** Starts moving a view (and the selection it belongs to) with the pointer. */
export function beginViewDrag(
  viewId: string,
  down: { clientX: number; clientY: number; shiftKey: boolean; ctrlKey: boolean; pointerId?: number },
  opts: { onTearOff?: (screen: Point) => void; onClick?: () => void } = {},
): void {
  const sel = R.useCanvasUi.getState().selection;
  if (down.shiftKey || down.ctrlKey) R.select([viewId], { toggle: true });
  else if (!sel.includes(viewId)) R.select([viewId]);
  const now = R.useCanvasUi.getState().selection;
  const moving = now.includes(viewId) ? now : [viewId];
  R.raiseViews(moving);
  dragLoop(down, {
    autoPan: true,
    move: (dx, dy) => R.update((c) => C.moveViews(c, moving, dx / c.cam.k, dy / c.cam.k)),
    end: (e, moved) => {
      if (!moved) opts.onClick?.();
      else if (opts.onTearOff && (e.clientX < 0 || e.clientY < 0 || e.clientX > window.innerWidth || e.clientY > window.innerHeight))
        opts.onTearOff({ x: e.screenX, y: e.screenY });
    },
  });
}

interface DragSpec {
  autoPan?: boolean;
  start?: () => void;
  move: (dx: number, dy: number, e: PointerEvent) => void;
  end?: (e: PointerEvent, moved: boolean) => void;
}

/** One pointer drag: starts after the threshold, coalesced to one update per frame, with auto-pan near the edges. */
function dragLoop(down: { clientX: number; clientY: number }, spec: DragSpec): void {
  let last = { x: down.clientX, y: down.clientY };
  let moved = false;
  let release: (() => void) | null = null;
  let pending = { dx: 0, dy: 0 };
  let frame = 0;
  let pointer = { x: down.clientX, y: down.clientY };
  let wasInside = false;
  const flush = () => {
    frame = 0;
    if (pending.dx || pending.dy) {
      const p = pending;
      pending = { dx: 0, dy: 0 };
      spec.move(p.dx, p.dy, lastEvent!);
    }
    if (spec.autoPan && moved) autoPan();
  };
  let lastEvent: PointerEvent | null = null;
  const autoPan = () => {
    const b = st().box;
    const inside = pointer.x >= b.x && pointer.y >= b.y && pointer.x <= b.x + b.w && pointer.y <= b.y + b.h;
    if (inside) wasInside = true;
    if (!wasInside) return;
    const step = (d: number) => (d < AUTO_PAN_ZONE ? (AUTO_PAN_MAX * (AUTO_PAN_ZONE - Math.max(0, d))) / AUTO_PAN_ZONE : 0);
    const vx = step(pointer.x - b.x) - step(b.x + b.w - pointer.x);
    const vy = step(pointer.y - b.y) - step(b.y + b.h - pointer.y);
    if (!vx && !vy) return;
    const cam = R.cameraGoal();
    R.forgetFitBack();
    R.setCam({ ...cam, x: cam.x + vx, y: cam.y + vy });
    // The dragged items follow the camera so that they stay under the pointer.
    if (lastEvent) spec.move(-vx, -vy, lastEvent);
    frame = requestAnimationFrame(flush);
  };
  const onMove = (e: PointerEvent) => {
    lastEvent = e;
    pointer = { x: e.clientX, y: e.clientY };
    const dx = e.clientX - last.x;
    const dy = e.clientY - last.y;
    if (!moved) {
      if (Math.abs(e.clientX - down.clientX) + Math.abs(e.clientY - down.clientY) < DRAG_THRESHOLD) return;
      moved = true;
      release = R.holdLayout();
      spec.start?.();
    }
    last = { x: e.clientX, y: e.clientY };
    pending.dx += dx;
    pending.dy += dy;
    if (!frame) frame = requestAnimationFrame(flush);
  };
  const onUp = (e: PointerEvent) => {
    window.removeEventListener("pointermove", onMove, true);
    window.removeEventListener("pointerup", onUp, true);
    window.removeEventListener("pointercancel", onUp, true);
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    if (pending.dx || pending.dy) spec.move(pending.dx, pending.dy, e);
    release?.();
    spec.end?.(e, moved);
  };
  window.addEventListener("pointermove", onMove, true);
  window.addEventListener("pointerup", onUp, true);
  window.addEventListener("pointercancel", onUp, true);
}

function consume(e: Event): void {
  e.preventDefault();
  e.stopPropagation();
  e.stopImmediatePropagation();
}

export function installCanvasInput(stage: HTMLElement): () => void {
  let latch: { target: Target; view: string | null; last: number } | null = null;
  let wheelingTimer: ReturnType<typeof setTimeout> | undefined;
  let camFrame = 0;
  let pendingCam: Camera | null = null;
  let gesture: { k: number; at: Point } | null = null;
  let gestureEnded = 0;
  let lastPress = { id: "", at: 0 };

  stage.tabIndex = -1;
  stage.setAttribute("aria-label", "Free layout");

  const canvasOn = () => st().mode === "canvas";
  const input = () => st().canvas?.input ?? "canvas";

  const paintAttrs = () => {
    const s = st();
    if (s.mode === "canvas") stage.setAttribute("data-canvas-input", s.canvas?.input ?? "canvas");
    else stage.removeAttribute("data-canvas-input");
  };
  paintAttrs();
  const unsub = useStage.subscribe(paintAttrs);

  const flushCam = () => {
    if (camFrame) cancelAnimationFrame(camFrame);
    camFrame = 0;
    if (pendingCam) {
      const c = pendingCam;
      pendingCam = null;
      R.setCam(c);
    }
  };
  // Every camera move the input makes - wheel pan and zoom, pinch - leaves the point
  // "fit everything" would return to behind.
  const queueCam = (fn: (c: Camera) => Camera) => {
    const base = pendingCam ?? st().canvas?.cam;
    if (!base) return;
    R.forgetFitBack();
    pendingCam = fn(base);
    if (!camFrame) camFrame = requestAnimationFrame(() => {
      camFrame = 0;
      flushCam();
    });
  };

  const onWheel = (e: WheelEvent) => {
    if (!canvasOn()) return;
    const s = st();
    const zone = zoneOf(e.target);
    const kind = wheelKind(e);
    let target = decideWheel(zone, e, kind, input(), !!s.maximized, modifierSetting());
    const now = performance.now();
    const view = zone.kind === "content" ? zone.view : null;
    if (latch && now - latch.last < LATCH_MS) {
      const redo =
        (latch.target === "content" && kind === "mouse" && view !== null && view !== latch.view) ||
        (latch.target === "zoom" && kind === "trackpad" && !e.ctrlKey && !e.metaKey);
      if (!redo) target = latch.target;
    }
    latch = { target, view, last: now };
    if (target === "content" || target === "pass") return;
    consume(e);
    stage.setAttribute("data-stage-wheeling", "");
    clearTimeout(wheelingTimer);
    wheelingTimer = setTimeout(() => stage.removeAttribute("data-stage-wheeling"), LATCH_MS);
    R.cancelCam();
    if (target === "pan") {
      const d = normalized(e, kind);
      queueCam((c) => ({ ...c, x: c.x - d.x, y: c.y - d.y }));
      return;
    }
    if (gesture || now - gestureEnded < AFTER_GESTURE_MS) return;
    const factor = kind === "mouse" ? (e.deltaY < 0 ? WHEEL_ZOOM : 1 / WHEEL_ZOOM) : Math.exp(-Math.max(-60, Math.min(60, e.deltaY)) / 100);
    const at = { x: e.clientX, y: e.clientY };
    queueCam((c) => C.zoomAt(c, s.box, c.k * factor, at));
  };

  type GestureEv = Event & { scale?: number; clientX?: number; clientY?: number; altKey?: boolean; ctrlKey?: boolean; metaKey?: boolean };
  const onGestureStart = (e: GestureEv) => {
    if (!canvasOn()) return;
    const s = st();
    // The keys the user holds decide as for a pinch on the wheel: with the apps holding the
    // input, Alt (or the configured modifier) makes a pinch over a view zoom the layout.
    const keys = { altKey: !!e.altKey, ctrlKey: !!e.ctrlKey, metaKey: !!e.metaKey };
    if (decideWheel(zoneOf(e.target), keys, "pinch", input(), !!s.maximized, modifierSetting()) !== "zoom") return;
    consume(e);
    const at = e.clientX !== undefined ? { x: e.clientX, y: e.clientY ?? 0 } : { x: s.box.x + s.box.w / 2, y: s.box.y + s.box.h / 2 };
    gesture = { k: s.canvas?.cam.k ?? 1, at };
  };
  const onGestureChange = (e: GestureEv) => {
    if (!gesture) return;
    consume(e);
    const g = gesture;
    queueCam((c) => C.zoomAt(c, st().box, g.k * (e.scale ?? 1), g.at));
  };
  const onGestureEnd = (e: GestureEv) => {
    if (!gesture) return;
    consume(e);
    gesture = null;
    gestureEnded = performance.now();
  };

  const onPointerDown = (e: PointerEvent) => {
    if (!canvasOn()) return;
    const s = st();
    if (s.maximized) return;
    flushCam();
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    const space = R.useCanvasUi.getState().spacePan;
    const frame = el.closest("[data-view-frame]");
    const handle = el.closest("[data-canvas-handle]");
    const chrome = el.closest("[data-stage-chrome]");
    const k = s.canvas?.cam.k ?? 1;

    // Input "app": a press into a view seen from afar comes closer first.
    if (input() === "app" && e.button === 0 && frame && !chrome && !handle && Math.abs(k - 1) > 0.01) {
      consume(e);
      const id = frame.getAttribute("data-view-frame") ?? "";
      st().focus(id, { reveal: false });
      R.animateCam(C.zoomAt(R.cameraGoal(), s.box, 1, { x: e.clientX, y: e.clientY }));
      return;
    }

    const background = isBackground(el, stage);
    if (e.button === 1 || (e.button === 0 && space) || (e.button === 0 && background && !e.shiftKey)) {
      consume(e);
      R.cancelCam();
      stage.setAttribute("data-canvas-panning", "");
      dragLoop(e, {
        start: R.forgetFitBack,
        move: (dx, dy) => {
          const c = st().canvas?.cam;
          if (c) R.setCam({ ...c, x: c.x + dx, y: c.y + dy });
        },
        end: (_e, moved) => {
          stage.removeAttribute("data-canvas-panning");
          if (!moved && background) R.clearSelection();
        },
      });
      return;
    }
    if (e.button !== 0) return;

    if (background && e.shiftKey) {
      consume(e);
      const prior = R.useCanvasUi.getState().selection;
      const from = { x: e.clientX, y: e.clientY };
      let to = from;
      dragLoop(e, {
        move: (_dx, _dy, ev) => {
          to = { x: ev.clientX, y: ev.clientY };
          const m: Rect = { x: Math.min(from.x, to.x), y: Math.min(from.y, to.y), w: Math.abs(to.x - from.x), h: Math.abs(to.y - from.y) };
          R.useCanvasUi.setState({ marquee: m });
          R.select([...prior, ...R.viewsInMarquee(m).filter((id) => !prior.includes(id))]);
        },
        end: () => R.useCanvasUi.setState({ marquee: null }),
      });
      return;
    }

    if (handle) {
      const id = handle.getAttribute("data-view") ?? "";
      const which = handle.getAttribute("data-canvas-handle") ?? "";
      const start = s.canvas?.rects[id];
      if (!start) return;
      consume(e);
      R.raiseViews([id]);
      const min = R.canvasMinOf(s.views[id]?.app ?? "");
      let sum = { x: 0, y: 0 };
      dragLoop(e, {
        start: () => {
          R.cancelCam();
          stage.setAttribute("data-canvas-resizing", which);
        },
        move: (dx, dy) => {
          sum = { x: sum.x + dx, y: sum.y + dy };
          const kk = st().canvas?.cam.k ?? 1;
          R.setViewRect(id, C.resizeByHandle(start, which, sum.x / kk, sum.y / kk, min));
        },
        end: () => stage.removeAttribute("data-canvas-resizing"),
      });
      return;
    }

    const label = el.closest("[data-canvas-group-label]");
    if (label && !el.closest("button, input")) {
      const gid = label.getAttribute("data-canvas-group-label") ?? "";
      const g = s.canvas?.groups.find((x) => x.id === gid);
      if (!g) return;
      consume(e);
      R.select(g.members, { add: e.shiftKey });
      R.raiseViews(g.members);
      dragLoop(e, {
        autoPan: true,
        move: (dx, dy) => {
          const kk = st().canvas?.cam.k ?? 1;
          R.moveGroup(gid, dx / kk, dy / kk);
        },
      });
      return;
    }

    const card = el.closest("[data-canvas-card]");
    const shield = el.closest("[data-canvas-shield]");
    if (card || shield) {
      const id = (card ?? shield)!.getAttribute(card ? "data-canvas-card" : "data-canvas-shield") ?? "";
      if (!isOnStage(s, id)) return;
      consume(e);
      st().focus(id, { reveal: false });
      const now = performance.now();
      if (lastPress.id === id && now - lastPress.at < 400) {
        lastPress = { id: "", at: 0 };
        R.enterView(id);
        return;
      }
      lastPress = { id, at: now };
      beginViewDrag(id, e, { onClick: card && !e.shiftKey ? () => R.approachView(id) : undefined });
    }
  };

  const onContextFocus = (e: FocusEvent) => {
    if (!canvasOn()) return;
    const s = st();
    if (input() !== "canvas" || s.maximized) return;
    const el = e.target instanceof Element ? e.target : null;
    if (el && el.closest("[data-view-frame]") && isTextEntry(el)) {
      (el as HTMLElement).blur();
      stage.focus({ preventScroll: true });
    }
  };

  const keyAllowed = (): boolean => {
    const s = st();
    if (!canvasOn() || input() !== "canvas" || s.maximized) return false;
    if (document.querySelector("[role=dialog][aria-modal=true], [data-quick-pick], [data-palette]")) return false;
    const active = document.activeElement;
    if (!active || active === document.body || active === stage) return true;
    // Anything else that holds the focus - the stage's own buttons and fields outside the
    // frames, such as a group label's - keeps its keys: Enter and Space activate it.
    return !!active.closest("[data-view-frame]");
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (!canvasOn()) return;
    if (modifierHeld(e)) stage.setAttribute("data-stage-modifier", "");
    else stage.removeAttribute("data-stage-modifier");
    if (!keyAllowed()) return;
    if (e.code === "Space" && !e.ctrlKey && !e.metaKey && !e.altKey) {
      consume(e);
      if (!R.useCanvasUi.getState().spacePan) {
        R.useCanvasUi.setState({ spacePan: true });
        stage.setAttribute("data-canvas-space", "");
      }
      return;
    }
    const handled = (fn: () => void) => {
      consume(e);
      flushCam();
      fn();
    };
    const key = e.key;
    if ((e.ctrlKey || e.metaKey) && !e.altKey && key.toLowerCase() === "a") return handled(R.selectAll);
    if (e.ctrlKey || e.metaKey) return;
    // A letter typed with Alt is still typing: swallowed like the others, unless it is the
    // dictation shortcut, which works anywhere.
    if (e.altKey) {
      if (key.length === 1 && key !== "?" && !isDictationHotkey(e, useSettings.getState().settings.voice as VoiceSettings | undefined)) consume(e);
      return;
    }
    if (e.shiftKey && e.code === "Digit1") return handled(R.toggleFitAll);
    if (e.shiftKey && e.code === "Digit2") return handled(R.fitSelection);
    if (e.shiftKey && e.code === "Digit0") return handled(R.zoomReset);
    if (key === "+" || key === "=") return handled(R.zoomIn);
    if (key === "-" || key === "_") return handled(R.zoomOut);
    if (key === "Delete" || key === "Backspace") return handled(R.deleteSelection);
    if (key === "Escape") return handled(R.clearSelection);
    if (key === "Enter" && e.shiftKey) return handled(() => R.toggleFocus());
    if (key === "Enter") return handled(() => R.enterView(st().focused));
    if (key === "g") return handled(R.toggleGroup);
    const arrows: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    if (arrows[key]) {
      const n = e.shiftKey ? NUDGE_FAST : NUDGE;
      return handled(() => R.nudgeSelection(arrows[key][0] * n, arrows[key][1] * n));
    }
    // Letters typed while the layout holds the input must not land in an app.
    if (key.length === 1 && key !== "?" && !isDictationHotkey(e, useSettings.getState().settings.voice as VoiceSettings | undefined)) consume(e);
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (modifierHeld(e)) stage.setAttribute("data-stage-modifier", "");
    else stage.removeAttribute("data-stage-modifier");
    if (e.code === "Space" && R.useCanvasUi.getState().spacePan) {
      R.useCanvasUi.setState({ spacePan: false });
      stage.removeAttribute("data-canvas-space");
      if (canvasOn()) consume(e);
    }
  };
  const onBlur = () => {
    stage.removeAttribute("data-stage-modifier");
    stage.removeAttribute("data-canvas-space");
    if (R.useCanvasUi.getState().spacePan) R.useCanvasUi.setState({ spacePan: false });
  };

  const opts = { capture: true, passive: false } as const;
  window.addEventListener("wheel", onWheel, opts);
  window.addEventListener("gesturestart", onGestureStart, opts);
  window.addEventListener("gesturechange", onGestureChange, opts);
  window.addEventListener("gestureend", onGestureEnd, opts);
  stage.addEventListener("pointerdown", onPointerDown, true);
  stage.addEventListener("focusin", onContextFocus, true);
  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("keyup", onKeyUp, true);
  window.addEventListener("blur", onBlur);
  return () => {
    unsub();
    window.removeEventListener("wheel", onWheel, opts);
    window.removeEventListener("gesturestart", onGestureStart, opts);
    window.removeEventListener("gesturechange", onGestureChange, opts);
    window.removeEventListener("gestureend", onGestureEnd, opts);
    stage.removeEventListener("pointerdown", onPointerDown, true);
    stage.removeEventListener("focusin", onContextFocus, true);
    window.removeEventListener("keydown", onKeyDown, true);
    window.removeEventListener("keyup", onKeyUp, true);
    window.removeEventListener("blur", onBlur);
    if (camFrame) cancelAnimationFrame(camFrame);
    clearTimeout(wheelingTimer);
    stage.removeAttribute("data-canvas-input");
  };
}
