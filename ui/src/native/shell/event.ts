import { internals } from "./core";
import type { KivoEvent } from "./internals";

export type { KivoEvent };
export type UnlistenFn = () => void;

/** Listens to an application event; resolves to the function that stops it. */
export async function listen<T = unknown>(event: string, handler: (e: KivoEvent<T>) => void): Promise<UnlistenFn> {
  const shell = internals();
  const id = shell.listen(event, handler as (e: KivoEvent) => void);
  let live = true;
  return () => {
    if (!live) return;
    live = false;
    shell.unlisten(id);
  };
}

export function unlisten(id: number): void {
  internals().unlisten(id);
}

/** Sends an application event to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return internals().emit(event, payload);
}

/** Sends an application event to the window with the given label. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return internals().emitTo(label, event, payload);
}
