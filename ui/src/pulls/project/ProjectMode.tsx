/**
 * The pull-requests column in project mode: the pull request of the current project's
 * branch, the other open projects' branches, the linked repository's list, and the
 * diagnostics that say why no pull request shows. Everything shown comes from the project
 * status the back end answers; remote addresses arrive without user information.
 */
import { useEffect, useState } from "react";
import { Button, Spinner } from "../../lib/primitives";
import { copyText } from "../../shell/clipboard";
import { openSettings } from "../../shell/commands/registry";
import { toast } from "../../shell/stores/ui";
import type { Account } from "../client";
import type { PrSummary, PullsViewState } from "../model";
import { BranchSyncBanner } from "./BranchSync";
import { checkProjects, diagnosticsReport, hasProblem, methodName, shownState, useProjectStatus, type ProjectStatus, type StatusRepo } from "./status";

const STATE_ICON: Record<string, string> = { open: "●", draft: "◌", merged: "⬢", closed: "○" };
/** The state chip's words, as the repository list's rows read them. */
const CHIP: Record<string, string> = { open: "Open", draft: "Draft", merged: "Merged", closed: "Closed" };

function ago(at: unknown): string {
  const ms = typeof at === "string" ? Date.parse(at) : NaN;
  if (Number.isNaN(ms)) return "";
  const s = Math.max(0, Math.round((Date.now() - ms) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86_400) return `${Math.floor(s / 3600)} h ago`;
  return new Date(ms).toLocaleDateString([], { month: "short", day: "numeric" });
}

/** The repository entry the view shows for a root: the chosen one when it still exists, else the first. */
export function chosenRepo(status: ProjectStatus | undefined, chosen: string | undefined): StatusRepo | undefined {
  return status?.repos.find((r) => r.repo === chosen) ?? status?.repos[0];
}

/** A project row's tooltip in the projects list. */
export function projectTip(root: string, status: ProjectStatus | undefined): string {
  const repo = status?.repos[0];
  const pr = repo?.branchPr;
  if (pr) return `PR #${pr.number} · ${shownState(pr)} — ${pr.title}`;
  if (status?.error) return status.error;
  if (repo?.branch) return `${repo.branch}: no pull request`;
  return root;
}

const CAN_CREATE = new Set(["github", "gitlab", "gitea"]);

export function ProjectMode(props: {
  root: string;
  roots: string[];
  visible: boolean;
  accounts: Account[];
  project: (root: string) => { name: string; color: string };
  state: PullsViewState;
  update: (f: (s: PullsViewState) => PullsViewState) => void;
  onOpen: (key: string) => void;
  onAttach: (root: string) => void;
  onCreate: (root: string, repo: string) => void;
  list: (host: string, project: string) => React.ReactNode;
}) {
  const { root, roots, visible, accounts, project, state, update, onOpen, onAttach, onCreate, list } = props;
  const { byRoot, loading, diag, diagError } = useProjectStatus();
  const [why, setWhy] = useState(false);
  const [projectsOpen, setProjectsOpen] = useState(true);
  const status = byRoot[root];
  const repo = chosenRepo(status, state.repoByRoot[root]);
  const rootsKey = roots.join("\n");

  // Coming on screen or onto another project reads that project now; the other rows follow
  // the window's status poller and are asked here only when their answer is old.
  useEffect(() => {
    if (!visible) return;
    void checkProjects([root], false, true);
    void checkProjects(roots.filter((r) => r !== root));
  }, [visible, root, rootsKey]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!status) {
    return (
      <div data-project-mode={root} className="flex flex-1 items-center justify-center p-6">
        <Spinner />
      </div>
    );
  }

  const problem = hasProblem(status, repo);
  const banner = status.error ?? (status.repos.length === 0 ? "No git repository in this project" : repo?.error);
  const pr = repo?.branchPr ?? null;
  const onDefault = !!repo?.head && !!repo.defaultBranch && repo.head === repo.defaultBranch;
  const kind = repo?.link?.kind ?? accounts.find((a) => a.id === repo?.link?.accountId)?.kind ?? null;

  return (
    <div data-project-mode={root} className="flex flex-col gap-2 p-2">
      {status.repos.length > 1 && (
        <select aria-label="Repository" data-project-repo value={repo?.repo ?? ""} className="rounded border border-border bg-transparent px-1 py-0.5 text-xs"
          onChange={(e) => {
            const value = e.target.value;
            update((s) => ({ ...s, repoByRoot: { ...s.repoByRoot, [root]: value } }));
          }}>
          {status.repos.map((r) => (
            <option key={r.repo} value={r.repo}>
              {(r.branchPr ? STATE_ICON[shownState(r.branchPr)] + " " : "") + (r.repo || project(root).name)}
            </option>
          ))}
        </select>
      )}
      {banner && (
        <div role="alert" data-project-problem className="rounded border border-warning/40 bg-warning/10 px-2 py-1 text-xs">
          {banner}
        </div>
      )}
      {repo && (
        <div data-branch-card className="flex flex-col gap-1 rounded border border-border p-2">
          <div className="flex items-center gap-1 text-xs text-muted">
            <span data-branch-name className="font-mono text-fg">{repo.branch ?? "detached HEAD"}</span>
            {repo.link && <span className="truncate">· {repo.link.host}/{repo.link.project}</span>}
          </div>
          {pr ? (
            <>
              <PrRow pr={pr} onOpen={onOpen} />
              {repo.branchOthers > 0 && (
                <div className="text-xs text-muted">+{repo.branchOthers} older from this branch (see the list, state “All”)</div>
              )}
              {pr.state === "open" && repo.branch && repo.branch === pr.headRef && (
                <BranchSyncBanner root={root} repo={repo.repo} branch={repo.branch} headSha={typeof pr.headSha === "string" ? pr.headSha : null} />
              )}
            </>
          ) : onDefault ? (
            <div className="text-xs text-muted">On the default branch — pull requests come from other branches.</div>
          ) : repo.link && !repo.error ? (
            <div className="flex items-center gap-2 text-xs text-muted">
              <span>No pull request from this branch yet.</span>
              {kind && CAN_CREATE.has(kind) && (
                <button type="button" data-pr-new className="rounded border border-border px-2 py-0.5 text-fg hover:bg-hover"
                  onClick={() => onCreate(root, repo.repo)}>
                  Create pull request
                </button>
              )}
            </div>
          ) : null}
        </div>
      )}
      {roots.length > 1 && (
        <div data-project-list className="flex flex-col">
          <button type="button" aria-expanded={projectsOpen} onClick={() => setProjectsOpen(!projectsOpen)}
            className="flex items-center gap-1 text-left text-xs font-semibold">
            <span aria-hidden>{projectsOpen ? "▾" : "▸"}</span> Projects <span className="font-normal text-muted">· branch pull requests</span>
          </button>
          {projectsOpen &&
            roots.map((r) => {
              const st = byRoot[r];
              const first = st?.repos[0];
              const p = first?.branchPr;
              const bad = hasProblem(st, first);
              return (
                <button key={r} type="button" data-project-row={r} title={projectTip(r, st)} aria-current={r === root}
                  onClick={() => onAttach(r)}
                  className={`flex items-center gap-2 rounded px-1 py-0.5 text-left text-xs ${r === root ? "bg-selected" : "hover:bg-hover"}`}>
                  <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: project(r).color }} aria-hidden />
                  <span className="truncate">{project(r).name}</span>
                  <span className="truncate font-mono text-muted">{first?.branch ?? ""}</span>
                  <span className="ml-auto shrink-0">
                    {p ? (
                      <span data-project-row-pr={shownState(p)}>
                        {STATE_ICON[shownState(p)]} #{p.number}
                      </span>
                    ) : bad && st ? (
                      <span title="Problem — see diagnostics" aria-label="Problem — see diagnostics">⚠</span>
                    ) : null}
                  </span>
                </button>
              );
            })}
        </div>
      )}
      {problem || why || !repo?.link ? (
        <DiagnosticsView root={root} status={status} repo={repo} diag={diag} diagError={diagError} loading={loading} roots={roots} />
      ) : (
        <>
          <button type="button" data-project-why className="self-start text-xs text-accent hover:underline" onClick={() => setWhy(true)}>
            Why don't I see a pull request?
          </button>
          {list(repo.link.host, repo.link.project)}
        </>
      )}
    </div>
  );
}

