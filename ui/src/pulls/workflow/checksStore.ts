/**
 * The checks of the pull requests this window shows, read once per head and kept fresh while a
 * view shows the pull request. The header's dot, the Checks tab's dot and count and the Checks
 * tab itself all read this one copy, so they never tell different stories: the detail's own
 * rollup was read with the pull request and may be older than the checks read since, so it
 * stands in only until the checks of the same head are in.
 */
import { useEffect } from "react";
import { create } from "zustand";
import { invokeCommand } from "../../native";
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
  error: string | null;
  loading: boolean;
}

export const useChecks = create<{ byKey: Record<string, ChecksEntry> }>(() => ({ byKey: {} }));

function patch(key: string, change: Partial<ChecksEntry>): void {
  useChecks.setState((s) => {
    const old = s.byKey[key] ?? { result: null, error: null, loading: false };
    return { byKey: { ...s.byKey, [key]: { ...old, ...change } } };
  });
}

const running = new Map<string, Promise<void>>();

/** Reads the pull request's checks; one read at a time per pull request. */
export function loadChecks(key: string, accountId?: string | null): Promise<void> {
  const busy = running.get(key);
  if (busy) return busy;
  patch(key, { loading: true });
  const read = invokeCommand<ChecksResult>("pr_checks", { key }).then(
    (result) => patch(key, { result, error: null, loading: false }),
    (e) => {
      noteRate(accountId, parseForgeError(e));
      patch(key, { error: failureMessage(e), loading: false });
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

/**
 * Keeps a shown pull request's checks read: at once when none are held for its head, then
 * every 30 s while any runs and every 2 minutes otherwise, only while the view and the window
 * are shown and the host is not rate-limited. `onOtherHead` hears of a read that answered
 * another head than the one the view holds.
 */
export function useChecksWatch(key: string, headSha: string, accountId: string | null | undefined, visible: boolean, onOtherHead: (head: string) => void): void {
  const entry = useChecks((s) => s.byKey[key]);
  const readHead = entry?.result?.headSha ?? null;
  const pending = entry?.result?.checks.some((c) => c.state === "pending") ?? false;
  useEffect(() => {
    if (!visible) return;
    const held = useChecks.getState().byKey[key];
    if (!held?.loading && held?.result?.headSha !== headSha && rateLimited(accountId) === null) void loadChecks(key, accountId);
  }, [key, headSha, visible, accountId]);
  useEffect(() => {
    if (!visible) return;
    const allowed = () => document.visibilityState !== "hidden" && rateLimited(accountId) === null;
    const t = window.setInterval(() => allowed() && void loadChecks(key, accountId), pending ? CHECKS_PENDING_MS : CHECKS_IDLE_MS);
    return () => window.clearInterval(t);
  }, [key, visible, accountId, pending]);
  useEffect(() => {
    if (readHead && readHead !== headSha) onOtherHead(readHead);
    // Only a new answer counts; the callback may be a new function at every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readHead, headSha]);
}
