// The operations commands reach in areas other than the shell: their part of
// the window's slot table. Each area provides its part while it is installed;
// a command whose area is not there yet tells the user so with a failure
// notice instead of doing nothing.

import { isProvided, peek, provideAll, resetSlots, use } from "../slots";
import type { CommandHooks } from "../slots/types";
export type { ShownBoard, BoardOp, BoardHistory, SatelliteInfo, CommandHooks } from "../slots/types";

export type HookName = keyof CommandHooks;

export { missingAreaText } from "../slots";

/** Plugs an area's operations in; answers the function that takes them out again. */
export function setCommandHooks(patch: Partial<CommandHooks>): () => void {
  return provideAll(patch);
}

/** Takes every provider out; for tests. */
export function resetCommandHooks(): void {
  resetSlots();
}

export function hasHook(name: HookName): boolean {
  return isProvided(name);
}

/** Reads a hook for a predicate: quietly absent when the area is not plugged in. */
export function peekHook<K extends HookName>(name: K): CommandHooks[K] | undefined {
  return peek(name);
}

/** The area's operation, or a failure notice and undefined when the area is missing. */
export function hook<K extends HookName>(name: K): CommandHooks[K] | undefined {
  return use(name);
}
