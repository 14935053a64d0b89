/**
 * The pull-requests app's store: one record of data per pull request (its detail, changed
 * files, conversations, pending review, kept drafts, file diffs and how the last read went),
 * the rate-limit times per account and the repository links of the open projects. The
 * operations below are the only writers of a record; views read it and start them.
 */
import { create } from "zustand";
import { setPullsBadge } from "../shell/apps/badges";
import { toast } from "../shell/stores/ui";
import { pullsClient, type Account, type PrDetail, type PrDiff, type PrFile } from "./client";
import { parseForgeError, type ForgeError, type RepoLink } from "./model";
import { reviewClient, type OutboxEntry, type ReviewThread } from "./review/reviewClient";
import { viewedCandidates, viewedFailureText, withCounts } from "./app/fileTree";
import { noteStamps } from "./inbox/seen";
import { noteLoaded } from "./linkKeys";

export { withCounts };

/** One file's diff at one head: being read, read, or the reason it could not be. */
export interface DiffEntry {
  loading: boolean;
  diff?: PrDiff;
  error?: string;
}

/** The user's review in progress on the host, as `pr_review_get` answers it. */
export interface ReviewState {
  pendingId: string | null;
  pendingCount: number;
  batching: boolean | null;
}

export interface PrData {
  /** A read of the pull request is running. */
  loading: boolean;
  /** By `diffKey`: a new head gives every file a new key, so an older head's diff never shows. */
  diffs: Record<string, DiffEntry>;
  detail?: PrDetail;
  /** The changed files, their comment counts recounted from `threads`. */
  files?: PrFile[];
  threads?: ReviewThread[];
  review?: ReviewState;
  outbox?: OutboxEntry[];
  /** The last read's failure; none after a success. */
  error?: ForgeError | null;
  /** When the last read (or the last "no change" answer) arrived, in epoch milliseconds. */
  refreshedAt?: number;
}

interface PullsState {
  /** The connected accounts; null until they were first read. */
  accounts: Account[] | null;
  /** Why the last read of the accounts failed; null after a success. */
  accountsError: string | null;
  prs: Record<string, PrData>;
  /** Account id → epoch milliseconds until which its code host's rate limit holds. */
  rateUntil: Record<string, number>;
  /** Project root → the links of its repositories, in the order the roots were read. */
  links: Record<string, RepoLink[]>;
  linksErrors: Record<string, string>;
}

export const usePulls = create<PullsState>(() => ({ accounts: null, accountsError: null, prs: {}, rateUntil: {}, links: {}, linksErrors: {} }));

/**
 * Reads the connected accounts. Without any, nothing can be waiting for the user's review, so
 * the app's badge goes. A failed read keeps the list held (an empty one when there was none)
 * and records why.
 */
export async function loadAccounts(): Promise<Account[]> {
  try {
    const accounts = await pullsClient.accounts();
    usePulls.setState({ accounts, accountsError: null });
    if (accounts.length === 0) setPullsBadge(null);
    return accounts;
  } catch (e) {
    const accounts = usePulls.getState().accounts ?? [];
    usePulls.setState({ accounts, accountsError: parseForgeError(e).message });
    return accounts;
  }
}

/**
 * Reads the repository links of every root at once. A root whose read fails keeps the links it
 * had and records why; a later read that succeeds ends that notice. Answers the function that
 * drops the answers still on their way (the roots asked for changed meanwhile).
 */
export function resolveLinks(roots: readonly string[]): () => void {
  let gone = false;
  for (const r of roots)
    pullsClient.reposResolve(r).then(
      (list) => !gone && usePulls.setState((s) => {
        const { [r]: _gone, ...linksErrors } = s.linksErrors;
        return { links: { ...s.links, [r]: list }, linksErrors };
      }),
      (e) => !gone && usePulls.setState((s) => ({ linksErrors: { ...s.linksErrors, [r]: parseForgeError(e).message } })),
    );
  return () => {
    gone = true;
  };
}

/**
 * Runs `fn` every `interval` ms, each time only when `guard()` allows it; answers the function
 * that stops it.
 */
