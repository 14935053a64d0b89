/** The page's timing record: its marks and the project opens. */
import { projectOpens } from "./stores/projects";

const PREFIX = "kivo:";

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
