/**
 * The conversations on the files of the shown diff, with what the user may do to them: reply,
 * resolve or reopen, edit or delete their own comments. Every action reloads the conversations
 * afterwards; a failure is told in a toast and changes nothing here.
 */
import { useEffect, useState, type ReactNode } from "react";
import { Button } from "../../lib/primitives";
import { copyWithToast } from "../../shell/clipboard";
import { confirmDialog } from "../../shell/stores/ui";
import { pullsClient } from "../client";
import { ago } from "../workflow/panels";
import type { ReviewThread, ThreadComment } from "./reviewClient";

/** Where a comment's link is made from when the host gave none: the pull request's page and the host's kind. */
export interface LinkBase {
  prUrl: string;
  kind: string | null;
}

/** The anchor on a pull request's page that a comment of numeric id has, by host kind. */
const ANCHOR_OF: Record<string, string> = { gitlab: "note_", gitea: "issuecomment-", bitbucket: "comment-", "bitbucket-dc": "comment-" };

/**
 * The address of a comment: the host's own, else its anchor on the pull request's page. A
 * pending comment is not on the host's page yet, so it has none.
 */
export function commentLink(c: ThreadComment, base: LinkBase | null | undefined): string | null {
  if (c.pending) return null;
  if (c.url) return c.url;
  const anchor = base?.kind ? ANCHOR_OF[base.kind] : undefined;
  if (!base?.prUrl || !anchor || !/^\d+$/.test(c.id)) return null;
  return `${base.prUrl}#${anchor}${c.id}`;
}

/** The link base of a pull request: its page and the kind of the account that reads it. */
export function useLinkBase(prUrl: string | null | undefined, accountId: string | null | undefined): LinkBase | null {
  const [kind, setKind] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    pullsClient.accounts().then((list) => {
      if (!gone) setKind(list.find((a) => a.id === accountId)?.kind ?? null);
    }, () => undefined);
    return () => { gone = true; };
  }, [accountId]);
  return prUrl ? { prUrl, kind } : null;
}

export interface ThreadActions {
  reply: (thread: ReviewThread) => void;
  resolve: (thread: ReviewThread, resolved: boolean) => Promise<unknown>;
  edit: (thread: ReviewThread, comment: ThreadComment, body: string) => Promise<unknown>;
  remove: (thread: ReviewThread, comment: ThreadComment) => Promise<unknown>;
}

/**
 * "src/a.ts:12", or "src/a.ts:10–12" for a range; deleted lines are marked as the old file's. A
 * conversation on the whole file is its path alone.
 */
export function threadPlace(t: ReviewThread): string {
  if (t.line == null) return t.path ?? "";
  const lines = t.startLine != null && t.startLine !== t.line ? `${t.startLine}–${t.line}` : `${t.line}`;
  return `${t.path ?? ""}:${lines}${t.side === "left" ? " (old)" : ""}`;
}

