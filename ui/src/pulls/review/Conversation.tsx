/**
 * The Overview's reading of a pull request: what happened on it ("Activity"), the conversation
 * on the pull request as a whole with its comment box, and the review threads on its files.
 * Everything shown is the host's text, drawn as text nodes; a comment typed here is kept as a
 * draft on disk after a short pause and sent once, like the comments on lines.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { Button, Spinner } from "../../lib/primitives";
import { pullsClient, type PrDetail } from "../client";
import { usePulls } from "../store";
import { ago } from "../workflow/panels";
import { useReadOnly } from "../workflow/readOnly";
import { composerActions, type ReviewViewState } from "./actions";
import { keptReply } from "./drafts";
import { SUMMARY_ID, type CommentMode, type OutboxEntry, type ReviewThread } from "./reviewClient";
import { ThreadCard, useLinkBase, type ThreadActions } from "./Threads";
import { useOutboxTick } from "./sending";
import { cardActions, closeDraft, dropDraft, editDraft, flushDraft, openDraft, refreshThreads, sendDraft, useLocalDraft } from "./operations";

export interface TimelineEvent {
  id: string;
  kind: string;
  actor?: { login: string } | null;
  at: string;
  text?: string;
  sha?: string;
  before?: string;
  after?: string;
  state?: string;
  count?: number;
}

/** The phrase of one timeline line, after the actor's login. */
export function timelinePhrase(e: TimelineEvent): string {
  const sha7 = (s?: string) => (s ?? "").slice(0, 7);
  switch (e.kind) {
    case "commits":
      // Some hosts say only how many commits a push brought, or not even that.
      if ((e.count ?? 1) > 1) return `pushed ${e.count} commits`;
      if (e.sha) return `pushed ${sha7(e.sha)}${e.text ? ` ${e.text}` : ""}`;
      return e.count === 1 ? "pushed 1 commit" : "pushed commits";
    case "forcePush":
      return e.before && e.after ? `force-pushed ${sha7(e.before)} → ${sha7(e.after)}` : "force-pushed";
    case "review": {
      const verdict = e.state === "approved" ? "approved" : e.state === "changesRequested" ? "requested changes" : e.state === "dismissed" ? "review dismissed" : "reviewed";
      // A review's own words, where the host gives them (their first line), after its verdict.
      const said = (e.text ?? "").trim().split("\n")[0]!.trim();
      return said ? `${verdict}: ${said}` : verdict;
    }
    case "reviewRequested": {
      const who = (e.text ?? "").replace(/^requested review from /, "");
      return who ? `requested a review from ${who}` : "requested a review";
    }
    case "merged":
      return e.sha ? `merged as ${sha7(e.sha)}` : "merged";
    case "closed":
      return "closed this";
    case "reopened":
      return "reopened this";
    case "ready":
      return "marked this ready for review";
    case "draft":
      return "converted this to a draft";
    default:
      return e.text ?? e.kind;
  }
}

// Read once per pull request, head and state: a push or a state change (closed, reopened,
// marked ready or draft) is a new timeline, a re-render is not. Only the latest reading of a
// pull request is kept, so a state it comes back to is read again.
const timelines = new Map<string, Promise<TimelineEvent[]>>();
function loadTimeline(key: string, head: string, state: string): Promise<TimelineEvent[]> {
  const id = `${key}\0${head}\0${state}`;
  let p = timelines.get(id);
  if (!p) {
    for (const old of [...timelines.keys()]) if (old.startsWith(`${key}\0`)) timelines.delete(old);
    p = pullsClient.timeline<TimelineEvent[]>(key);
    p.catch(() => timelines.delete(id));
    timelines.set(id, p);
  }
  return p;
}

