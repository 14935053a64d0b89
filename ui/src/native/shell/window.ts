import { internals } from "./core";
import { listen as listenApp, type KivoEvent, type UnlistenFn } from "./event";

/** The label of the window this page runs in; throws when the shell gave none. */
export function currentWindowLabel(): string {
  const label = internals().metadata.currentWindow.label;
  if (typeof label !== "string" || label === "") throw new Error("The shell reports no window label");
  return label;
}

/**
 * Listens to events of this window. The shell delivers to a page only the
 * events sent to every window or to its own label, so events addressed to
 * other windows never arrive here.
 */
export function listenWindow<T = unknown>(event: string, handler: (e: KivoEvent<T>) => void): Promise<UnlistenFn> {
  return listenApp<T>(event, handler);
}

/** The event the shell sends this window's page whenever the window gains or loses the keyboard focus. */
export const FOCUS_CHANGED_EVENT = "kivo://focus-changed";

/**
 * Calls `handler` with true when this window becomes the active one and with false when it stops
 * being it. Unlike the page's own focus events this holds while a native page of the window has
 * the keyboard.
 */
export function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return listenApp<{ focused?: unknown }>(FOCUS_CHANGED_EVENT, (e) => {
    if (typeof e.payload?.focused === "boolean") handler(e.payload.focused);
  });
}

/** Sets the native window's theme; null follows the system. */
export function setTheme(theme: "light" | "dark" | null): Promise<unknown> {
  return internals().invoke("plugin:window|set_theme", { value: theme });
}

/** Sets the native window's title. */
export function setTitle(title: string): Promise<unknown> {
  return internals().invoke("plugin:window|set_title", { value: title });
}

/** Starts moving the window with the pointer. */
export function startDragging(): Promise<unknown> {
  return internals().invoke("plugin:window|start_dragging", {});
}

export function toggleMaximize(): Promise<unknown> {
  return internals().invoke("plugin:window|toggle_maximize", {});
}

/** Destroys this window without asking the page again. */
export function destroy(): Promise<unknown> {
  return internals().invoke("plugin:window|destroy", {});
}
