/** Named page timing marks, each set once per page. */

const PREFIX = "kivo:";

const waiting = new Map<string, (() => void)[]>();
const reached = new Set<string>();

export function mark(name: string): void {
  if (!reached.has(name)) {
    reached.add(name);
    const fns = waiting.get(name) ?? [];
    waiting.delete(name);
    queueMicrotask(() => fns.forEach((fn) => fn()));
  }
  try {
    if (performance.getEntriesByName(PREFIX + name, "mark").length > 0) return;
    performance.mark(PREFIX + name);
  } catch {
    // Pages without the timing interface keep no marks.
  }
}

/**
 * Runs `fn` once the page has set mark `name`, or after `fallbackMs` if it never does (a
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
