/**
 * The checks of the pull requests this window shows, read once per head and kept fresh while a
 * view shows the pull request. The header's dot, the Checks tab's dot and count and the Checks
 * tab itself all read this one copy, so they never tell different stories: the detail's own
 * rollup was read with the pull request and may be older than the checks read since, so it
 * stands in only until the checks of the same head are in.
 */
import { useEffect, useState } from "react";
import { create } from "zustand";
import { pullsClient } from "../client";
import { parseForgeError } from "../model";
import { noteRate, rateLimited } from "../app/rate";
import { failureMessage } from "./model";
import type { ChecksResult } from "./panels";

/** While checks run they are read this often, so a finished one shows soon. */
export const CHECKS_PENDING_MS = 30_000;
/** Settled checks change only with a new run: read them now and then. */
export const CHECKS_IDLE_MS = 120_000;

export interface ChecksEntry {
  result: ChecksResult | null;
  /** Why the last read failed; none after a success. */
  checksError: string | null;
  loading: boolean;
}

export const useChecks = create<{ byKey: Record<string, ChecksEntry> }>(() => ({ byKey: {} }));

function patch(key: string, change: Partial<ChecksEntry>): void {
  useChecks.setState((s) => {
    const old = s.byKey[key] ?? { result: null, checksError: null, loading: false };
    return { byKey: { ...s.byKey, [key]: { ...old, ...change } } };
  });
}

const running = new Map<string, Promise<void>>();

/** Reads the pull request's checks; one read at a time per pull request. */
export function loadChecks(key: string, accountId?: string | null): Promise<void> {
  const busy = running.get(key);
  if (busy) return busy;
  patch(key, { loading: true });
  const read = pullsClient.checks<ChecksResult>(key).then(
    (result) => patch(key, { result, checksError: null, loading: false }),
    (e) => {
      noteRate(accountId, parseForgeError(e));
      patch(key, { checksError: failureMessage(e), loading: false });
    },
  );
  const done = read.finally(() => running.delete(key));
  running.set(key, done);
  return done;
}

/** What a pull request's checks marks show: the checks read of its head once there is one, else its detail's rollup. */
export function shownChecks(detail: { headSha: string; checks?: string | null }, entry: ChecksEntry | undefined): { rollup: string | null; failing: number | null } {
  const read = entry?.result;
  if (read && read.headSha === detail.headSha) {
    return { rollup: read.rollup, failing: read.checks.filter((c) => c.state === "failure").length };
  }
  return { rollup: detail.checks ?? null, failing: null };
}

// The views watching each pull request's checks (view → whether it is on screen), the
// account whose rate limit holds them back, and the timer of the next read.
interface Watch {
  views: Map<unknown, boolean>;
  accountId: string | null;
  timer: number | null;
}
const watches = new Map<string, Watch>();

/** Whether a read of the checks may go now: a view of them is on screen in a shown window and the host is not rate-limited. */
function readAllowed(key: string): boolean {
  const w = watches.get(key);
  if (!w || document.visibilityState === "hidden" || ![...w.views.values()].some(Boolean)) return false;
  return rateLimited(w.accountId) === null;
}

/** Sets the next read: soon while the checks run, seldom once they have settled. */
function arm(key: string): void {
  const w = watches.get(key);
  if (!w) return;
  if (w.timer !== null) window.clearTimeout(w.timer);
  const pending = useChecks.getState().byKey[key]?.result?.rollup === "pending";
  w.timer = window.setTimeout(() => {
    w.timer = null;
    if (readAllowed(key)) void loadChecks(key, w.accountId).finally(() => arm(key));
    else arm(key);
  }, pending ? CHECKS_PENDING_MS : CHECKS_IDLE_MS);
}

/**
 * Registers (or updates) one view of a pull request's checks. A view that comes on screen while
 * nothing is held or being read reads them at once; after every read the next one is set, 30 s
 * ahead while the rollup is "pending" and 2 minutes otherwise, and a turn reads only while
 * allowed but always sets the next. Answers the function that unregisters the view; the last
 * view of a pull request to go stops its reads.
 */
export function watchChecks(viewId: unknown, key: string, visible: boolean, accountId: string | null = null): () => void {
  let w = watches.get(key);
  if (!w) {
    w = { views: new Map(), accountId, timer: null };
    watches.set(key, w);
  }
  if (accountId) w.accountId = accountId;
  w.views.set(viewId, visible);
  const held = useChecks.getState().byKey[key];
  if (visible && !held?.result && !held?.loading && readAllowed(key)) void loadChecks(key, w.accountId).finally(() => arm(key));
  else if (w.timer === null) arm(key);
  return () => {
    const now = watches.get(key);
    if (!now || !now.views.delete(viewId) || now.views.size > 0) return;
    if (now.timer !== null) window.clearTimeout(now.timer);
    watches.delete(key);
  };
}

/**
 * Keeps a shown pull request's checks read through `watchChecks`; a new head is read at once.
 * `onOtherHead` hears of a read that answered another head than the one the view holds.
 */
export function useChecksWatch(key: string, headSha: string, accountId: string | null | undefined, visible: boolean, onOtherHead: (head: string) => void): void {
  const entry = useChecks((s) => s.byKey[key]);
  const readHead = entry?.result?.headSha ?? null;
  const [view] = useState(() => Symbol("checks view"));
  useEffect(() => watchChecks(view, key, visible, accountId ?? null), [view, key, visible, accountId]);
  useEffect(() => {
    if (!visible) return;
    const held = useChecks.getState().byKey[key];
    // Checks read at an older head tell nothing of this one.
    if (held?.result && !held.loading && held.result.headSha !== headSha && readAllowed(key)) void loadChecks(key, accountId).finally(() => arm(key));
  }, [key, headSha, visible, accountId]);
  useEffect(() => {
    if (readHead && readHead !== headSha) onOtherHead(readHead);
    // Only a new answer counts; the callback may be a new function at every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readHead, headSha]);
}
