/**
 * The inbox as this window last fetched it: one `pr_inbox` over every account (the view
 * filters rows by its scope), refreshed while an inbox view is shown and by the background
 * notifier. Each new inbox gives newly connected accounts their baseline, feeds the dock's
 * badge with the pull requests waiting for the user's review, and reaches the listeners
 * (the notifier).
 */
import { create } from "zustand";
import { setPullsBadge } from "../../shell/apps/badges";
import { useStage } from "../../shell/stage/store";
import { pullsClient, type Inbox } from "../client";
import { noteInboxRates, rateLimited } from "../app/rate";
import { startPoller } from "../store";
import { baselineInbox } from "./seen";

/** The inbox's poll while an inbox view is on screen. */
export const INBOX_POLL_MS = 120_000;
/** Refreshes nobody asked for come at most this often; the user's own always go. */
export const INBOX_MIN_MS = 30_000;

interface InboxState {
  inbox: Inbox | null;
  /** Why the last refresh failed; none after a success. */
  inboxError: string | null;
  loading: boolean;
  lastOk: number | null;
  /** When the last refresh started. */
  inboxAt: number | null;
}

export const useInbox = create<InboxState>()(() => ({ inbox: null, inboxError: null, loading: false, lastOk: null, inboxAt: null }));

const listeners = new Set<(inbox: Inbox) => void>();

