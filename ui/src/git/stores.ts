/**
 * The source-control stores shared by every view: per-repository data
 * (status, listings, history), the panel state (open sections, drafts,
 * amend, busy labels) and the running of operations.
 */
import { create } from "zustand";
import { backend } from "../native";
import { gitOpEffect, gitOpSummary, logUser, projectName } from "../shell/stores/activity";
import { refresh, resetRepoStatus, setRepoFetcher, useRepoStatus } from "./repoStatus";
import { confirmChoice, errorText, toast } from "../shell/stores/ui";
import { gitClient, LOG_PAGE, NETWORK_OPS } from "./client";
import { changeCount, firstLines, groupFiles, plural, repoKey } from "./model";
import type { Branch, Commit, GitOp, GitStatus, Remote, RepoInfo, Stash, Tag } from "./types";

// The shell's repository list asks the git client from now on, so the preview and tests see the same list.
setRepoFetcher((root, force) => gitClient().repos(root, { force }) as Promise<never>);

export interface RepoData {
  status: GitStatus | null;
  branches: Branch[] | null;
  remotes: Remote[] | null;
  stashes: Stash[] | null;
  tags: Tag[] | null;
  log: Commit[];
  logRev: string | null;
  logDone: boolean;
  logLoading: boolean;
  loading: boolean;
  error: string | null;
}

export const EMPTY_DATA: RepoData = {
  status: null,
  branches: null,
  remotes: null,
  stashes: null,
  tags: null,
  log: [],
  logRev: null,
  logDone: false,
  logLoading: false,
  loading: false,
  error: null,
};

export const useRepoData = create<{ byKey: Record<string, RepoData> }>()(() => ({ byKey: {} }));

export function repoData(root: string, repo: string): RepoData {
  return useRepoData.getState().byKey[repoKey(root, repo)] ?? EMPTY_DATA;
}

