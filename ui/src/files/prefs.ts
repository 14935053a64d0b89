/** Viewer preferences per viewer key, in memory; the oldest keys beyond 200 are dropped. */
export interface ViewerPrefs {
  override?: string;
  mode?: string;
  zoom?: "fit" | "width" | number;
  page?: number;
  sheet?: string;
}

export const PREFS_MAX = 200;
const prefs = new Map<string, ViewerPrefs>();

export function getPref(key: string): ViewerPrefs | undefined {
  return prefs.get(key);
}

export function setPref(key: string, patch: Partial<ViewerPrefs>): void {
  const old = prefs.get(key) ?? {};
  const next: ViewerPrefs = { ...old };
  for (const [k, v] of Object.entries(patch) as [keyof ViewerPrefs, unknown][]) {
    if (v === undefined) delete next[k];
    else (next as Record<string, unknown>)[k] = v;
  }
  if (JSON.stringify(next) === JSON.stringify(old) && prefs.has(key)) return;
  prefs.delete(key);
  prefs.set(key, next);
  while (prefs.size > PREFS_MAX) prefs.delete(prefs.keys().next().value!);
}

/** Drops every key of a files view that went away. */
export function dropViewPrefs(viewId: string): void {
  for (const key of [...prefs.keys()]) if (key.startsWith(`${viewId}|`)) prefs.delete(key);
}

export function prefKeys(): string[] {
  return [...prefs.keys()];
}
