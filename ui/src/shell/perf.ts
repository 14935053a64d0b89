/** Named page timing marks, each set once per page. */

const PREFIX = "kivo:";

const waiting = new Map<string, (() => void)[]>();
const reached = new Set<string>();

// Automated sessions (WebDriver) ask which steps the page has reached ("interactive",
// "quit-ready", ...) to know when to go on.
if (typeof window !== "undefined" && typeof navigator !== "undefined" && navigator.webdriver) {
  Object.defineProperty(window, "__KIVO_STEPS__", { configurable: true, value: Object.freeze({ has: (name: string) => reached.has(name) }) });
}

/**
 * Notes that the page has reached step `name`, without a timing mark: a step other work
 * waits for (see afterMark) that is not one of the page's timings.
 */
export function reach(name: string): void {
  if (reached.has(name)) return;
  reached.add(name);
  const fns = waiting.get(name) ?? [];
  waiting.delete(name);
  queueMicrotask(() => fns.forEach((fn) => fn()));
}

/** Sets the timing mark `name` once, and reaches its step. */
export function mark(name: string): void {
  reach(name);
  try {
    if (performance.getEntriesByName(PREFIX + name, "mark").length > 0) return;
    performance.mark(PREFIX + name);
  } catch {
    // Pages without the timing interface keep no marks.
  }
}

/**
 * Runs `fn` once the page has reached step `name` (a mark or a step without one), or after `fallbackMs` if it never does (a
 * boot that failed before it): work that the first screen does not need waits for it.
 */
export function afterMark(name: string, fallbackMs: number, fn: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    fn();
  };
  const timer = setTimeout(once, fallbackMs);
  if (reached.has(name)) queueMicrotask(once);
  else waiting.set(name, [...(waiting.get(name) ?? []), once]);
}