function PrRow({ pr, onOpen }: { pr: PrSummary; onOpen: (key: string) => void }) {
  const st = shownState(pr);
  const author = (pr.author as { login?: string } | null | undefined)?.login;
  return (
    <button type="button" data-branch-pr={pr.key} onClick={() => onOpen(pr.key)} className="flex flex-col rounded px-1 py-1 text-left hover:bg-hover">
      <span className="flex items-center gap-1">
        <span aria-hidden>{STATE_ICON[st]}</span>
        <span className="truncate font-medium">{pr.title}</span>
        <span className="text-muted">#{pr.number}</span>
      </span>
      <span className="flex flex-wrap items-center gap-x-2 text-xs text-muted">
        <span data-pr-state-chip={st} className="rounded border border-border px-1">{CHIP[st] ?? st}</span>
        {author && <span>{author}</span>}
        <span>{ago(pr.updatedAt)}</span>
        {/* The checks as every list row marks them. */}
        {pr.checks === "success" && <span title="Checks passed" aria-label="Checks passed" className="text-green-600">✓</span>}
        {pr.checks === "failure" && <span title="Checks failed" aria-label="Checks failed" className="text-red-600">✗</span>}
        {pr.checks === "pending" && <span title="Checks running" aria-label="Checks running" className="text-amber-600">●</span>}
        {typeof pr.comments === "number" && pr.comments > 0 ? <span>💬 {pr.comments}</span> : null}
      </span>
    </button>
  );
}

