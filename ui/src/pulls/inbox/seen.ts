/**
 * Unread marks: which inbox rows changed since the user last looked. The back end keeps the
 * seen document (one per user, shared by every window); this layer reads it, answers whether
 * a row is unread, records rows as seen and reloads whenever any window changed it.
 */
import { create } from "zustand";
import { pullsClient, type Inbox, type SeenDoc } from "../client";
import type { PrSummary } from "../model";

/** At most this many rows are marked in one call. */
export const MAX_MARK = 500;

export const useSeen = create<{ doc: SeenDoc | null }>()(() => ({ doc: null }));

const time = (text: unknown): number | null => {
  if (typeof text !== "string" || !text) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
};

/** Unread: newer than its own mark, or without one, newer than its account's baseline. */
export function isUnread(pr: Pick<PrSummary, "key"> & { updatedAt?: unknown; accountId?: unknown }, doc: SeenDoc | null): boolean {
  if (!doc) return false;
  const updated = time(pr.updatedAt);
  if (updated === null) return false;
  const mark = doc.seen[pr.key];
  if (mark) {
    const seen = time(mark.u);
    return seen !== null && updated > seen;
  }
  const base = typeof pr.accountId === "string" ? doc.baselinedAt[pr.accountId] : undefined;
  return base !== undefined && updated > base;
}

/**
 * The newest update time heard of each pull request from any read of it (the inbox aside): a
 * repository list, the detail, the background check of open tabs. A tab whose pull request is
 * in no inbox section still knows when it changed.
 */
export type Stamp = { updatedAt: string; accountId?: string };
export const usePrStamps = create<{ byKey: Record<string, Stamp> }>()(() => ({ byKey: {} }));

export function noteStamps(items: readonly { key: string; updatedAt?: unknown; accountId?: unknown }[]): void {
  usePrStamps.setState((s) => {
    let next: Record<string, Stamp> | null = null;
    for (const it of items) {
      const at = time(it.updatedAt);
      if (at === null) continue;
      const cur = (next ?? s.byKey)[it.key];
      if (cur && (time(cur.updatedAt) ?? 0) >= at) continue;
      next ??= { ...s.byKey };
      next[it.key] = { updatedAt: String(it.updatedAt), ...(typeof it.accountId === "string" ? { accountId: it.accountId } : {}) };
    }
    return next ? { byKey: next } : s;
  });
}

export function useUnread(pr: Pick<PrSummary, "key"> & { updatedAt?: unknown; accountId?: unknown }): boolean {
  return useSeen((s) => isUnread(pr, s.doc));
}

export async function loadSeen(): Promise<void> {
  try {
    useSeen.setState({ doc: await pullsClient.seenGet() });
  } catch {
    // The marks stay as they were; the next event or load tries again.
  }
}

/** Records rows as seen (those whose stored time differs), giving the accounts a baseline. */
export async function markSeen(entries: { key: string; updatedAt: string }[], accounts: string[] = []): Promise<void> {
  const doc = useSeen.getState().doc;
  const due = entries.filter((e) => doc?.seen[e.key]?.u !== e.updatedAt).slice(0, MAX_MARK);
  if (due.length === 0 && accounts.length === 0) return;
  try {
    await pullsClient.seenMark(due, accounts.length ? accounts : null);
  } catch {
    return;
  }
  await loadSeen();
}

/** The accounts that answered and have no baseline yet get one, with all their rows seen. */
export function baselineFor(inbox: Inbox, doc: SeenDoc | null): { accounts: string[]; entries: { key: string; updatedAt: string }[] } {
  if (!doc) return { accounts: [], entries: [] };
  const accounts = inbox.accounts.filter((a) => !a.error && doc.baselinedAt[a.accountId] === undefined).map((a) => a.accountId);
  const fresh = new Set(accounts);
  const entries: { key: string; updatedAt: string }[] = [];
  const keys = new Set<string>();
  for (const s of inbox.sections)
    for (const pr of s.items)
      if (fresh.has(pr.accountId as string) && !keys.has(pr.key) && typeof pr.updatedAt === "string") {
        keys.add(pr.key);
        entries.push({ key: pr.key, updatedAt: pr.updatedAt });
      }
  return { accounts, entries };
}

// Accounts whose baseline is being written, so the inbox's arrival and the marks' arrival
// racing each other write it once (the marks reload after the write and look again).
const baselining = new Set<string>();

/** Gives newly seen accounts their baseline; runs once both the inbox and the marks are loaded. */
export async function baselineInbox(inbox: Inbox): Promise<void> {
  const { accounts, entries } = baselineFor(inbox, useSeen.getState().doc);
  if (accounts.length === 0 || accounts.some((a) => baselining.has(a))) return;
  for (const a of accounts) baselining.add(a);
  try {
    await markSeen(entries, accounts);
  } finally {
    for (const a of accounts) baselining.delete(a);
  }
}

let users = 0;
let unlisten: (() => void) | null = null;

/** Reference-counted: the first user loads the marks and follows "pulls-seen"; the last one stops. */
export function startSeen(): () => void {
  users += 1;
  if (users === 1) {
    void loadSeen();
    void pullsClient
      .onSeenChanged(() => void loadSeen())
      .then((off: () => void) => {
        if (users === 0) off();
        else unlisten = off;
      })
      .catch(() => {});
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    users -= 1;
    if (users === 0) {
      unlisten?.();
      unlisten = null;
    }
  };
}
