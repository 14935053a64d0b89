/** Moving and maximising the window from the interface's own bare surfaces. */
import { inDesktopShell, loadShellWindow } from "../../native";

export function startWindowDrag(): void {
  if (!inDesktopShell) return;
  loadShellWindow().then((w) => w.startDragging()).catch(() => {});
}

export function toggleWindowMaximize(): void {
  if (!inDesktopShell) return;
  loadShellWindow().then((w) => w.toggleMaximize()).catch(() => {});
}

/** How far a press on the bare background travels before it moves the window. */
const WINDOW_DRAG_SLOP_PX = 3;

/**
 * A primary press on the element itself moves the window once the pointer travels; a double
 * press maximizes it. The move starts on travel, not on the press: once the window manager
 * holds the pointer for a move, the second press of a double press never reaches the page.
 */
export function windowDragMouseDown(e: { button: number; target: EventTarget | null; currentTarget: EventTarget | null; detail: number; clientX?: number; clientY?: number }): void {
  if (e.target !== e.currentTarget) return;
  windowTitleMouseDown(e);
}

/**
 * The same handling for a surface that acts as the title bar as a whole (a view's header alone
 * on the stage): the caller has already left out presses on its buttons and fields.
 */
export function windowTitleMouseDown(e: { button: number; detail: number; clientX?: number; clientY?: number }): void {
  if (e.button !== 0) return;
  if (e.detail === 2) {
    toggleWindowMaximize();
    return;
  }
  if (typeof window === "undefined" || e.clientX === undefined || e.clientY === undefined) {
    startWindowDrag();
    return;
  }
  const from = { x: e.clientX, y: e.clientY };
  const stop = () => {
    window.removeEventListener("mousemove", move, true);
    window.removeEventListener("mouseup", stop, true);
  };
  const move = (ev: MouseEvent) => {
    if (Math.hypot(ev.clientX - from.x, ev.clientY - from.y) < WINDOW_DRAG_SLOP_PX) return;
    stop();
    startWindowDrag();
  };
  window.addEventListener("mousemove", move, true);
  window.addEventListener("mouseup", stop, true);
}
