/**
 * The source-control app's one way to the back end. Every answer and failure
 * passes through unchanged; the preview and the tests swap in their own
 * implementation with `setGitClient`.
 */
import { invokeCommand } from "../native";
import type { Branch, Commit, CommitDetail, DiffResult, DiffSpec, FileChange, GitOp, GitStatus, Remote, RepoInfo, Stash, Tag } from "./types";

export interface LogOptions {
  rev?: string | null;
  path?: string | null;
  skip?: number;
  limit?: number;
}

export interface GitClient {
  repos(root: string, options?: { force?: boolean }): Promise<RepoInfo[]>;
  status(root: string, repo: string): Promise<GitStatus>;
  log(root: string, repo: string, options?: LogOptions): Promise<Commit[]>;
  commitFiles(root: string, repo: string, sha: string): Promise<CommitDetail>;
  stashFiles(root: string, repo: string, index: number): Promise<FileChange[]>;
  diff(root: string, repo: string, spec: DiffSpec): Promise<DiffResult>;
  branches(root: string, repo: string): Promise<Branch[]>;
  remotes(root: string, repo: string): Promise<Remote[]>;
  stashes(root: string, repo: string): Promise<Stash[]>;
  tags(root: string, repo: string): Promise<Tag[]>;
  op(root: string, repo: string, op: GitOp): Promise<string>;
  init(root: string, path: string): Promise<string>;
}

/** The history page size when the caller names none. */
export const LOG_PAGE = 50;

/** The operations that reach a remote. */
export const NETWORK_OPS: ReadonlySet<string> = new Set(["fetch", "pull", "push", "remoteBranchDelete", "tagPush", "tagDeleteRemote"]);

export const commandClient: GitClient = {
  repos: (root, o = {}) => invokeCommand("git_repos", { root, force: o.force ?? false }),
  status: (root, repo) => invokeCommand("git_status", { root, repo }),
  log: (root, repo, o = {}) =>
    invokeCommand("git_log", { root, repo, rev: o.rev ?? null, path: o.path ?? null, skip: o.skip ?? 0, limit: o.limit ?? LOG_PAGE }),
  commitFiles: (root, repo, sha) => invokeCommand("git_commit_files", { root, repo, sha }),
  stashFiles: (root, repo, index) => invokeCommand("git_stash_files", { root, repo, index }),
  diff: (root, repo, spec) => invokeCommand("git_diff", { root, repo, spec }),
  branches: (root, repo) => invokeCommand("git_branches", { root, repo }),
  remotes: (root, repo) => invokeCommand("git_remotes", { root, repo }),
  stashes: (root, repo) => invokeCommand("git_stashes", { root, repo }),
  tags: (root, repo) => invokeCommand("git_tags", { root, repo }),
  op: (root, repo, op) => invokeCommand("git_op", { root, repo, op }),
  init: (root, path) => invokeCommand("git_init", { root, path }),
};

let current: GitClient = commandClient;

export function gitClient(): GitClient {
  return current;
}

export function setGitClient(client: GitClient | null): void {
  current = client ?? commandClient;
}
