/**
 * The review composer of the Files tab: lines picked in the diff (click, shift-click) get a
 * comment box on "c"; what is typed is saved as a draft on disk after a short pause, sent once,
 * and kept in the outbox when the host could not be reached. The review panel submits the
 * verdict with its summary.
 */
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import type { DiffLine } from "../../lib/diff";
import { Button } from "../../lib/primitives";
import { toast } from "../../shell/stores/ui";
import {
  SAVE_DEBOUNCE_MS, SUMMARY_ID, newClientId, outboxBanner, reviewClient,
  type Anchor, type DraftIn, type LinePos, type OutboxEntry, type ReviewEvent,
} from "./reviewClient";

function messageOf(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  const at = text.indexOf(":");
  return at > 0 ? text.slice(at + 1) : text;
}

function posOf(line: DiffLine): LinePos | null {
  if (line.kind !== "add" && line.kind !== "del" && line.kind !== "ctx") return null;
  const left = line.kind === "del";
  const n = left ? line.oldNo : line.newNo;
  if (n == null) return null;
  return { side: left ? "left" : "right", line: n, old: line.oldNo ?? 0, new: line.newNo ?? 0, type: line.kind };
}

/** The file of the row at `index`: the nearest file row above it, else the diff's one path. */
function pathAt(lines: DiffLine[], index: number, fallback: string | null): string | null {
  for (let i = index; i >= 0; i--) if (lines[i]!.kind === "file") return lines[i]!.text;
  return fallback;
}

export function anchorFor(lines: DiffLine[], from: number, to: number, fallback: string | null): Anchor | null {
  const a = Math.min(from, to);
  const b = Math.max(from, to);
  const end = posOf(lines[b]!);
  const path = pathAt(lines, b, fallback);
  if (!end || !path) return null;
  const start = a === b ? null : posOf(lines[a]!);
  return start ? { path, end, start } : { path, end };
}

/** Debounced draft saves, one after another per entry. */
function useDraftSaver(prKey: string) {
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const chain = useRef(new Map<string, Promise<unknown>>());
  const save = useCallback((draft: DraftIn, now = false) => {
    const old = timers.current.get(draft.clientId);
    if (old) clearTimeout(old);
    const run = () => {
      timers.current.delete(draft.clientId);
      const prev = chain.current.get(draft.clientId) ?? Promise.resolve();
      const next = prev.then(() => reviewClient.draftSave(prKey, draft)).catch((e) => toast(`Could not save the draft: ${messageOf(e)}`, "error"));
      chain.current.set(draft.clientId, next);
      return next;
    };
    if (now) return run();
    timers.current.set(draft.clientId, setTimeout(run, SAVE_DEBOUNCE_MS));
    return Promise.resolve();
  }, [prKey]);
  useEffect(() => () => { for (const t of timers.current.values()) clearTimeout(t); }, []);
  return save;
}