export function startPoller(fn: () => void, interval: number, guard: () => boolean = () => true): () => void {
  const timer = window.setInterval(() => {
    if (guard()) fn();
  }, interval);
  return () => window.clearInterval(timer);
}

const emptyRecord = (): PrData => ({ loading: false, diffs: {} });

/** Merges a change into the pull request's record, creating the record when it is missing. */
export function patchPrData(key: string, change: Partial<PrData> | ((old: PrData) => Partial<PrData>)): void {
  usePulls.setState((s) => {
    const old = s.prs[key] ?? emptyRecord();
    const next = typeof change === "function" ? change(old) : change;
    return { prs: { ...s.prs, [key]: { ...old, ...next } } };
  });
}

/** The record of a pull request as it is now (a fresh empty one when none is held). */
export function prData(key: string): PrData {
  return usePulls.getState().prs[key] ?? emptyRecord();
}

/** The key of a file's diff: the head it was read at, NUL, and the file's path. */
export function diffKey(head: string, path: string): string {
  return `${head}\0${path}`;
}

/** The time until which the account's code host is rate-limited, or null when it is not (any more). */
export function rateLimited(accountId: string | null | undefined, now = Date.now()): number | null {
  if (!accountId) return null;
  const at = usePulls.getState().rateUntil[accountId];
  return at !== undefined && at > now ? at : null;
}

/** Records the reset time a failure names, when it is a rate limit of a known account. */
export function noteRate(accountId: string | null | undefined, error: ForgeError): void {
  if (!accountId || error.code !== "rate" || error.resetAt === undefined) return;
  const at = error.resetAt;
  usePulls.setState((s) => ({ rateUntil: { ...s.rateUntil, [accountId]: at } }));
}

// Reads of the same part of a record may overlap (a poll, a reply's refresh, a second view):
// each takes a ticket when it starts, and an answer is kept only when no read started after it
// was kept already, so an older copy never replaces a newer one.
let tickets = 0;
const kept = new Map<string, number>();
const ticket = (): number => ++tickets;
function keep(part: string, key: string, t: number): boolean {
  const id = `${part}\0${key}`;
  if ((kept.get(id) ?? 0) > t) return false;
  kept.set(id, t);
  return true;
}

// The client ids of each pull request's last outbox listing: an entry listed before and missing
// now was sent or dropped elsewhere, so the page's copy of it must go with it.
const lastListed = new Map<string, Set<string>>();

/**
 * The kept drafts as listed, each replaced by the page's copy when that one changed later,
 * followed by the page's own drafts the listing does not know yet (written here, their save
 * still on its way).
 */
export function mergeListedOutbox(listed: OutboxEntry[], page: OutboxEntry[], listedBefore: ReadonlySet<string>): OutboxEntry[] {
  const mine = new Map(page.map((e) => [e.clientId, e]));
  const ids = new Set(listed.map((e) => e.clientId));
  const merged = listed.map((e) => {
    const here = mine.get(e.clientId);
    return here && here.updatedAt > e.updatedAt ? here : e;
  });
  const pageOnly = page.filter((e) => e.state === "draft" && !ids.has(e.clientId) && !listedBefore.has(e.clientId));
  return [...merged, ...pageOnly];
}

/** A failed listing of the kept drafts: what is shown stays, and the user is told why it may be old. */
export function outboxListFailed(e: unknown): void {
  toast(`Saved review drafts: ${parseForgeError(e).message}`, "error");
}

/** Reloads the pending review and the kept drafts of the pull request. */
export async function loadReviewData(key: string): Promise<void> {
  const t = ticket();
  const [review, outbox] = await Promise.allSettled([reviewClient.reviewGet(key), reviewClient.outboxList(key)]);
  if (!keep("review", key, t)) return;
  // A review state that could not be read is only a missing count; a listing that failed hides drafts.
  if (outbox.status === "rejected") outboxListFailed(outbox.reason);
  patchPrData(key, (old) => {
    const change: Partial<PrData> = {};
    if (review.status === "fulfilled") change.review = review.value;
    if (outbox.status === "fulfilled") {
      change.outbox = mergeListedOutbox(outbox.value, old.outbox ?? [], lastListed.get(key) ?? new Set());
      lastListed.set(key, new Set(outbox.value.map((e) => e.clientId)));
    }
    return change;
  });
}

