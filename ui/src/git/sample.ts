/**
 * An in-memory repository that answers like the git commands: the app runs on
 * it outside the desktop shell (the browser preview) and in component tests.
 * Files live in three versions (last commit, index, work tree).
 */
import type { GitClient } from "./client";
import type { Commit, DiffSpec, GitOp, GitStatus, StatusFile } from "./types";

type Tree = Map<string, string>;

interface SampleCommit {
  commit: Commit;
  tree: Tree;
}

export interface SampleRepo {
  branch: string;
  /** Other local branches: name → the number of commits of the history they hold, and commits of their own. */
  branches: Map<string, { at: number; own: number; upstream: string | null }>;
  tags: Map<string, { at: number; message: string | null }>;
  remotes: Map<string, string>;
  /** Remote branches by full short name ("origin/main") → commits of the history they hold. */
  remoteBranches: Map<string, number>;
  head: SampleCommit[];
  index: Tree;
  work: Tree;
  calls: { name: string; args: unknown[] }[];
  fail: Partial<Record<string, string>>;
  /** The operation in progress, as the status names it. */
  state?: string | null;
}

let seq = 0;
function sha(): string {
  seq += 1;
  return (seq.toString(16).padStart(8, "0") + "c0ffee".repeat(6)).slice(0, 40);
}

function tip(r: SampleRepo): Tree {
  return r.head.at(-1)?.tree ?? new Map();
}

export function sampleRepo(files: Record<string, string> = { "README.md": "# Sample\n", "src/app.ts": "export const x = 1;\n" }): SampleRepo {
  const tree: Tree = new Map(Object.entries(files));
  const r: SampleRepo = {
    branch: "main",
    branches: new Map(),
    tags: new Map(),
    remotes: new Map(),
    remoteBranches: new Map(),
    head: [],
    index: new Map(tree),
    work: new Map(tree),
    calls: [],
    fail: {},
  };
  if (tree.size > 0) pushCommit(r, "Initial commit", tree);
  return r;
}

function pushCommit(r: SampleRepo, message: string, tree: Tree): void {
  const id = sha();
  const parent = r.head.at(-1)?.commit.sha;
  r.head.push({
    tree: new Map(tree),
    commit: {
      sha: id,
      shortSha: id.slice(0, 7),
      parents: parent ? [parent] : [],
      author: "Sample Author",
      email: "sample@example.invalid",
      date: Math.floor(Date.now() / 1000),
      committer: "Sample Author",
      commitDate: Math.floor(Date.now() / 1000),
      refs: [],
      subject: message.split("\n")[0] ?? "",
    },
  });
}

function letter(a: string | undefined, b: string | undefined): string {
  if (a === b) return ".";
  if (a === undefined) return "A";
  if (b === undefined) return "D";
  return "M";
}

export function sampleStatus(r: SampleRepo): GitStatus {
  const files: StatusFile[] = [];
  const head = tip(r);
  const paths = new Set([...head.keys(), ...r.index.keys(), ...r.work.keys()]);
  for (const path of [...paths].sort()) {
    if (!head.has(path) && !r.index.has(path)) {
      files.push({ path, origPath: null, x: "?", y: "?", kind: "untracked", submodule: false });
      continue;
    }
    const x = letter(head.get(path), r.index.get(path));
    const y = letter(r.index.get(path), r.work.get(path));
    if (x !== "." || y !== ".") files.push({ path, origPath: null, x, y, kind: "changed", submodule: false });
  }
  return {
    branch: r.branch,
    detached: false,
    oid: r.head.at(-1)?.commit.sha ?? null,
    upstream: null,
    ahead: 0,
    behind: 0,
    stashes: 0,
    state: r.state ?? null,
    files,
  };
}

