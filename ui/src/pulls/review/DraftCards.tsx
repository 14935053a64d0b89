/**
 * Cards of kept drafts: one placed on its lines (with the note when a push moved it), and one
 * whose place is gone, which the user copies, posts on the whole pull request, or discards.
 */
import { Button } from "../../lib/primitives";
import { copyWithToast } from "../../shell/clipboard";
import { isLineAnchor } from "./anchors";
import { outdatedText } from "./drafts";
import type { OutboxEntry } from "./reviewClient";

export function movedNote(was: number): string {
  return `Moved after a push (was line ${was}).`;
}

function lines(e: OutboxEntry): string {
  if (!isLineAnchor(e.anchor)) return "";
  const { start, end } = e.anchor;
  return start && start.line !== end.line ? `Lines ${start.line}–${end.line}` : `Line ${end.line}`;
}

export function KeptDraftCard({ entry, was, busy, onEdit, onDiscard }: {
  entry: OutboxEntry; was: number | null; busy: boolean; onEdit: () => void; onDiscard: () => void;
}) {
  return (
    <div data-testid="pr-kept-draft" data-client-id={entry.clientId} data-state={entry.state}
      className="flex flex-col gap-1 rounded border border-blue-500/40 bg-blue-500/5 p-2 text-xs">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-mono">{lines(entry)}</span>
        <span className="rounded bg-blue-500/20 px-1">{entry.state === "failed" ? "Not sent" : "Draft"}</span>
        {was != null && <span data-testid="pr-draft-moved" className="text-muted">{movedNote(was)}</span>}
        <span className="flex-1" />
        <Button size="sm" disabled={busy} onClick={onEdit}>Edit</Button>
        <Button size="sm" disabled={busy} onClick={onDiscard}>Discard</Button>
      </div>
      <div className="whitespace-pre-wrap">{entry.body}</div>
    </div>
  );
}

export function OutdatedDraftCard({ entry, busy, canPost, onPost, onDiscard }: {
  entry: OutboxEntry; busy: boolean; canPost: boolean; onPost: () => void; onDiscard: () => void;
}) {
  return (
    <div data-testid="pr-outdated-draft" data-client-id={entry.clientId}
      className="flex flex-col gap-1 rounded border border-amber-500/40 bg-amber-500/5 p-2 text-xs">
      <div data-testid="pr-outdated-draft-text">{outdatedText(entry)}</div>
      <div className="whitespace-pre-wrap text-muted">{entry.body}</div>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" data-testid="pr-outdated-copy" onClick={() => void copyWithToast(entry.body, "Copied")}>Copy text</Button>
        <Button size="sm" data-testid="pr-outdated-post" disabled={busy || !canPost} onClick={onPost}>Post as PR comment</Button>
        <Button size="sm" data-testid="pr-outdated-discard" disabled={busy} onClick={onDiscard}>Discard</Button>
      </div>
    </div>
  );
}