/**
 * Reads the conversations again (after a reply, an edit or a resolve) and recounts the files'
 * comments from them. Answers whether they could be read; a failure keeps what is held.
 */
export async function loadThreads(key: string): Promise<boolean> {
  const t = ticket();
  try {
    const threads = await reviewClient.threads(key);
    if (keep("threads", key, t)) patchPrData(key, (old) => ({ threads, ...(old.files ? { files: withCounts(old.files, threads) } : {}) }));
    return true;
  } catch {
    return false;
  }
}

/**
 * Reads the pull request. With `ifChanged` and a detail held, the host is asked only whether it
 * changed since that copy, and not at all while its account's rate limit holds; a changed (or
 * first) copy comes with its files, conversations and review data, all replaced together.
 */
export async function loadPr(key: string, opts: { ifChanged?: boolean } = {}): Promise<void> {
  const held = prData(key).detail;
  if (opts.ifChanged && rateLimited(held?.accountId) !== null) return;
  // Without a copy to compare there is nothing to ask "changed since" about: read it in full.
  const ifChanged = !!opts.ifChanged && !!held;
  patchPrData(key, { loading: true });
  try {
    const since = ifChanged && held ? { updatedAt: held.updatedAt ?? "", headSha: held.headSha } : null;
    const detail = await pullsClient.get(key, since);
    if (!detail) {
      patchPrData(key, { loading: false, error: null, refreshedAt: Date.now() });
      return;
    }
    // The detail, files and conversations come from one read: a failure of any of them is the read's.
    const t = ticket();
    const [files, read] = await Promise.all([pullsClient.files(key), reviewClient.threads(key), loadReviewData(key)]);
    // Conversations read since (after a reply) are newer than these: those stay, and count.
    const threads = read && keep("threads", key, t) ? read : null;
    patchPrData(key, (old) => ({
      detail,
      files: withCounts(files, threads ?? old.threads ?? []),
      threads: threads ?? old.threads,
      loading: false,
      error: null,
      refreshedAt: Date.now(),
    }));
    noteStamps([detail]);
    noteLoaded(key);
  } catch (e) {
    const error = parseForgeError(e);
    noteRate(prData(key).detail?.accountId ?? held?.accountId, error);
    patchPrData(key, { loading: false, error });
  }
}

const LOCAL_KEY = /^([^/]+)\/(.+)#\d+$/;

/** The link of a local repository for the pull request: the first, by root, of its host and project. */
export function localRepoFor(key: string, links: Record<string, RepoLink[]>): RepoLink | null {
  const m = LOCAL_KEY.exec(key);
  if (!m) return null;
  const [, host, project] = m;
  const lower = project!.toLowerCase();
  for (const list of Object.values(links)) for (const l of list) if (l.host === host && l.project.toLowerCase() === lower) return l;
  return null;
}

// The (pull request, held head, answered head) triples that already asked for a full read: a
// host whose diff keeps naming another head is not asked in a loop.
const headsAsked = new Set<string>();

/**
 * A read (a diff, the checks) answered at a head this copy of the pull request does not know:
 * something newer is on the host, so the pull request is read again in full.
 */
export function headMoved(key: string, held: string, answered: string): void {
  const pair = `${key}\0${held}\0${answered}`;
  if (!held || !answered || answered === held || headsAsked.has(pair)) return;
  headsAsked.add(pair);
  void loadPr(key);
}

