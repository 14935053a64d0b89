/**
 * The range bar of the Files tab: all changes, or only those since the user's last review
 * (the reviewed commit's first 7 characters and, when known, the count of commits after it),
 * or those pushed since the user opened the pull request. A chosen range is shown as a panel:
 * a banner naming the two commits, the files the range changes, and its diff, all read from the
 * user's clone.
 */
import { useEffect, useLayoutEffect, useState } from "react";
import { openFileBeside } from "../../files";
import { pullsClient, type PrDiff, type PrFile } from "../client";
import { useProjects } from "../../shell/stores/projects";
import { loadCommits, pushedAfter } from "../app/Commits";
import { usePrVersion } from "../app/refresh";
import { prData } from "../store";
import { localFileOf, useCheckedOut } from "../checkout/client";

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

/** What the range panel hands the diff below it: a range's diff, nothing to show (failed, empty), or the whole pull request. */
export type RangeShown = PrDiff | "none" | null;

const plural = (n: number) => (n === 1 ? "" : "s");

/** The panel's banner: which two commits the range spans, with the count of commits when known. */
export function rangeBannerText(range: "since" | "new", from: string, head: string, commits: number | null): string {
  const lead = range === "new"
    ? `New changes since you opened this pull request: ${from.slice(0, 7)} → ${head.slice(0, 7)}`
    : `Changes since your review of ${from.slice(0, 7)}`;
  return commits === null ? lead : `${lead} · ${commits} commit${plural(commits)}`;
}

/** What the panel says when the range changes no file. */
export function rangeEmptyText(range: "since" | "new"): string {
  return range === "new" ? "The new commits change nothing in the files." : "No changes since your review.";
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e)).replace(/^[a-z]+:/, "").replace(/^[a-z-]+: /, "");

type LocalRepo = { root: string; repo: string };

// Per pull request, the last answer about the user's last review: the head and local clone it
// was asked for, what the app knew of the user's reviews and of the view's "Refresh" then, and
// the answer or its failure.
interface HeldRange {
  head: string;
  local: string;
  reviews: number;
  refreshes: number;
  asked: Promise<RangeInfo>;
  outcome?: { info: RangeInfo } | { failed: true };
}
const heldRanges = new Map<string, HeldRange>();

/**
 * What can be reviewed of the pull request at `head` since the user's last review, as the local
 * clone (when there is one) tells. Asked once per head and clone: an answer that settles it is
 * kept, and so is a failure; only "no review yet" and "needs the repository" are asked again,
 * as a review or a clone may have come since. A review sent or refused here, the view's
 * "Refresh" (also while the bar was not shown: it forces the next ask), asks again. An answer for a head
 * the pull request has left is not kept.
 */
export function loadRangeInfo(prKey: string, head: string, local: LocalRepo | null): Promise<RangeInfo> {
  const marker = local ? `${local.root}|${local.repo}` : "";
  const { range, asked } = usePrVersion.getState();
  const reviews = range[prKey] ?? 0;
  const refreshes = asked[prKey] ?? 0;
  const held = heldRanges.get(prKey);
  if (held && held.head === head && held.local === marker && held.reviews === reviews && held.refreshes === refreshes) {
    const o = held.outcome;
    if (!o || "failed" in o || (o.info.state !== "none" && o.info.state !== "needsLocal")) return held.asked;
  }
  const entry: HeldRange = { head, local: marker, reviews, refreshes, asked: pullsClient.rangeInfo<RangeInfo>(prKey, local?.root ?? null, local?.repo ?? null) };
  heldRanges.set(prKey, entry);
  const settle = (outcome: NonNullable<HeldRange["outcome"]>) => {
    const now = prData(prKey).detail?.headSha;
    if (now !== undefined && now !== head) {
      if (heldRanges.get(prKey) === entry) heldRanges.delete(prKey);
      return;
    }
    entry.outcome = outcome;
  };
  entry.asked.then((info) => settle({ info }), () => settle({ failed: true }));
  return entry.asked;
}

