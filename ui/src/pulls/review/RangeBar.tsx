/**
 * The range bar of the Files tab: all changes, or only those since the user's last review
 * (the reviewed commit's first 7 characters and, when known, the count of commits after it).
 */
import { useEffect, useState } from "react";
import { invokeCommand } from "../../native";
import type { PrDiff } from "../client";

export interface RangeInfo {
  since: string | null;
  source: "server" | "local" | null;
  at?: number;
  state: "none" | "current" | "available" | "notInPr" | "needsLocal";
  commits?: number;
}

/** "Since your last review", then " (abc1234 · 3 commits)" when the commit is known. */
export function sinceLabel(info: RangeInfo | null): string {
  let label = "Since your last review";
  if (!info?.since) return label;
  label += ` (${info.since.slice(0, 7)}`;
  if (info.commits != null) label += ` · ${info.commits} commit${info.commits === 1 ? "" : "s"}`;
  return `${label})`;
}

const REASON: Record<RangeInfo["state"], string | null> = {
  none: "No review of yours yet",
  current: "No new commits since your review",
  notInPr: "Your reviewed commit is no longer in this pull request",
  needsLocal: "Needs the repository in an open project",
  available: null,
};
const LOADING = "Loading…";

/**
 * What the bar says beside its choices about "Since your last review" being unavailable: the
 * reason as it stands while that range is chosen, else after "Since your last review: " with
 * its first letter in lower case; nothing while loading or in the "new" range.
 */
export function reasonLine(reason: string | null, range: RangeChoice): string | null {
  if (!reason || reason === LOADING || range === "new") return null;
  return range === "since" ? reason : `Since your last review: ${reason[0]!.toLowerCase()}${reason.slice(1)}`;
}

export type RangeChoice = "all" | "since" | "new";

export function RangeBar({ prKey, local, path, range, newFrom, onRange, onOneCommit, onDiff }: {
  prKey: string; local: { root: string; repo: string } | null; path: string | null;
  /** The chosen range; "new" needs `newFrom`, the head the user had opened. */
  range: RangeChoice; newFrom?: string; onRange: (r: RangeChoice) => void; onOneCommit: () => void;
  onDiff: (d: PrDiff | null) => void;
}) {
  const [info, setInfo] = useState<RangeInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The range diff on screen, for its banner: which commits it spans.
  const [shownRange, setShownRange] = useState<{ from: string; head: string } | null>(null);
  useEffect(() => {
    let gone = false;
    invokeCommand<RangeInfo>("pr_range_info", { key: prKey, root: local?.root ?? null, repo: local?.repo ?? null })
      .then((i) => !gone && setInfo(i), () => !gone && setInfo(null));
    return () => { gone = true; };
  }, [prKey, local?.root, local?.repo]);
  const from = range === "new" ? (newFrom ?? null) : range === "since" ? (info?.since ?? null) : null;
  useEffect(() => {
    if (!from || !local) {
      onDiff(null);
      setShownRange(null);
      return;
    }
    let gone = false;
    invokeCommand<PrDiff>("pr_range_diff", { key: prKey, from, path, root: local.root, repo: local.repo })
      .then((d) => {
        if (gone) return;
        onDiff(d);
        setShownRange({ from, head: d.headSha });
      }, (e) => {
        if (gone) return;
        const text = e instanceof Error ? e.message : String(e);
        setError(text.replace(/^[a-z]+:/, "").replace(/^[a-z-]+: /, ""));
        onRange("all");
      });
    return () => { gone = true; };
  }, [from, local?.root, local?.repo, path, prKey, onDiff]); // eslint-disable-line react-hooks/exhaustive-deps
  const reason = info ? REASON[info.state] : LOADING;
  const said = reasonLine(reason, range);
  const pick = (r: RangeChoice) => {
    setError(null);
    onRange(r);
  };
  const choice = (on: boolean) => `whitespace-nowrap rounded px-1.5 py-0.5 disabled:opacity-40 ${on ? "bg-black/10" : ""}`;
  const commits = range === "since" && info?.commits != null ? ` · ${info.commits} commit${info.commits === 1 ? "" : "s"}` : "";
  const banner = shownRange && range !== "all" && shownRange.from === from && (
    <div data-testid="pr-range-banner" role="status" className="flex flex-wrap items-center gap-2 bg-blue-500/10 px-3 py-1 text-xs">
      <span>
        {range === "new"
          ? `New changes since you opened this pull request: ${shownRange.from.slice(0, 7)} → ${shownRange.head.slice(0, 7)}`
          : `Changes since your review of ${shownRange.from.slice(0, 7)}`}
        {commits}
        <span title="A plain diff between the two commits: changes merged in from the base branch show too"> · read-only</span>
      </span>
      <button type="button" data-testid="pr-range-banner-all" className="rounded px-1.5 py-0.5 hover:bg-hover" onClick={() => pick("all")}>All changes</button>
    </div>
  );
  return (
    <>
    {banner}
    <div data-testid="pr-range-bar" className="flex flex-wrap items-center gap-1 px-3 py-1 text-xs">
      <button type="button" data-testid="pr-range-all" aria-pressed={range === "all"} onClick={() => pick("all")}
        className={choice(range === "all")}>All changes</button>
      {newFrom && (
        <button type="button" data-testid="pr-range-new" aria-pressed={range === "new"} onClick={() => pick("new")}
          className={choice(range === "new")}>New since you opened it ({newFrom.slice(0, 7)})</button>
      )}
      <button type="button" data-testid="pr-range-since" aria-pressed={range === "since"} disabled={reason != null} title={reason ?? undefined}
        onClick={() => pick("since")} className={choice(range === "since")}>{sinceLabel(info)}</button>
      <button type="button" data-testid="pr-range-commit" onClick={onOneCommit} className={choice(false)}>One commit…</button>
      {said && <span data-testid="pr-range-reason" title={said} className="min-w-0 flex-1 truncate text-muted">{said}</span>}
      {error && <span role="alert" data-testid="pr-range-error" className="text-red-600">{error}</span>}
    </div>
    </>
  );
}