function fileDiff(path: string, a: string | undefined, b: string | undefined): string {
  if (a === b) return "";
  const lines = (t: string | undefined) => (t === undefined || t === "" ? [] : t.replace(/\n$/, "").split("\n"));
  const oldL = lines(a);
  const newL = lines(b);
  const head = [`diff --git a/${path} b/${path}`];
  if (a === undefined) head.push("new file mode 100644");
  if (b === undefined) head.push("deleted file mode 100644");
  head.push(a === undefined ? "--- /dev/null" : `--- a/${path}`, b === undefined ? "+++ /dev/null" : `+++ b/${path}`);
  head.push(`@@ -${oldL.length ? 1 : 0},${oldL.length} +${newL.length ? 1 : 0},${newL.length} @@`);
  return [...head, ...oldL.map((l) => `-${l}`), ...newL.map((l) => `+${l}`)].join("\n") + "\n";
}

function treeDiff(from: Tree, to: Tree, path?: string | null): string {
  const paths = path ? [path] : [...new Set([...from.keys(), ...to.keys()])].sort();
  return paths.map((p) => fileDiff(p, from.get(p), to.get(p))).join("");
}

function diffOf(r: SampleRepo, spec: DiffSpec): string {
  switch (spec.kind) {
    case "worktree":
      return treeDiff(r.index, r.work, spec.path);
    case "index":
      return treeDiff(tip(r), r.index, spec.path);
    case "untracked":
      return fileDiff(spec.path, undefined, r.work.get(spec.path));
    case "commit": {
      const i = r.head.findIndex((c) => c.commit.sha === spec.sha);
      if (i < 0) throw new Error(`unknown revision ${spec.sha}`);
      return treeDiff(r.head[i - 1]?.tree ?? new Map(), r.head[i]!.tree, spec.path);
    }
    case "stash":
      throw new Error("stash index out of range");
  }
}