/** Loads one file's diff (the whole pull request's with an empty path) at the held head, once per head. */
export async function loadDiff(key: string, path: string): Promise<void> {
  const detail = prData(key).detail;
  if (!detail) return;
  const dk = diffKey(detail.headSha, path);
  const held = prData(key).diffs[dk];
  if (held && (held.loading || held.diff)) return;
  const setEntry = (entry: DiffEntry) => patchPrData(key, (old) => ({ diffs: { ...old.diffs, [dk]: entry } }));
  setEntry({ loading: true });
  const link = localRepoFor(key, usePulls.getState().links);
  try {
    const diff = await pullsClient.diff(key, path || null, link?.root ?? null, link?.repo ?? null);
    setEntry({ loading: false, diff });
    if (diff.headSha) headMoved(key, detail.headSha, diff.headSha);
  } catch (e) {
    setEntry({ loading: false, error: parseForgeError(e).message });
  }
}

/** Sets the viewed state of the files whose paths are in `paths`, from each one's state now. */
function markViewed(key: string, paths: ReadonlySet<string>, to: (f: PrFile) => string): void {
  patchPrData(key, (old) => (old.files ? { files: old.files.map((f) => (paths.has(f.path) ? { ...f, viewed: to(f) } : f)) } : {}));
}

/** Ticks one file as viewed or not: shown at once, undone with the reason when the host refuses. */
export async function setViewed(key: string, path: string, viewed: boolean): Promise<void> {
  const f = usePulls.getState().prs[key]?.files?.find((x) => x.path === path);
  if (!f) return;
  markViewed(key, new Set([path]), () => (viewed ? "viewed" : "unviewed"));
  try {
    await pullsClient.setViewed(key, path, viewed, f.blobSha ?? null);
  } catch (e) {
    markViewed(key, new Set([path]), () => f.viewed);
    toast(`Could not update viewed state: ${parseForgeError(e).message}`, "error");
  }
}

/** The most files the back end takes in one many-file tick. */
export const VIEWED_MANY_MAX = 5000;

/**
 * Sends a many-file tick; answers the paths refused and the notice to show, if any. A pull
 * request can list more files than one call takes, so they go in calls of at most
 * `VIEWED_MANY_MAX`, one after another; a call that fails leaves its files and those after it
 * refused, and none of them is sent.
 */
async function sendMany(key: string, files: PrFile[], viewed: boolean): Promise<{ refused: Set<string>; notice: string | null }> {
  const refused = new Set<string>();
  let error: string | null = null;
  for (let at = 0; at < files.length; at += VIEWED_MANY_MAX) {
    const batch = files.slice(at, at + VIEWED_MANY_MAX);
    try {
      const answer = await pullsClient.setViewedMany(key, batch.map((f) => ({ path: f.path, blobSha: f.blobSha ?? null })), viewed);
      for (const path of answer.refused ?? []) refused.add(path);
      error ??= answer.error;
    } catch (e) {
      for (const f of files.slice(at)) refused.add(f.path);
      const message = parseForgeError(e).message;
      if (refused.size >= files.length) return { refused, notice: `Could not update viewed state: ${message}` };
      error ??= e instanceof Error ? e.message : String(e);
      break;
    }
  }
  return { refused, notice: viewedFailureText(refused.size, files.length, error) };
}

/**
 * Ticks several files (all of them when `paths` is null) as viewed or not. Only the files not
 * already in that state are sent; they show the new state at once, and those the back end
 * refused go back to what they were, with the reason. Answers whether anything was sent.
 */
export async function setViewedMany(key: string, paths: readonly string[] | null, viewed: boolean): Promise<boolean> {
  const files = usePulls.getState().prs[key]?.files;
  if (!files) return false;
  const named = paths === null ? null : new Set(paths);
  const candidates = viewedCandidates(named ? files.filter((f) => named.has(f.path)) : files, viewed);
  if (candidates.length === 0) return false;
  const before = new Map(candidates.map((f) => [f.path, f.viewed]));
  markViewed(key, new Set(before.keys()), () => (viewed ? "viewed" : "unviewed"));
  const { refused, notice } = await sendMany(key, candidates, viewed);
  if (refused.size > 0) markViewed(key, refused, (f) => before.get(f.path) ?? f.viewed);
  if (notice) toast(notice, "error");
  return true;
}

/** Ticks every file of the pull request as viewed or not. */
export function setViewedAll(key: string, viewed: boolean): Promise<boolean> {
  return setViewedMany(key, null, viewed);
}