function patchData(root: string, repo: string, patch: Partial<RepoData>): void {
  const key = repoKey(root, repo);
  useRepoData.setState((s) => ({ byKey: { ...s.byKey, [key]: { ...(s.byKey[key] ?? EMPTY_DATA), ...patch } } }));
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

const statusRuns = new Map<string, Promise<void>>();

/** Reads the status; one read per repository at a time. */
export function loadStatus(root: string, repo: string): Promise<void> {
  const key = repoKey(root, repo);
  const running = statusRuns.get(key);
  if (running) return running;
  const p = (async () => {
    const before = repoData(root, repo);
    try {
      const status = await gitClient().status(root, repo);
      const cur = repoData(root, repo);
      if (!same(cur.status, status) || cur.error !== null) patchData(root, repo, { status: same(cur.status, status) ? cur.status : status, error: null });
      if (before.status && before.status.oid !== status.oid) void loadLog(root, repo, { reset: true });
      else if (!before.status && before.error) void loadAll(root, repo);
    } catch (failure) {
      failStatus(root, repo, errorText(failure));
    } finally {
      statusRuns.delete(key);
    }
  })();
  statusRuns.set(key, p);
  return p;
}

function failStatus(root: string, repo: string, error: string): void {
  const cur = repoData(root, repo);
  if (cur.error === error && !cur.status && !cur.loading) return;
  useRepoData.setState((s) => ({ byKey: { ...s.byKey, [repoKey(root, repo)]: { ...EMPTY_DATA, error, logDone: true } } }));
}

/** Reads the status and every listing in parallel, then the history from the start. */
export async function loadAll(root: string, repo: string): Promise<void> {
  patchData(root, repo, { loading: true });
  const c = gitClient();
  const [status, branches, remotes, stashes, tags] = await Promise.allSettled([
    c.status(root, repo),
    c.branches(root, repo),
    c.remotes(root, repo),
    c.stashes(root, repo),
    c.tags(root, repo),
  ]);
  if (status.status === "rejected") {
    patchData(root, repo, { loading: false });
    failStatus(root, repo, errorText(status.reason));
    return;
  }
  const cur = repoData(root, repo);
  const patch: Partial<RepoData> = { loading: false, error: null };
  if (!same(cur.status, status.value)) patch.status = status.value;
  const lists = { branches, remotes, stashes, tags } as const;
  for (const [k, r] of Object.entries(lists) as [keyof typeof lists, PromiseSettledResult<unknown>][]) {
    if (r.status === "fulfilled" && !same(cur[k], r.value)) (patch as Record<string, unknown>)[k] = r.value;
  }
  patchData(root, repo, patch);
  await loadLog(root, repo, { reset: true });
}

/**
 * Loads the history: `rev` undefined keeps the shown revision, null is the
 * current branch; a new revision always starts again from the top.
 */
export async function loadLog(root: string, repo: string, options: { rev?: string | null; reset?: boolean } = {}): Promise<void> {
  const cur = repoData(root, repo);
  const rev = options.rev === undefined ? cur.logRev : options.rev;
  const changedRev = rev !== cur.logRev;
  const reset = options.reset === true || changedRev;
  if (!reset && (cur.logDone || cur.logLoading)) return;
  const shown = changedRev ? 0 : cur.log.length;
  const skip = reset ? 0 : shown;
  const limit = reset ? Math.max(LOG_PAGE, shown) : LOG_PAGE;
  patchData(root, repo, { logRev: rev, logLoading: true, ...(changedRev ? { log: [], logDone: false } : {}) });
  try {
    const commits = await gitClient().log(root, repo, { rev, skip, limit });
    const now = repoData(root, repo);
    if (now.logRev !== rev) return;
    const log = reset ? (same(now.log, commits) ? now.log : commits) : [...now.log, ...commits];
    patchData(root, repo, { log, logLoading: false, logDone: commits.length < limit });
  } catch (failure) {
    if (repoData(root, repo).logRev !== rev) return;
    // The error is this call's only when it asked for a revision; a next page of the log shown
    // leaves the error as it was.
    patchData(root, repo, { logLoading: false, logDone: true, ...(options.rev ? { error: errorText(failure) } : {}) });
  }
}

// ---- panel store ---------------------------------------------------------

export const SECTION_IDS = ["changes", "commits", "branches", "remotes", "stashes", "tags"] as const;
export type SectionId = (typeof SECTION_IDS)[number];

const SECTIONS_KEY = "kivo.git.sections";
const DRAFTS_KEY = "kivo.git.commitDrafts";
export const SKIP_STAGE_ALL_KEY = "kivo.git.skipStageAllConfirm";

const DEFAULT_OPEN: Record<SectionId, boolean> = { changes: true, commits: true, branches: true, remotes: false, stashes: false, tags: false };

function readJson(key: string): Record<string, unknown> {
  try {
    const v = JSON.parse(localStorage.getItem(key) ?? "null");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function writeStorage(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Storage may be full or refused; the in-memory state still holds.
  }
}

function readOpen(): Record<SectionId, boolean> {
  const stored = readJson(SECTIONS_KEY);
  const out = { ...DEFAULT_OPEN };
  for (const id of SECTION_IDS) if (typeof stored[id] === "boolean") out[id] = stored[id] as boolean;
  return out;
}

function readDrafts(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(readJson(DRAFTS_KEY))) if (typeof v === "string") out[k] = v;
  return out;
}

interface PanelState {
  repoByRoot: Record<string, string>;
  open: Record<SectionId, boolean>;
  collapsedRepos: Record<string, boolean>;
  drafts: Record<string, string>;
  amend: Record<string, boolean>;
  busy: Record<string, string>;
  setOpen(id: SectionId, open: boolean): void;
  setAllOpen(open: boolean): void;
  setDraft(key: string, text: string): void;
  setAmend(key: string, on: boolean): void;
  setBusy(key: string, label: string | null): void;
  setCollapsed(path: string, collapsed: boolean): void;
}

export const usePanel = create<PanelState>()((set, get) => ({
  repoByRoot: {},
  open: readOpen(),
  collapsedRepos: {},
  drafts: readDrafts(),
  amend: {},
  busy: {},
  setOpen(id, open) {
    const next = { ...get().open, [id]: open };
    set({ open: next });
    writeStorage(SECTIONS_KEY, JSON.stringify(next));
  },
  setAllOpen(open) {
    const next = Object.fromEntries(SECTION_IDS.map((id) => [id, open])) as Record<SectionId, boolean>;
    set({ open: next });
    writeStorage(SECTIONS_KEY, JSON.stringify(next));
  },
  setDraft(key, text) {
    const drafts = { ...get().drafts };
    if (text.trim() === "") delete drafts[key];
    else drafts[key] = text;
    set({ drafts });
    writeStorage(DRAFTS_KEY, Object.keys(drafts).length === 0 ? null : JSON.stringify(drafts));
  },
  setAmend(key, on) {
    set({ amend: { ...get().amend, [key]: on } });
  },
  setBusy(key, label) {
    const busy = { ...get().busy };
    if (label === null) delete busy[key];
    else busy[key] = label;
    set({ busy });
  },
  setCollapsed(path, collapsed) {
    const next = { ...get().collapsedRepos };
    if (collapsed) next[path] = true;
    else delete next[path];
    set({ collapsedRepos: next });
  },
}));

// ---- operations ----------------------------------------------------------

const OP_LABELS: Partial<Record<GitOp["op"], string>> = {
  fetch: "Fetching…",
  pull: "Pulling…",
  push: "Pushing…",
  commit: "Committing…",
  checkout: "Checking out…",
  checkoutTrack: "Checking out…",
  merge: "Merging…",
  rebase: "Rebasing…",
  cherryPick: "Cherry-picking…",
  revert: "Reverting…",
  tagPush: "Pushing tag…",
  tagDeleteRemote: "Deleting remote tag…",
  remoteBranchDelete: "Deleting remote branch…",
  stashPush: "Stashing…",
};

export interface RunOptions {
  label?: string;
  success?: string;
  /** Takes the failure text; answering true keeps the error toast away. */
  onError?: (text: string) => boolean;
}

/** Runs one change; every change of a repository goes through here. */
export async function run(root: string, repo: string, op: GitOp, options: RunOptions = {}): Promise<boolean> {
  const key = repoKey(root, repo);
  const panel = usePanel.getState();
  const label = options.label ?? OP_LABELS[op.op] ?? null;
  panel.setBusy(key, label);
  try {
    const answer = await gitClient().op(root, repo, op);
    recordOp(root, repo, op);
    if (options.success) toast(options.success, "success");
    else if (NETWORK_OPS.has(op.op) && /up to date|everything up-to-date/i.test(answer)) toast(firstLines(answer, 1), "info");
    return true;
  } catch (failure) {
    const text = errorText(failure);
    if (!options.onError?.(text)) toast(firstLines(text, 3) || "Git command failed", "error");
    return false;
  } finally {
    usePanel.getState().setBusy(key, null);
    // After every operation, failed or not, also each one of a chain (a commit's staging, a
    // sync's pull): what it changed shows before the next one starts.
    reloadAfterOp(root, repo);
  }
}

/** The activity log's record of a change the user made here, named after the repository it touched. */
function recordOp(root: string, repo: string, op: GitOp): void {
  const label = repo === "" ? projectName(root) : `${projectName(root)}/${repo}`;
  logUser(`git.${op.op}`, {
    summary: gitOpSummary({ op }),
    target: { kind: "repo", id: root, label, root, app: "git" },
    effect: gitOpEffect(op),
  });
}

function reloadAfterOp(root: string, repo: string): void {
  void loadAll(root, repo);
  void refresh(root);
}

/** What a commit counts and whether it must stage everything first. */
export function commitPlan(status: GitStatus | null, amend: boolean): { allMode: boolean; count: number; conflicts: boolean } {
  const g = groupFiles(status?.files ?? []);
  const allMode = !amend && g.staged.length === 0 && (g.unstaged.length > 0 || g.untracked.length > 0);
  return { allMode, count: allMode ? changeCount(g) : g.staged.length, conflicts: g.conflicts.length > 0 };
}

/** Whether the commit button takes a click: nothing busy, no conflicts, and amend on or changes with a message. */
export function canCommit(root: string, repo: string): boolean {
  const key = repoKey(root, repo);
  const p = usePanel.getState();
  const d = repoData(root, repo);
  if (p.busy[key]) return false;
  const amend = p.amend[key] === true;
  const plan = commitPlan(d.status, amend);
  if (plan.conflicts) return false;
  if (amend) return true;
  return plan.count > 0 && (p.drafts[key] ?? "").trim() !== "";
}

async function headOid(root: string, repo: string): Promise<string | null> {
  try {
    return (await gitClient().status(root, repo)).oid;
  } catch {
    return null;
  }
}

/** Asks before committing every change when nothing is staged; true to go on. */
async function confirmCommitAll(n: number): Promise<boolean> {
  let skip = false;
  try {
    skip = localStorage.getItem(SKIP_STAGE_ALL_KEY) === "1";
  } catch {
    skip = false;
  }
  if (skip) return true;
  const answer = await stageAllDialog(n);
  if (answer === "dont-ask") writeStorage(SKIP_STAGE_ALL_KEY, "1");
  return answer !== "cancel";
}

/** The question asked before "Commit all", with its "Don't ask again" tick-box. */
export let stageAllDialog = async (n: number): Promise<"ok" | "dont-ask" | "cancel"> => {
  const { answer, checked } = await confirmChoice({
    title: "Commit all changes?",
    message: `No staged changes. Stage all ${plural(n, "change")} (including untracked files) and commit?`,
    confirmLabel: "Stage all & commit",
    danger: true,
    check: { label: "Don't ask again" },
    // The answer to the user's own commit: it takes the keyboard even from the message box.
    origin: "user",
  });
  if (answer !== "confirm") return "cancel";
  return checked ? "dont-ask" : "ok";
};

export function setStageAllDialog(fn: typeof stageAllDialog): void {
  stageAllDialog = fn;
}

/** Commits the draft; then pushes or syncs when asked. Answers whether the commit was made. */
export async function commit(root: string, repo: string, then: "none" | "push" | "sync" = "none"): Promise<boolean> {
  if (!canCommit(root, repo)) return false;
  const key = repoKey(root, repo);
  const panel = usePanel.getState();
  const d = repoData(root, repo);
  const status = d.status!;
  const amend = panel.amend[key] === true;
  const message = panel.drafts[key] ?? "";
  const plan = commitPlan(status, amend);
  if (plan.allMode) {
    if (!(await confirmCommitAll(plan.count))) return false;
    if (!(await run(root, repo, { op: "stage", paths: [] }))) return false;
  }
  const oldOid = amend ? await headOid(root, repo) : null;
  if (!(await run(root, repo, { op: "commit", message, amend, all: false }))) return false;
  panel.setDraft(key, "");
  panel.setAmend(key, false);
  const newOid = await headOid(root, repo);
  const branch = status.branch;
  const text = amend
    ? `Amended last commit${branch ? ` on ${branch}` : ""}`
    : `Committed ${plural(plan.count, "file")}${branch ? ` to ${branch}` : ""}`;
  const undoable = newOid !== null && (!amend || oldOid !== null);
  toast(
    text,
    "success",
    undoable
      ? {
          label: "Undo",
          run: async () => {
            await run(root, repo, { op: "undoCommit", expect: newOid, to: amend ? oldOid : null }, {
              success: amend ? "Amend undone — the amended-in changes are staged" : "Commit undone — its changes are staged",
            });
          },
        }
      : undefined,
  );
  if (then === "push") {
    await run(root, repo, { op: "push", setUpstream: !status.upstream });
  } else if (then === "sync") {
    await sync(root, repo, { ...status, ahead: status.ahead + 1 });
  }
  return true;
}

/** Pulls when behind (or when there is nothing to push), then pushes what is ahead; publishes a branch without upstream. */
export async function sync(root: string, repo: string, status: GitStatus): Promise<boolean> {
  if (!status.upstream) return run(root, repo, { op: "push", setUpstream: true }, { label: "Publishing…", success: "Branch published" });
  const key = repoKey(root, repo);
  let ok = true;
  try {
    if (status.behind > 0 || status.ahead === 0) ok = await run(root, repo, { op: "pull" }, { label: "Pulling…" });
    // Between the pull's label and the push's, the repository is still busy with the sync.
    usePanel.getState().setBusy(key, "Syncing…");
    if (ok && status.ahead > 0) ok = await run(root, repo, { op: "push" }, { label: "Pushing…" });
  } finally {
    usePanel.getState().setBusy(key, null);
  }
  return ok;
}

// ---- refresh of shown repositories ---------------------------------------

/** A scheduled load waits this long after the last event, so bursts cause one read. */
export const SCHEDULE_MS = 400;
/** The status of a shown repository is read this often without events. */
export const POLL_MS = 30_000;

interface Poller {
  root: string;
  /** The repository it keeps fresh; null for a root's repository list. */
  repo: string | null;
  users: number;
  timer: ReturnType<typeof setInterval>;
  pending: { kind: "status" | "all"; handle: ReturnType<typeof setTimeout> } | null;
}
/** Keyed "repo", NUL, root, NUL, repo for a repository and "root", NUL, root for a project. */
const pollers = new Map<string, Poller>();
let eventsOff: (() => void) | null = null;

const repoPollerKey = (root: string, repo: string) => `repo\0${root}\0${repo}`;
const rootPollerKey = (root: string) => `root\0${root}`;

function repoPollers(): Poller[] {
  return [...pollers.values()].filter((p) => p.repo !== null);
}

function schedule(p: Poller, kind: "status" | "all"): void {
  if (p.repo === null) return;
  const repo = p.repo;
  const k = p.pending?.kind === "all" ? "all" : kind;
  if (p.pending) clearTimeout(p.pending.handle);
  p.pending = {
    kind: k,
    handle: setTimeout(() => {
      p.pending = null;
      if (document.visibilityState === "hidden") return;
      void (k === "all" ? loadAll(p.root, repo) : loadStatus(p.root, repo));
    }, SCHEDULE_MS),
  };
}

function inside(path: string, repo: string): boolean {
  return repo === "" || path === repo || path.startsWith(`${repo}/`);
}

function installEvents(): void {
  if (eventsOff) return;
  const offs: (() => void)[] = [];
  let removed = false;
  // A back-end listener whose handle arrives after the last poller went is let go at once.
  const keep = (off: () => void) => (removed ? off() : offs.push(off));
  const onFocus = () => {
    if (document.visibilityState === "hidden") return;
    for (const p of repoPollers()) schedule(p, "all");
  };
  window.addEventListener("focus", onFocus);
  document.addEventListener("visibilitychange", onFocus);
  offs.push(() => window.removeEventListener("focus", onFocus), () => document.removeEventListener("visibilitychange", onFocus));
  try {
    backend
      .onFsChanged((c) => {
        // The root's repository takes every change of its root, a rescan too: that notice names no
        // path, as it stands for whatever changed while nothing was watching.
        for (const p of repoPollers()) if (p.root === c.root && (p.repo === "" || (c.paths ?? []).some((path) => inside(path, p.repo!)))) schedule(p, "status");
      })
      .then(keep, () => {});
    backend
      .onGitChanged((root) => {
        for (const p of repoPollers()) if (p.root === root) schedule(p, "all");
      })
      .then(keep, () => {});
  } catch {
    // Without a back end nothing announces changes; the backstop still runs.
  }
  eventsOff = () => {
    removed = true;
    offs.splice(0).forEach((f) => f());
  };
}

/** Starts (or counts one more user of) the poller under `key`; answers the release. */
function startPoller(key: string, root: string, repo: string | null, backstop: () => void): () => void {
  installEvents();
  let mine = pollers.get(key);
  if (mine) mine.users += 1;
  else {
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") backstop();
    }, POLL_MS);
    mine = { root, repo, users: 1, timer, pending: null };
    pollers.set(key, mine);
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const cur = pollers.get(key);
    // After a reset the key may name a later poller, which is not this stop's to count down.
    if (!cur || cur !== mine) return;
    cur.users -= 1;
    if (cur.users > 0) return;
    clearInterval(cur.timer);
    if (cur.pending) clearTimeout(cur.pending.handle);
    pollers.delete(key);
    // The listeners serve the pollers only: the last one to go takes them along.
    if (pollers.size === 0) {
      eventsOff?.();
      eventsOff = null;
    }
  };
}

