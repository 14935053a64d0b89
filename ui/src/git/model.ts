/** Pure rules of the source-control screens: file groups, letters, dates, name checks and ref chips. */
import type { DiffSpec, DiffTarget, FileGroup, GitStatus, RepoInfo, StatusFile } from "./types";

export const GROUP_ORDER: FileGroup[] = ["conflicts", "staged", "unstaged", "untracked"];

export const GROUP_TITLES: Record<FileGroup, string> = {
  conflicts: "Merge conflicts",
  staged: "Staged changes",
  unstaged: "Changes",
  untracked: "Untracked",
};

export type Groups = Record<FileGroup, StatusFile[]>;

const byPath = (a: StatusFile, b: StatusFile) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

/** Splits the status into its four groups; a file changed in both index and work tree is in two. */
export function groupFiles(files: StatusFile[]): Groups {
  const g: Groups = { conflicts: [], staged: [], unstaged: [], untracked: [] };
  for (const f of files) {
    if (f.kind === "conflict") g.conflicts.push(f);
    else if (f.kind === "untracked") g.untracked.push(f);
    else if (f.kind !== "ignored") {
      if (f.x !== ".") g.staged.push(f);
      if (f.y !== ".") g.unstaged.push(f);
    }
  }
  for (const k of GROUP_ORDER) g[k].sort(byPath);
  return g;
}

/** The section's count: each path once, conflicts and untracked files included. */
export function changeCount(g: Groups): number {
  const paths = new Set([...g.staged, ...g.unstaged].map((f) => f.path));
  return g.conflicts.length + g.untracked.length + paths.size;
}

export function letterOf(f: StatusFile, group: FileGroup): string {
  if (group === "conflicts") return "!";
  if (group === "untracked") return "U";
  const l = group === "staged" ? f.x : f.y;
  return l === "?" ? "U" : l;
}

export const LETTER_NAMES: Record<string, string> = {
  M: "Modified",
  A: "Added",
  D: "Deleted",
  R: "Renamed",
  C: "Copied",
  T: "Type changed",
  U: "Untracked",
  "?": "Untracked",
  "!": "Conflict",
};

export type Tone = "success" | "danger" | "info" | "faint" | "warning";

export function letterTone(letter: string): Tone {
  if (letter === "A" || letter === "?" || letter === "U") return "success";
  if (letter === "D") return "danger";
  if (letter === "R" || letter === "C") return "info";
  if (letter === "!") return "faint";
  return "warning";
}

export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

/** Short age of a git date (seconds since the epoch); empty for none. */
export function relativeDate(seconds: number | null | undefined, nowMs = Date.now()): string {
  if (!seconds) return "";
  const d = Math.floor(nowMs / 1000) - seconds;
  if (d < 60) return "now";
  if (d < 3600) return `${Math.floor(d / 60)}m`;
  if (d < 86400) return `${Math.floor(d / 3600)}h`;
  if (d < 30 * 86400) return `${Math.floor(d / 86400)}d`;
  if (d < 365 * 86400) return `${Math.floor(d / (30 * 86400))}mo`;
  return `${Math.floor(d / (365 * 86400))}y`;
}

export function fullDate(seconds: number | null | undefined): string {
  return seconds ? new Date(seconds * 1000).toLocaleString() : "";
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\x00-\x1f\x7f]/;

