/**
 * What the comment boxes and the review panel do with drafts and reviews, per pull request:
 * the drafts open in a box (held here, in the page, until they are sent, dropped or closed),
 * their saves to disk a short pause after the last keystroke and one after another per draft,
 * sending and retrying them, submitting or discarding the review, and the conversation actions
 * with their messages. Every operation takes the pull request key first.
 */
import { create } from "zustand";
import { toast } from "../../shell/stores/ui";
import { usePrVersion } from "../app/refresh";
import { parseForgeError } from "../model";
import { loadReviewData, loadThreads, patchPrData, prData } from "../store";
import { submittedText } from "./actions";
import { draftSaver, type DraftSaver } from "./saver";
import { messageOf, sendFailed } from "./sending";
import {
  SUMMARY_ID, newClientId, reviewClient,
  type Anchor, type CommentMode, type DraftIn, type LinePos, type OutboxEntry, type ReviewEvent, type ReviewThread,
} from "./reviewClient";
import type { ThreadActions } from "./Threads";

const keyOf = (prKey: string, clientId: string) => `${prKey}\0${clientId}`;

/** The drafts open in a comment box, by pull request key and client id. */
export const useLocalDrafts = create<{ byKey: Record<string, DraftIn> }>(() => ({ byKey: {} }));

function localDraft(prKey: string, clientId: string): DraftIn | undefined {
  return useLocalDrafts.getState().byKey[keyOf(prKey, clientId)];
}

function setLocal(prKey: string, draft: DraftIn): void {
  useLocalDrafts.setState((s) => ({ byKey: { ...s.byKey, [keyOf(prKey, draft.clientId)]: draft } }));
}

function forgetLocal(prKey: string, clientId: string): void {
  const k = keyOf(prKey, clientId);
  if (!(k in useLocalDrafts.getState().byKey)) return;
  useLocalDrafts.setState((s) => {
    const byKey = { ...s.byKey };
    delete byKey[k];
    return { byKey };
  });
}

/** The open draft a box shows, or null. */
export function useLocalDraft(prKey: string, clientId: string | null): DraftIn | null {
  return useLocalDrafts((s) => (clientId ? s.byKey[keyOf(prKey, clientId)] ?? null : null));
}

// One saver per pull request: its pending timers and its last save per draft. Drafts still
// waiting take part in the window flush, so a quit saves them at once.
const savers = new Map<string, DraftSaver>();
function saverOf(prKey: string): DraftSaver {
  let s = savers.get(prKey);
  if (!s) {
    s = draftSaver((draft) => reviewClient.draftSave(prKey, draft), (e) => toast(`Could not save the draft: ${messageOf(e)}`, "error"));
    savers.set(prKey, s);
  }
  return s;
}

/** Drafts whose send or retry is running: their text may not change or go out twice meanwhile. */
const sending = new Set<string>();

const kept = (prKey: string): OutboxEntry[] => prData(prKey).outbox ?? [];

function toDraft(e: OutboxEntry | DraftIn): DraftIn {
  return { clientId: e.clientId, anchor: e.anchor, body: e.body, mode: e.mode, inReplyTo: e.inReplyTo ?? null, headSha: e.headSha };
}

/** Draft places are equal: same file, and for lines the same end and start (side and line). */
export function sameAnchor(a: Anchor | null, b: Anchor | null): boolean {
  if (!a || !b) return a === b;
  if (a.path !== b.path || ("file" in a) !== ("file" in b)) return false;
  if ("file" in a || "file" in b) return true;
  const eq = (x?: LinePos, y?: LinePos) => (!x && !y) || (!!x && !!y && x.side === y.side && x.line === y.line);
  return eq(a.end, b.end) && eq(a.start, b.start);
}

/**
 * The entries a "Retry all" sends again: failed ones a retry can post (not the summary, not a
 * "stale:" refusal, which waits for the user to check where the comment goes).
 */
export function retryable(entries: OutboxEntry[]): OutboxEntry[] {
  return entries.filter((x) => x.state === "failed" && x.clientId !== SUMMARY_ID && !(x.error ?? "").startsWith("stale:"));
}

export interface OpenDraft {
  clientId?: string;
  anchor?: Anchor | null;
  mode?: CommentMode;
  inReplyTo?: string | null;
  /** The head the box is shown at (the shown diff's); else the pull request's. */
  headSha?: string;
}

/**
 * The draft a box edits: the one named, else an open or kept draft at the same place (same
 * conversation, same anchor), else a new one that exists only here until it has text. A kept
 * draft being sent is not reopened.
 */
