/**
 * Which pull requests the user sees in this window right now, and when each was last seen: the
 * window-wide seen registry's "pr:" keys, which count only while a view shows the pull request's
 * detail, the view is visible and the window is in front and shown. The notifier tells nothing
 * about what the user is looking at, and withdraws a desktop notice once its pull request is seen.
 */
import { isSeen, lastSeen, onSeenChange, seenKeys, watchSeen } from "../../shell/stage";

const PREFIX = "pr:";
/** The pull-request keys seen here at some time, for their last-seen times. */
const known = new Set<string>();
const listeners = new Set<() => void>();
let following: (() => void) | null = null;

function follow(): void {
  if (following) return;
  following = onSeenChange((key) => {
    if (!key.startsWith(PREFIX)) return;
    known.add(key);
    for (const l of [...listeners]) l();
  });
}

/**
 * A view's watch on the pull request it shows under `tag` ("pr:" + key): `update({onScreen})`
 * says whether the view shows its detail and is visible; `dispose()` ends it.
 */
export function watchPr(tag: string, viewId: string): { update(state: { onScreen: boolean }): void; dispose(): void } {
  follow();
  return watchSeen(tag, `pulls@${viewId}`);
}

/** Whether the user sees the pull request of `tag` now. */
export function prSeen(tag: string): boolean {
  return isSeen(tag);
}

/** The pull-request keys seen in this window now. */
export function attendedKeys(): string[] {
  return seenKeys(PREFIX).map((t) => t.slice(PREFIX.length));
}

/** Per pull-request key, when it was last seen here (now for those seen now). */
export function lastAttended(): Record<string, number> {
  const out: Record<string, number> = {};
  for (const tag of known) out[tag.slice(PREFIX.length)] = lastSeen(tag);
  return out;
}

/** Called on every change of what is seen here among the pull requests. */
export function onAttention(listener: () => void): () => void {
  follow();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** For tests: nothing known, and the registry followed anew (its listeners may have been reset). */
export function resetAttentionForTests(): void {
  known.clear();
  following?.();
  following = null;
}