/** The files changed between the commit `from` and the head, read from the local clone. */
export function loadRange(prKey: string, from: string, local: LocalRepo): Promise<PrFile[]> {
  return pullsClient.rangeFiles<PrFile[]>(prKey, from, local.root, local.repo);
}

export function RangeBar({ prKey, local, path, headSha, range, newFrom, onRange, onOneCommit, onDiff, onOpenFile, openable = true }: {
  prKey: string; local: { root: string; repo: string } | null; path: string | null;
  /** The head of the pull request as shown. */
  headSha: string;
  /** The chosen range; "new" needs `newFrom`, the head the user had opened. */
  range: RangeChoice; newFrom?: string; onRange: (r: RangeChoice) => void;
  /** Shows the Commits tab (one commit at a time, the new ones marked). */
  onOneCommit: () => void;
  onDiff: (d: RangeShown) => void;
  /** Shows one of the range's files. */
  onOpenFile: (path: string) => void;
  /** The shown file is still there at the head (not deleted), so it can be opened as checked out. */
  openable?: boolean;
}) {
  const [info, setInfo] = useState<RangeInfo | null>(null);
  const [error, setError] = useState<{ from: string; text: string } | null>(null);
  // The range's files, for the commits they were read between.
  const [files, setFiles] = useState<{ from: string; head: string; list: PrFile[] } | null>(null);
  // The range diff on screen, for its banner: which commits it spans.
  const [shownRange, setShownRange] = useState<{ from: string; head: string } | null>(null);
  const [newCount, setNewCount] = useState<{ from: string; head: string; n: number } | null>(null);
  const checkedOut = useCheckedOut((s) => s.byKey[prKey]);
  // Read again when the head moves and when a review was sent or refused: the commit the user
  // last reviewed may be another one now.
  const reviewed = usePrVersion((s) => s.range[prKey] ?? 0);
  // The view's "Refresh" asks again whatever was kept.
  const refreshed = usePrVersion((s) => s.asked[prKey] ?? 0);
  useEffect(() => {
    let gone = false;
    loadRangeInfo(prKey, headSha, local)
      .then((i) => !gone && setInfo(i), () => !gone && setInfo(null));
    return () => { gone = true; };
  }, [prKey, local?.root, local?.repo, headSha, reviewed, refreshed]);
  const from = range === "new" ? (newFrom ?? null) : range === "since" && info?.state === "available" ? (info.since ?? null) : null;
  // The files of the range, read once per pair of commits.
  useEffect(() => {
    if (!from || !local) return;
    let gone = false;
    setError(null);
    loadRange(prKey, from, local)
      .then((list) => !gone && setFiles({ from, head: headSha, list }), (e) => !gone && setError({ from, text: messageOf(e) }));
    return () => { gone = true; };
  }, [from, local?.root, local?.repo, prKey, headSha]); // eslint-disable-line react-hooks/exhaustive-deps
  // The count of the commits pushed since the pull request was opened, from its commit list.
  useEffect(() => {
    if (range !== "new" || !newFrom) return;
    let gone = false;
    loadCommits(prKey, headSha).then((list) => {
      if (!gone && list.some((c) => c.sha === newFrom)) setNewCount({ from: newFrom, head: headSha, n: pushedAfter(list, newFrom).size });
    }, () => undefined);
    return () => { gone = true; };
  }, [range, newFrom, prKey, headSha]);
  const rangeFiles = files && files.from === from && files.head === headSha ? files.list : null;
  // A range is read from the user's clone: without one there is nothing to read it from.
  const failed = from && !local ? REASON.needsLocal : error && error.from === from ? error.text : null;
  // The diff of the shown file when the range changes it, else of all the range's files.
  const diffPath = path && rangeFiles?.some((f) => f.path === path) ? path : null;
  // Laid out with the bar itself: a refusal the bar shows never stands beside the diff it
  // replaces, not even for a frame.
  useLayoutEffect(() => {
    if (!from) {
      onDiff(null);
      setShownRange(null);
      return;
    }
    if (failed || !local || (rangeFiles && rangeFiles.length === 0)) {
      onDiff("none");
      return;
    }
    if (!rangeFiles) return;
    let gone = false;
    pullsClient.rangeDiff<PrDiff>(prKey, from, diffPath, local.root, local.repo)
      .then((d) => {
        if (gone) return;
        onDiff(d);
        setShownRange({ from, head: d.headSha });
      }, (e) => {
        if (gone) return;
        setError({ from, text: messageOf(e) });
        onDiff("none");
      });
    return () => { gone = true; };
  }, [from, local?.root, local?.repo, diffPath, prKey, onDiff, failed, rangeFiles]); // eslint-disable-line react-hooks/exhaustive-deps
  const reason = info ? REASON[info.state] : LOADING;
  const said = reasonLine(reason, range);
  const pick = (r: RangeChoice) => {
    setError(null);
    onRange(r);
  };
  const choice = (on: boolean) => `whitespace-nowrap rounded px-1.5 py-0.5 disabled:opacity-40 ${on ? "bg-black/10" : ""}`;
  const commits = range === "since" ? (info?.commits ?? null)
    : newCount && newCount.from === from && newCount.head === headSha ? newCount.n : null;
  const panelOn = (range === "new" || range === "since") && !!from;
  const banner = panelOn && shownRange?.from === from && !failed && (
    <div data-testid="pr-range-banner" role="status" className="flex flex-wrap items-center gap-2 bg-blue-500/10 px-3 py-1 text-xs">
      <span>
        {rangeBannerText(range, shownRange.from, shownRange.head, commits)}
        <span title="A plain diff between the two commits: changes merged in from the base branch show too"> · read-only</span>
      </span>
      <button type="button" data-testid="pr-range-banner-all" className="rounded px-1.5 py-0.5 hover:bg-hover" onClick={() => pick("all")}>All changes</button>
    </div>
  );
  const panel = panelOn && (failed ? (
    <div role="alert" data-testid="pr-range-error" className="flex flex-wrap items-center gap-2 bg-red-500/10 px-3 py-1 text-xs">
      <span className="min-w-0 flex-1">{failed}</span>
      <button type="button" data-testid="pr-range-show-commits" className="rounded px-1.5 py-0.5 hover:bg-hover" onClick={onOneCommit}>Show the new commits</button>
      <button type="button" className="rounded px-1.5 py-0.5 hover:bg-hover" onClick={() => pick("all")}>All changes</button>
    </div>
  ) : rangeFiles && rangeFiles.length === 0 ? (
    <div data-testid="pr-range-empty" className="px-3 py-2 text-xs text-muted">{rangeEmptyText(range)}</div>
  ) : rangeFiles ? (
    <ul data-testid="pr-range-files" aria-label="Files changed in the range" className="max-h-40 overflow-auto px-3 py-1 text-xs">
      {rangeFiles.map((f) => (
        <li key={f.path}>
          <button type="button" data-pr-range-file={f.path} aria-current={f.path === diffPath} onClick={() => onOpenFile(f.path)}
            className={`flex w-full items-baseline gap-2 rounded px-1 text-left hover:bg-hover ${f.path === diffPath ? "bg-selected" : ""}`}>
            <span className="min-w-0 flex-1 truncate">{f.oldPath ? `${f.oldPath} → ` : ""}{f.path}</span>
            <span className="shrink-0 text-green-600">+{f.additions}</span>
            <span className="shrink-0 text-red-600">−{f.deletions}</span>
          </button>
        </li>
      ))}
    </ul>
  ) : null);
  // The file as checked out here, when the clone stands at the pull request's head.
  const localFile = path && openable && checkedOut ? localFileOf(prKey, headSha, path) : null;
  return (
    <>
    {banner}
    {panel}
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
      {localFile && (
        <button type="button" data-testid="pr-range-open-files" className={choice(false)}
          onClick={() => void (async () => {
            if (localFile.worktree) await useProjects.getState().addProject(localFile.root);
            openFileBeside({ kind: "file", root: localFile.root, path: localFile.path, canvas: null });
          })()}>Open in Files</button>
      )}
    </div>
    </>
  );
}