/** Called with every inbox fetched in this window; answers the function that stops it. */
export function onInbox(listener: (inbox: Inbox) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The inbox views of this window: whether each is on screen, the pull requests it has open as
// tabs, and the project folders whose repository links it has loaded.
interface WatchedView {
  visible: boolean;
  tabs: readonly string[];
  linked: readonly string[];
}
const views = new Map<symbol, WatchedView>();
let stopPolling: (() => void) | null = null;

/** Whether an inbox view of this window is on screen, in a window that is shown. */
export function inboxWatched(): boolean {
  return document.visibilityState === "visible" && [...views.values()].some((v) => v.visible);
}

/**
 * Registers an inbox view. While any is registered the inbox is refreshed every two minutes
 * and on window focus, but only while one of them is on screen in a shown window; a view
 * that comes on screen refreshes at once (within the 30-second rule). The last view to go
 * stops the poll. The view's tabs and linked folders tell the clean-up after each inbox which
 * private refs are still wanted.
 */
export function watchInbox(visible: boolean, tabs: readonly string[] = [], linked: readonly string[] = []): {
  visible: (v: boolean) => void;
  tabs: (keys: readonly string[]) => void;
  linked: (roots: readonly string[]) => void;
  stop: () => void;
} {
  const id = Symbol("inbox view");
  views.set(id, { visible, tabs, linked });
  if (!stopPolling) {
    const run = () => {
      if (inboxWatched()) void refreshInbox();
    };
    const stopTimer = startPoller(() => void refreshInbox(), INBOX_POLL_MS, inboxWatched);
    window.addEventListener("focus", run);
    stopPolling = () => {
      stopTimer();
      window.removeEventListener("focus", run);
    };
  }
  if (visible) void refreshInbox();
  return {
    visible: (v) => {
      const view = views.get(id);
      if (!view || view.visible === v) return;
      view.visible = v;
      if (v) void refreshInbox();
    },
    tabs: (keys) => {
      const view = views.get(id);
      if (view) view.tabs = keys;
    },
    linked: (roots) => {
      const view = views.get(id);
      if (view) view.linked = roots;
    },
    stop: () => {
      if (!views.delete(id) || views.size > 0) return;
      stopPolling?.();
      stopPolling = null;
    },
  };
}

/** Whether this window's inbox poller runs: some pull-request view of the window is registered with it. */
export function inboxPollerRunning(): boolean {
  return stopPolling !== null;
}

let running: Promise<Inbox | null> | null = null;

/**
 * One fetch at a time; a call while one runs shares its answer. Unless forced (the user's
 * "Refresh"), a call within 30 seconds of the last start answers the inbox already held, and so
 * does one while every account is rate-limited, until the earliest reset.
 */
export function refreshInbox(force = false): Promise<Inbox | null> {
  if (running) return running;
  const { inbox: held, inboxAt } = useInbox.getState();
  if (!force && inboxAt !== null && Date.now() - inboxAt < INBOX_MIN_MS) return Promise.resolve(held);
  const known = held?.accounts ?? [];
  if (!force && known.length > 0 && known.every((a) => rateLimited(a.accountId) !== null)) return Promise.resolve(held);
  useInbox.setState({ loading: true, inboxAt: Date.now() });
  running = (async () => {
    try {
      const inbox = await pullsClient.inbox({ kind: "everywhere" }, force);
      useInbox.setState({ inbox, inboxError: null, lastOk: Date.now() });
      noteInboxRates(inbox.accounts);
      const waiting = inbox.sections.find((s) => s.id === "needsReview")?.total ?? 0;
      setPullsBadge(waiting > 0 ? { value: waiting, tone: "accent", label: `${waiting} waiting for your review` } : null);
      cleanUpRefs(inbox);
      await baselineInbox(inbox);
      for (const l of [...listeners]) l(inbox);
      return inbox;
    } catch (e) {
      useInbox.setState({ inboxError: String(e instanceof Error ? e.message : e) });
      return null;
    } finally {
      useInbox.setState({ loading: false });
      running = null;
    }
  })();
  return running;
}

/** The pull-request tabs open in this window's Pull Requests views, whether on screen or not. */
export function openTabsHere(): string[] {
  const out: string[] = [];
  for (const v of Object.values(useStage.getState().views ?? {}))
    if (v.app === "pulls" && Array.isArray((v.state as { tabs?: unknown })?.tabs))
      for (const k of (v.state as { tabs: unknown[] }).tabs) if (typeof k === "string") out.push(k);
  return out;
}

/** Calls `listener` whenever the set of pull-request tabs open in this window's views changes. */
export function onOpenTabsChange(listener: () => void): () => void {
  let last = [...new Set(openTabsHere())].sort().join("\n");
  return useStage.subscribe(() => {
    const now = [...new Set(openTabsHere())].sort().join("\n");
    if (now === last) return;
    last = now;
    listener();
  });
}

// The tabs each other window last reported open, kept until that window goes (not only while
// its report is recent: a quiet window still has its tabs open).
const otherWindowTabs = new Map<string, readonly string[]>();

/** Records the tabs another window reports open; null when that window has closed. */
export function noteWindowTabs(window: string, tabs: readonly string[] | null): void {
  if (tabs === null) otherWindowTabs.delete(window);
  else otherWindowTabs.set(window, [...tabs]);
}

// Whether a clean-up has already been handed the linked project folders; their scan is slow
// and, once done, the refs the local diffs record are enough.
let foldersSwept = false;

/**
 * After an inbox, the private refs of every pull request no longer in use go: in use are the
 * inbox's rows and the tabs of every Pull Requests view of every window. The first call with folders whose links have loaded also
 * sweeps those folders' repositories. An inbox in which any account failed lacks that account's
 * rows, so it deletes nothing. The clean-up's own failures change nothing on screen.
 */
function cleanUpRefs(inbox: Inbox): void {
  if (inbox.accounts.some((a) => a.error)) return;
  const open = new Set<string>();
  for (const section of inbox.sections) for (const item of section.items) open.add(item.key);
  const roots = new Set<string>();
  for (const view of views.values()) {
    for (const key of view.tabs) open.add(key);
    for (const root of view.linked) roots.add(root);
  }
  for (const key of openTabsHere()) open.add(key);
  for (const tabs of otherWindowTabs.values()) for (const key of tabs) open.add(key);
  const sweep = !foldersSwept && roots.size > 0;
  if (sweep) foldersSwept = true;
  pullsClient.refsCleanup([...open], sweep ? [...roots] : null).catch(() => undefined);
}
