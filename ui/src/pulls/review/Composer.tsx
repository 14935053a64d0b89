/**
 * The review composer of the Files tab: lines picked in the diff (click, shift-click) get a
 * comment box on "c"; what is typed is saved as a draft on disk after a short pause, sent once,
 * and kept in the outbox when the host could not be reached. The review panel submits the
 * verdict with its summary.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import type { DiffLine } from "../../lib/diff";
import { LINE_PX } from "../../lib/DiffView";
import { Button } from "../../lib/primitives";
import { toast } from "../../shell/stores/ui";
import {
  SAVE_DEBOUNCE_MS, SUMMARY_ID, newClientId, outboxBanner, reviewClient,
  type Anchor, type DraftIn, type LinePos, type OutboxEntry, type ReviewEvent, type ReviewThread,
} from "./reviewClient";
import { ThreadCard, type ThreadActions } from "./Threads";
import { composerActions, cycleThread, openThreadsInOrder, submittedText, verdictOptions, type ReviewViewState } from "./actions";
import { suggestionBlock } from "./anchors";
import type { CommentMode } from "./reviewClient";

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

type Place = { path: string; side: LinePos["side"]; line: number };
const placeKey = (p: Place) => `${p.path}\0${p.side}\0${p.line}`;

/**
 * The first row of each of the places asked for (path, side and line on that side), in one
 * pass. Only the places asked for are kept: a diff of thousands of files would otherwise hold
 * a key per line for the few conversations and drafts it has.
 */
function rowsOfPlaces(lines: DiffLine[], fallback: string | null, places: Place[]): Map<string, number> {
  const out = new Map<string, number>();
  const byPath = new Map<string, Set<string>>();
  for (const p of places) {
    if (!byPath.has(p.path)) byPath.set(p.path, new Set());
    byPath.get(p.path)!.add(`${p.side}\0${p.line}`);
  }
  if (byPath.size === 0) return out;
  let path = fallback;
  let wanted = path ? byPath.get(path) : undefined;
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i]!;
    if (l.kind === "file") {
      path = l.text;
      wanted = byPath.get(path);
    }
    if (!wanted) continue;
    const p = posOf(l);
    if (!p) continue;
    const k = `${p.side}\0${p.line}`;
    if (!wanted.has(k)) continue;
    const full = `${path}\0${k}`;
    if (!out.has(full)) out.set(full, i);
  }
  return out;
}

/** The files the diff shows: its file rows, else its one path. */
function pathsOf(lines: DiffLine[], fallback: string | null): Set<string> {
  const out = new Set(lines.filter((l) => l.kind === "file").map((l) => l.text));
  if (out.size === 0 && fallback) out.add(fallback);
  return out;
}

/** The conversation to show once the diff of its file is open, per pull request. */
const arriving = new Map<string, string>();

