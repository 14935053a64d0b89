/**
 * The lines over an open pull request: commits pushed since the user opened it, the host's
 * rate limit while it holds, and a refresh that failed.
 */
import { useEffect, useState } from "react";
import { Button } from "../../lib/primitives";
import { openSettings } from "../../shell/commands/registry";
import type { PrCommit } from "../client";
import type { ForgeError } from "../model";
import { loadCommits, pushedAfter } from "./Commits";
import { usePulls } from "../store";
import { clockTime } from "./rate";

/** "3 new commits pushed since…", or "New commits pushed since…" when the opened head is not in the list. */
export function newCommitsText(list: PrCommit[] | null, from: string, head: string): string {
  const inList = !!list?.some((c) => c.sha === from);
  const n = inList ? pushedAfter(list!, from).size : 0;
  const lead = n > 0 ? `${n} new commit${n === 1 ? "" : "s"}` : "New commits";
  return `${lead} pushed since you opened this pull request (${from.slice(0, 7)} → ${head.slice(0, 7)}).`;
}

/**
 * The head moved since the user opened the pull request. "Show new changes" answers the list
 * it read, so the caller can choose the first new commit; "Dismiss" takes the new head as seen.
 */
export function NewCommitsBanner({ prKey, from, head, onShow, onDismiss }: {
  prKey: string;
  from: string;
  head: string;
  onShow: (list: PrCommit[] | null) => void;
  onDismiss: () => void;
}) {
  const [list, setList] = useState<PrCommit[] | null>(null);
  useEffect(() => {
    let gone = false;
    setList(null);
    // The count is a nicety: without the list the banner still says what moved.
    loadCommits(prKey, head).then((l) => !gone && setList(l), () => {});
    return () => {
      gone = true;
    };
  }, [prKey, head]);
  return (
    <div role="status" data-pr-new-commits className="flex flex-wrap items-center gap-2 border-b border-border bg-accent/10 px-3 py-1 text-xs">
      <span className="min-w-[12rem] flex-1">{newCommitsText(list, from, head)}</span>
      <Button size="sm" onClick={() => onShow(list)}>Show new changes</Button>
      <Button size="sm" variant="ghost" onClick={onDismiss}>Dismiss</Button>
    </div>
  );
}

/**
 * "Rate limit · resumes {time}" while the account is held; it goes by itself at the reset.
 * `resetAt` is the reset a refusal named, for a pull request whose account is not known yet
 * (its first read was refused); the later of the two times holds.
 */
export function RateBanner({ accountId, resetAt }: { accountId: string | null; resetAt?: number }) {
  const held = usePulls((s) => (accountId ? s.rateUntil[accountId] : undefined));
  const until = held === undefined ? resetAt : resetAt === undefined ? held : Math.max(held, resetAt);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (until === undefined) return;
    const left = until - Date.now();
    if (left <= 0) return;
    const timer = window.setTimeout(() => setNow(Date.now()), left + 50);
    return () => window.clearTimeout(timer);
  }, [until]);
  if (until === undefined || until <= now) return null;
  return (
    <div role="status" data-pr-rate-banner className="border-b border-border bg-yellow-500/10 px-3 py-1 text-xs">
      Rate limit · resumes {clockTime(until)}
    </div>
  );
}

/** A failed refresh keeps the copy on screen and says why; rate limits and gone pull requests say nothing here. */
export function RefreshBanner({ error, host, refreshedAt }: { error: ForgeError; host: string; refreshedAt: number | null }) {
  if (error.code === "rate" || error.code === "notfound") return null;
  return (
    <div role="alert" data-pr-refresh-error={error.code} className="flex items-center gap-2 border-b border-border bg-yellow-500/10 px-3 py-1 text-xs">
      {error.code === "auth" ? (
        <>
          <span>Sign-in for {host} expired. Cached data is shown.</span>
          <Button size="sm" onClick={() => openSettings("codeHosting")}>Reconnect</Button>
        </>
      ) : error.code === "network" ? (
        <span>Offline{refreshedAt !== null ? ` · ${clockTime(refreshedAt)}` : ""}</span>
      ) : (
        <span>{error.message}</span>
      )}
    </div>
  );
}
