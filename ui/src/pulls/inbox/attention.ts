/**
 * Which pull requests this window shows on screen right now ("pr:" + key while its detail is
 * visible), and when each was last on screen. The notifier tells nothing about what the user
 * is looking at, and withdraws a desktop notice once its pull request comes on screen.
 */
const held = new Map<string, number>();
const last: Record<string, number> = {};
const listeners = new Set<() => void>();

/** Marks a tag as on screen until the answered function is called. */
export function attend(tag: string): () => void {
  held.set(tag, (held.get(tag) ?? 0) + 1);
  last[tag] = Date.now();
  for (const l of [...listeners]) l();
  return () => {
    const n = (held.get(tag) ?? 1) - 1;
    if (n <= 0) held.delete(tag);
    else held.set(tag, n);
    last[tag] = Date.now();
    for (const l of [...listeners]) l();
  };
}

/** The pull-request keys on screen in this window. */
export function attendedKeys(): string[] {
  return [...held.keys()].filter((t) => t.startsWith("pr:")).map((t) => t.slice(3));
}

/** Per pull-request key, when it was last on screen here. */
export function lastAttended(): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [tag, at] of Object.entries(last)) if (tag.startsWith("pr:")) out[tag.slice(3)] = held.has(tag) ? Date.now() : at;
  return out;
}

export function onAttention(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
