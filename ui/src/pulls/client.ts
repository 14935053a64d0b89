/**
 * The pull-requests app's one way to the back end. Answers and failures pass through
 * unchanged; the failures are the back end's "kind:text" strings (see `parseForgeError`).
 * Outside the desktop shell (the browser preview) a client with canned answers stands in.
 */
import { noteAccounts } from "./knownAccounts";
import { inDesktopShell, invokeCommand, loadShellEvents } from "../native";
import type { InboxSection, ListState, PrSummary, RepoLink, Scope } from "./model";

export interface Account {
  id: string;
  kind: string;
  host: string;
  login: string;
}

export interface ListPage {
  items: PrSummary[];
  next: string | null;
  querySyntax: "qualifiers" | "text" | "none";
  authorFilter: "login" | "me";
}

export interface PrFile {
  path: string;
  oldPath?: string | null;
  status: string;
  additions: number;
  deletions: number;
  binary: boolean;
  viewed: string;
  blobSha?: string | null;
  /** Comments on the file, as the host counts them or recounted from its conversations. */
  comments?: number;
}

export interface PrDetail {
  key: string;
  /** The connected account that reads it. */
  accountId?: string;
  title: string;
  body: string;
  url: string;
  number: number;
  project: string;
  host: string;
  state: string;
  draft: boolean;
  headRef: string;
  baseRef: string;
  headSha: string;
  updatedAt?: string;
  author?: { login: string } | null;
  /** The head's checks rolled up: "success", "failure", "pending" or "none". */
  checks?: string;
  mergeable?: string;
}

/** What the caller last saw of a pull request, so an unchanged one costs the host one cheap question. */
export interface Since {
  updatedAt: string;
  headSha: string;
}

export interface PrCommit {
  sha: string;
  title: string;
  body: string;
  author?: { login: string } | null;
  authorName?: string;
  authoredAt?: string;
}

export interface PrDiff {
  source: "local" | "api";
  text: string;
  baseSha: string;
  mergeBase: string | null;
  headSha: string;
  truncated: boolean;
}

export interface PrBlob {
  text: string | null;
  binary: boolean;
  size: number;
}

export interface InboxAccountStatus {
  accountId: string;
  error?: string;
}

export interface Inbox {
  sections: InboxSection[];
  accounts: InboxAccountStatus[];
  fetchedAt: number;
}

export interface SeenDoc {
  v: number;
  seen: Record<string, { u: string; m: number }>;
  baselinedAt: Record<string, number>;
}

export type Author = null | { kind: "Me" } | { kind: "Login"; login: string };

// Without a stamp the detail always loads; with one the answer is null when nothing changed.
function get<T = PrDetail>(key: string): Promise<T>;
function get<T = PrDetail>(key: string, since: Since | null): Promise<T | null>;
function get<T = PrDetail>(key: string, since: Since | null = null): Promise<T | null> {
  return invokeCommand<T | null>("pr_get", { key, ifChanged: since ? true : null, since });
}

/** What a sign-in with a token sends: the fields a kind of host does not use travel as null. */
export interface TokenSignIn {
  kind: string;
  host: string;
  token: string;
  username: string | null;
  org: string | null;
}

/** A comment kept on disk until it is sent; the review panel types its anchor and mode. */
export interface DraftEntry {
  clientId: string;
  anchor: unknown;
  body: string;
  mode: string;
  inReplyTo?: string | null;
  headSha: string;
}

/** How a pull request's new state is asked for: "ready", "draft", "close" or "reopen". */
export type StateChange = string;

