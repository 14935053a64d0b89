/** Named page timing marks, each set once per page. */
import { projectOpens } from "./projects";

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

/** The record the agent action "app.perf" reads next to the back end's timings. */
export function perfRecord(): { marks: Record<string, number>; projectOpens: { root: string; openMs: number; listedMs?: number; at: number }[] } {
  const marks: Record<string, number> = {};
  for (const e of performance.getEntriesByType("mark")) {
    if (e.name.startsWith(PREFIX)) marks[e.name.slice(PREFIX.length)] = Math.round(e.startTime);
  }
  return {
    marks,
    projectOpens: projectOpens.map((o) => ({
      root: o.root,
      openMs: Math.round(o.openMs),
      ...(o.listedMs !== undefined ? { listedMs: Math.round(o.listedMs) } : {}),
      at: Math.round(o.at),
    })),
  };
}