export function Activity({ prKey, headSha, state = "" }: { prKey: string; headSha: string; state?: string }) {
  const [events, setEvents] = useState<TimelineEvent[] | null>(null);
  // Whether the last read failed: the panel then only says the activity is unavailable.
  const [timelineError, setTimelineError] = useState(false);
  useEffect(() => {
    let gone = false;
    setTimelineError(false);
    loadTimeline(prKey, headSha, state).then((list) => !gone && setEvents(list), () => !gone && setTimelineError(true));
    return () => {
      gone = true;
    };
  }, [prKey, headSha, state]);
  return (
    <section data-pr-activity aria-label="Activity" className="flex flex-col gap-1">
      <h3 className="text-xs font-semibold uppercase text-muted">Activity</h3>
      {timelineError ? (
        <div className="text-xs text-muted">Activity unavailable.</div>
      ) : events === null ? (
        <Spinner />
      ) : events.length === 0 ? (
        <div className="text-xs text-muted">No activity yet.</div>
      ) : (
        <ol className="flex flex-col gap-0.5 text-xs">
          {events.map((e, i) => (
            <li key={e.id || i} data-pr-event={e.kind} className="flex min-w-0 gap-1">
              <span className="shrink-0 font-semibold">{e.actor?.login ?? "ghost"}</span>
              <span className="min-w-0 flex-1 truncate" title={timelinePhrase(e)}>{timelinePhrase(e)}</span>
              <span className="shrink-0 text-muted" title={e.at}>{ago(e.at)}</span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

/** The kept comment on the whole pull request (not a reply, not the summary), if any. */
function keptPrComment(outbox: OutboxEntry[]): OutboxEntry | undefined {
  return outbox.find((e) => e.clientId !== SUMMARY_ID && e.anchor == null && !e.inReplyTo);
}

const NO_THREADS: ReviewThread[] = [];
const NO_ENTRIES: OutboxEntry[] = [];

/**
 * "Conversation" (threads on the pull request itself) with its comment box, and "Review
 * threads" (threads on files, each headed by its place; the heading shows the file).
 */
export function OverviewThreads({ detail, onOpenFile, onHandThread }: {
  detail: PrDetail & ReviewViewState["detail"];
  onOpenFile: (path: string) => void;
  onHandThread: (thread: ReviewThread) => void;
}) {
  const prKey = detail.key;
  // The conversations, the review in progress and the kept drafts are the pull request's record;
  // conversations that could not be read show as none rather than as a wait.
  const [threadsFailed, setThreadsFailed] = useState(false);
  const threads = usePulls((s) => s.prs[prKey]?.threads) ?? (threadsFailed ? NO_THREADS : null);
  const review = usePulls((s) => s.prs[prKey]?.review ?? null);
  const outbox = usePulls((s) => s.prs[prKey]?.outbox ?? NO_ENTRIES);
  // The draft the comment box shows; its text is held by the draft operations.
  const [openId, setOpenId] = useState<string | null>(null);
  const draft = useLocalDraft(prKey, openId);
  const openBoxOn = (id: string) => {
    if (openId && openId !== id) closeDraft(prKey, openId);
    setOpenId(id);
  };
  const [busy, setBusy] = useState(false);
  const readOnly = useReadOnly(detail.accountId ?? undefined);
  const view: ReviewViewState = { readOnly, detail, review };
  const linkBase = useLinkBase(detail.url, detail.accountId);
  const refresh = useCallback(() => {
    void refreshThreads(prKey).then((ok) => setThreadsFailed(!ok));
  }, [prKey]);
  // A box still in its pause when the view goes is saved at once.
  const openRef = useRef(openId);
  openRef.current = openId;
  useEffect(() => () => {
    const id = openRef.current;
    if (!id) return;
    flushDraft(prKey, id);
    closeDraft(prKey, id);
  }, [prKey]);
  // The top area's banner retried, posted or discarded kept comments: what was sent shows here.
  const ticked = useOutboxTick((s) => s.byKey[prKey] ?? 0);
  useEffect(refresh, [refresh, ticked]);
  const actions: ThreadActions = cardActions(prKey, (t) => {
    if (draft?.body.trim()) return;
    openBoxOn(openDraft(prKey, { clientId: keptReply(outbox, t.id)?.clientId, anchor: null, inReplyTo: t.id, headSha: detail.headSha }));
  });
  const prLevel = composerActions(view, { prLevel: true });
  const replyButtons = composerActions(view, { reply: true });
  const openBox = () => {
    if (draft?.body.trim()) return;
    openBoxOn(openDraft(prKey, { clientId: keptPrComment(outbox)?.clientId, anchor: null, mode: "single", inReplyTo: null, headSha: detail.headSha }));
  };
  const type = (body: string) => {
    if (draft) editDraft(prKey, draft.clientId, body);
  };
  const send = async (mode: CommentMode) => {
    if (!draft || !draft.body.trim()) return;
    setBusy(true);
    // A sent comment reads the conversations again itself; one not sent stays in its box.
    const sent = await sendDraft(prKey, draft.clientId, mode);
    if (sent) setOpenId(null);
    setBusy(false);
    if (!sent) refresh();
    useOutboxTick.getState().tick(prKey);
  };
  const cancel = () => {
    if (!draft) return;
    const id = draft.clientId;
    setOpenId(null);
    void dropDraft(prKey, id).then(() => {
      refresh();
      useOutboxTick.getState().tick(prKey);
    });
  };
  // A comment on the whole pull request is posted as it is; a reply is offered what the host's
  // review allows (added to the review, starting one, or alone), and Ctrl+Enter is the first.
  const box = (reply: boolean) => {
    if (!draft) return null;
    const { primary, secondary } = reply ? replyButtons : prLevel;
    const blank = busy || !draft.body.trim();
    return (
      <div data-testid={reply ? "pr-reply-box" : "pr-comment-box"} className="flex flex-col gap-1 rounded border border-border p-2 text-xs">
        <textarea data-testid="pr-comment-box-body" autoFocus rows={4} value={draft.body} aria-label={reply ? "Reply" : "Comment on this pull request"}
          placeholder={reply ? "Reply…" : "Comment on this pull request…"}
          className="rounded border border-border bg-transparent p-1" onChange={(e) => type(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.shiftKey) {
              e.preventDefault();
              if (primary) void send(primary.mode);
            }
          }} />
        <div className="flex flex-wrap items-center gap-2">
          {primary && (
            <Button data-testid="pr-comment-box-send" data-mode={primary.mode} variant="primary" disabled={blank} onClick={() => void send(primary.mode)}>
              {primary.label}
            </Button>
          )}
          {secondary && (
            <Button data-testid="pr-comment-box-secondary" data-mode={secondary.mode} disabled={blank} onClick={() => void send(secondary.mode)}>
              {secondary.label}
            </Button>
          )}
          <Button data-testid="pr-comment-box-cancel" disabled={busy} onClick={cancel}>Cancel</Button>
        </div>
      </div>
    );
  };
  if (threads === null) return <Spinner />;
  const onPr = threads.filter((t) => t.path == null);
  const onFiles = threads.filter((t) => t.path != null);
  const caps = detail.capabilities ?? {};
  const card = (t: ReviewThread) => (
    <ThreadCard key={t.id} thread={t} actions={actions} linkBase={linkBase} canReply={replyButtons.disabled == null && !t.outdated}
      canResolve={!readOnly && !!caps.resolveThreads && t.path != null} canWrite={!readOnly}
      replyBox={draft?.inReplyTo === t.id ? box(true) : null}
      onPlace={t.path != null ? () => onOpenFile(t.path!) : undefined} onHand={onHandThread} />
  );
  const kept = keptPrComment(outbox);
  return (
    <>
      <section data-pr-conversation aria-label="Conversation" className="flex flex-col gap-1">
        <h3 className="text-xs font-semibold uppercase text-muted">Conversation</h3>
        {onPr.length === 0 && <div className="text-xs text-muted">No comments yet.</div>}
        {onPr.map(card)}
        {prLevel.disabled ? (
          <div data-testid="pr-comment-box-disabled" className="text-xs text-muted">{prLevel.disabled}</div>
        ) : draft && !draft.inReplyTo ? (
          box(false)
        ) : (
          <button type="button" data-testid="pr-comment-box-open" onClick={openBox}
            className="rounded border border-border px-2 py-1 text-left text-xs text-muted hover:bg-hover">
            {kept ? `${kept.state === "failed" ? "Not sent" : "Draft"}: ${kept.body}` : "Comment on this pull request…"}
          </button>
        )}
      </section>
      {onFiles.length > 0 && (
        <section data-pr-review-threads aria-label="Review threads" className="flex flex-col gap-1">
          <h3 className="text-xs font-semibold uppercase text-muted">Review threads</h3>
          {onFiles.map(card)}
        </section>
      )}
    </>
  );
}