// Answers whose shapes belong to the panels that read them are typed by the caller (`T`).
/** The client that calls the shell's commands. */
export const createNativePullsClient = () => ({
  accounts: <T = Account>() => invokeCommand<T[]>("pr_accounts_list").then((list) => (noteAccounts(list), list)),
  addToken: <T = Account>(a: TokenSignIn) =>
    invokeCommand<T>("pr_account_add_token", { kind: a.kind, host: a.host, token: a.token, username: a.username, org: a.org }),
  useGhCli: <T = Account>(host: string) => invokeCommand<T>("pr_account_use_gh_cli", { host }),
  /** `onEvent` is the call's own channel: the flow's messages go to the caller. */
  deviceStart: <T>(kind: string, host: string, org: string | null, onEvent: unknown) =>
    invokeCommand<T>("pr_account_device_start", { kind, host, org, onEvent }),
  deviceCancel: (flowId: string) => invokeCommand<unknown>("pr_account_device_cancel", { flowId }),
  oauthStart: <T = Account>(kind: string, host: string, clientId: string, port: number | null) =>
    invokeCommand<T>("pr_account_oauth_start", { kind, host, clientId, port }),
  oauthCancel: (host: string) => invokeCommand<unknown>("pr_account_oauth_cancel", { host }),
  remove: (accountId: string) => invokeCommand<unknown>("pr_account_remove", { accountId }),
  check: <T = Account>(accountId: string) => invokeCommand<T>("pr_account_check", { accountId }),
  probe: <T>(kind: string, baseUrl: string) => invokeCommand<T>("pr_server_probe", { kind, baseUrl }),
  deviceHosts: () => invokeCommand<{ kind: string; host: string }[]>("pr_device_hosts"),
  reposResolve: (root: string) => invokeCommand<RepoLink[]>("pr_repos_resolve", { root }),
  list: <T = ListPage>(host: string, project: string, listState: ListState | string, query: string | null, author: Author, cursor: string | null) =>
    invokeCommand<T>("pr_list", { host, project, listState, query, author, cursor }),
  get,
  commits: <T = PrCommit[]>(key: string) => invokeCommand<T>("pr_commits", { key }),
  commitDiff: (key: string, sha: string, root: string | null, repo: string | null) =>
    invokeCommand<PrDiff>("pr_commit_diff", { key, sha, root, repo }),
  files: <T = PrFile[]>(key: string) => invokeCommand<T>("pr_files", { key }),
  threads: <T = unknown[]>(key: string) => invokeCommand<T>("pr_threads", { key }),
  timeline: <T = unknown[]>(key: string) => invokeCommand<T>("pr_timeline", { key }),
  diff: <T = PrDiff>(key: string, path: string | null, root: string | null, repo: string | null) =>
    invokeCommand<T>("pr_diff", { key, path, root, repo }),
  /** The file at a commit: its text, or none for a binary, too large or missing file. */
  blob: (key: string, sha: string, path: string, root: string | null, repo: string | null) =>
    invokeCommand<PrBlob | null>("pr_blob", { key, sha, path, root, repo }),
  setViewed: (key: string, path: string, viewed: boolean, blobSha: string | null) =>
    invokeCommand<null>("pr_viewed_set", { key, path, viewed, blobSha }),
  /** Several files at once: answers the paths the back end refused and why. */
  setViewedMany: <T = { refused: string[]; error: string | null }>(key: string, files: { path: string; blobSha?: string | null }[], viewed: boolean) =>
    invokeCommand<T>("pr_viewed_set_many", { key, files, viewed }),
  webUrl: (key: string) => invokeCommand<string>("pr_web_url", { key }),
  inbox: <T = Inbox>(scope: Scope, force: boolean) => invokeCommand<T>("pr_inbox", { scope, force }),
  seenGet: () => invokeCommand<SeenDoc>("pr_seen_get"),
  seenMark: (entries: { key: string; updatedAt: string }[], baselineAccounts: string[] | null) =>
    invokeCommand<null>("pr_seen_mark", { entries, baselineAccounts }),
  /** Follows the marks of seen pull requests changing in any window; answers the function that stops. */
  onSeenChanged: (callback: () => void): Promise<() => void> => loadShellEvents().then((ev) => ev.listen("pulls-seen", () => callback())),
  notifyClaim: () => invokeCommand<boolean>("pr_notify_claim"),
  refsCleanup: (open: string[], roots: string[] | null) => invokeCommand<null>("pr_refs_cleanup", { open, roots }),
  /** The local refs of pull requests no longer open: listed with `dryRun`, else deleted. */
  refsPrune: <T = unknown>(root: string, repo: string | null, dryRun: boolean) => invokeCommand<T>("pr_refs_prune", { root, repo, dryRun }),

  // Reviews: conversations, drafts on disk and the outbox of comments not yet sent.
  reviewGet: <T>(key: string) => invokeCommand<T>("pr_review_get", { key }),
  commentAdd: <T>(key: string, clientId: string, anchor: unknown, body: string, mode: string, inReplyTo: string | null, headSha: string | null) =>
    invokeCommand<T>("pr_comment_add", { key, clientId, anchor, body, mode, inReplyTo, headSha }),
  commentEdit: <T = null>(key: string, threadId: string, commentId: string, body: string) =>
    invokeCommand<T>("pr_comment_edit", { key, threadId, commentId, body }),
  commentDelete: <T = null>(key: string, threadId: string, commentId: string) =>
    invokeCommand<T>("pr_comment_delete", { key, threadId, commentId }),
  threadResolve: <T = null>(key: string, threadId: string, resolved: boolean) =>
    invokeCommand<T>("pr_thread_resolve", { key, threadId, resolved }),
  reviewSubmit: <T = null>(key: string, event: string, body: string, reviewedHead: string | null) =>
    invokeCommand<T>("pr_review_submit", { key, event, body, reviewedHead }),
  reviewDiscard: <T = null>(key: string) => invokeCommand<T>("pr_review_discard", { key }),
  outboxList: <T>(key: string) => invokeCommand<T>("pr_outbox_list", { key }),
  outboxCount: (accountId: string) => invokeCommand<number>("pr_outbox_count", { accountId }),
  draftSave: (key: string, entry: DraftEntry) =>
    invokeCommand<null>("pr_draft_save", { key, entry: { ...entry, inReplyTo: entry.inReplyTo ?? null } }),
  outboxRetry: <T>(key: string, clientId: string) => invokeCommand<T>("pr_outbox_retry", { key, clientId }),
  outboxDrop: (key: string, clientId: string) => invokeCommand<null>("pr_outbox_drop", { key, clientId }),

  // Checks, merging and the pull request's state.
  checks: <T = unknown>(key: string) => invokeCommand<T>("pr_checks", { key }),
  /** The check's address when it is safe to open; the back end refuses any other. */
  checkUrl: (key: string, url: string) => invokeCommand<string>("pr_check_url", { key, url }),
  mergeInfo: <T = unknown>(key: string) => invokeCommand<T>("pr_merge_info", { key }),
  merge: <T = unknown>(key: string, method: string, headSha: string | null, title: string | null, message: string | null) =>
    invokeCommand<T>("pr_merge", { key, method, headSha, title, message }),
  /** Turning it off sends the other four as null. */
  autoMerge: <T = unknown>(key: string, enable: boolean, method: string | null, headSha: string | null, title: string | null, message: string | null) =>
    invokeCommand<T>("pr_auto_merge", { key, enable, method, headSha, title, message }),
  setState: <T = unknown>(key: string, change: StateChange) => invokeCommand<T>("pr_set_state", { key, change }),
  edit: <T = unknown>(key: string, edit: object) => invokeCommand<T>("pr_edit", { key, edit }),

  // People, labels and references.
  peopleSearch: <T = unknown>(key: string, role: string, query: string) => invokeCommand<T>("pr_people_search", { key, role, query }),
  peopleSet: <T = unknown>(key: string, role: string, add: string[], remove: string[]) =>
    invokeCommand<T>("pr_people_set", { key, role, add, remove }),
  rerequestReview: <T = unknown>(key: string, login: string) => invokeCommand<T>("pr_rerequest_review", { key, login }),
  labelsOptions: <T = unknown>(key: string) => invokeCommand<T>("pr_labels_options", { key }),
  /** `setMilestone` is true when the change includes the milestone (`milestone` null clears it). */
  labelsSet: <T = unknown>(key: string, labels: string[] | null, setMilestone: boolean, milestone: unknown) =>
    invokeCommand<T>("pr_labels_set", { key, labels, setMilestone, milestone }),
  issueSearch: <T = unknown>(key: string, query: string) => invokeCommand<T>("pr_issue_search", { key, query }),

  // Local copies: checking out, and diffs between two pushes.
  checkoutInfo: <T = unknown>(key: string, root: string, repo: string) => invokeCommand<T>("pr_checkout_info", { key, root, repo }),
  checkout: <T = unknown>(key: string, root: string, repo: string, mode: string, branch: string) =>
    invokeCommand<T>("pr_checkout", { key, root, repo, mode, branch }),
  rangeInfo: <T = unknown>(key: string, root: string | null, repo: string | null) => invokeCommand<T>("pr_range_info", { key, root, repo }),
  rangeFiles: <T = PrFile[]>(key: string, from: string, root: string | null, repo: string | null) =>
    invokeCommand<T>("pr_range_files", { key, from, root, repo }),
  rangeDiff: <T = PrDiff>(key: string, from: string, path: string | null, root: string | null, repo: string | null) =>
    invokeCommand<T>("pr_range_diff", { key, from, path, root, repo }),

  // Projects and new pull requests.
  projectsStatus: <T = unknown[]>(roots: string[], force: boolean) => invokeCommand<T>("pr_projects_status", { roots, force }),
  authDiagnostics: <T = unknown>() => invokeCommand<T>("pr_auth_diagnostics"),
  createInfo: <T = unknown>(root: string, repo: string | null, base: string | null) => invokeCommand<T>("pr_create_info", { root, repo, base }),
  create: <T = unknown>(root: string, repo: string | null, req: unknown) => invokeCommand<T>("pr_create", { root, repo, req }),
});

export type PullsClient = ReturnType<typeof createNativePullsClient>;

let chosen: PullsClient | null = null;
let previewLoad: Promise<PullsClient> | null = null;

// Picked on the first call and kept for the page's life. Inside the shell a method read is the
// shell client's own function, so calls leave exactly as they always did, in the caller's own
// turn; outside it the stand-in and its canned data are a chunk of their own, loaded on the first
// call, that the desktop build never fetches.
function implementation(): PullsClient | null {
  if (!chosen && inDesktopShell) chosen = createNativePullsClient();
  return chosen;
}

type AnyMethod = (...args: unknown[]) => Promise<unknown>;

/** The one pulls client of the page: the shell's commands, or the preview's stand-in outside the shell. */
export const pullsClient: PullsClient = new Proxy({} as PullsClient, {
  get(_target, name) {
    const impl = implementation();
    if (impl) return Reflect.get(impl, name) as unknown;
    // Not a promise itself, whatever awaits it.
    if (typeof name !== "string" || name === "then") return undefined;
    return (...args: unknown[]) => {
      previewLoad ??= import("./mockClient").then((m) => (chosen = m.createMockPullsClient()));
      return previewLoad.then((c) => (Reflect.get(c, name) as AnyMethod)(...args));
    };
  },
});