/** Keeps one shown repository fresh; answers the stop. */
export function pollRepo(root: string, repo: string): () => void {
  return startPoller(repoPollerKey(root, repo), root, repo, () => void loadStatus(root, repo));
}

/** Keeps a root's repository list fresh while a view shows all its repositories; answers the stop. */
export function pollRoot(root: string): () => void {
  return startPoller(rootPollerKey(root), root, null, () => void refresh(root));
}

export function repoList(root: string): RepoInfo[] | null {
  return (useRepoStatus.getState().byRoot[root]?.repos as RepoInfo[] | null | undefined) ?? null;
}

/**
 * Resets the source-control state at once: the repository lists and data, the pollers (timers
 * stopped, listeners removed), the memories, and the sections back to their defaults. Commit
 * drafts are read back from where they are kept.
 */
export function resetGitStores(): void {
  for (const p of pollers.values()) {
    clearInterval(p.timer);
    if (p.pending) clearTimeout(p.pending.handle);
  }
  pollers.clear();
  eventsOff?.();
  eventsOff = null;
  statusRuns.clear();
  resetRepoStatus();
  useRepoData.setState({ byKey: {} });
  usePanel.setState({ repoByRoot: {}, open: { ...DEFAULT_OPEN }, collapsedRepos: {}, drafts: readDrafts(), amend: {}, busy: {} });
  useViewFallback.setState({ root: null, state: {} });
}

/**
 * The choice (repository, open diff) of a source-control surface that the stage does not hold,
 * for the one root it last worked on; views in the stage keep theirs per root in their own
 * saved state.
 */
export const useViewFallback = create<{ root: string | null; state: { repo?: string; diff?: unknown } }>()(() => ({ root: null, state: {} }));
