/**
 * The pull-request status of the open projects as the back end answers it, kept per root in
 * one store so the project column, its projects list, the project tabs' marks and the agents'
 * questions read the same answer. A forced check skips the back end's 45-second memory; the
 * sign-in diagnostics are asked again with every check.
 */
import { create } from "zustand";
import { backend } from "../../native";
import { pullsClient } from "../client";
import { useStage } from "../../shell/stage/store";
import { useProjects } from "../../shell/stores/projects";
import type { PrSummary } from "../model";
import { setProjectPulls, type ProjectPull } from "../projectPulls";

export interface StatusRemote {
  name: string;
  url: string;
  host: string | null;
  project: string | null;
  accountId: string | null;
  problem: string | null;
}

export interface StatusRepo {
  repo: string;
  branch: string | null;
  upstream: string | null;
  head: string | null;
  defaultBranch: string | null;
  link: { host: string; project: string; kind: string | null; accountId: string | null; repo: string } | null;
  remotes: StatusRemote[];
  branchPr: PrSummary | null;
  branchOthers: number;
  openCount: number | null;
  openMore: boolean;
  error: string | null;
}

export interface ProjectStatus {
  root: string;
  repos: StatusRepo[];
  error: string | null;
  checkedAt: number;
}

export interface DiagAccount {
  id: string;
  kind: string;
  host: string;
  login: string;
  authMethod: string | null;
  health: string | null;
  readOnly: boolean | null;
  tokenOk: boolean;
  tokenError: string | null;
}

export interface Diagnostics {
  ghPath: string | null;
  accounts: DiagAccount[];
}

interface StatusState {
  byRoot: Record<string, ProjectStatus>;
  loading: boolean;
  /** The message of the last ask that failed as a whole; cleared by the next answer. */
  error: string | null;
  diag: Diagnostics | null;
  diagError: string | null;
  /** Asks for the status of the given roots (all open projects by default), by the rules of `checkProjects`. */
  refresh: (roots?: string[], force?: boolean, now?: boolean) => Promise<void>;
}

export const useProjectStatus = create<StatusState>()(() => ({
  byRoot: {},
  loading: false,
  error: null,
  diag: null,
  diagError: null,
  refresh: (roots, force = false, now = false) => checkProjects(roots ?? useProjects.getState().order, force, now),
}));

/** The open projects are asked again this often while the window's document is visible. */
export const POLL_MS = 120_000;
/** A root's status is asked again at most this often, unless forced or asked for now. */
export const MIN_MS = 20_000;
/** A root's repositories are read again this long after their last change. */
export const GIT_DEBOUNCE_MS = 1_500;
/** How often a caller waiting for one root's status looks whether it came. */
export const NOW_CHECK_MS = 50;
/** The longest a caller waits for one root's status. */
export const NOW_MAX_MS = 15_000;
/** How long a caller waits for a root that is not open (it may be opening) before giving up. */
export const NOT_OPEN_MS = 2_000;

// When each root's status was last asked for, the roots being asked now, and the roots asked
// for again while that runs (with whether any of those asks was forced).
const askedAt = new Map<string, number>();
const asking = new Set<string>();
const again = new Map<string, boolean>();

/** How many roots one status call answers. */
export const STATUS_ROOTS = 32;

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e);

/**
 * Asks for the status of the given roots. A root already being asked is asked once more after
 * that answer when this ask is forced or `now` (forced if any such ask was); the other roots go
 * when forced, `now`, or 20 s after their last ask. Answers replace the roots' entries; roots no
 * longer open are dropped.
 */