/** Puts the diagnostics report on the clipboard and says whether it got there. */
export async function copyReport(report: string): Promise<void> {
  const copied = await copyText(report).catch(() => false);
  if (copied) toast("Diagnostics copied", "success");
  else toast("Could not copy", "error");
}

type Mark = "ok" | "problem" | "warn";
const MARK: Record<Mark, string> = { ok: "✓", problem: "✕", warn: "!" };

/** A diagnostics button never wider than its box: its label wraps instead of standing out. */
const FIT = { className: "max-w-full py-1 text-left", style: { height: "auto", minHeight: 28, whiteSpace: "normal" } } as const;

function Line({ mark, title, children }: { mark: Mark; title: string; children: React.ReactNode }) {
  return (
    <div data-diag-line={title} data-diag-mark={mark} className="flex gap-2 text-xs">
      <span aria-hidden className={mark === "ok" ? "text-success" : mark === "problem" ? "text-danger" : "text-warning"}>{MARK[mark]}</span>
      <div className="min-w-0 flex-1">
        <div className="font-semibold">{title}</div>
        <div className="break-words text-muted">{children}</div>
      </div>
    </div>
  );
}

function DiagnosticsView(props: {
  root: string;
  roots: string[];
  status: ProjectStatus;
  repo: StatusRepo | undefined;
  diag: ReturnType<typeof useProjectStatus.getState>["diag"];
  diagError: string | null;
  loading: boolean;
}) {
  const { root, roots, status, repo, diag, diagError, loading } = props;
  const connect = (
    <button type="button" className="ml-1 text-accent hover:underline" onClick={() => openSettings("codeHosting")}>
      Connect…
    </button>
  );
  const accountOf = (id: string | null | undefined) => diag?.accounts.find((a) => a.id === id);
  const signIn = diagError ? (
    <Line mark="problem" title="Sign-in">{diagError}</Line>
  ) : !diag ? (
    <Line mark="warn" title="Sign-in">Not read yet</Line>
  ) : diag.accounts.length === 0 ? (
    <Line mark="problem" title="Sign-in">
      No code-hosting account is connected.{connect}
    </Line>
  ) : (
    <Line mark={diag.accounts.every((a) => a.tokenOk && a.health !== "reauth") ? "ok" : "problem"} title="Sign-in">
      {diag.accounts.map((a) => (
        <div key={a.id} data-diag-account={a.id}>
          {`${a.login} on ${a.host} · ${methodName(a.authMethod)}`}
          {a.authMethod === "ghCli" ? ` · gh at ${diag.ghPath ?? "not found"}` : ""}
          {a.readOnly ? " · read-only" : ""}
          {!a.tokenOk && a.tokenError ? ` · ${a.tokenError}` : ""}
          {a.health === "reauth" ? " · The code host rejected this sign-in. Reconnect it." : ""}
        </div>
      ))}
    </Line>
  );
  const count = status.repos.length;
  const link = repo?.link;
  const login = accountOf(link?.accountId)?.login;
  let answer: string;
  if (link) {
    answer = `Looked up ${repo?.head ?? "—"} in ${link.host}/${link.project}${login ? ` as ${login}` : ""}. `;
    if (repo?.error) answer += repo.error;
    else {
      if (repo?.branchPr) answer += `Found #${repo.branchPr.number} (${shownState(repo.branchPr)}). `;
      else if (repo?.head && repo.head === repo.defaultBranch) answer += "This is the default branch — pull requests come from other branches. ";
      else answer += "No pull request from this branch yet. ";
      answer += `${repo?.openCount ?? 0}${repo?.openMore ? "+" : ""} open in the repository.`;
    }
  } else answer = repo?.error ?? "No linked repository.";
  return (
    <div data-project-diagnostics className="flex flex-col gap-2 rounded border border-border p-2">
      {signIn}
      <Line mark={status.error ? "problem" : "ok"} title="Project">
        {status.error ?? (count === 1 ? "1 git repository in the project" : `${count} git repositories in the project`)}
      </Line>
      {repo && (
        <Line mark={repo.remotes.length === 0 ? "problem" : repo.upstream ? "ok" : "warn"} title={`Repository${repo.repo ? ` · ${repo.repo}` : ""}`}>
          <div>
            {`Branch ${repo.branch ?? "detached HEAD"}`}
            {repo.upstream ? ` tracks ${repo.upstream}` : " · not tracking a remote branch (looked up by its local name)"}
          </div>
          {repo.remotes.length === 0 && <div>No remotes. Add one (git remote add origin …) to link this repository to a code host.</div>}
          {repo.remotes.map((m) => (
            <div key={m.name} data-diag-remote={m.name}>
              {`${m.name} ${m.url}`}
              {m.host && m.project ? ` → ${m.host}/${m.project}` : ""}
              {m.problem ? ` · ${m.problem}` : ""}
              {m.problem?.startsWith("No account") ? connect : null}
            </div>
          ))}
        </Line>
      )}
      <Line mark={!link || repo?.error ? "problem" : repo?.branchPr ? "ok" : "warn"} title="Code host answer">
        {answer}
      </Line>
      {/* In a column narrower than a button's label the label wraps inside the box. */}
      <div data-diag-actions className="flex min-w-0 flex-wrap gap-2">
        <Button {...FIT} onClick={() => void checkProjects(roots, true)} disabled={loading}>
          {loading ? "Checking…" : "Check again"}
        </Button>
        <Button {...FIT} onClick={() => openSettings("codeHosting")}>Code hosting settings</Button>
        <Button {...FIT} onClick={() => void copyReport(diagnosticsReport(root, status, diag))}>
          Copy report
        </Button>
      </div>
    </div>
  );
}