/** Branch and tag names: null when acceptable, else the message to show. */
export function checkRefName(raw: string): string | null {
  const v = raw.trim();
  if (!v) return "Name is required";
  if (/\s/.test(v)) return "No spaces allowed";
  if (v.startsWith("-") || v.startsWith("/") || v.endsWith("/") || v.endsWith(".") || v.endsWith(".lock")) return "Invalid name";
  if (v.includes("..") || v.includes("//") || v.includes("@{") || /[~^:?*[\\]/.test(v) || CONTROL.test(v)) return "Invalid characters";
  if (v.split("/").some((p) => p.startsWith("."))) return 'Path components cannot start with "."';
  return null;
}

export function checkRemoteName(raw: string): string | null {
  const v = raw.trim();
  if (!v) return "Name is required";
  if (!/^[A-Za-z0-9_][A-Za-z0-9._-]*$/.test(v) || v.includes("..")) return 'Use letters, digits, "-", "_" or "."';
  return null;
}

export function checkRemoteUrl(raw: string): string | null {
  const v = raw.trim();
  if (!v) return "URL is required";
  if (v.startsWith("-") || /\s/.test(v)) return "Invalid URL";
  return null;
}

export interface RefChip {
  name: string;
  kind: "head" | "tag" | "remote" | "local";
}

/** The chips of a commit row, in git's order; remote HEAD pointers are left out. */
export function refChips(refs: string[], remotes: string[] | null): RefChip[] {
  const out: RefChip[] = [];
  for (const r of refs) {
    if (r === "origin/HEAD" || r.endsWith("/HEAD")) continue;
    if (r === "HEAD") out.push({ name: "HEAD", kind: "head" });
    else if (r.startsWith("HEAD -> ")) out.push({ name: r.slice(8), kind: "head" });
    else if (r.startsWith("tag: ")) out.push({ name: r.slice(5), kind: "tag" });
    else if (remotes ? remotes.some((m) => r.startsWith(`${m}/`)) : r.includes("/")) out.push({ name: r, kind: "remote" });
    else out.push({ name: r, kind: "local" });
  }
  return out;
}

/** Which repository a view shows, from the list and the remembered choice. */
export function resolveSelection(repos: RepoInfo[] | null | undefined, remembered: string | undefined | null): string | null {
  if (!repos || repos.length === 0) return null;
  if (remembered === "*" && repos.length > 1) return "*";
  if (remembered != null && remembered !== "*" && repos.some((r) => r.path === remembered)) return remembered;
  if (repos.some((r) => r.path === "")) return "";
  return repos[0]!.path;
}

/** The branch line's text. */
export function branchText(s: GitStatus | null): string {
  if (!s) return "—";
  if (s.branch) return s.branch;
  if (s.detached) return `detached at ${s.oid ? s.oid.slice(0, 7) : "?"}`;
  return "—";
}

/** The Sync button's text: how far behind and ahead the branch is when it is either, else the word. */
export function syncLabel(s: Pick<GitStatus, "ahead" | "behind">): string {
  return s.ahead || s.behind ? `↓${s.behind} ↑${s.ahead}` : "Sync";
}

const STATE_TITLES: Record<string, string> = {
  merge: "Merge in progress",
  rebase: "Rebase in progress",
  "cherry-pick": "Cherry-pick in progress",
  revert: "Revert in progress",
  bisect: "Bisect in progress",
};

/** The banner's text for an operation in progress; a state it does not know shows as its own name. */
export function stateTitle(state: string): string {
  return STATE_TITLES[state] ?? state;
}

/** The first few non-blank lines of a failure, for a toast. */
export function firstLines(text: string, n: number): string {
  return text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "")
    .slice(0, n)
    .join("\n");
}

export const repoKey = (root: string, repo: string) => `${root}\0${repo}`;

const GROUPS: readonly string[] = ["conflicts", "staged", "unstaged", "untracked"];
const optPath = (v: unknown): v is string | null | undefined => v === undefined || v === null || typeof v === "string";

/** The diff request kept in a view's saved state, checked the way the back end reads it; null when it is not one. */
export function readDiffSpec(v: unknown): DiffSpec | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const path = o.path as string | null | undefined;
  if (!optPath(o.path)) return null;
  switch (o.kind) {
    case "worktree":
    case "index":
      return path == null ? { kind: o.kind } : { kind: o.kind, path };
    case "untracked":
      return typeof path === "string" ? { kind: "untracked", path } : null;
    case "commit":
      if (typeof o.sha !== "string" || !o.sha) return null;
      return path == null ? { kind: "commit", sha: o.sha } : { kind: "commit", sha: o.sha, path };
    case "stash":
      if (typeof o.index !== "number" || !Number.isInteger(o.index) || o.index < 0) return null;
      return path == null ? { kind: "stash", index: o.index } : { kind: "stash", index: o.index, path };
    default:
      return null;
  }
}

/** The open diff kept in a view's saved state; null when the stored value is not a diff target. */
export function readDiffTarget(v: unknown): DiffTarget | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.root !== "string" || typeof o.repo !== "string" || typeof o.title !== "string") return null;
  const spec = readDiffSpec(o.spec);
  if (!spec) return null;
  const target: DiffTarget = { root: o.root, repo: o.repo, spec, title: o.title };
  if (o.group !== undefined && o.group !== null) {
    if (typeof o.group !== "string" || !GROUPS.includes(o.group)) return null;
    target.group = o.group as FileGroup;
  }
  return target;
}
