/**
 * A compact trace of status changes per key (a terminal, a pull request) for
 * diagnostics: repeats of the same change fold into one entry with a count.
 */

/** Entries kept per key; older ones drop off. */
export const TRACE_MAX = 64;

export interface TraceEntry {
  at: number;
  last: number;
  event: string;
  detail: string;
  from: string;
  to: string;
  n: number;
}

export interface StatusTrace {
  note(key: string, change: { at: number; event: string; detail?: string; from: string; to: string }): void;
  get(key: string): TraceEntry[];
  forget(key: string): void;
  clear(): void;
}

export function createStatusTrace(max = TRACE_MAX): StatusTrace {
  const byKey = new Map<string, TraceEntry[]>();
  return {
    note(key, change) {
      const list = byKey.get(key) ?? [];
      const detail = change.detail ?? "";
      const prev = list.at(-1);
      if (prev && prev.event === change.event && prev.detail === detail && prev.from === change.from && prev.to === change.to) {
        prev.n += 1;
        prev.last = change.at;
      } else {
        list.push({ at: change.at, last: change.at, event: change.event, detail, from: change.from, to: change.to, n: 1 });
        if (list.length > max) list.splice(0, list.length - max);
      }
      byKey.set(key, list);
    },
    get: (key) => (byKey.get(key) ?? []).map((e) => ({ ...e })),
    forget: (key) => void byKey.delete(key),
    clear: () => byKey.clear(),
  };
}

/** One line per entry: "-<seconds>s <event>[ <detail>][ ×<n>]  <from> → <to>". */
export function formatTrace(entries: readonly TraceEntry[], now: number): string {
  return entries
    .map((e) => {
      let line = `-${((now - e.at) / 1000).toFixed(1)}s ${e.event}`;
      if (e.detail) line += ` ${e.detail}`;
      if (e.n > 1) line += ` ×${e.n}`;
      line += `  ${e.from === e.to ? e.to : `${e.from} → ${e.to}`}`;
      return line;
    })
    .join("\n");
}
