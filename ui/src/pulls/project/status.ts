/**
 * The pull-request status of the open projects as the back end answers it, kept per root in
 * one store so the project column, its projects list and the diagnostics read the same
 * answer. A forced check skips the back end's 45-second memory; the sign-in diagnostics are
 * asked again with every check.
 */
import { create } from "zustand";
import { invokeCommand } from "../../native";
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

let running: Promise<void> | null = null;

/** Asks for the status of the given roots (all open projects); one question at a time. */
export function checkProjects(roots: string[], force = false): Promise<void> {
  if (roots.length === 0) return Promise.resolve();
  if (running && !force) return running;
  useProjectStatus.setState({ loading: true });
  const run = (async () => {
    try {
      const rows = await invokeCommand<ProjectStatus[]>("pr_projects_status", { roots, force });
      const byRoot = { ...useProjectStatus.getState().byRoot };
      for (const p of rows) byRoot[p.root] = p;
      useProjectStatus.setState({ byRoot });
      publishProjectPulls(roots);
    } catch (e) {
      const byRoot = { ...useProjectStatus.getState().byRoot };
      for (const r of roots) byRoot[r] = { root: r, repos: [], error: String(e instanceof Error ? e.message : e), checkedAt: Date.now() };
      useProjectStatus.setState({ byRoot });
    }
    try {
      useProjectStatus.setState({ diag: await invokeCommand<Diagnostics>("pr_auth_diagnostics"), diagError: null });
    } catch (e) {
      useProjectStatus.setState({ diagError: String(e instanceof Error ? e.message : e) });
    }
  })().finally(() => {
    if (running === run) running = null;
    useProjectStatus.setState({ loading: false });
  });
  running = run;
  return run;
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