function CommentRow({ thread, comment, actions, canWrite, linkBase }: {
  thread: ReviewThread; comment: ThreadComment; actions: ThreadActions; canWrite: boolean; linkBase?: LinkBase | null;
}) {
  const link = commentLink(comment, linkBase);
  const [editing, setEditing] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>, done?: () => void) => {
    setBusy(true);
    const failed = await work();
    setBusy(false);
    if (failed == null) done?.();
  };
  return (
    <div data-thread-comment={comment.id} className="flex flex-col gap-0.5 border-t border-black/5 pt-1 first:border-t-0 first:pt-0">
      <div className="flex flex-wrap items-center gap-x-2">
        <span className="font-semibold">{comment.author.login}</span>
        {comment.pending && <span className="rounded bg-black/10 px-1">Pending</span>}
        <span className="text-muted" title={comment.createdAt}>{ago(comment.createdAt)}</span>
        {comment.editedAt && <span className="text-muted">· edited</span>}
        <span className="flex-1" />
        {link && <Button data-testid="pr-comment-copy-link" onClick={() => void copyWithToast(link, "Link copied")}>Copy link</Button>}
        {canWrite && comment.canEdit && editing == null && (
          <Button data-testid="pr-comment-edit" disabled={busy} onClick={() => setEditing(comment.body)}>Edit</Button>
        )}
        {canWrite && comment.canDelete && editing == null && (
          <Button data-testid="pr-comment-delete" disabled={busy} onClick={() => void (async () => {
            // The host keeps no copy: a slip of the mouse would lose the comment for good.
            if (!(await confirmDialog({ title: "Delete this comment?", message: "It is deleted on the code host.", confirmLabel: "Delete", danger: true }))) return;
            await run(() => actions.remove(thread, comment));
          })()}>Delete</Button>
        )}
      </div>
      {editing == null ? (
        <div data-comment-body className="whitespace-pre-wrap">{comment.body}</div>
      ) : (
        <div className="flex flex-col gap-1">
          <textarea data-testid="pr-comment-edit-body" aria-label="Edit comment" autoFocus rows={3} value={editing}
            className="rounded border border-black/10 bg-transparent p-1" onChange={(e) => setEditing(e.target.value)} />
          <div className="flex gap-2">
            <Button data-testid="pr-comment-edit-save" disabled={busy || !editing.trim()}
              onClick={() => void run(() => actions.edit(thread, comment, editing), () => setEditing(null))}>Save</Button>
            <Button data-testid="pr-comment-edit-cancel" disabled={busy} onClick={() => setEditing(null)}>Cancel</Button>
          </div>
        </div>
      )}
    </div>
  );
}

/** One conversation card; `replyBox` is the open reply's composer, when it belongs here. */
export function ThreadCard({ thread, actions, replyBox, canReply, canResolve, canWrite, current = false, onPlace, onHand, linkBase }: {
  thread: ReviewThread; actions: ThreadActions; replyBox: ReactNode; canReply: boolean; canResolve: boolean;
  /** What the comments' "Copy link" is made from when the host gave a comment no address. */
  linkBase?: LinkBase | null;
  /** Whether the user may change comments at all (a read-only sign-in may not). */
  canWrite: boolean;
  /** The conversation the keys last moved to. */
  current?: boolean;
  /** Shows the thread's file (the Overview's list of threads on files). */
  onPlace?: () => void;
  /** Hands the thread to a coding agent of the project. */
  onHand?: (thread: ReviewThread) => void;
}) {
  const [busy, setBusy] = useState(false);
  // A resolved conversation is settled: it starts folded to its header, and opens when the
  // keys move to it or the user unfolds it.
  const [open, setOpen] = useState(!thread.resolved);
  useEffect(() => {
    if (current) setOpen(true);
  }, [current]);
  const first = thread.comments[0];
  // Only a conversation the host holds can be resolved: one on a file that is neither a draft
  // of the user's nor made only of comments still waiting in a review.
  const draft = thread.id.startsWith("draft:");
  const resolvable = canResolve && thread.path != null && !draft && thread.comments.some((c) => !c.pending);
  // A draft of the user's is no conversation on the host yet: there is nothing to answer in.
  const replyable = canReply && !draft;
  return (
    <div data-thread={thread.id} data-resolved={thread.resolved ? "true" : "false"} data-current={current ? "true" : undefined}
      data-open={open ? "true" : "false"}
      className={`flex flex-col gap-1 rounded border p-2 text-xs ${current ? "border-accent ring-1 ring-accent" : "border-black/10"} ${thread.resolved ? "opacity-70" : ""}`}>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" data-testid="pr-thread-toggle" aria-expanded={open}
          aria-label={open ? "Fold this conversation" : "Unfold this conversation"} title={open ? "Fold" : "Unfold"}
          className="text-muted hover:text-fg" onClick={() => setOpen((o) => !o)}>{open ? "▾" : "▸"}</button>
        {thread.path != null && (onPlace ? (
          <button type="button" data-thread-place onClick={onPlace} className="font-mono hover:underline">{threadPlace(thread)}</button>
        ) : (
          <span className="font-mono">{threadPlace(thread)}</span>
        ))}
        {/* Folded, the header says who started it and when; open, the first comment says so. */}
        {first && !open && <span className="font-semibold">{first.author.login}</span>}
        {first && !open && <span className="text-muted" title={first.createdAt}>{ago(first.createdAt)}</span>}
        {thread.comments.length > 1 && <span className="text-muted">· {thread.comments.length} comments</span>}
        {thread.outdated && <span className="rounded bg-amber-500/20 px-1">Outdated</span>}
        {thread.resolved && <span data-testid="pr-thread-resolved" className="rounded bg-green-500/20 px-1">Resolved</span>}
        <span className="flex-1" />
        {onHand && !thread.resolved && <Button data-testid="pr-thread-hand" onClick={() => onHand(thread)}>Hand to agent</Button>}
        {/* It opens a box for the reply rather than sending anything: the label leads on to it. */}
        {replyable && !replyBox && <Button data-testid="pr-thread-reply" onClick={() => { setOpen(true); actions.reply(thread); }}>Reply…</Button>}
        {resolvable && (
          <Button data-testid="pr-thread-resolve" disabled={busy} onClick={() => {
            setBusy(true);
            void actions.resolve(thread, !thread.resolved).finally(() => setBusy(false));
          }}>{thread.resolved ? "Unresolve" : "Resolve"}</Button>
        )}
      </div>
      {open && thread.comments.map((c) => <CommentRow key={c.id} thread={thread} comment={c} actions={actions} canWrite={canWrite} linkBase={linkBase} />)}
      {replyBox}
    </div>
  );
}

