/**
 * Which buttons a comment box and the review panel offer, and why one is disabled: pure
 * decisions over what the pull request, the host and the pending review say.
 */
import type { CommentMode, ReviewEvent } from "./reviewClient";

export interface ReviewViewState {
  readOnly: boolean;
  detail: {
    state: string;
    headSha?: string;
    /** The account that serves the pull request: a read-only one may not write. */
    accountId?: string | null;
    /** The pull request's page on the host. */
    url?: string | null;
    viewer?: { canComment?: boolean; canApprove?: boolean; isAuthor?: boolean; approveReason?: string | null } | null;
    capabilities?: {
      repliesImmediate?: boolean;
      pendingReview?: boolean;
      requestChanges?: boolean;
      resolveThreads?: boolean;
      lineComments?: boolean;
      multiLineComments?: boolean;
      multiLineNewSideOnly?: boolean;
      fileComments?: boolean;
      suggestionStyle?: "plain" | "offsets" | null;
      approveBlockedByAutoMerge?: boolean;
      verdicts?: { event: string; label: string }[];
    } | null;
    autoMerge?: unknown;
  } | null;
  review: { pendingCount: number; batching?: boolean | null } | null;
}

export interface ComposerButton {
  mode: CommentMode;
  label: string;
}

export interface ComposerActions {
  disabled: string | null;
  primary: ComposerButton | null;
  secondary: ComposerButton | null;
}

export const READ_ONLY_COMMENT = "This sign-in is read-only. Reconnect with write access in Settings › Code hosting.";

/** The buttons of a comment box: on the whole pull request, a reply, or a new line comment. */
export function composerActions(s: ReviewViewState, opts: { prLevel?: boolean; reply?: boolean } = {}): ComposerActions {
  const none = (disabled: string): ComposerActions => ({ disabled, primary: null, secondary: null });
  if (s.readOnly) return none(READ_ONLY_COMMENT);
  if (s.detail?.viewer && s.detail.viewer.canComment === false) return none("Comments are locked on this pull request.");
  const caps = s.detail?.capabilities ?? {};
  const only = (label: string): ComposerActions => ({ disabled: null, primary: { mode: "single", label }, secondary: null });
  if (opts.prLevel) return only("Comment");
  if (opts.reply && caps.repliesImmediate) return only("Reply");
  if (caps.pendingReview && (s.review?.batching ?? true)) {
    if ((s.review?.pendingCount ?? 0) > 0) return { disabled: null, primary: { mode: "review", label: "Add to review" }, secondary: null };
    return { disabled: null, primary: { mode: "review", label: "Start review" }, secondary: { mode: "single", label: "Add single comment" } };
  }
  return only("Add comment");
}

/** Whether a comment on a whole file can be written: the host takes them and the user may comment. */
export function fileCommentAllowed(s: ReviewViewState): boolean {
  const caps = s.detail?.capabilities ?? {};
  return !!caps.fileComments && caps.lineComments !== false && composerActions(s).disabled == null;
}

export interface VerdictOption {
  event: ReviewEvent;
  label: string;
  reason: string | null;
  danger: boolean;
}

const DEFAULT_LABELS: Record<ReviewEvent, string> = {
  comment: "Comment",
  approve: "Approve",
  approveWithSuggestions: "Approve with suggestions",
  requestChanges: "Request changes",
  reject: "Reject",
};

