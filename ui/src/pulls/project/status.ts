/**
 * The pull-request status of the open projects as the back end answers it, kept per root in
 * one store so the project column, its projects list and the diagnostics read the same
 * answer. A forced check skips the back end's 45-second memory; the sign-in diagnostics are
 * asked again with every check.
 */
import { create } from "zustand";
import { backend, invokeCommand } from "../../native";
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
  diag: Diagnostics | null;
  diagError: string | null;
}

export const useProjectStatus = create<StatusState>()(() => ({ byRoot: {}, loading: false, diag: null, diagError: null }));

/** A root's status is asked again at most this often, unless forced or asked for now. */
export const MIN_MS = 20_000;
/** A root's repositories are read again this long after their last change. */
export const GIT_DEBOUNCE_MS = 1_500;

// When each root's status was last asked for, the roots being asked now, and the roots asked
// for again while that runs (with whether any of those asks was forced).
const askedAt = new Map<string, number>();
const asking = new Set<string>();
const again = new Map<string, boolean>();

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
  return (async () => {
    try {
      const rows = await invokeCommand<ProjectStatus[]>("pr_projects_status", { roots: go, force });
      const byRoot = { ...useProjectStatus.getState().byRoot };
      for (const p of rows) byRoot[p.root] = p;
      useProjectStatus.setState({ byRoot: onlyOpen(byRoot) });
      publishProjectPulls(Object.keys(useProjectStatus.getState().byRoot));
    } catch (e) {
      const byRoot = { ...useProjectStatus.getState().byRoot };
      for (const r of go) byRoot[r] = { root: r, repos: [], error: errorText(e), checkedAt: Date.now() };
      useProjectStatus.setState({ byRoot });
    }
    try {
      useProjectStatus.setState({ diag: await invokeCommand<Diagnostics>("pr_auth_diagnostics"), diagError: null });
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

/** Hands the project tabs' chips the branch pull request of each of the given roots. */
export function publishProjectPulls(roots: string[]): void {
  const byRoot = useProjectStatus.getState().byRoot;
  const map: Record<string, ProjectPull> = {};
  for (const root of roots) {
    const pr = byRoot[root]?.repos.find((r) => r.branchPr)?.branchPr;
    if (pr && (pr.state === "open" || pr.state === "merged" || pr.state === "closed"))
      map[root] = { key: pr.key, state: pr.state, draft: !!pr.draft, title: pr.title, number: pr.number };
  }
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
