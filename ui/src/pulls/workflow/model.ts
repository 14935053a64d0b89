/**
 * What the merge box and the description editor decide without the back end: labels, why the
 * merge button is disabled, the failure texts without their machine prefixes, the edit payload
 * and the line difference shown when the host's description changed meanwhile.
 */
import { parseForgeError } from "../model";

export interface MergeReason {
  code: string;
  message: string;
}

export interface MergeInfo {
  state: string;
  reasons: MergeReason[];
  warnings: MergeReason[];
  methods: string[];
  defaultMethod: string | null;
  headSha: string;
  baseRef: string;
  headRef: string;
  viewerCanMerge: boolean;
  defaults: Record<string, { title?: string; message?: string }>;
  pendingUntil?: number;
  mergeOngoing: boolean;
  canAutoMerge: boolean;
  autoMergeMethods: string[];
  autoMergeReason?: string;
}

export interface MergeResult {
  merged: boolean;
  sha?: string;
  already: boolean;
  recovered: boolean;
}

export const METHOD_LABELS: Record<string, string> = {
  merge: "Create a merge commit",
  squash: "Squash and merge",
  rebase: "Rebase and merge",
  ff: "Fast-forward merge",
  rebaseMerge: "Rebase and create a merge commit",
};

export const STATE_LABELS: Record<string, string> = {
  ready: "Ready to merge",
  blocked: "Merging is blocked",
  behind: "The branch is behind",
  conflicts: "This branch has conflicts",
  draft: "Draft",
  checking: "Checking mergeability\u2026",
  closed: "Closed",
  merged: "Merged",
};

// The prefixes the back end puts before a workflow refusal's words.
const MACHINE = /^(?:(?:auth|scope|rate|notfound|network|tls|git|bad|stale):)?(?:(?:head-moved|not-mergeable|conflicts|merge-pending|merge-unknown|state-unknown|busy|not-supported|partial|auto-merge-on|auto-merge-not-set|auto-merge-still-on|merged|closed|dirty):\s*)?/;

/** The kind before the first colon ("stale", "bad"…), or "unknown". */
export function failureKind(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  const m = /^([a-z]+):/.exec(text);
  return m ? m[1]! : "unknown";
}

/** The failure's words for a person: the kind and the workflow prefix removed; a rate limit says when requests resume. */
export function failureMessage(failure: unknown, now = Date.now()): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  if (/^rate:\d+:/.test(text)) {
    const at = parseForgeError(text, now).resetAt ?? now + 60_000;
    return `Rate limit \u00b7 resumes ${new Date(at).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}`;
  }
  return text.replace(MACHINE, "").trim() || text;
}

/** Whether the outcome of the failed merge is open: the person reloads instead of retrying. */
export function needsReload(failure: unknown): boolean {
  const text = failure instanceof Error ? failure.message : String(failure);
  return failureKind(failure) === "stale" || /^(?:[a-z]+:)?(?:merge-unknown|merge-pending|state-unknown):/.test(text) || failureKind(failure) === "unknown";
}

/** Whether a failed merge or auto-merge may still be carried out by the host: its state is read again. */
export function outcomeOpen(failure: unknown): boolean {
  const text = failure instanceof Error ? failure.message : String(failure);
  return /^(?:[a-z]+:)?(?:merge-unknown|merge-pending|state-unknown):/.test(text) || failureKind(failure) === "unknown";
}

/** What a merge sheet says about a failed send: a stale head is told as such before the host's words. */
export function mergeFailureText(failure: unknown): string {
  const words = failureMessage(failure);
  // The back end's own refusal of a moved head already says so, with the head it has now.
  const lead = "The pull request changed since you reviewed it";
  return failureKind(failure) === "stale" && !words.startsWith(lead) ? `${lead}. ${words}` : words;
}

/** A host that never merges from kivo answers one reason with the code "host". */
export function hostRefuses(info: MergeInfo): boolean {
  return info.methods.length === 0 && info.reasons.some((r) => r.code === "host");
}

/** Why the merge button is off, or null when it may be pressed. */
export function mergeBlocked(
  info: MergeInfo,
  opts: { readOnly: boolean; reviewedHead: string | null; detailHead: string; now?: number },
): string | null {
  const now = opts.now ?? Date.now();
  if (opts.readOnly) return "This sign-in is read-only. Reconnect with write access";
  if (!info.viewerCanMerge) return "You don't have permission to merge";
  if (info.pendingUntil !== undefined && info.pendingUntil > now) return "The last merge attempt is not confirmed yet \u00b7 Reload";
  if (!opts.reviewedHead || opts.detailHead !== opts.reviewedHead)
    return "New commits since you opened this pull request \u00b7 show the new changes first";
  if (info.headSha !== opts.reviewedHead) return "The pull request changed \u00b7 Reload";
  if (info.state === "checking") return "Checking mergeability\u2026";
  if (info.state !== "ready") return info.reasons[0]?.message ?? STATE_LABELS[info.state] ?? info.state;
  if (info.methods.length === 0) return "The repository allows no merge method";
  return null;
}

export function mergeToast(result: MergeResult): string {
  if (result.already) return "Already merged";
  if (result.merged) return "Merged";
  return "Merge accepted \u00b7 the code host is finishing it";
}

export interface EditDraft {
  title: string;
  body: string;
  baseTitle: string;
  baseBody: string;
}

/** CR LF as LF and no trailing white space, as the back end compares texts. */
export function norm(text: string): string {
  return text.replace(/\r\n/g, "\n").replace(/\s+$/u, "");
}

export function editPayload(d: EditDraft): { title?: string; baseTitle?: string; body?: string; baseBody?: string } {
  const out: { title?: string; baseTitle?: string; body?: string; baseBody?: string } = {};
  if (norm(d.title) !== norm(d.baseTitle)) {
    out.title = d.title;
    out.baseTitle = d.baseTitle;
  }
  if (norm(d.body) !== norm(d.baseBody)) {
    out.body = d.body;
    out.baseBody = d.baseBody;
  }
  return out;
}

export function titleValid(title: string): boolean {
  return title.trim() !== "" && !title.includes("\n") && [...title].length <= 256;
}

/** The lines of the host's text and the person's, marked " ", "-" (theirs only) or "+" (mine only). */
export function lineDiff(theirs: string, mine: string, limit = 400): [" " | "-" | "+", string][] | null {
  const a = norm(theirs).split("\n");
  const b = norm(mine).split("\n");
  if (a.length > limit || b.length > limit) return null;
  const t: number[][] = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--) t[i]![j] = a[i] === b[j] ? t[i + 1]![j + 1]! + 1 : Math.max(t[i + 1]![j]!, t[i]![j + 1]!);
  const out: [" " | "-" | "+", string][] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      out.push([" ", a[i]!]);
      i++;
      j++;
    } else if (t[i + 1]![j]! >= t[i]![j + 1]!) out.push(["-", a[i++]!]);
    else out.push(["+", b[j++]!]);
  }
  while (i < a.length) out.push(["-", a[i++]!]);
  while (j < b.length) out.push(["+", b[j++]!]);
  return out;
}