/** The verdicts the review panel offers with the given summary, each with its reason to be disabled. */
export function verdictOptions(s: ReviewViewState, summary: string): VerdictOption[] {
  const d = s.detail;
  const viewer = d?.viewer ?? {};
  const caps = d?.capabilities ?? {};
  const nothing = (s.review?.pendingCount ?? 0) === 0 && summary.trim() === "";
  const blocked = s.readOnly
    ? "This sign-in is read-only. Reconnect with write access."
    : d && d.state !== "open" ? `This pull request is ${d.state}.` : null;
  const approval = blocked
    ?? (viewer.isAuthor ? "You can't approve your own pull request."
      : viewer.canApprove ? (caps.approveBlockedByAutoMerge && d?.autoMerge ? "Auto-complete is on — approve on the web" : null)
      : viewer.approveReason || "Your account can't approve this pull request.");
  const changes = blocked
    ?? (!caps.requestChanges ? "Not available on this code host."
      : !viewer.canApprove && viewer.approveReason ? viewer.approveReason
      : viewer.isAuthor ? "You can't request changes on your own pull request."
      : nothing ? "Write a summary." : null);
  const reasons: Record<ReviewEvent, string | null> = {
    comment: blocked ?? (nothing ? "Write a summary or add comments." : null),
    approve: approval,
    approveWithSuggestions: approval,
    requestChanges: changes,
    reject: changes,
  };
  const listed = caps.verdicts?.length ? caps.verdicts : (["comment", "approve", "requestChanges"] as const).map((event) => ({ event, label: "" }));
  return listed
    .filter((v): v is { event: ReviewEvent; label: string } => Object.hasOwn(DEFAULT_LABELS, v.event))
    .map((v) => ({ event: v.event, label: v.label || DEFAULT_LABELS[v.event], reason: reasons[v.event], danger: v.event === "reject" }));
}

/** Whether one click approves: nothing pending and the approve option, for an empty summary, has no reason. */
export function canApproveNow(s: ReviewViewState): boolean {
  if ((s.review?.pendingCount ?? 0) > 0) return false;
  const approve = verdictOptions(s, "").find((o) => o.event === "approve");
  return !!approve && approve.reason == null;
}

/** The success toast after a submitted review. */
export function submittedText(event: ReviewEvent, s: ReviewViewState): string {
  if (event === "approve") return "Approved";
  if (event === "requestChanges") {
    const label = s.detail?.capabilities?.verdicts?.find((v) => v.event === "requestChanges")?.label;
    return label && label !== "Request changes" ? `${label} sent` : "Changes requested";
  }
  return "Review submitted";
}

/**
 * The conversations the diff of `paths` shows: those on its lines and those on a whole file of
 * it (no line), the resolved ones left out when asked. Conversations on the pull request itself
 * (no file) belong to the Overview.
 */
export function threadsOfFiles<T extends { path: string | null; resolved: boolean }>(threads: T[], paths: ReadonlySet<string>, unresolvedOnly: boolean): T[] {
  return threads.filter((t) => t.path != null && paths.has(t.path) && !(unresolvedOnly && t.resolved));
}

/**
 * The conversations on the changed files that n and N step through, by the file's place in the
 * list, then by line. A resolved one is among them (it unfolds when reached) unless the diff
 * shows unresolved conversations only.
 */
export function threadsInOrder<T extends { path: string | null; line: number | null; resolved: boolean }>(files: string[], threads: T[], unresolvedOnly = false): T[] {
  const at = new Map<string, number>();
  files.forEach((f, i) => { if (!at.has(f)) at.set(f, i); });
  return threads
    .filter((t) => t.path != null && !(unresolvedOnly && t.resolved) && at.has(t.path))
    .map((t, i) => ({ t, i }))
    .sort((a, b) => at.get(a.t.path!)! - at.get(b.t.path!)! || (a.t.line ?? 0) - (b.t.line ?? 0) || a.i - b.i)
    .map((x) => x.t);
}

/** The item `step` places from the current one, wrapping; from outside the list, the first (+1) or the last (-1). */
export function cycleThread<T extends { id: string }>(list: T[], current: string | null, step: 1 | -1): T | null {
  if (list.length === 0) return null;
  const at = list.findIndex((t) => t.id === current);
  if (at < 0) return step > 0 ? list[0]! : list[list.length - 1]!;
  return list[(at + step + list.length) % list.length]!;
}
