/**
 * The review composer of the Files tab: lines picked in the diff (the gutter's plus with a drag
 * or a shift-press, or a click and shift-click on a line) get a comment box; what is typed is
 * saved as a draft on disk after a short pause, sent once, and kept in the outbox when the host
 * could not be reached. Kept drafts are shown on their lines, carried to the same line after a
 * push, or offered as outdated when their place is gone. The review panel submits the verdict
 * with its summary.
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { DiffLine } from "../../lib/diff";
import { rangeInHunk, type CommentGutter, type LineRange } from "../../lib/diffGutter";
import { create } from "zustand";
import { LINE_PX } from "../../lib/DiffView";
import { Button } from "../../lib/primitives";
import { confirmDialog, toast } from "../../shell/stores/ui";
import { useReadOnly } from "../workflow/readOnly";
import { SUMMARY_ID, outboxBanner, type Anchor, type OutboxEntry, type ReviewEvent, type ReviewThread } from "./reviewClient";
import { ThreadCard, useLinkBase, type ThreadActions } from "./Threads";
import { canApproveNow, composerActions, cycleThread, fileCommentAllowed, threadsInOrder, threadsOfFiles, verdictOptions, type ReviewViewState } from "./actions";
import { commentAnchor, isCommentable, isLineAnchor, suggestionBlock } from "./anchors";
import { keptReply, placeDrafts } from "./drafts";
import { OutboxBlock } from "./UnsentBanner";
import { KeptDraftCard, OutdatedDraftCard } from "./DraftCards";
import type { CommentMode } from "./reviewClient";
import { messageOf } from "./sending";
import {
  cardActions, closeDraft, discardReview, dropDraft, editDraft, flushDraft, moveDraft, openDraft, refreshThreads as refreshReview,
  retryAll as retryAllDrafts, sendDraft, submitReview, useLocalDraft,
} from "./operations";
import { loadReviewData, usePulls } from "../store";
import { fileOrder, listFilterIn } from "../app/FileList";

/** The number a picked row shows for its side. */
function lineOf(line: DiffLine | undefined): number | null {
  if (!line || !isCommentable(line)) return null;
  return line.kind === "del" ? line.oldNo : line.newNo;
}

/** The file of the row at `index`: the nearest file row above it, else the diff's one path. */
function pathAt(lines: DiffLine[], index: number, fallback: string | null): string | null {
  for (let i = index; i >= 0; i--) if (lines[i]!.kind === "file") return lines[i]!.text;
  return fallback;
}

type Place = { path: string; side: "left" | "right"; line: number };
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
    if (!wanted || !isCommentable(l)) continue;
    // A context line is on both sides: a conversation on the old file's line stands under it
    // as well as one on the new file's.
    const keys: string[] = [];
    if (l.kind !== "add" && l.oldNo != null) keys.push(`left\0${l.oldNo}`);
    if (l.kind !== "del" && l.newNo != null) keys.push(`right\0${l.newNo}`);
    for (const k of keys) {
      if (!wanted.has(k)) continue;
      const full = `${path}\0${k}`;
      if (!out.has(full)) out.set(full, i);
    }
  }
  return out;
}

/** The files the diff shows: its file rows, else its one path. */
function pathsOf(lines: DiffLine[], fallback: string | null): Set<string> {
  const out = new Set(lines.filter((l) => l.kind === "file").map((l) => l.text));
  if (out.size === 0 && fallback) out.add(fallback);
  return out;
}

/**
 * A comment on a whole file asked for outside the diff (the changed-files menu), per pull
 * request: the box opens once that file's diff is shown.
 */
export const useFileCommentAsk = create<{ byKey: Record<string, string | undefined>; ask: (key: string, path: string) => void; done: (key: string) => void }>((set) => ({
  byKey: {},
  ask: (key, path) => set((s) => ({ byKey: { ...s.byKey, [key]: path } })),
  done: (key) => set((s) => ({ byKey: { ...s.byKey, [key]: undefined } })),
}));

/**
 * The place in the pull request's top area where the unsent-comment and outdated-draft banners
 * stand, beside the other banners that need the user first; null keeps them above the review panel.
 */
export const OutboxSlot = createContext<HTMLElement | null>(null);

/** The conversation to show once the diff of its file is open, per pull request. */
const arriving = new Map<string, string>();
/**
 * The end line a push moved a draft from, for its note, by pull request and client id. It
 * outlives the view: the diff is read again (and this view made anew) when the local clone
 * turns up, after the draft already took its new place on disk.
 */