/** Draft places are equal: same file, and for lines the same end and start (side and line). */
function sameAnchor(a: Anchor | null, b: Anchor | null): boolean {
  if (!a || !b) return a === b;
  if (a.path !== b.path || ("file" in a) !== ("file" in b)) return false;
  if ("file" in a || "file" in b) return true;
  const eq = (x?: LinePos, y?: LinePos) => (!x && !y) || (!!x && !!y && x.side === y.side && x.line === y.line);
  return eq(a.end, b.end) && eq(a.start, b.start);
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

export function ReviewArea({ prKey, lines, path, headSha, detail, onOpenFile, children }: {
  prKey: string; lines: DiffLine[]; path: string | null; headSha: string; detail: ReviewViewState["detail"];
  /** Shows another changed file's diff (the next conversation may be there). */
  onOpenFile?: (path: string) => void;
  children: ReactNode;
}) {
  const area = useRef<HTMLDivElement>(null);
  const [current, setCurrent] = useState<string | null>(() => arriving.get(prKey) ?? null);
  const [sel, setSel] = useState<{ from: number; to: number } | null>(null);
  const [draft, setDraft] = useState<DraftIn | null>(null);
  const [outbox, setOutbox] = useState<OutboxEntry[]>([]);
  const [summary, setSummary] = useState("");
  const [busy, setBusy] = useState(false);
  const [threads, setThreads] = useState<ReviewThread[]>([]);
  const [review, setReview] = useState<ReviewViewState["review"]>(null);
  const view: ReviewViewState = { readOnly: false, detail, review };
  const save = useDraftSaver(prKey);
  const reload = useCallback(() => {
    reviewClient.outboxList(prKey).then(setOutbox, (e) => toast(messageOf(e), "error"));
  }, [prKey]);
  // The conversations, then the outbox; a failed listing keeps what is shown.
  const refreshThreads = useCallback(() => {
    reviewClient.threads(prKey).then(setThreads, () => undefined);
    reviewClient.reviewGet(prKey).then(setReview, () => undefined);
    reload();
  }, [prKey, reload]);
  useEffect(refreshThreads, [refreshThreads]);

  /** Runs a conversation command, reloads, and answers null, or the error after its toast. */
  const runAction = async (label: string, work: () => Promise<unknown>): Promise<unknown> => {
    try {
      await work();
      refreshThreads();
      return null;
    } catch (e) {
      toast(`${label}: ${messageOf(e)}`, "error");
      return e ?? "failed";
    }
  };
  const actions: ThreadActions = {
    reply: (t) => {
      if (draft && !draft.body.trim()) setDraft(null);
      if (draft?.body.trim()) return;
      setDraft({ clientId: newClientId(), anchor: null, body: "", mode: "single", inReplyTo: t.id, headSha });
    },
    resolve: (t, resolved) => runAction(resolved ? "Could not resolve" : "Could not unresolve", () => reviewClient.threadResolve(prKey, t.id, resolved)),
    edit: (t, c, body) => runAction("Could not save the comment", () => reviewClient.commentEdit(prKey, t.id, c.id, body)),
    remove: (t, c) => runAction("Could not delete the comment", () => reviewClient.commentDelete(prKey, t.id, c.id)),
  };
  const paths = useMemo(() => pathsOf(lines, path), [lines, path]);
  const shownThreads = threads.filter((t) => t.path != null && t.line != null && paths.has(t.path));

  // Brings a conversation of the shown diff into view: its card in the list, its line selected.
  const show = useCallback((t: ReviewThread) => {
    setCurrent(t.id);
    const place = t.path != null && t.line != null ? { path: t.path, side: t.side ?? "right", line: t.line } : null;
    const row = place ? (rowsOfPlaces(lines, path, [place]).get(placeKey(place)) ?? null) : null;
    if (row != null) setSel({ from: row, to: row });
    requestAnimationFrame(() => {
      const root = area.current;
      root?.querySelector(`[data-thread="${CSS.escape(t.id)}"]`)?.scrollIntoView({ block: "nearest" });
      const box = root?.querySelector<HTMLElement>("[data-testid=diff-view]");
      if (box && row != null) box.scrollTop = Math.max(0, row * LINE_PX - box.clientHeight / 3);
    });
  }, [lines, path]);
  // Arrived from another file's n / N: show the conversation once it is listed.
  useEffect(() => {
    const id = arriving.get(prKey);
    const t = id ? shownThreads.find((x) => x.id === id) : undefined;
    if (!t) return;
    arriving.delete(prKey);
    show(t);
  }, [prKey, shownThreads, show]);
  // n / N: the next or previous unresolved conversation, in the order of the changed-files list.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if ((e.key !== "n" && e.key !== "N") || e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
      const app = area.current?.closest("[data-pulls-app]");
      const focus = document.activeElement;
      if (!app || (focus && focus !== document.body && !app.contains(focus))) return;
      const listed = [...app.querySelectorAll<HTMLElement>("[data-pr-file]")].map((el) => el.dataset.prFile!);
      const order = listed.length > 0 ? listed : [...paths];
      const next = cycleThread(openThreadsInOrder(order, threads), current, e.key === "n" ? 1 : -1);
      if (!next) return;
      e.preventDefault();
      if (paths.has(next.path!)) show(next);
      else if (onOpenFile) {
        arriving.set(prKey, next.id);
        onOpenFile(next.path!);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [prKey, threads, current, paths, show, onOpenFile]);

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
  const caps = detail?.capabilities ?? {};
  // A comment on the whole file: where the host takes them, reopening the file's kept draft.
  const fileDrafts = outbox.filter((e) => e.anchor && "file" in e.anchor && e.anchor.path === path && e.clientId !== SUMMARY_ID);
  const canFileComment = !!path && !!caps.fileComments && caps.lineComments !== false && composerActions(view).disabled == null;
  const openFileDraft = (kept?: OutboxEntry) => {
    if (!path || (draft && draft.body.trim())) return;
    const anchor: Anchor = { path, file: true };
    const found = kept ?? outbox.find((e) => e.clientId !== SUMMARY_ID && !e.inReplyTo && sameAnchor(e.anchor, anchor));
    setSel(null);
    setDraft(found
      ? { clientId: found.clientId, anchor: found.anchor, body: found.body, mode: found.mode, inReplyTo: null, headSha: found.headSha || headSha }
      : { clientId: newClientId(), anchor, body: "", mode: "single", inReplyTo: null, headSha });
  };
  const type = (body: string) => {
    if (!draft) return;
    const next = { ...draft, body };
    setDraft(next);
    void save(next);
  };
  const send = async (mode: CommentMode) => {
    if (!draft) return;
    setBusy(true);
    const sent = { ...draft, mode };
    await save(sent, true);
    try {
      await reviewClient.commentAdd(prKey, sent);
      setDraft(null);
      setSel(null);
      refreshThreads();
    } catch (e) {
      toast(`Comment not sent: ${messageOf(e)}`, "error");
      setDraft(null);
    }
    setBusy(false);
    reload();
  };
  const cancelDraft = () => {
    if (!draft) return;
    const id = draft.clientId;
    setDraft(null);
    void reviewClient.outboxDrop(prKey, id).catch(() => undefined);
  };
  const boxButtons = composerActions(view, { reply: !!draft?.inReplyTo });
  const canReply = composerActions(view, { reply: true }).disabled == null;
  // A suggestion replaces lines of the new file, so it is offered on right-side line comments only.
  const suggestable = !!draft && !!sel && !!caps.suggestionStyle && !!draft.anchor && "end" in draft.anchor && draft.anchor.end.side === "right";
  const draftBox = draft && (
    <div data-testid="pr-composer" className="mx-3 my-1 flex flex-col gap-1 rounded border border-black/10 p-2 text-xs">
      {draft.anchor && "file" in draft.anchor && <span data-testid="pr-composer-file" className="text-muted">Comment on {draft.anchor.path}</span>}
      <textarea data-testid="pr-composer-body" autoFocus aria-label={draft.inReplyTo ? "Reply" : "Comment"} value={draft.body} rows={3}
        className="rounded border border-black/10 bg-transparent p-1" onChange={(e) => type(e.target.value)} />
      <div className="flex flex-wrap items-center gap-2">
        {boxButtons.disabled && <span data-testid="pr-composer-disabled" className="text-muted">{boxButtons.disabled}</span>}
        {boxButtons.primary && (
          <Button data-testid="pr-composer-send" data-mode={boxButtons.primary.mode} disabled={busy || !draft.body.trim()}
            onClick={() => void send(boxButtons.primary!.mode)}>{boxButtons.primary.label}</Button>
        )}
        {boxButtons.secondary && (
          <Button data-testid="pr-composer-secondary" data-mode={boxButtons.secondary.mode} disabled={busy || !draft.body.trim()}
            onClick={() => void send(boxButtons.secondary!.mode)}>{boxButtons.secondary.label}</Button>
        )}
        {suggestable && (
          <Button data-testid="pr-composer-suggest" title="Propose new text for the selected lines"
            onClick={() => type(`${draft.body ? `${draft.body}\n` : ""}${suggestionBlock(caps.suggestionStyle!, lines, sel!.from, sel!.to)}`)}>Suggestion</Button>
        )}
        <Button data-testid="pr-composer-cancel" onClick={cancelDraft}>Cancel</Button>
      </div>
    </div>
  );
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
      toast(submittedText(event, view), "success");
    } catch (e) {
      toast(messageOf(e), "error");
    }
    setBusy(false);
    refreshThreads();
  };
  // Marks in the diff's gutter: amber where a conversation is, blue where a kept draft is.
  const markRule = (rows: number[], color: string) => rows.length === 0 ? "" :
    `${rows.map((r) => `[data-testid=pr-review-diff] [data-line="${r}"]`).join(",")}{box-shadow:inset 3px 0 ${color}}\n`;
  const threadPlaces = shownThreads.map((t): Place => ({ path: t.path!, side: t.side ?? "right", line: t.line! }));
  const draftPlaces = outbox.flatMap((e): Place[] => (e.anchor && "end" in e.anchor ? [{ path: e.anchor.path, side: e.anchor.end.side, line: e.anchor.end.line }] : []));
  const marked = [...threadPlaces, ...draftPlaces];
  const markedKeys = marked.map(placeKey).join("\n");
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const places = useMemo(() => rowsOfPlaces(lines, path, marked), [lines, path, markedKeys]);
  const threadRows = threadPlaces.map((p) => places.get(placeKey(p))).filter((r): r is number => r != null);
  const draftRows = draftPlaces.map((p) => places.get(placeKey(p))).filter((r): r is number => r != null);
  const marks = markRule(threadRows, "#f59e0b") + markRule(draftRows, "#3b82f6");
  const banner = outboxBanner(outbox);
  const a = sel ? Math.min(sel.from, sel.to) : -1;
  const b = sel ? Math.max(sel.from, sel.to) : -1;
  return (
    <div ref={area} className="flex h-full min-h-0 flex-col">
      {banner && (
        <div data-testid="pr-outbox-banner" role="status" className="flex items-center gap-2 bg-amber-500/15 px-3 py-1 text-xs">
          <span>{banner.text}</span>
          {banner.retry && <Button data-testid="pr-outbox-retry-all" disabled={busy} onClick={() => void retryAll()}>Retry all</Button>}
        </div>
      )}
      <div className="flex flex-wrap items-center gap-2 px-3 py-1 text-xs">
        <textarea data-testid="pr-review-summary" aria-label="Review summary" value={summary} rows={1}
          placeholder="Review summary" className="min-w-40 flex-1 rounded border border-black/10 bg-transparent px-1"
          onChange={(e) => {
            setSummary(e.target.value);
            void save({ clientId: SUMMARY_ID, anchor: null, body: e.target.value, mode: "summary", inReplyTo: null, headSha });
          }} />
        {canFileComment && (
          <Button data-testid="pr-file-comment" disabled={!!draft?.body.trim()} onClick={() => openFileDraft()}>Comment on this file</Button>
        )}
        {verdictOptions(view, summary).map((v) => (
          <Button key={v.event} data-testid={`pr-review-${v.event}`} disabled={busy || v.reason != null} title={v.reason ?? undefined}
            className={v.danger ? "text-red-700 dark:text-red-400" : undefined} onClick={() => void submit(v.event)}>{v.label}</Button>
        ))}
      </div>
      {sel && (
        <div data-testid="pr-selection" className="px-3 text-xs text-muted">
          {a === b ? `Line ${posOf(lines[a]!)?.line} selected` : `Lines ${posOf(lines[a]!)?.line}–${posOf(lines[b]!)?.line} selected`} · press c to comment
        </div>
      )}
      {fileDrafts.filter((e) => e.clientId !== draft?.clientId).map((e) => (
        <div key={e.clientId} data-testid="pr-file-draft" data-state={e.state} className="mx-3 flex items-center gap-2 text-xs">
          <span className="text-muted">{e.state === "failed" ? "Not sent" : "Draft"} on this file:</span>
          <span className="min-w-0 flex-1 truncate">{e.body}</span>
          <Button onClick={() => openFileDraft(e)}>Edit</Button>
        </div>
      ))}
      {draft && !draft.inReplyTo && draftBox}
      {shownThreads.length > 0 && (
        <div data-testid="pr-threads" aria-label="Conversations" className="flex max-h-72 flex-col gap-1 overflow-auto px-3 py-1">
          {shownThreads.map((t) => (
            <ThreadCard key={t.id} thread={t} actions={actions} current={t.id === current} canReply={!t.outdated && canReply}
              canResolve={!!detail?.capabilities?.resolveThreads}
              replyBox={draft?.inReplyTo === t.id ? draftBox : null} />
          ))}
        </div>
      )}
      <style data-testid="pr-diff-marks">{marks}</style>
      <div tabIndex={0} data-testid="pr-review-diff" className="min-h-0 flex-1 font-mono text-xs outline-none" onClick={pick} onKeyDown={key}>
        {children}
      </div>
    </div>
  );
}
