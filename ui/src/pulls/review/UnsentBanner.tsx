/**
 * The kept comments of a pull request in its top area, where the review panel is not mounted
 * (the Overview, Commits and Checks tabs): the ones that failed to send, with "Retry all" for
 * those a retry can post, how many drafts were written on an older version, and the cards of
 * drafts whose file or conversation is gone. On the Files tab the review panel fills the same
 * block from the diff it shows.
 */
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { flattenFiles, parseUnifiedDiff, type DiffLine } from "../../lib/diff";
import { Button } from "../../lib/primitives";
import { diffKey, loadDiff, loadReviewData, usePulls } from "../store";
import { isLineAnchor } from "./anchors";
import { OutdatedDraftCard } from "./DraftCards";
import { olderDraftsText, placeDrafts } from "./drafts";
import { outboxBanner, SUMMARY_ID, type OutboxEntry } from "./reviewClient";
import { useOutboxTick } from "./sending";
import { dropDraft, moveDraft, retryAll as retryAllDrafts, sendDraft } from "./operations";

/**
 * The banner and the gone drafts' cards, the same on every tab: "{n} comments not sent…",
 * "{n} drafts from an older version…", "Retry all", then "Drafts on files no longer in this
 * pull request ({n})" with a card each.
 */
export function OutboxBlock({ entries, older, gone, busy, writable, locked, onRetryAll, card }: {
  entries: OutboxEntry[]; older: number; gone: OutboxEntry[]; busy: boolean; writable: boolean; locked?: string | null;
  onRetryAll: () => void; card: (e: OutboxEntry) => ReactNode;
}) {
  const banner = outboxBanner(entries);
  if (!banner && older === 0 && gone.length === 0) return null;
  return (
    <>
      {(banner || older > 0) && (
        <div data-testid="pr-outbox-banner" role="status" className="flex flex-wrap items-center gap-2 bg-amber-500/15 px-3 py-1 text-xs">
          {banner && <span>{banner.text}</span>}
          {banner?.warning && <span data-testid="pr-outbox-uncertain">{banner.warning}</span>}
          {older > 0 && <span data-testid="pr-older-drafts">{olderDraftsText(older)}</span>}
          {banner?.retry && (
            <Button data-testid="pr-outbox-retry-all" disabled={busy || !writable} title={locked ?? undefined} onClick={onRetryAll}>Retry all</Button>
          )}
        </div>
      )}
      {gone.length > 0 && (
        <div data-testid="pr-gone-drafts" className="flex flex-col gap-1 px-3 py-1 text-xs">
          <div className="font-semibold">Drafts on files no longer in this pull request ({gone.length})</div>
          {gone.map(card)}
        </div>
      )}
    </>
  );
}

/**
 * The diff lines of each changed file that holds a kept line draft, read at the held head: what
 * tells a draft whose line is gone from one a push only moved. Null until every file is read.
 * The diffs are those the file view shows, so a file read for one is not read again for the other.
 */
function useDraftDiffs(prKey: string, head: string, paths: string[]): Map<string, DiffLine[]> | null {
  const diffs = usePulls((s) => s.prs[prKey]?.diffs);
  const want = paths.join("\0");
  useEffect(() => {
    for (const p of paths) void loadDiff(prKey, p);
    // `want` names the paths; a new head is a new detail, whose diffs are asked for anew.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prKey, want, head]);
  return useMemo(() => {
    const lines = new Map<string, DiffLine[]>();
    for (const p of paths) {
      const entry = diffs?.[diffKey(head, p)];
      if (!entry || entry.loading) return null;
      // An unreadable diff counts none of its drafts as outdated rather than all of them.
      if (entry.diff) lines.set(p, flattenFiles(parseUnifiedDiff(entry.diff.text)).lines);
    }
    return lines;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [diffs, want, head]);
}

const NO_ENTRIES: OutboxEntry[] = [];

export function UnsentBanner({ prKey, head, writable, canPost }: {
  prKey: string; head: string; writable: boolean;
  /** Whether an outdated draft can be posted on the whole pull request. */
  canPost: boolean;
}) {
  const entries = usePulls((s) => s.prs[prKey]?.outbox ?? NO_ENTRIES);
  const threads = usePulls((s) => s.prs[prKey]?.threads);
  const threadIds = useMemo(() => (threads ? new Set(threads.map((t) => t.id)) : null), [threads]);
  const [busy, setBusy] = useState(false);
  // A comment box of the Overview sent, kept or dropped one.
  const ticked = useOutboxTick((s) => s.byKey[prKey] ?? 0);
  // A new copy of the pull request brings its kept drafts along; a comment box that sent, kept
  // or dropped one asks for them again.
  useEffect(() => void loadReviewData(prKey), [prKey, ticked]);
  // The changed files the left column read (renamed files count under their old path too).
  const listed = usePulls((s) => s.prs[prKey]?.files);
  const files = useMemo(() => (listed ? new Set(listed.flatMap((f) => [f.path, ...(f.oldPath ? [f.oldPath] : [])])) : null), [listed]);
  const lineFiles = useMemo(() => [...new Set(entries.flatMap((e) =>
    e.clientId !== SUMMARY_ID && e.state !== "sending" && !e.inReplyTo && isLineAnchor(e.anchor) && files?.has(e.anchor.path) ? [e.anchor.path] : []))].sort(),
  [entries, files]);
  const diffs = useDraftDiffs(prKey, head, lineFiles);
  const { gone, outdated } = useMemo(() => {
    const top = placeDrafts(entries, [], null, head, files, threadIds);
    let lost = 0;
    for (const [path, lines] of diffs ?? []) {
      const mine = entries.filter((e) => isLineAnchor(e.anchor) && e.anchor.path === path);
      lost += placeDrafts(mine, lines, path, head, files, threadIds).outdated.length;
    }
    return { gone: top.gone, outdated: lost };
  }, [entries, head, files, threadIds, diffs]);

  const retryAll = async () => {
    setBusy(true);
    await retryAllDrafts(prKey);
    setBusy(false);
    // The Overview's conversations and comment box read what was sent; this banner reads again.
    useOutboxTick.getState().tick(prKey);
  };
  const discard = async (e: OutboxEntry) => {
    await dropDraft(prKey, e.clientId);
    useOutboxTick.getState().tick(prKey);
  };
  // An outdated draft goes on the whole pull request: no anchor, no conversation, this head.
  const postAsPr = async (e: OutboxEntry) => {
    setBusy(true);
    if (await moveDraft(prKey, e.clientId, null, head, "single", { detach: true })) await sendDraft(prKey, e.clientId, undefined, true);
    setBusy(false);
    useOutboxTick.getState().tick(prKey);
  };
  return (
    <OutboxBlock entries={entries} older={outdated + gone.length} gone={gone} busy={busy} writable={writable}
      onRetryAll={() => void retryAll()}
      card={(e) => (
        <OutdatedDraftCard key={e.clientId} entry={e} busy={busy} canPost={canPost} onPost={() => void postAsPr(e)} onDiscard={() => void discard(e)} />
      )} />
  );
}
