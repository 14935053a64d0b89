import { currentWindowLabel } from "./backend";
import { inDesktopShell } from "./invoke";
import { loadEvent } from "./modules";
import type { Unsubscribe } from "./types";

export type BroadcastHandler<T = unknown> = (payload: T, origin: string) => void;

interface Envelope<T> {
  payload: T;
  origin: string;
}

// The preview has one window, so its broadcasts stay inside the page.
const previewHandlers = new Map<string, Set<BroadcastHandler>>();

/**
 * Sends an event to every window of the application, this one included, with
 * this window's label as its origin (the back end's, so that the preview's
 * window names itself as it does everywhere else).
 */
export async function broadcast<T = unknown>(name: string, payload: T): Promise<void> {
  const origin = currentWindowLabel();
  if (inDesktopShell) {
    const events = await loadEvent();
    await events.emit(name, { payload, origin } satisfies Envelope<T>);
    return;
  }
  for (const handler of [...(previewHandlers.get(name) ?? [])]) handler(payload, origin);
}

/**
 * Receives the broadcasts named `name`, including this window's own; the
 * receiver skips its own origin where that matters.
 */
export async function onBroadcast<T = unknown>(name: string, handler: BroadcastHandler<T>): Promise<Unsubscribe> {
  if (inDesktopShell) {
    const events = await loadEvent();
    return events.listen<Envelope<T>>(name, (e) => handler(e.payload?.payload as T, e.payload?.origin));
  }
  const handlers = previewHandlers.get(name) ?? new Set<BroadcastHandler>();
  previewHandlers.set(name, handlers);
  const entry = handler as BroadcastHandler;
  handlers.add(entry);
  return () => {
    handlers.delete(entry);
    if (handlers.size === 0 && previewHandlers.get(name) === handlers) previewHandlers.delete(name);
  };
}
