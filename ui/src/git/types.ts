/** The JSON records the git commands answer, as the back end writes them. */

export type RepoKind = "root" | "submodule" | "nested";

export interface RepoInfo {
  path: string;
  name: string;
  parent: string | null;
  kind: RepoKind;
  depth: number;
  branch: string | null;
  detached: boolean;
  upstream: string | null;
  ahead: number;
  behind: number;
  changed: number;
  staged: number;
  hasConflicts: boolean;
  error: string | null;
}

export type StatusKind = "changed" | "renamed" | "conflict" | "untracked" | "ignored";

export interface StatusFile {
  path: string;
  origPath: string | null;
  x: string;
  y: string;
  kind: StatusKind;
  submodule: boolean;
}

export interface GitStatus {
  branch: string | null;
  detached: boolean;
  oid: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  stashes: number;
  state: string | null;
  files: StatusFile[];
}

export interface Commit {
  sha: string;
  shortSha: string;
  parents: string[];
  author: string;
  email: string;
  date: number;
  committer: string;
  commitDate: number;
  refs: string[];
  subject: string;
}

export interface FileChange {
  path: string;
  origPath: string | null;
  status: string;
  additions: number | null;
  deletions: number | null;
  binary: boolean;
}

export interface CommitDetail {
  commit: Commit;
  body: string;
  files: FileChange[];
}

export interface Branch {
  name: string;
  fullName: string;
  remote: string | null;
  isRemote: boolean;
  current: boolean;
  sha: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  gone: boolean;
  date: number;
  subject: string;
}

export interface Remote {
  name: string;
  fetchUrl: string;
  pushUrl: string;
}

export interface Stash {
  index: number;
  name: string;
  sha: string;
  date: number;
  message: string;
  branch: string | null;
}

export interface Tag {
  name: string;
  sha: string;
  annotated: boolean;
  date: number;
  message: string;
}

export type DiffSpec =
  | { kind: "worktree"; path?: string | null }
  | { kind: "index"; path?: string | null }
  | { kind: "untracked"; path: string }
  | { kind: "commit"; sha: string; path?: string | null }
  | { kind: "stash"; index: number; path?: string | null };

export interface DiffResult {
  text: string;
  truncated: boolean;
}

export type ResetMode = "soft" | "mixed" | "hard";

/** One change request; the back end refuses keys a variant does not have. */
export type GitOp =
  | { op: "stage"; paths: string[] }
  | { op: "unstage"; paths: string[] }
  | { op: "discard"; paths?: string[]; untracked?: string[] }
  | { op: "commit"; message: string; amend?: boolean; all?: boolean }
  | { op: "checkout"; target: string; detach?: boolean }
  | { op: "checkoutTrack"; remoteBranch: string; name: string }
  | { op: "branchCreate"; name: string; from?: string | null; checkout?: boolean }
  | { op: "branchRename"; from: string; to: string }
  | { op: "branchDelete"; name: string; force?: boolean }
  | { op: "branchSetUpstream"; name: string; upstream?: string | null }
  | { op: "remoteBranchDelete"; remote: string; branch: string }
  | { op: "merge"; target: string; noFf?: boolean }
  | { op: "rebase"; onto: string }
  | { op: "abort"; state: string }
  | { op: "continue"; state: string }
  | { op: "reset"; target: string; mode: ResetMode }
  | { op: "undoCommit"; expect?: string | null; to?: string | null }
  | { op: "remoteAdd"; name: string; url: string }
  | { op: "remoteSetUrl"; name: string; url: string }
  | { op: "remoteRename"; from: string; to: string }
  | { op: "remoteRemove"; name: string }
  | { op: "fetch"; remote?: string | null; prune?: boolean; all?: boolean }
  | { op: "pull"; remote?: string | null; branch?: string | null; rebase?: boolean }
  | { op: "push"; remote?: string | null; branch?: string | null; setUpstream?: boolean; force?: boolean }
  | { op: "stashPush"; message?: string | null; includeUntracked?: boolean; staged?: boolean; paths?: string[] }
  | { op: "stashApply"; index: number }
  | { op: "stashPop"; index: number }
  | { op: "stashDrop"; index: number }
  | { op: "tagCreate"; name: string; target?: string | null; message?: string | null }
  | { op: "tagDelete"; name: string }
  | { op: "tagPush"; remote: string; name: string }
  | { op: "tagDeleteRemote"; remote: string; name: string }
  | { op: "cherryPick"; sha: string }
  | { op: "revert"; sha: string };

export type GitOpName = GitOp["op"];

/** A file group of the Changes section. */
export type FileGroup = "conflicts" | "staged" | "unstaged" | "untracked";

/** What the diff pane shows. */
export interface DiffTarget {
  root: string;
  repo: string;
  spec: DiffSpec;
  title: string;
  group?: FileGroup;
}