/** The pull request a thread is handed to an agent with. */
export interface PromptPr {
  number: number;
  title: string;
  url?: string | null;
  /** The host of the pull request's key: a comment's link is named only when it lies there. */
  host?: string;
}

/** The first comment's body on one line, cut to 600 characters (the last being "…" when cut). */
function quoted(body: string): string {
  const one = body.replace(/\s+/g, " ").trim();
  return one.length > 600 ? `${one.slice(0, 599)}…` : one;
}

function hostOf(address: string | null | undefined): string | null {
  try {
    return address ? new URL(address).host : null;
  } catch {
    return null;
  }
}

/**
 * What a coding agent is asked to review a pull request with. `pr.url` is the address the
 * app opens the pull request at (its own when on its host, else the one the back end builds).
 */
export function prPrompt(pr: PromptPr): string {
  const where = pr.url ? ` (${pr.url})` : "";
  return [
    `Review pull request #${pr.number} "${pr.title}"${where}, open in kivo.`,
    "Read its files, commits, checks and review threads with the kivo pull request actions (`kivo actions pulls` lists them).",
    "Summarise what it changes, the risks, and what you would fix. Do not post comments, approve or merge unless I ask.",
  ].join("\n");
}

/**
 * What a coding agent is asked when a review thread is handed to it. Given the key's host, the
 * comment's own link is named only when it lies on that host; any other goes unnamed, the pull
 * request's address standing for it.
 */
export function threadPrompt(t: ReviewThread, pr: PromptPr): string {
  const first = t.comments[0];
  const where = t.path ? ` on ${t.path}${t.line != null ? `:${t.line}` : ""}` : "";
  const own = first?.url && (pr.host === undefined || hostOf(first.url) === pr.host) ? first.url : null;
  const link = own || pr.url;
  return [
    `Address this review thread${where} of pull request #${pr.number} "${pr.title}"${link ? ` (${link})` : ""}:`,
    first ? `> ${quoted(first.body)} (${first.author.login})` : ">",
    "Read the PR and its threads with the kivo pull request actions (`kivo actions pulls`), make the change in this project, and tell me what you did. Reply on the PR only if I ask.",
  ].join("\n");
}