function applyOp(r: SampleRepo, op: GitOp): string {
  const head = tip(r);
  const setFrom = (target: Tree, source: Tree, paths: string[]) => {
    const list = paths.length ? paths : [...new Set([...target.keys(), ...source.keys()])];
    for (const p of list) {
      const v = source.get(p);
      if (v === undefined) target.delete(p);
      else target.set(p, v);
    }
  };
  switch (op.op) {
    case "stage":
      setFrom(r.index, r.work, op.paths);
      return "";
    case "unstage":
      setFrom(r.index, head, op.paths);
      return "";
    case "discard":
      // Unlike stage and unstage, an empty list here restores nothing.
      if (op.paths?.length) setFrom(r.work, r.index, op.paths);
      for (const p of op.untracked ?? []) r.work.delete(p);
      return "";
    case "commit": {
      if (op.amend) {
        const last = r.head.pop();
        if (!last) throw new Error("nothing to amend");
        pushCommit(r, op.message.trim() ? op.message : last.commit.subject, r.index);
      } else {
        if (!op.message.trim()) throw new Error("Aborting commit due to empty commit message.");
        if (treeDiff(head, r.index) === "") throw new Error("nothing to commit, working tree clean");
        pushCommit(r, op.message, r.index);
      }
      return "";
    }
    case "undoCommit": {
      const last = r.head.at(-1);
      if (op.expect && last?.commit.sha !== op.expect) throw new Error("the last commit changed since; nothing was undone");
      if (op.to) {
        while (r.head.length && r.head.at(-1)!.commit.sha !== op.to) r.head.pop();
      } else r.head.pop();
      return "";
    }
    case "branchCreate": {
      if (r.branches.has(op.name) || op.name === r.branch) throw new Error(`fatal: a branch named '${op.name}' already exists`);
      r.branches.set(op.name, { at: r.head.length, own: 0, upstream: null });
      if (op.checkout) checkoutBranch(r, op.name);
      return op.checkout ? `Switched to a new branch '${op.name}'` : "";
    }
    case "checkout":
      if (r.branches.has(op.target)) checkoutBranch(r, op.target);
      else if (op.target !== r.branch) throw new Error(`error: pathspec '${op.target}' did not match any file(s) known to git`);
      return "";
    case "checkoutTrack": {
      if (!r.remoteBranches.has(op.remoteBranch)) throw new Error(`fatal: '${op.remoteBranch}' is not a commit`);
      r.branches.set(op.name, { at: r.remoteBranches.get(op.remoteBranch)!, own: 0, upstream: op.remoteBranch });
      checkoutBranch(r, op.name);
      return "";
    }
    case "branchDelete": {
      const b = r.branches.get(op.name);
      if (!b) throw new Error(`error: branch '${op.name}' not found`);
      if (b.own > 0 && !op.force) throw new Error(`error: the branch '${op.name}' is not fully merged\nhint: If you are sure you want to delete it, run 'git branch -D ${op.name}'`);
      r.branches.delete(op.name);
      return `Deleted branch ${op.name}`;
    }
    case "branchRename": {
      const b = r.branches.get(op.from);
      if (op.from === r.branch) r.branch = op.to;
      else if (b) {
        r.branches.delete(op.from);
        r.branches.set(op.to, b);
      } else throw new Error(`error: refname refs/heads/${op.from} not found`);
      return "";
    }
    case "tagCreate":
      if (r.tags.has(op.name)) throw new Error(`fatal: tag '${op.name}' already exists`);
      r.tags.set(op.name, { at: r.head.length, message: op.message ?? null });
      return "";
    case "tagDelete":
      if (!r.tags.delete(op.name)) throw new Error(`error: tag '${op.name}' not found.`);
      return `Deleted tag '${op.name}'`;
    case "remoteAdd":
      if (r.remotes.has(op.name)) throw new Error(`error: remote ${op.name} already exists.`);
      r.remotes.set(op.name, op.url);
      return "";
    case "remoteSetUrl":
      if (!r.remotes.has(op.name)) throw new Error(`error: No such remote '${op.name}'`);
      r.remotes.set(op.name, op.url);
      return "";
    case "remoteRename": {
      const url = r.remotes.get(op.from);
      if (url === undefined) throw new Error(`error: No such remote: '${op.from}'`);
      r.remotes.delete(op.from);
      r.remotes.set(op.to, url);
      return "";
    }
    case "remoteRemove":
      if (!r.remotes.delete(op.name)) throw new Error(`error: No such remote: '${op.name}'`);
      for (const k of [...r.remoteBranches.keys()]) if (k.startsWith(`${op.name}/`)) r.remoteBranches.delete(k);
      return "";
    case "abort":
    case "continue":
      if (r.state !== op.state) throw new Error(`cannot ${op.op} ${op.state}`);
      r.state = null;
      return "";
    case "fetch":
    case "pull":
      return "Already up to date.";
    case "push":
      return "Everything up-to-date";
    default:
      throw new Error(`${op.op} is not available in the sample repository`);
  }
}

function checkoutBranch(r: SampleRepo, name: string): void {
  const target = r.branches.get(name)!;
  r.branches.delete(name);
  r.branches.set(r.branch, { at: r.head.length, own: 0, upstream: null });
  r.branch = name;
  void target;
}

