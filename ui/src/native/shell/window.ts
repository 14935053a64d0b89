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