const movedFrom = new Map<string, number>();
/** Drafts already given the place of a head, so each is moved once. */
const moving = new Set<string>();

const NO_ENTRIES: OutboxEntry[] = [];


/** The element that opened a comment box, with a selector for its twin should it be drawn again. */
function openerOf(el: Element | null): { el: Element; twin: string | null } | null {
  if (!(el instanceof HTMLElement)) return null;
  const plus = el.dataset.commentPlus;
  const thread = el.closest("[data-thread]")?.getAttribute("data-thread");
  const testid = el.dataset.testid;
  const twin = plus != null ? `[data-comment-plus="${CSS.escape(plus)}"]`
    : thread && testid ? `[data-thread="${CSS.escape(thread)}"] [data-testid="${CSS.escape(testid)}"]` : null;
  return { el, twin };
}
export function ReviewArea({ prKey, lines, path, oldPaths, headSha, reviewedHead = null, detail, unresolvedOnly = false, focusThread = null, onFocusThread, onOpenFile, onHandThread, children }: {
  prKey: string; lines: DiffLine[]; path: string | null;
  /** The conversation last brought into view in this tab, kept with the tab: it is the current one again when the diff comes back. */
  focusThread?: string | null;
  onFocusThread?: (id: string) => void;
  /**
   * The name each renamed file had before the change, by its new name: a comment on its lines
   * names both, as hosts that place comments by the old side's file need.
   */
  oldPaths?: ReadonlyMap<string, string>;
  /** Resolved conversations are left out (the file bar's "Unresolved threads only"). */
  unresolvedOnly?: boolean;
  /** The head the shown diff was read at: drafts are anchored on its lines. */
  headSha: string;
  /**
   * The head the user opened and looked at. A verdict is sent for it, so a push that landed
   * while the diff was on screen makes the host refuse the verdict rather than approve commits
   * nobody here has seen.
   */
  reviewedHead?: string | null;
  detail: ReviewViewState["detail"];
  /** Shows another changed file's diff (the next conversation may be there). */
  onOpenFile?: (path: string) => void;
  /** Hands a conversation to a coding agent of the project. */
  onHandThread?: (thread: ReviewThread) => void;
  /** The diff, given the comment gutter to show (none where the user cannot comment on lines). */
  children: ReactNode | ((gutter: CommentGutter | undefined, below: ReadonlyMap<number, ReactNode>) => ReactNode);
}) {
  const area = useRef<HTMLDivElement>(null);
  const outboxSlot = useContext(OutboxSlot);
  const [current, setCurrent] = useState<string | null>(() => arriving.get(prKey) ?? focusThread);
  const [sel, setSel] = useState<LineRange | null>(null);
  // The draft the comment box shows; its text is held by the draft operations.
  const [openId, setOpenId] = useState<string | null>(null);
  const draft = useLocalDraft(prKey, openId);
  const closeBox = () => {
    if (openId) closeDraft(prKey, openId);
    setOpenId(null);
  };
  // Another draft in the box: the one it showed (empty, or it would not be left) is let go.
  const openBoxOn = (id: string) => {
    if (openId && openId !== id) closeDraft(prKey, openId);
    // What had the keyboard when the box opened (a line's plus, "Reply", the diff for c) gets it
    // back once the box has gone.
    if (!openId) boxOpener.current = openerOf(document.activeElement);
    setOpenId(id);
  };
  const boxOpener = useRef<{ el: Element; twin: string | null } | null>(null);
  const boxShown = openId != null;
  useEffect(() => {
    if (boxShown) return;
    const from = boxOpener.current;
    boxOpener.current = null;
    // The view itself holds the keyboard when nothing else in it does (it parks it there when
    // the box's button goes away under a key): that counts as lost here too.
    const now = document.activeElement;
    if (!from || (now && now !== document.body && now.isConnected && !now.matches("[data-pulls-app]"))) return;
    // The opener may have been drawn again meanwhile (a line's plus) or have made way for the
    // box ("Reply"): its twin of the same line or conversation stands in.
    const twin = from.twin ? area.current?.querySelector(from.twin) : null;
    for (const target of [from.el, twin, area.current?.querySelector("[data-testid=pr-review-diff]")]) {
      if (!(target instanceof HTMLElement) || !target.isConnected) continue;
      target.focus({ preventScroll: true });
      if (document.activeElement === target) return;
    }
  }, [boxShown]);
  // The kept drafts, the conversations and the review in progress are the pull request's record.
  const outbox = usePulls((s) => s.prs[prKey]?.outbox ?? NO_ENTRIES);
  const [summary, setSummary] = useState("");
  const [busy, setBusy] = useState(false);
  const threads = usePulls((s) => s.prs[prKey]?.threads ?? null);
  const review = usePulls((s) => s.prs[prKey]?.review ?? null);
  const [, setMovedCount] = useState(0);
  // A sign-in without write access offers no writes: each says why instead.
  const readOnly = useReadOnly(detail?.accountId ?? undefined);
  const view: ReviewViewState = { readOnly, detail, review };
  const linkBase = useLinkBase(detail?.url, detail?.accountId);
  // The summary typed before a restart is still in the outbox: it comes back into the box
  // unless the user has started typing in it since.
  const summaryTyped = useRef(false);
  const keptSummary = outbox.find((e) => e.clientId === SUMMARY_ID)?.body;
  useEffect(() => {
    if (keptSummary != null && !summaryTyped.current) setSummary(keptSummary);
  }, [keptSummary]);
  const reload = useCallback(() => void loadReviewData(prKey), [prKey]);
  // The conversations, then the review data; a failed listing keeps what is shown.
  const refreshThreads = useCallback(() => void refreshReview(prKey), [prKey]);
  useEffect(refreshThreads, [refreshThreads]);
  // A box or summary still in its pause when the view goes is saved at once.
  const openRef = useRef(openId);
  openRef.current = openId;
  useEffect(() => () => {
    for (const id of [openRef.current, SUMMARY_ID]) {
      if (!id) continue;
      flushDraft(prKey, id);
      closeDraft(prKey, id);
    }
  }, [prKey]);
  const allThreads = useMemo(() => threads ?? [], [threads]);

  const actions: ThreadActions = cardActions(prKey, (t) => {
    if (draft && !draft.body.trim()) closeBox();
    if (draft?.body.trim()) return;
    openBoxOn(openDraft(prKey, { clientId: keptReply(outbox, t.id)?.clientId, anchor: null, inReplyTo: t.id, headSha }));
  });
  const paths = useMemo(() => pathsOf(lines, path), [lines, path]);
  const shownThreads = threadsOfFiles(allThreads, paths, unresolvedOnly);
  const placeOf = (t: ReviewThread): Place => ({ path: t.path!, side: t.side ?? "right", line: t.line! });
  const lineThreads = shownThreads.filter((t) => t.line != null);
  const threadKeys = lineThreads.map((t) => placeKey(placeOf(t))).join("\n");
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const places = useMemo(() => rowsOfPlaces(lines, path, lineThreads.map(placeOf)), [lines, path, threadKeys]);
  // A conversation on the whole file has no row: it is listed above the diff.
  const rowOfThread = (t: ReviewThread) => (t.line == null ? undefined : places.get(placeKey(placeOf(t))));

  // Brings a conversation of the shown diff into view: its card in the list, its line selected.
  const focusKept = useRef(onFocusThread);
  focusKept.current = onFocusThread;
  const show = useCallback((t: ReviewThread) => {
    setCurrent(t.id);
    focusKept.current?.(t.id);
    const place: Place | null = t.path != null && t.line != null ? { path: t.path, side: t.side ?? "right", line: t.line } : null;
    const row = place ? (rowsOfPlaces(lines, path, [place]).get(placeKey(place)) ?? null) : null;
    if (row != null) setSel({ from: row, to: row });
    const card = () => area.current?.querySelector(`[data-thread="${CSS.escape(t.id)}"]`);
    requestAnimationFrame(() => {
      const box = area.current?.querySelector<HTMLElement>("[data-testid=diff-view]");
      // A long diff draws only the rows in view: the card under its line is drawn once the
      // view is near it.
      if (box && row != null && !card()) box.scrollTop = Math.max(0, row * LINE_PX - box.clientHeight / 3);
      requestAnimationFrame(() => card()?.scrollIntoView({ block: "nearest" }));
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
  // n / N: the next or previous conversation, in the order of the changed-files list.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if ((e.key !== "n" && e.key !== "N") || e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
      const app = area.current?.closest("[data-pulls-app]");
      const focus = document.activeElement;
      if (!app || (focus && focus !== document.body && !app.contains(focus))) return;
      // The changed-files list's order, folded folders included, as far as its filter lists them.
      const listed = fileOrder(prKey, listFilterIn(app));
      const order = listed.length > 0 ? listed : [...paths];
      const next = cycleThread(threadsInOrder(order, allThreads, unresolvedOnly), current, e.key === "n" ? 1 : -1);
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
  }, [prKey, allThreads, current, paths, show, onOpenFile, unresolvedOnly]);

  const caps = detail?.capabilities ?? {};
  const locked = composerActions(view).disabled;
  const writable = locked == null;
  const canLine = writable && caps.lineComments !== false;
  // Hosts without ranges take one line per comment.
  const single = caps.multiLineComments !== true;
  const canComment = useCallback((i: number) => canLine && isCommentable(lines[i]), [canLine, lines]);
  const anchorOf = (r: LineRange): Anchor | null => {
    const a = Math.min(r.from, r.to);
    const b = Math.max(r.from, r.to);
    const file = pathAt(lines, b, path);
    if (!file) return null;
    return commentAnchor(file, oldPaths?.get(file) ?? null, lines, a, b, { multi: !single, newSideOnly: !!caps.multiLineNewSideOnly })?.anchor ?? null;
  };
  // The comment box on the picked lines: a fresh one, a kept draft there, or the open new
  // comment moved onto them (a reply or a file comment stays where it is).
  const openOn = (r: LineRange) => {
    const anchor = anchorOf(r);
    if (!anchor) return;
    if (draft && (draft.inReplyTo || !isLineAnchor(draft.anchor))) return;
    if (draft) {
      void moveDraft(prKey, draft.clientId, anchor, headSha);
      // The open box (left with Escape, or moved to these lines) takes the keyboard again.
      requestAnimationFrame(() => area.current?.querySelector<HTMLElement>("[data-testid=pr-composer-body]")?.focus());
      return;
    }
    // A kept draft at the same place is opened again rather than a second one started.
    openBoxOn(openDraft(prKey, { anchor, inReplyTo: null, headSha }));
  };
  const gutter: CommentGutter | undefined = canLine
    ? { canComment, single, selection: sel, onRange: (r) => { setSel(r); openOn(r); } }
    : undefined;

  const pick = (e: MouseEvent) => {
    const target = e.target as HTMLElement;
    if (target.closest("[data-comment-plus]")) return;
    const row = target.closest<HTMLElement>("[data-line]");
    if (!row) return;
    const index = Number(row.dataset.line);
    if (lineOf(lines[index]) == null) return;
    if (single || !e.shiftKey || !sel) setSel({ from: index, to: index });
    else setSel(rangeInHunk(lines, sel.from, index, (i) => isCommentable(lines[i])));
  };
  const key = (e: KeyboardEvent) => {
    if (e.key !== "c" || !sel || draft || (e.target as HTMLElement).tagName === "TEXTAREA" || !canLine) return;
    if (!anchorOf(sel)) return;
    e.preventDefault();
    openOn(sel);
  };

  // Kept drafts: placed on their lines, carried over from an older head, or outdated.
  const threadIds = useMemo(() => (threads ? new Set(threads.map((t) => t.id)) : null), [threads]);
  // The changed files as read with the pull request, when that read is of the shown diff's head
  // (renamed files count under their old path too).
  const listedFiles = usePulls((s) => s.prs[prKey]?.files);
  const listedHead = usePulls((s) => s.prs[prKey]?.detail?.headSha);
  const filePaths = useMemo(
    () => (listedFiles && listedHead === headSha ? new Set(listedFiles.flatMap((f) => [f.path, ...(f.oldPath ? [f.oldPath] : [])])) : null),
    [listedFiles, listedHead, headSha],
  );
  const open = draft?.clientId;
  const placement = useMemo(
    () => placeDrafts(outbox, lines, path, headSha, filePaths, threadIds, (e) => e.clientId === open),
    [outbox, lines, path, headSha, filePaths, threadIds, open],
  );
  // A draft written on an older head takes its place in this one: new anchor, this head.
  useEffect(() => {
    for (const m of placement.moves) {
      const id = m.entry.clientId;
      const once = `${prKey}\0${id}\0${headSha}`;
      if (moving.has(once)) continue;
      moving.add(once);
      if (m.was != null) {
        movedFrom.set(`${prKey}\0${id}`, m.was);
        setMovedCount((n) => n + 1);
      }
      void moveDraft(prKey, id, m.anchor, headSha).then(reload);
    }
  }, [placement.moves, prKey, headSha, reload]);
  const discard = async (e: OutboxEntry) => {
    await dropDraft(prKey, e.clientId);
    reload();
  };
  // An outdated draft goes on the whole pull request: no anchor, no conversation, this head.
  const postAsPr = async (e: OutboxEntry) => {
    setBusy(true);
    if (await moveDraft(prKey, e.clientId, null, headSha, "single", { detach: true })) await sendDraft(prKey, e.clientId, undefined, true);
    setBusy(false);
    reload();
  };
  const canPostPr = composerActions(view, { prLevel: true }).disabled == null;

  // A comment on the whole file: where the host takes them, reopening the file's kept draft.
  const fileDrafts = outbox.filter((e) => e.anchor && "file" in e.anchor && e.anchor.path === path && e.clientId !== SUMMARY_ID);
  const canFileComment = !!path && fileCommentAllowed(view);
  const openFileDraft = (kept?: OutboxEntry) => {
    if (!path || (draft && draft.body.trim())) return;
    const anchor: Anchor = { path, file: true };
    setSel(null);
    openBoxOn(openDraft(prKey, { clientId: kept?.clientId, anchor, inReplyTo: null, headSha }));
  };
  const askedFile = useFileCommentAsk((s) => s.byKey[prKey]);
  useEffect(() => {
    if (!askedFile || askedFile !== path) return;
    useFileCommentAsk.getState().done(prKey);
    if (canFileComment) openFileDraft();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [askedFile, path, prKey, canFileComment]);
  const editKept = (e: OutboxEntry, from: number, to: number) => {
    if (draft && draft.body.trim()) return;
    setSel({ from, to });
    openBoxOn(openDraft(prKey, { clientId: e.clientId, headSha }));
  };
  const type = (body: string) => {
    if (draft) editDraft(prKey, draft.clientId, body);
  };
  const send = async (mode: CommentMode) => {
    if (!draft) return;
    setBusy(true);
    // A comment that was not sent is kept in the outbox: the box closes either way.
    if (await sendDraft(prKey, draft.clientId, mode)) setSel(null);
    closeBox();
    setBusy(false);
    reload();
  };
  const cancelDraft = () => {
    if (!draft) return;
    const id = draft.clientId;
    setOpenId(null);
    void dropDraft(prKey, id);
  };
  // A box opened at the edge of the panels' scroller comes into sight whole, its buttons too.
  const shownId = draft?.clientId;
  useEffect(() => {
    if (!shownId) return;
    const frame = requestAnimationFrame(() => area.current?.querySelector("[data-testid=pr-composer]")?.scrollIntoView({ block: "nearest" }));
    return () => cancelAnimationFrame(frame);
  }, [shownId]);
  const boxButtons = composerActions(view, { reply: !!draft?.inReplyTo });
  const canReply = composerActions(view, { reply: true }).disabled == null;
  // A suggestion replaces lines of the new file, so it is offered on right-side line comments only.
  const suggestable = writable && !!draft && !!sel && !!caps.suggestionStyle && isLineAnchor(draft.anchor) && draft.anchor.end.side === "right";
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
    await retryAllDrafts(prKey);
    setBusy(false);
    reload();
  };
  const submit = async (event: ReviewEvent) => {
    setBusy(true);
    const failed = await submitReview(prKey, event, summary, reviewedHead ?? headSha);
    if (failed == null) {
      summaryTyped.current = false;
      setSummary("");
    } else toast(messageOf(failed), "error");
    setBusy(false);
    refreshThreads();
  };
  // With nothing pending and no summary, approving is the one click the box leads with.
  const oneClick = canApproveNow(view) && !summary.trim();
  // Marks in the diff's gutter: amber where a conversation is, blue where a kept draft is.
  const markRule = (rows: number[], color: string) => rows.length === 0 ? "" :
    `${rows.map((r) => `[data-testid=pr-review-diff] [data-line="${r}"]`).join(",")}{box-shadow:inset 3px 0 ${color}}\n`;
  // Conversations whose line the diff no longer shows, and drafts that lost theirs, stand apart.
  const outdatedThreads = shownThreads.filter((t) => t.outdated && rowOfThread(t) == null);
  const listedThreads = shownThreads.filter((t) => !outdatedThreads.includes(t));
  const threadRows = listedThreads.map(rowOfThread).filter((r): r is number => r != null);
  // A conversation stands under the line it is on; only those whose line the diff does not show
  // are listed above it.
  const unplacedThreads = listedThreads.filter((t) => rowOfThread(t) == null);
  const draftRows = placement.placed.flatMap((p) => Array.from({ length: p.to - p.from + 1 }, (_, i) => p.from + i));
  const marks = markRule(threadRows, "#f59e0b") + markRule(draftRows, "#3b82f6");
  // What goes under the diff's rows: conversations, kept drafts, and the open box on new lines
  // (under the last picked line, where the eye is).
  const below = new Map<number, ReactNode[]>();
  const putBelow = (row: number, node: ReactNode) => below.set(row, [...(below.get(row) ?? []), node]);
  for (const p of placement.placed)
    putBelow(p.to, (
      <KeptDraftCard key={p.entry.clientId} entry={p.entry} was={movedFrom.get(`${prKey}\0${p.entry.clientId}`) ?? null} busy={busy}
        onEdit={() => editKept(p.entry, p.from, p.to)} onDiscard={() => void discard(p.entry)} />
    ));
  for (const t of listedThreads) {
    const row = rowOfThread(t);
    if (row == null) continue;
    putBelow(row, (
      <ThreadCard key={t.id} thread={t} actions={actions} linkBase={linkBase} current={t.id === current} canReply={!t.outdated && canReply}
        canResolve={!readOnly && !!caps.resolveThreads} canWrite={!readOnly} onHand={onHandThread}
        replyBox={draft?.inReplyTo === t.id ? draftBox : null} />
    ));
  }
  const boxRow = draft && !draft.inReplyTo && isLineAnchor(draft.anchor) && sel ? Math.max(sel.from, sel.to) : null;
  if (boxRow != null) putBelow(boxRow, <div key="composer">{draftBox}</div>);
  const blocks = new Map<number, ReactNode>(
    [...below].map(([row, nodes]) => [row, <div key={row} data-testid="pr-line-blocks" className="flex flex-col gap-1 py-1 pl-6 pr-3">{nodes}</div>]),
  );
  const banner = outboxBanner(outbox);
  const older = placement.outdated.length + placement.gone.length;
  const a = sel ? Math.min(sel.from, sel.to) : -1;
  const b = sel ? Math.max(sel.from, sel.to) : -1;
  const outdatedCard = (e: OutboxEntry) => (
    <OutdatedDraftCard key={e.clientId} entry={e} busy={busy} canPost={canPostPr} onPost={() => void postAsPr(e)} onDiscard={() => void discard(e)} />
  );
  const outboxBlock = (banner || older > 0 || placement.gone.length > 0) ? (
    <OutboxBlock entries={outbox} older={older} gone={placement.gone} busy={busy} writable={writable} locked={locked}
      onRetryAll={() => void retryAll()} card={outdatedCard} />
  ) : null;
  return (
    <div ref={area} data-testid="pr-review-area" className="flex h-full min-h-0 flex-col">
      {/* Banners, the summary, the comment box and the conversations scroll together, in one
          scroller of at most half the height, so a short pane keeps the other half for the diff; the diff
          keeps at least the height that lets reading it slide the pull request's top area
          away (the view around it scrolls until then). */}
      <div data-testid="pr-review-panels" data-keeps-top className="flex max-h-[50%] min-h-0 shrink-0 flex-col overflow-y-auto">
      {outboxSlot ? null : outboxBlock}
      <div className="flex flex-wrap items-center gap-2 px-3 py-1 text-xs">
        <textarea data-testid="pr-review-summary" aria-label="Review summary" value={summary} rows={1}
          disabled={!writable} title={locked ?? undefined}
          placeholder="Review summary" className="min-w-40 flex-1 rounded border border-black/10 bg-transparent px-1"
          onChange={(e) => {
            summaryTyped.current = true;
            setSummary(e.target.value);
            editDraft(prKey, openDraft(prKey, { clientId: SUMMARY_ID, anchor: null, mode: "summary", inReplyTo: null, headSha }), e.target.value);
          }} />
        {locked && <span data-testid="pr-review-locked" className="basis-full text-muted">{locked}</span>}
        {canFileComment && (
          <Button data-testid="pr-file-comment" disabled={!!draft?.body.trim()} onClick={() => openFileDraft()}>Comment on this file</Button>
        )}
        {/* Comments of a started review wait on the host unseen by others until it is submitted:
            how many are waiting stays in sight next to the verdicts that send them. */}
        {(review?.pendingCount ?? 0) > 0 && (
          <span data-testid="pr-review-pending" role="status" className="rounded bg-amber-500/15 px-1.5">
            {review!.pendingCount} pending comment{review!.pendingCount === 1 ? "" : "s"} in your review
          </span>
        )}
        {writable && (review?.pendingCount ?? 0) > 0 && (
          <Button data-testid="pr-review-discard" disabled={busy} title="Delete the comments of your review in progress"
            onClick={() => void (async () => {
              if (!(await confirmDialog({ title: "Discard review?", message: "The pending comments of your review are deleted on the code host.", confirmLabel: "Discard review", danger: true }))) return;
              setBusy(true);
              await discardReview(prKey);
              setBusy(false);
            })()}>Discard review</Button>
        )}
        {verdictOptions(view, summary).map((v) => {
          const lead = oneClick && v.event === "approve";
          return (
            <Button key={v.event} data-testid={`pr-review-${v.event}`} data-one-click={lead ? "true" : undefined}
              variant={lead ? "primary" : undefined} disabled={busy || v.reason != null}
              title={v.reason ?? (lead ? "Approve now: no comments are waiting" : undefined)}
              className={v.danger ? "text-red-700 dark:text-red-400" : undefined} onClick={() => void submit(v.event)}>{v.label}</Button>
          );
        })}
      </div>
      {sel && lineOf(lines[a]) != null && (
        <div data-testid="pr-selection" className="px-3 text-xs text-muted">
          {a === b ? `Line ${lineOf(lines[a])} selected` : `Lines ${lineOf(lines[a])}–${lineOf(lines[b])} selected`}{canLine ? " · press c to comment" : ""}
        </div>
      )}
      {fileDrafts.filter((e) => e.clientId !== draft?.clientId).map((e) => (
        <div key={e.clientId} data-testid="pr-file-draft" data-state={e.state} className="mx-3 flex items-center gap-2 text-xs">
          <span className="text-muted">{e.state === "failed" ? "Not sent" : "Draft"} on this file:</span>
          <span className="min-w-0 flex-1 truncate">{e.body}</span>
          <Button onClick={() => openFileDraft(e)}>Edit</Button>
        </div>
      ))}
      {draft && !draft.inReplyTo && boxRow == null && draftBox}
      {(placement.outdated.length > 0 || outdatedThreads.length > 0) && (
        <details open data-testid="pr-outdated" className="mx-3 my-1 text-xs">
          <summary className="cursor-pointer font-semibold">Outdated ({placement.outdated.length + outdatedThreads.length})</summary>
          <div className="flex flex-col gap-1 py-1">
            {outdatedThreads.map((t) => (
              <ThreadCard key={t.id} thread={t} actions={actions} linkBase={linkBase} current={t.id === current} canReply={false}
                canResolve={!readOnly && !!caps.resolveThreads} canWrite={!readOnly} onHand={onHandThread} replyBox={draft?.inReplyTo === t.id ? draftBox : null} />
            ))}
            {placement.outdated.map(outdatedCard)}
          </div>
        </details>
      )}
      {unplacedThreads.length > 0 && (
        <div data-testid="pr-threads" aria-label="Conversations" className="flex flex-col gap-1 px-3 py-1">
          {unplacedThreads.map((t) => (
            <ThreadCard key={t.id} thread={t} actions={actions} linkBase={linkBase} current={t.id === current} canReply={!t.outdated && canReply}
              canResolve={!readOnly && !!caps.resolveThreads} canWrite={!readOnly} onHand={onHandThread}
              replyBox={draft?.inReplyTo === t.id ? draftBox : null} />
          ))}
        </div>
      )}
      </div>
      {outboxSlot && outboxBlock && createPortal(outboxBlock, outboxSlot)}
      <style data-testid="pr-diff-marks">{marks}</style>
      <div tabIndex={0} data-testid="pr-review-diff" className="min-h-40 flex-1 font-mono text-xs outline-none" onClick={pick} onKeyDown={key}>
        {typeof children === "function" ? children(gutter, blocks) : children}
      </div>
    </div>
  );
}
