/**
 * The review commands of the pull-requests app: drafts on disk, sending, the outbox and the
 * review submission. Failures pass through as the back end's "kind:text" strings.
 */
import { pullsClient } from "../client";

export type Side = "left" | "right";
export interface LinePos {
  side: Side;
  line: number;
  old: number;
  new: number;
  type: "add" | "del" | "ctx";
  text?: string;
}
export type Anchor = { path: string; oldPath?: string; end: LinePos; start?: LinePos } | { path: string; oldPath?: string; file: true };
export type CommentMode = "single" | "review" | "summary";

export interface OutboxEntry {
  clientId: string;
  anchor: Anchor | null;
  body: string;
  mode: CommentMode;
  inReplyTo?: string;
  headSha: string;
  createdAt: number;
  updatedAt: number;
  state: "draft" | "sending" | "failed";
  attempts: number;
  error?: string;
  uncertain: boolean;
}

export interface CommentAdded {
  threadId: string | null;
  commentId: string;
  pending: boolean;
}

export interface DraftIn {
  clientId: string;
  anchor: Anchor | null;
  body: string;
  mode: CommentMode;
  inReplyTo?: string | null;
  headSha: string;
}

export type ReviewEvent = "comment" | "approve" | "requestChanges" | "approveWithSuggestions" | "reject";

/** A posted comment of a conversation, as the host lists it. */
export interface ThreadComment {
  id: string;
  author: { login: string; avatarUrl?: string };
  body: string;
  createdAt: string;
  editedAt?: string | null;
  pending: boolean;
  canEdit: boolean;
  canDelete: boolean;
  url?: string | null;
}

/** A conversation: on a file line (`path`, `side`, `line`) or on the whole pull request. */
export interface ReviewThread {
  id: string;
  path: string | null;
  side: Side | null;
  line: number | null;
  startLine: number | null;
  outdated: boolean;
  resolved: boolean;
  comments: ThreadComment[];
}

export const SUMMARY_ID = "review-summary";
/** The pause between the last keystroke and the draft's save. */
export const SAVE_DEBOUNCE_MS = 400;

export const reviewClient = {
  draftSave: (key: string, entry: DraftIn) => pullsClient.draftSave(key, entry),
  commentAdd: (key: string, e: DraftIn) =>
    pullsClient.commentAdd<CommentAdded>(key, e.clientId, e.anchor, e.body, e.mode, e.inReplyTo ?? null, e.headSha),
  outboxList: (key: string) => pullsClient.outboxList<OutboxEntry[]>(key),
  outboxRetry: (key: string, clientId: string) => pullsClient.outboxRetry<CommentAdded>(key, clientId),
  outboxDrop: (key: string, clientId: string) => pullsClient.outboxDrop(key, clientId),
  reviewGet: (key: string) => pullsClient.reviewGet<{ pendingId: string | null; pendingCount: number; batching: boolean | null }>(key),
  threads: (key: string) => pullsClient.threads<ReviewThread[]>(key),
  commentEdit: (key: string, threadId: string, commentId: string, body: string) => pullsClient.commentEdit(key, threadId, commentId, body),
  commentDelete: (key: string, threadId: string, commentId: string) => pullsClient.commentDelete(key, threadId, commentId),
  threadResolve: (key: string, threadId: string, resolved: boolean) => pullsClient.threadResolve(key, threadId, resolved),
  reviewSubmit: (key: string, event: ReviewEvent, body: string, reviewedHead: string | null) =>
    pullsClient.reviewSubmit(key, event, body, reviewedHead),
  reviewDiscard: (key: string) => pullsClient.reviewDiscard(key),
};

/** A fresh client id: the platform's UUID, else "c-", the time in base 36, "-" and random base-36 text. */
export function newClientId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c?.randomUUID) return c.randomUUID();
  return `c-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

/**
 * "{n} comment{s} not sent. The text is kept on this computer." for the failed entries that can be
 * retried, and a warning when an attempt may have reached the host after all (the answer was lost):
 * such a comment may already be there, and a retry looks for it before posting again.
 */
export function outboxBanner(entries: OutboxEntry[]): { text: string; retry: boolean; warning: string | null } | null {
  const failed = entries.filter((e) => e.state === "failed" && e.clientId !== SUMMARY_ID);
  if (failed.length === 0) return null;
  const n = failed.length;
  const unsure = failed.filter((e) => e.uncertain).length;
  const who = n === 1 ? "It" : unsure === 1 ? "One of them" : unsure === n ? "They" : `${unsure} of them`;
  return {
    text: `${n} comment${n === 1 ? "" : "s"} not sent. The text is kept on this computer.`,
    retry: failed.some((e) => !(e.error ?? "").startsWith("stale:")),
    warning: unsure === 0 ? null
      : `${who} may already be on the code host: a retry looks for ${unsure === 1 ? "it" : "them"} there first.`,
  };
}