export function ReviewArea({ prKey, lines, path, headSha, children }: {
  prKey: string; lines: DiffLine[]; path: string | null; headSha: string; children: ReactNode;
}) {
  const [sel, setSel] = useState<{ from: number; to: number } | null>(null);
  const [draft, setDraft] = useState<DraftIn | null>(null);
  const [outbox, setOutbox] = useState<OutboxEntry[]>([]);
  const [summary, setSummary] = useState("");
  const [busy, setBusy] = useState(false);
  const save = useDraftSaver(prKey);
  const reload = useCallback(() => {
    reviewClient.outboxList(prKey).then(setOutbox, (e) => toast(messageOf(e), "error"));
  }, [prKey]);
  useEffect(reload, [reload]);

  const pick = (e: MouseEvent) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>("[data-line]");
    if (!row) return;
    const index = Number(row.dataset.line);
    if (!posOf(lines[index]!)) return;
    setSel((s) => (e.shiftKey && s ? { from: s.from, to: index } : { from: index, to: index }));
  };
  const key = (e: KeyboardEvent) => {
    if (e.key !== "c" || !sel || draft || (e.target as HTMLElement).tagName === "TEXTAREA") return;
    const anchor = anchorFor(lines, sel.from, sel.to, path);
    if (!anchor) return;
    e.preventDefault();
    setDraft({ clientId: newClientId(), anchor, body: "", mode: "single", inReplyTo: null, headSha });
  };
  const type = (body: string) => {
    if (!draft) return;
    const next = { ...draft, body };
    setDraft(next);
    void save(next);
  };
  const send = async () => {
    if (!draft) return;
    setBusy(true);
    await save(draft, true);
    try {
      await reviewClient.commentAdd(prKey, draft);
      setDraft(null);
      setSel(null);
    } catch (e) {
      toast(`Comment not sent: ${messageOf(e)}`, "error");
      setDraft(null);
    }
    setBusy(false);
    reload();
  };
  const retryAll = async () => {
    setBusy(true);
    for (const e of outbox.filter((x) => x.state === "failed" && x.clientId !== SUMMARY_ID && !(x.error ?? "").startsWith("stale:"))) {
      try {
        await reviewClient.outboxRetry(prKey, e.clientId);
      } catch (err) {
        toast(`Comment not sent: ${messageOf(err)}`, "error");
      }
    }
    setBusy(false);
    reload();
  };
  const submit = async (event: ReviewEvent) => {
    setBusy(true);
    const entry: DraftIn = { clientId: SUMMARY_ID, anchor: null, body: summary, mode: "summary", inReplyTo: null, headSha };
    if (summary.trim()) await save(entry, true);
    try {
      await reviewClient.reviewSubmit(prKey, event, summary, headSha);
      setSummary("");
      toast("Review submitted", "info");
    } catch (e) {
      toast(messageOf(e), "error");
    }
    setBusy(false);
    reload();
  };
  const banner = outboxBanner(outbox);
  const a = sel ? Math.min(sel.from, sel.to) : -1;
  const b = sel ? Math.max(sel.from, sel.to) : -1;
  return (
    <div className="flex h-full min-h-0 flex-col">
      {banner && (
        <div data-testid="pr-outbox-banner" role="status" className="flex items-center gap-2 bg-amber-500/15 px-3 py-1 text-xs">
          <span>{banner.text}</span>
          {banner.retry && <Button data-testid="pr-outbox-retry-all" disabled={busy} onClick={() => void retryAll()}>Retry all</Button>}
        </div>
      )}
      <div className="flex items-center gap-2 px-3 py-1 text-xs">
        <textarea data-testid="pr-review-summary" aria-label="Review summary" value={summary} rows={1}
          placeholder="Review summary" className="min-w-0 flex-1 rounded border border-black/10 bg-transparent px-1"
          onChange={(e) => {
            setSummary(e.target.value);
            void save({ clientId: SUMMARY_ID, anchor: null, body: e.target.value, mode: "summary", inReplyTo: null, headSha });
          }} />
        <Button data-testid="pr-review-comment" disabled={busy} onClick={() => void submit("comment")}>Comment</Button>
        <Button data-testid="pr-review-approve" disabled={busy} onClick={() => void submit("approve")}>Approve</Button>
      </div>
      {sel && (
        <div data-testid="pr-selection" className="px-3 text-xs text-muted">
          {a === b ? `Line ${posOf(lines[a]!)?.line} selected` : `Lines ${posOf(lines[a]!)?.line}–${posOf(lines[b]!)?.line} selected`} · press c to comment
        </div>
      )}
      {draft && (
        <div data-testid="pr-composer" className="mx-3 my-1 flex flex-col gap-1 rounded border border-black/10 p-2 text-xs">
          <textarea data-testid="pr-composer-body" autoFocus aria-label="Comment" value={draft.body} rows={3}
            className="rounded border border-black/10 bg-transparent p-1" onChange={(e) => type(e.target.value)} />
          <div className="flex gap-2">
            <Button data-testid="pr-composer-send" disabled={busy || !draft.body.trim()} onClick={() => void send()}>Add comment</Button>
            <Button data-testid="pr-composer-cancel" onClick={() => {
              const id = draft.clientId;
              setDraft(null);
              void reviewClient.outboxDrop(prKey, id).catch(() => undefined);
            }}>Cancel</Button>
          </div>
        </div>
      )}
      <div tabIndex={0} data-testid="pr-review-diff" className="min-h-0 flex-1 font-mono text-xs outline-none" onClick={pick} onKeyDown={key}>
        {children}
      </div>
    </div>
  );
}