/** A client over named sample repositories of one root. */
export function sampleClient(repos: Record<string, SampleRepo>): GitClient {
  const get = (repo: string) => {
    const r = repos[repo];
    if (!r) throw new Error(`not a git repository: ${repo}`);
    return r;
  };
  const call = async <T>(name: string, args: unknown[], repo: string | null, fn: (r: SampleRepo) => T): Promise<T> => {
    await Promise.resolve();
    const r = repo === null ? null : get(repo);
    r?.calls.push({ name, args });
    const failure = r?.fail[name];
    if (failure) throw new Error(failure);
    return fn(r!);
  };
  return {
    repos: async (root) =>
      Object.keys(repos)
        .sort()
        .map((path) => {
          const s = sampleStatus(repos[path]!);
          return {
            path,
            name: path === "" ? (root.split("/").filter(Boolean).at(-1) ?? "root") : (path.split("/").at(-1) ?? path),
            parent: path === "" ? null : repos[""] ? "" : null,
            kind: path === "" || !repos[""] ? "root" : "nested",
            depth: path === "" || !repos[""] ? 0 : 1,
            branch: s.branch,
            detached: false,
            upstream: null,
            ahead: 0,
            behind: 0,
            changed: s.files.length,
            staged: s.files.filter((f) => f.x !== "." && f.x !== "?").length,
            hasConflicts: false,
            error: null,
          };
        }),
    status: (_root, repo) => call("status", [], repo, sampleStatus),
    log: (_root, repo, o = {}) =>
      call("log", [o], repo, (r) => {
        const all = [...r.head].reverse().map((c, i) => ({ ...c.commit, refs: i === 0 ? [`HEAD -> ${r.branch}`] : [] }));
        const skip = o.skip ?? 0;
        return all.slice(skip, skip + (o.limit ?? 50));
      }),
    commitFiles: (_root, repo, id) =>
      call("commitFiles", [id], repo, (r) => {
        const i = r.head.findIndex((c) => c.commit.sha === id);
        if (i < 0) throw new Error(`unknown revision ${id}`);
        const before = r.head[i - 1]?.tree ?? new Map<string, string>();
        const after = r.head[i]!.tree;
        const files = [...new Set([...before.keys(), ...after.keys()])]
          .filter((p) => before.get(p) !== after.get(p))
          .sort()
          .map((path) => ({ path, origPath: null, status: letter(before.get(path), after.get(path)), additions: 1, deletions: 0, binary: false }));
        return { commit: r.head[i]!.commit, body: "", files };
      }),
    stashFiles: (_root, repo) => call("stashFiles", [], repo, () => []),
    diff: (_root, repo, spec) => call("diff", [spec], repo, (r) => ({ text: diffOf(r, spec), truncated: false })),
    branches: (_root, repo) =>
      call("branches", [], repo, (r) => [
        ...[...r.branches.entries()].map(([name, b]) => {
          const c = r.head[Math.max(0, b.at - 1)]?.commit;
          return { name, fullName: `refs/heads/${name}`, remote: null, isRemote: false, current: false, sha: c?.sha ?? "", upstream: b.upstream, ahead: 0, behind: 0, gone: false, date: c?.date ?? 0, subject: c?.subject ?? "" };
        }),
        ...[...r.remoteBranches.entries()].map(([name, at]) => {
          const c = r.head[Math.max(0, at - 1)]?.commit;
          const remote = name.slice(0, name.indexOf("/"));
          return { name, fullName: `refs/remotes/${name}`, remote, isRemote: true, current: false, sha: c?.sha ?? "", upstream: null, ahead: 0, behind: 0, gone: false, date: c?.date ?? 0, subject: c?.subject ?? "" };
        }),
        {
          name: r.branch,
          fullName: `refs/heads/${r.branch}`,
          remote: null,
          isRemote: false,
          current: true,
          sha: r.head.at(-1)?.commit.sha ?? "",
          upstream: null,
          ahead: 0,
          behind: 0,
          gone: false,
          date: r.head.at(-1)?.commit.date ?? 0,
          subject: r.head.at(-1)?.commit.subject ?? "",
        },
      ]),
    remotes: (_root, repo) => call("remotes", [], repo, (r) => [...r.remotes.entries()].map(([name, url]) => ({ name, fetchUrl: url, pushUrl: url }))),
    stashes: (_root, repo) => call("stashes", [], repo, () => []),
    tags: (_root, repo) =>
      call("tags", [], repo, (r) =>
        [...r.tags.entries()].map(([name, t]) => {
          const c = r.head[Math.max(0, t.at - 1)]?.commit;
          return { name, sha: c?.sha ?? "", annotated: t.message !== null, date: c?.date ?? 0, message: t.message ?? c?.subject ?? "" };
        }),
      ),
    op: (_root, repo, op) => call("op", [op], repo, (r) => applyOp(r, op)),
    init: async () => "",
  };
}
