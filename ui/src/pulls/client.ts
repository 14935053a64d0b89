/**
 * The pull-requests app's one way to the back end. Answers and failures pass through
 * unchanged; the failures are the back end's "kind:text" strings (see `parseForgeError`).
 */
import { noteAccounts } from "./linkKeys";
import { invokeCommand } from "../native";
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

export type Author = null | { kind: "me" } | { kind: "login"; login: string };

// Without a stamp the detail always loads; with one the answer is null when nothing changed.
function get(key: string): Promise<PrDetail>;
function get(key: string, since: Since | null): Promise<PrDetail | null>;
function get(key: string, since: Since | null = null): Promise<PrDetail | null> {
  return invokeCommand<PrDetail | null>("pr_get", { key, ifChanged: since ? true : null, since });
}

export const pullsClient = {
  accounts: () => invokeCommand<Account[]>("pr_accounts_list").then((list) => (noteAccounts(list), list)),
  links: (root: string) => invokeCommand<RepoLink[]>("pr_repos_resolve", { root }),
  list: (host: string, project: string, listState: ListState, query: string | null, author: Author, cursor: string | null) =>
    invokeCommand<ListPage>("pr_list", { host, project, listState, query, author, cursor }),
  get,
  commits: (key: string) => invokeCommand<PrCommit[]>("pr_commits", { key }),
  commitDiff: (key: string, sha: string, root: string | null, repo: string | null) =>
    invokeCommand<PrDiff>("pr_commit_diff", { key, sha, root, repo }),
  files: (key: string) => invokeCommand<PrFile[]>("pr_files", { key }),
  diff: (key: string, path: string | null, root: string | null, repo: string | null) =>
    invokeCommand<PrDiff>("pr_diff", { key, path, root, repo }),
  /** The file at a commit: its text, or none for a binary, too large or missing file. */
  blob: (key: string, sha: string, path: string, root: string | null, repo: string | null) =>
    invokeCommand<PrBlob | null>("pr_blob", { key, sha, path, root, repo }),
  viewed: (key: string, path: string, viewed: boolean, blobSha: string | null) =>
    invokeCommand<null>("pr_viewed_set", { key, path, viewed, blobSha }),
  /** Several files at once: answers the paths the back end refused and why. */
  viewedMany: (key: string, files: { path: string; blobSha: string | null }[], viewed: boolean) =>
    invokeCommand<{ refused: string[]; error: string | null }>("pr_viewed_set_many", { key, files, viewed }),
  webUrl: (key: string) => invokeCommand<string>("pr_web_url", { key }),
  inbox: (scope: Scope, force: boolean) => invokeCommand<Inbox>("pr_inbox", { scope, force }),
  seenGet: () => invokeCommand<SeenDoc>("pr_seen_get"),
  seenMark: (entries: { key: string; updatedAt: string }[], baselineAccounts: string[] | null) =>
    invokeCommand<null>("pr_seen_mark", { entries, baselineAccounts }),
  notifyClaim: () => invokeCommand<boolean>("pr_notify_claim"),
  refsCleanup: (open: string[], roots: string[] | null) => invokeCommand<null>("pr_refs_cleanup", { open, roots }),
};
