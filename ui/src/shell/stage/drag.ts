// Pointer dragging of views and apps over the stage: follows the pointer,
// shows where the thing would land, and drops it through the store.

import { pointView } from "./binding";
import * as C from "./canvas";
import * as R from "./canvasRuntime";
import { dragActivated, edgeBox, previewRect, targetRects, useStageDrag, zoneAt, type DragSource } from "./dropzones";
import { autoScrollStep, AUTO_SCROLL_ZONE } from "./navigation";
import { useStage } from "./store";
import { canScrollStage } from "./layout";
import type { Point, Zone } from "./types";

export interface DragOptions {
  onActivate?(): void;
  onTearOff?(screen: Point): void;
}

function sameZone(a: Zone | null, b: Zone | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** Starts following the pointer from a press; returns a function that cancels. */
export function beginStageDrag(source: DragSource, down: { clientX: number; clientY: number; pointerId?: number }, opts: DragOptions = {}): () => void {
  const start = { x: down.clientX, y: down.clientY };
  let active = false;
  let last = start;
  let alt = false;
  let frame = 0;
  // A resource that names itself is shown under its own name wherever it would land.
  const own = source.kind === "resource" && source.label ? { label: source.label } : {};

  const update = () => {
    const s = useStage.getState();
    if (s.mode === "canvas" && source.kind !== "view") {
      // On the free layout an app lands where the pointer is, while it is over the plane.
      const b = s.box;
      const inBox = last.x >= b.x && last.x <= b.x + b.w && last.y >= b.y && last.y <= b.y + b.h;
      const zone: Zone | null = inBox && !s.maximized ? { canvas: last } : null;
      const preview = zone ? R.dropPreview(source.app, last) : null;
      useStageDrag.setState({ drag: { source, zone, preview, alt, label: "Drop here", ...own } });
      return;
    }
    let zone = zoneAt(last, targetRects(s), edgeBox(s));
    if (zone && source.kind === "view" && "target" in zone && zone.target === source.view) zone = null;
    const preview = zone ? previewRect(s, source, zone, alt) : null;
    const cur = useStageDrag.getState().drag;
    if (cur && sameZone(cur.zone, zone) && cur.alt === alt && JSON.stringify(cur.preview) === JSON.stringify(preview)) return;
    useStageDrag.setState({ drag: { source, zone, preview, alt, ...own } });
  };

  // While the pointer rests near a box edge of a scrollable stage, it keeps scrolling.
  const autoScroll = () => {
    frame = 0;
    if (!active) return;
    const s = useStage.getState();
    const can = canScrollStage(s);
    const b = s.box;
    let dx = 0;
    let dy = 0;
    if (can.x) {
      if (last.x - b.x < AUTO_SCROLL_ZONE) dx = -autoScrollStep(last.x - b.x);
      else if (b.x + b.w - last.x < AUTO_SCROLL_ZONE) dx = autoScrollStep(b.x + b.w - last.x);
    }
    if (can.y) {
      if (last.y - b.y < AUTO_SCROLL_ZONE) dy = -autoScrollStep(last.y - b.y);
      else if (b.y + b.h - last.y < AUTO_SCROLL_ZONE) dy = autoScrollStep(b.y + b.h - last.y);
    }
    if (dx || dy) {
      const before = s.scroll;
      s.scrollBy(dx, dy);
      const after = useStage.getState().scroll;
      if (after.x !== before.x || after.y !== before.y) {
        update();
        frame = requestAnimationFrame(autoScroll);
      }
    }
  };

  const finish = () => {
    window.removeEventListener("pointermove", onMove, true);
    window.removeEventListener("pointerup", onUp, true);
    window.removeEventListener("pointercancel", cancel, true);
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("blur", cancel);
    if (frame) cancelAnimationFrame(frame);
    useStageDrag.setState({ drag: null });
  };
  const cancel = () => finish();
  const onMove = (e: PointerEvent) => {
    if (e.buttons === 0) return finish();
    last = { x: e.clientX, y: e.clientY };
    alt = e.altKey;
    if (!active) {
      if (!dragActivated(start, last)) return;
      active = true;
      opts.onActivate?.();
    }
    update();
    if (!frame) frame = requestAnimationFrame(autoScroll);
  };
  const onUp = (e: PointerEvent) => {
    const drag = useStageDrag.getState().drag;
    const wasActive = active;
    finish();
    if (!wasActive) return;
    if (e.clientX < 0 || e.clientY < 0 || e.clientX > window.innerWidth || e.clientY > window.innerHeight) {
      opts.onTearOff?.({ x: e.screenX, y: e.screenY });
      return;
    }
    const zone = drag?.zone;
    if (!zone) return;
    const store = useStage.getState();
    if ("canvas" in zone && source.kind !== "view" && source.kind !== "row") {
      const cam = store.canvas?.cam ?? { x: 0, y: 0, k: 1 };
      const id = R.dropOnCanvas(source.app, C.toWorld(cam, store.box, zone.canvas), source.kind === "resource" ? { state: source.state } : {});
      if (id && source.kind === "resource") {
        if (source.root !== undefined) pointView(id, source.root);
        source.onDropped?.(id, e.altKey);
      }
      return;
    }
    if (source.kind === "view") store.dropView(source.view, zone, e.altKey);
    else if (source.kind === "app") store.dropApp(source.app, zone);
    else if (source.kind === "resource") {
      const id = store.dropApp(source.app, zone, { state: source.state });
      if (id) {
        if (source.root !== undefined) pointView(id, source.root);
        source.onDropped?.(id, e.altKey);
      }
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    finish();
  };
  window.addEventListener("pointermove", onMove, true);
  window.addEventListener("pointerup", onUp, true);
  window.addEventListener("pointercancel", cancel, true);
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("blur", cancel);
  return cancel;
}
