/**
 * Whether something (a terminal, a pull request) is actually seen by the user:
 * shown on screen by at least one watcher, in a window that has the focus and a
 * page that is not hidden. Apps watch their keys; listeners hear every change.
 */
import { inDesktopShell, loadShellWindow } from "../../../native";
import { useFocusOwner } from "../focus";

interface Watcher {
  id: string;
  onScreen: boolean;
}

const page = { focused: true, hidden: false };
const watchers = new Map<string, Map<string, Watcher>>();
const seen = new Map<string, boolean>();
const stoppedAt = new Map<string, number>();
const listeners = new Set<(key: string, seen: boolean) => void>();
let counter = 0;
let installed = false;
// The two words on the window's focus: the focus owner store's, and the desktop shell's (null
// until it has spoken). The store ignores a window blur while a browser page of this window holds
// the keyboard, so it stays true when the window then goes to the background; only the shell
// tells that apart, so either one saying "not focused" is enough.
let ownerFocused = true;
let shellFocused: boolean | null = null;
const windowFocused = () => ownerFocused && shellFocused !== false;

function compute(key: string): boolean {
  if (!page.focused || page.hidden) return false;
  for (const w of watchers.get(key)?.values() ?? []) if (w.onScreen) return true;
  return false;
}

function recompute(key: string): void {
  const now = compute(key);
  const was = seen.get(key) ?? false;
  seen.set(key, now);
  if (now === was) return;
  if (!now) stoppedAt.set(key, Date.now());
  for (const l of listeners) l(key, now);
}

function recomputeAll(): void {
  for (const key of new Set([...watchers.keys(), ...seen.keys()])) recompute(key);
}

function setPage(patch: Partial<typeof page>): void {
  Object.assign(page, patch);
  recomputeAll();
}

/**
 * Follows the window's focus (as the focus owner store keeps it), the page's visibility and the
 * desktop shell's window focus events; once per page.
 */
export function installSeenTracking(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  ownerFocused = useFocusOwner.getState().windowFocused;
  page.focused = windowFocused();
  page.hidden = document.visibilityState === "hidden";
  useFocusOwner.subscribe((o, p) => {
    if (o.windowFocused === p.windowFocused) return;
    ownerFocused = o.windowFocused;
    setPage({ focused: windowFocused() });
  });
  document.addEventListener("visibilitychange", () => setPage({ hidden: document.visibilityState === "hidden" }));
  if (inDesktopShell) {
    void loadShellWindow()
      .then((w) => w.onFocusChanged(noteShellWindowFocus))
      .catch(() => {});
  }
}

/** The desktop shell says whether the window is the active one. */
function noteShellWindowFocus(focused: boolean): void {
  shellFocused = focused;
  // Becoming active again makes the window focused even when the store has not heard yet.
  if (focused) ownerFocused = true;
  if (page.focused !== windowFocused()) setPage({ focused: windowFocused() });
}

export function watchSeen(key: string, label: string): { update(state: { onScreen: boolean }): void; dispose(): void } {
  counter += 1;
  const w: Watcher = { id: `${label}#${counter}`, onScreen: false };
  const set = watchers.get(key) ?? new Map<string, Watcher>();
  set.set(w.id, w);
  watchers.set(key, set);
  recompute(key);
  return {
    update({ onScreen }) {
      if (w.onScreen === onScreen) return;
      w.onScreen = onScreen;
      recompute(key);
    },
    dispose() {
      const s = watchers.get(key);
      if (!s?.delete(w.id)) return;
      if (s.size === 0) watchers.delete(key);
      recompute(key);
    },
  };
}

export function isSeen(key: string): boolean {
  return seen.get(key) ?? false;
}

/** The keys seen now, of those that start with prefix. */
export function seenKeys(prefix = ""): string[] {
  return [...seen.entries()].filter(([k, v]) => v && k.startsWith(prefix)).map(([k]) => k);
}

/**
 * Now when the key is seen, else when it stopped being seen (minus infinity when never), in
 * milliseconds since the epoch: the times go to other windows and are compared with the times
 * of events on a code host.
 */
export function lastSeen(key: string): number {
  if (isSeen(key)) return Date.now();
  return stoppedAt.get(key) ?? -Infinity;
}

export function pageSeenState(): { focused: boolean; hidden: boolean } {
  return { ...page };
}

export function onSeenChange(fn: (key: string, seen: boolean) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** Whether a watcher of that label watches the key (the label without "#<n>" and without anything from its last "@"). */
export function watchedBy(key: string, label: string): boolean {
  for (const w of watchers.get(key)?.values() ?? []) {
    let l = w.id.slice(0, w.id.lastIndexOf("#"));
    const at = l.lastIndexOf("@");
    if (at >= 0) l = l.slice(0, at);
    if (l === label) return true;
  }
  return false;
}

export function forgetSeen(key: string): void {
  watchers.delete(key);
  seen.delete(key);
  stoppedAt.delete(key);
}

/** For tests: back to a focused, shown page with nothing watched. */
export function resetSeenForTests(state: { focused?: boolean; hidden?: boolean } = {}): void {
  watchers.clear();
  seen.clear();
  stoppedAt.clear();
  listeners.clear();
  page.focused = state.focused ?? true;
  page.hidden = state.hidden ?? false;
  ownerFocused = page.focused;
  shellFocused = null;
}

/** For tests: a change of the page's focus or visibility. */
export function setSeenPageForTests(patch: { focused?: boolean; hidden?: boolean }): void {
  setPage(patch);
}