export function openDraft(prKey: string, o: OpenDraft = {}): string {
  const head = o.headSha ?? prData(prKey).detail?.headSha ?? "";
  const local = Object.entries(useLocalDrafts.getState().byKey)
    .filter(([k]) => k.startsWith(`${prKey}\0`)).map(([, d]) => d);
  const open = (e: OutboxEntry | DraftIn | undefined): string | null => {
    if (!e) return null;
    if (localDraft(prKey, e.clientId)) return e.clientId;
    setLocal(prKey, { ...toDraft(e), mode: o.mode ?? e.mode, headSha: e.headSha || head });
    return e.clientId;
  };
  const free = (e: OutboxEntry) => e.state !== "sending" && !sending.has(keyOf(prKey, e.clientId));
  if (o.clientId) {
    const found = open(localDraft(prKey, o.clientId) ?? kept(prKey).find((e) => e.clientId === o.clientId && free(e)));
    if (found) return found;
  } else {
    const here = (e: OutboxEntry | DraftIn) => e.clientId !== SUMMARY_ID && (e.inReplyTo ?? null) === (o.inReplyTo ?? null)
      && sameAnchor(e.anchor, o.anchor ?? null);
    const found = open(local.find(here) ?? kept(prKey).find((e) => here(e) && free(e)));
    if (found) return found;
  }
  const clientId = o.clientId ?? newClientId();
  setLocal(prKey, { clientId, anchor: o.anchor ?? null, body: "", mode: o.mode ?? "single", inReplyTo: o.inReplyTo ?? null, headSha: head });
  return clientId;
}

/** Closes a box: its draft is no longer held here (what was saved stays on disk). */
export function closeDraft(prKey: string, clientId: string): void {
  forgetLocal(prKey, clientId);
}

/**
 * Saves a draft now, after its last save: answers whether the save landed. A text deleted to
 * nothing stays on screen only, and a draft being sent is not saved under its send.
 */
export function persistDraft(prKey: string, draft: DraftIn): Promise<boolean> {
  const saver = saverOf(prKey);
  if (sending.has(keyOf(prKey, draft.clientId))) return saver.running(draft.clientId);
  return saver.save(draft, true);
}

/** A keystroke: the open draft changes now, its save follows the pause after the last one. */
export function editDraft(prKey: string, clientId: string, body: string): void {
  const d = localDraft(prKey, clientId);
  if (!d) return;
  const next = { ...d, body };
  setLocal(prKey, next);
  void saverOf(prKey).save(next);
}

/** Saves a draft at once when its pause is still running. */
export function flushDraft(prKey: string, clientId: string): void {
  saverOf(prKey).flushOne(clientId);
}

/**
 * A new place and head for a draft, open in a box or kept, saved at once: the mode when one is
 * given, no conversation with `detach`, and a failed kept draft is a draft again.
 */
export function moveDraft(prKey: string, clientId: string, anchor: Anchor | null, headSha: string, mode?: CommentMode,
  opts: { detach?: boolean } = {}): Promise<boolean> {
  const change = <T extends DraftIn | OutboxEntry>(e: T): T => ({
    ...e, anchor, headSha, ...(mode ? { mode } : {}), ...(opts.detach ? { inReplyTo: null } : {}),
  });
  const d = localDraft(prKey, clientId);
  if (d) {
    const next = change(d);
    setLocal(prKey, next);
    return persistDraft(prKey, next);
  }
  const e = kept(prKey).find((x) => x.clientId === clientId);
  if (!e) return Promise.resolve(false);
  const next = { ...change(e), inReplyTo: opts.detach ? undefined : e.inReplyTo, state: "draft" as const, error: undefined, updatedAt: Date.now() };
  patchPrData(prKey, (old) => ({ outbox: (old.outbox ?? []).map((x) => (x.clientId === clientId ? next : x)) }));
  return persistDraft(prKey, toDraft(next));
}

/** Forgets a draft here and on disk; a failed removal on disk is let be. */
export async function dropDraft(prKey: string, clientId: string): Promise<void> {
  saverOf(prKey).drop(clientId);
  forgetLocal(prKey, clientId);
  patchPrData(prKey, (old) => (old.outbox?.some((x) => x.clientId === clientId)
    ? { outbox: old.outbox.filter((x) => x.clientId !== clientId) } : {}));
  await reviewClient.outboxDrop(prKey, clientId).catch(() => undefined);
}

/**
 * The pull request's kept entry of a draft changed here at once, ahead of the next listing: an
 * entry not listed yet (a draft of this page) is added. Its `updatedAt` is left alone, so the
 * next listing's copy, written by the back end, takes its place.
 */
function markKept(prKey: string, draft: DraftIn, change: (e: OutboxEntry) => OutboxEntry): void {
  patchPrData(prKey, (old) => {
    const list = old.outbox ?? [];
    if (list.some((x) => x.clientId === draft.clientId))
      return { outbox: list.map((x) => (x.clientId === draft.clientId ? change(x) : x)) };
    const fresh: OutboxEntry = {
      ...draft, inReplyTo: draft.inReplyTo ?? undefined, createdAt: 0, updatedAt: 0, state: "draft", attempts: 0, uncertain: false,
    };
    return { outbox: [...list, change(fresh)] };
  });
}

function forgetKept(prKey: string, clientId: string): void {
  patchPrData(prKey, (old) => (old.outbox?.some((x) => x.clientId === clientId)
    ? { outbox: old.outbox.filter((x) => x.clientId !== clientId) } : {}));
}