export function checkProjects(roots: string[], force = false, now = false): Promise<void> {
  const go: string[] = [];
  const at = Date.now();
  for (const root of new Set(roots)) {
    if (asking.has(root)) {
      if (force || now) again.set(root, force || (again.get(root) ?? false));
      continue;
    }
    const last = askedAt.get(root);
    if (force || now || last === undefined || at - last >= MIN_MS) go.push(root);
  }
  if (go.length === 0) return Promise.resolve();
  for (const root of go) {
    asking.add(root);
    askedAt.set(root, at);
  }
  useProjectStatus.setState({ loading: true });
  // A root that was not open when asked is answered "not open", which says nothing once it is.
  const openThen = new Set(useProjects.getState().order);
  return (async () => {
    try {
      // The back end answers at most STATUS_ROOTS roots a call: more go in turns.
      const rows: ProjectStatus[] = [];
      for (let i = 0; i < go.length; i += STATUS_ROOTS)
        rows.push(...await pullsClient.projectsStatus<ProjectStatus[]>(go.slice(i, i + STATUS_ROOTS), force));
      const byRoot = { ...useProjectStatus.getState().byRoot };
      for (const p of rows) if (openThen.size === 0 || openThen.has(p.root)) byRoot[p.root] = p;
      useProjectStatus.setState({ byRoot: onlyOpen(byRoot), error: null });
      publishProjectPulls(Object.keys(useProjectStatus.getState().byRoot));
    } catch (e) {
      const byRoot = { ...useProjectStatus.getState().byRoot };
      for (const r of go) byRoot[r] = { root: r, repos: [], error: errorText(e), checkedAt: Date.now() };
      useProjectStatus.setState({ byRoot, error: errorText(e) });
    }
    try {
      useProjectStatus.setState({ diag: await pullsClient.authDiagnostics<Diagnostics>(), diagError: null });
    } catch (e) {
      useProjectStatus.setState({ diagError: errorText(e) });
    }
  })().finally(() => {
    for (const root of go) asking.delete(root);
    useProjectStatus.setState({ loading: asking.size > 0 });
    const queued = go.filter((r) => again.has(r));
    if (queued.length === 0) return;
    const forced = queued.some((r) => again.get(r));
    for (const r of queued) again.delete(r);
    void checkProjects(queued, forced, true);
  });
}

// The entries of the projects still open; with no project list loaded yet, all of them.
function onlyOpen(byRoot: Record<string, ProjectStatus>): Record<string, ProjectStatus> {
  const open = useProjects.getState().order;
  if (open.length === 0) return byRoot;
  return Object.fromEntries(Object.entries(byRoot).filter(([root]) => open.includes(root)));
}

/**
 * Reads the status of a root again 1.5 s after the last change git reported in it (a commit,
 * a branch switch), as one ask per burst of changes. Answers the function that stops it.
 */
export function followGitChanges(): () => void {
  const timers = new Map<string, number>();
  let off: (() => void) | null = null;
  let stopped = false;
  void backend
    .onGitChanged((root) => {
      if (!root || !useProjects.getState().order.includes(root)) return;
      window.clearTimeout(timers.get(root));
      timers.set(root, window.setTimeout(() => {
        timers.delete(root);
        void checkProjects([root], false, true);
      }, GIT_DEBOUNCE_MS));
    })
    .then((unsubscribe) => (stopped ? unsubscribe() : (off = unsubscribe)), () => undefined);
  return () => {
    stopped = true;
    off?.();
    for (const t of timers.values()) window.clearTimeout(t);
    timers.clear();
  };
}

/**
 * Keeps the status of the open projects fresh for as long as the window runs: at once, every
 * 120 s while the document is visible, when the window gains focus, at once for a project
 * opened since, and 1.5 s after the last git change of a root. Answers the function that stops it.
 */
export function startProjectStatus(): () => void {
  const open = () => useProjects.getState().order;
  void checkProjects(open());
  const every = window.setInterval(() => {
    if (document.visibilityState === "visible") void checkProjects(open());
  }, POLL_MS);
  const onFocus = () => void checkProjects(open());
  window.addEventListener("focus", onFocus);
  let known = new Set(open());
  const offProjects = useProjects.subscribe((s) => {
    const opened = s.order.filter((r) => !known.has(r));
    const closed = [...known].some((r) => !s.order.includes(r));
    known = new Set(s.order);
    // A closed project's mark goes with it.
    if (closed) publishProjectPulls(s.order);
    // A project opened again within 20 s of its last ask is still news to its tab.
    if (opened.length > 0) void checkProjects(opened, false, true);
  });
  const offGit = followGitChanges();
  return () => {
    window.clearInterval(every);
    window.removeEventListener("focus", onFocus);
    offProjects();
    offGit();
  };
}

/**
 * The status of one root as soon as there is one: asks for it now (skipping the back end's
 * memory when forced), then looks every 50 ms. A forced question waits for the ask to end
 * rather than taking an older answer. It answers what there is when `signal` aborts or after
 * 15 s. A root with no ask running and no answer gives nothing: at once when it was open from
 * the start (it was closed meanwhile), after one more ask when it has been opened meanwhile,
 * and otherwise after 2 s (it may be about to open).
 */
