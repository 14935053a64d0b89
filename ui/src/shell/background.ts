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
 * The order the window's own starts begin in, whatever order their areas registered them:
 * code worth having first, then the services. Starts of other names follow, in the order
 * they were registered.
 */
export const BACKGROUND_START_ORDER = ["palette", "free-layout", "pull-requests", "browser", "web-apps", "updates", "opened-files", "agent-bridge"] as const;

function rank(name: string): number {
  const i = (BACKGROUND_START_ORDER as readonly string[]).indexOf(name);
  return i < 0 ? BACKGROUND_START_ORDER.length : i;
}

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

/** The starts in the order they begin. */
function ordered(): BackgroundStart[] {
  return [...starts].sort((a, b) => rank(a.name) - rank(b.name));
}

export function backgroundStartNames(): string[] {
  return ordered().map((s) => s.name);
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
  const list = ordered();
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