/**
 * Posts a draft (open in a box, else kept) with the given mode or its own; answers true when
 * it was sent. A first send saves the latest text and posts it; a retry saves the latest text
 * and the chosen mode after the draft's running save, then asks the back end to post what it
 * keeps. While it runs the entry reads "sending". A sent draft is forgotten here and the
 * conversations are read again; a failure is told, and the entry reads "failed" with the error
 * and one attempt more.
 */
export async function sendDraft(prKey: string, clientId: string, mode?: CommentMode, retry = false): Promise<boolean> {
  const k = keyOf(prKey, clientId);
  const e = localDraft(prKey, clientId) ?? kept(prKey).find((x) => x.clientId === clientId);
  if (!e || sending.has(k) || ("state" in e && e.state === "sending") || !e.body.trim()) return false;
  const saver = saverOf(prKey);
  const sent: DraftIn = { ...toDraft(e), mode: mode ?? e.mode };
  markKept(prKey, sent, (x) => ({ ...x, state: "sending", mode: sent.mode, error: undefined }));
  try {
    if (retry) {
      // The text typed last and the mode chosen now are what the back end posts: an edit
      // still in its pause goes in this save, not in one after the post.
      sending.add(k);
      await saver.saveOrFail(sent);
      await reviewClient.outboxRetry(prKey, clientId);
    } else {
      await saver.save(sent, true);
      sending.add(k);
      await reviewClient.commentAdd(prKey, sent);
    }
  } catch (err) {
    const { code, message } = parseForgeError(err);
    markKept(prKey, sent, (x) => ({ ...x, state: "failed", error: `${code}:${message}`, attempts: x.attempts + 1 }));
    sendFailed(prKey, err);
    return false;
  } finally {
    sending.delete(k);
  }
  forgetLocal(prKey, clientId);
  forgetKept(prKey, clientId);
  void refreshThreads(prKey);
  return true;
}

/** Sends every failed draft again, one after another, but those refused because the pull request moved. */
export async function retryAll(prKey: string): Promise<void> {
  for (const e of retryable(kept(prKey))) await sendDraft(prKey, e.clientId, undefined, true);
}

/**
 * Reads the conversations (recounting the comments per file) and the review data (pending
 * review and kept drafts) again; answers whether the conversations were read.
 */
export async function refreshThreads(prKey: string): Promise<boolean> {
  const ok = await loadThreads(prKey);
  await loadReviewData(prKey);
  return ok;
}

/** Runs a conversation command, then reads the conversations again; answers null, or the error after its toast. */
async function runAction(prKey: string, label: string, work: () => Promise<unknown>): Promise<unknown> {
  try {
    await work();
    void refreshThreads(prKey);
    return null;
  } catch (e) {
    toast(`${label}: ${messageOf(e)}`, "error");
    return e ?? "failed";
  }
}

export function resolveThread(prKey: string, threadId: string, resolved: boolean): Promise<unknown> {
  return runAction(prKey, resolved ? "Could not resolve" : "Could not unresolve", () => reviewClient.threadResolve(prKey, threadId, resolved));
}

export function editComment(prKey: string, threadId: string, commentId: string, body: string): Promise<unknown> {
  return runAction(prKey, "Could not save the comment", () => reviewClient.commentEdit(prKey, threadId, commentId, body));
}

export function deleteComment(prKey: string, threadId: string, commentId: string): Promise<unknown> {
  return runAction(prKey, "Could not delete the comment", () => reviewClient.commentDelete(prKey, threadId, commentId));
}

export function discardReview(prKey: string): Promise<unknown> {
  return runAction(prKey, "Could not discard the review", () => reviewClient.reviewDiscard(prKey));
}

/** What a conversation card does: reply as its box asks, and resolve, edit and delete through the host. */
export function cardActions(prKey: string, reply: (t: ReviewThread) => void): ThreadActions {
  return {
    reply,
    resolve: (t, resolved) => resolveThread(prKey, t.id, resolved),
    edit: (t, c, body) => editComment(prKey, t.id, c.id, body),
    remove: (t, c) => deleteComment(prKey, t.id, c.id),
  };
}

/**
 * Submits the review with its summary for the head the user looked at; answers null, or the
 * error for the caller to show. The summary's latest text is saved first, so a failure keeps it.
 */
export async function submitReview(prKey: string, event: ReviewEvent, body: string, reviewedHead: string | null): Promise<unknown> {
  const saver = saverOf(prKey);
  const held = localDraft(prKey, SUMMARY_ID);
  const head = held?.headSha || kept(prKey).find((e) => e.clientId === SUMMARY_ID)?.headSha || prData(prKey).detail?.headSha || "";
  if (body.trim()) await saver.save({ clientId: SUMMARY_ID, anchor: null, body, mode: "summary", inReplyTo: null, headSha: head }, true);
  else await saver.running(SUMMARY_ID);
  try {
    await reviewClient.reviewSubmit(prKey, event, body, reviewedHead);
  } catch (e) {
    usePrVersion.getState().askRange(prKey);
    return e ?? "failed";
  }
  forgetLocal(prKey, SUMMARY_ID);
  usePrVersion.getState().ask(prKey);
  usePrVersion.getState().askRange(prKey);
  toast(submittedText(event, { readOnly: false, detail: prData(prKey).detail ?? null, review: null }), "success");
  return null;
}