export function projectStatusNow(root: string, force = false, signal?: AbortSignal): Promise<ProjectStatus | null> {
  const isOpen = () => useProjects.getState().order.includes(root);
  const openAtStart = isOpen();
  const start = Date.now();
  let askedAgain = false;
  void checkProjects([root], force, true);
  const current = () => useProjectStatus.getState().byRoot[root] ?? null;
  return new Promise((resolve) => {
    let timer = 0;
    const done = (answer: ProjectStatus | null) => {
      window.clearInterval(timer);
      signal?.removeEventListener("abort", aborted);
      resolve(answer);
    };
    const aborted = () => done(current());
    if (signal?.aborted) return aborted();
    signal?.addEventListener("abort", aborted, { once: true });
    timer = window.setInterval(() => {
      const status = current();
      const loading = asking.has(root);
      if (status && !(force && loading)) return done(status);
      if (Date.now() - start >= NOW_MAX_MS) return done(status);
      if (loading || status) return;
      if (openAtStart) return done(null);
      if (isOpen() && !askedAgain) {
        askedAgain = true;
        void checkProjects([root], force, true);
      } else if (Date.now() - start >= NOT_OPEN_MS) done(null);
    }, NOW_CHECK_MS);
  });
}

/** The repository whose branch stands for a project: the chosen one, else the first with a link, else the first. */
export function primaryRepo(status: ProjectStatus | undefined, chosen?: string): StatusRepo | undefined {
  return (chosen !== undefined ? status?.repos.find((r) => r.repo === chosen) : undefined)
    ?? status?.repos.find((r) => r.link)
    ?? status?.repos[0];
}

/** Per root, the branch pull request of its primary repository as the project list marks it, or null. */
export function marksOf(byRoot: Record<string, ProjectStatus>, roots: string[], chosen: Record<string, string> = {}): Record<string, ProjectPull | null> {
  const marks: Record<string, ProjectPull | null> = {};
  for (const root of roots) {
    const pr = primaryRepo(byRoot[root], chosen[root])?.branchPr;
    marks[root] = pr && (pr.state === "open" || pr.state === "merged" || pr.state === "closed")
      ? { key: pr.key, state: pr.state, draft: !!pr.draft, title: pr.title, number: pr.number }
      : null;
  }
  return marks;
}

// The repository chosen per root in this window's pull-request views (the last view wins).
function chosenRepos(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const v of Object.values(useStage.getState().views ?? {})) {
    const chosen = v.app === "pulls" ? (v.state as { repoByRoot?: unknown } | undefined)?.repoByRoot : undefined;
    if (chosen && typeof chosen === "object")
      for (const [root, repo] of Object.entries(chosen)) if (typeof repo === "string") out[root] = repo;
  }
  return out;
}

/** Hands the project list the branch pull request of each of the given roots. */
export function publishProjectPulls(roots: string[]): void {
  const map: Record<string, ProjectPull> = {};
  for (const [root, mark] of Object.entries(marksOf(useProjectStatus.getState().byRoot, roots, chosenRepos()))) if (mark) map[root] = mark;
  setProjectPulls(map);
}

/** "draft" for an open draft, else the state. */
export function shownState(pr: PrSummary): string {
  return pr.state === "open" && pr.draft ? "draft" : String(pr.state ?? "open");
}

/** Whether a project's status shows something the diagnostics explain. */
export function hasProblem(status: ProjectStatus | undefined, repo: StatusRepo | undefined): boolean {
  return !!status && (!!status.error || !repo || !!repo.error);
}

const METHOD: Record<string, string> = { ghCli: "GitHub CLI (gh)", pat: "access token", device: "device sign-in", oauth: "browser sign-in" };

export function methodName(m: string | null): string {
  return (m && METHOD[m]) ?? m ?? "access token";
}

/** The plain-text report "Copy report" puts on the clipboard. */
export function diagnosticsReport(root: string, status: ProjectStatus | undefined, diag: Diagnostics | null): string {
  const dash = (v: string | null | undefined) => (v ? v : "-");
  const lines = [`kivo pull requests — ${root}`, `gh: ${diag?.ghPath ?? "not found on PATH"}`];
  for (const a of diag?.accounts ?? [])
    lines.push(`account ${a.login}@${a.host} (${methodName(a.authMethod)}) health=${dash(a.health)} token=${a.tokenOk ? "ok" : (a.tokenError ?? "missing")}`);
  if (status?.error) lines.push(`project: ${status.error}`);
  for (const r of status?.repos ?? []) {
    lines.push(`repo "${r.repo || "."}": branch=${dash(r.branch)} upstream=${dash(r.upstream)} head=${dash(r.head)}`);
    for (const m of r.remotes) {
      const where = m.host && m.project ? `${m.host}/${m.project}` : "?";
      lines.push(`  remote ${m.name} ${m.url} → ${where} ${m.accountId ? `account ${m.accountId}` : (m.problem ?? "")}`);
    }
    const answer = r.error ?? (r.branchPr ? `PR #${r.branchPr.number} ${shownState(r.branchPr)}` : "no PR for this branch");
    lines.push(`  answer: ${answer}; open=${r.openCount ?? "-"}`);
  }
  return lines.join("\n");
}
