import type { TerminalTab } from "./store";

/** Whether this page has loaded the terminal store, which it does with its first terminal. */
let state: (() => { order: string[]; tabs: Record<string, TerminalTab | undefined> }) | null = null;

const waiting: (() => void)[] = [];

/** The store notes itself as it loads, with the reading of its tabs. */
export function noteTerminalStoreLoaded(read: NonNullable<typeof state>): void {
  state = read;
  for (const run of waiting.splice(0)) run();
}

/** Runs `run` once the terminal store has loaded (at once when it has), without loading it. */
export function whenTerminalStoreLoaded(run: () => void): void {
  if (state) run();
  else waiting.push(run);
}

export function terminalStoreLoaded(): boolean {
  return state !== null;
}

/** The terminals' tabs in their order, or null before the store loads (no terminal runs then). */
export function loadedTerminalState(): ReturnType<NonNullable<typeof state>> | null {
  return state ? state() : null;
}
