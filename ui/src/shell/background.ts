/**
 * Services a window runs in the background (pollers, listeners, clients) and code worth
 * having ready before the user asks for it. None of them is needed for the first screen,
 * so they start only once the window has booted and the page is idle.
 *
 * Areas add theirs with `registerBackgroundStart` from their registration module, keeping
 * the service itself behind a dynamic import so that registering costs nothing at start.
 */

/** Where the page has no idle callbacks, the starts wait this long after the boot instead. */
export const IDLE_FALLBACK_MS = 2000;

export interface BackgroundStart {
  name: string;
  start: () => unknown;
}

const starts: BackgroundStart[] = [];
let started = false;

/**
 * Adds a start. A start registered after the window's starts have run begins at once,
 * so an area that loads late is not left out. A second registration of a name replaces it.
 */
export function registerBackgroundStart(name: string, start: () => unknown): void {
  const entry = { name, start };
  const i = starts.findIndex((s) => s.name === name);
  if (i >= 0) starts[i] = entry;
  else starts.push(entry);
  if (started) void runOne(entry);
}

export function backgroundStartNames(): string[] {
  return starts.map((s) => s.name);
}

async function runOne(entry: BackgroundStart): Promise<boolean> {
  try {
    await entry.start();
    return true;
  } catch (failure) {
    // A background service that cannot start never stops the window; it only says so.
    console.debug(`kivo: background start "${entry.name}" failed`, failure);
    return false;
  }
}

/** Runs every start, each on its own: one failing or hanging keeps none of the others back. Answers the names that failed. */
export async function runBackgroundStarts(): Promise<string[]> {
  started = true;
  const list = [...starts];
  const results = await Promise.all(list.map(runOne));
  return list.filter((_, i) => !results[i]).map((s) => s.name);
}

interface IdleHost {
  requestIdleCallback?: (fn: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
}

/** Schedules the starts for the page's next idle moment (or after IDLE_FALLBACK_MS); answers a cancel function. */
export function scheduleBackgroundStarts(host: IdleHost = globalThis as IdleHost): () => void {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    void runBackgroundStarts();
  };
  if (typeof host.requestIdleCallback === "function") {
    const handle = host.requestIdleCallback(go);
    return () => {
      done = true;
      host.cancelIdleCallback?.(handle);
    };
  }
  const timer = setTimeout(go, IDLE_FALLBACK_MS);
  return () => {
    done = true;
    clearTimeout(timer);
  };
}

export function resetBackgroundStartsForTests(): void {
  starts.length = 0;
  started = false;
}
