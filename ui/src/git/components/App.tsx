/** The source-control view: repositories, Changes with the commit box, history and branches, and the diff pane. */
import { useEffect, useState, type ReactNode } from "react";
import { useProjects } from "../../shell/projects";
import { useRepoEntry } from "../../shell/repoStatus";
import { useStage } from "../../shell/stage";
import { AppColumns } from "../../shell/stage/AppColumns";
import { useUi } from "../../shell/ui";
import { branchText, changeCount, GROUP_ORDER, GROUP_TITLES, groupFiles, LETTER_NAMES, letterOf, letterTone, repoKey, shownRepo } from "../model";
import { canCommit, commit, commitPlan, EMPTY_DATA, loadAll, runOp, sync, usePanel, useRepoData, watchRepo } from "../stores";
import type { DiffTarget, FileGroup, RepoInfo, StatusFile } from "../types";
import { DiffPane } from "./DiffPane";
import { useContextMenu } from "../../lib/ContextMenu";
import { changeFileMenu, commitBoxMenu, stashChanges } from "../menus";
import { HeaderButton, Section } from "./Section";
import { Branches, Commits, Remotes, Stashes, Tags } from "./Sections";

export { tagRemote } from "./Sections";

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
const MOD = mac ? "⌘" : "Ctrl+";
/** A group lists at most this many files until the user asks for all. */
const GROUP_CAP = 400;

const TONE: Record<string, string> = { success: "text-green-600", danger: "text-red-600", info: "text-blue-600", faint: "text-muted", warning: "text-amber-600" };

function FileRow({ f, group, onOpen, onToggle, onMenu }: { f: StatusFile; group: FileGroup; onOpen: () => void; onToggle: () => void; onMenu: (e: React.MouseEvent) => void }) {
  const letter = letterOf(f, group);
  const slash = f.path.lastIndexOf("/");
  const toggle = group === "staged" ? "Unstage" : group === "conflicts" ? "Mark resolved" : "Stage";
  return (
    <div data-file={f.path} data-group={group} className="group flex cursor-pointer items-center gap-1 px-3 text-sm hover:bg-black/5" title={f.origPath ? `${f.origPath} → ${f.path}` : f.path} onClick={onOpen} onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e);
      }}>
      <span className={`flex-1 truncate ${letter === "D" ? "line-through" : ""}`}>
        {slash >= 0 ? f.path.slice(slash + 1) : f.path} <span className="text-xs text-muted">{slash >= 0 ? f.path.slice(0, slash) : ""}</span>
      </span>
      <button
        type="button"
        className="invisible text-xs group-hover:visible"
        title={toggle}
        aria-label={toggle}
        onClick={(e) => {
          e.stopPropagation();
          onToggle();
        }}
      >
        {group === "staged" ? "−" : "+"}
      </button>
      <span className={`w-4 text-center text-xs font-bold ${TONE[letterTone(letter)]}`} title={LETTER_NAMES[letter] ?? letter}>
        {letter}
      </span>
    </div>
  );
}

function Changes({ root, repo, openDiff }: { root: string; repo: string; openDiff: (t: DiffTarget) => void }) {
  const key = repoKey(root, repo);
  const data = useRepoData((s) => s.byKey[key] ?? EMPTY_DATA);
  const busy = usePanel((s) => s.busy[key]);
  const draft = usePanel((s) => s.drafts[key] ?? "");
  const amend = usePanel((s) => s.amend[key] === true);
  const [showAll, setShowAll] = useState<Partial<Record<FileGroup, boolean>>>({});
  useUi((s) => s.toasts.length);
  const status = data.status;
  const groups = groupFiles(status?.files ?? []);
  const count = changeCount(groups);
  const plan = commitPlan(status, amend);
  const enabled = canCommit(root, repo);
  const label = amend ? "Amend" : plan.allMode ? "Commit all" : "Commit";
  const branch = status?.branch;
  const menu = useContextMenu();

  const open = (f: StatusFile, group: FileGroup) =>
    openDiff({
      root,
      repo,
      title: f.path,
      group,
      spec: group === "untracked" ? { kind: "untracked", path: f.path } : group === "staged" ? { kind: "index", path: f.path } : { kind: "worktree", path: f.path },
    });
  const toggle = (f: StatusFile, group: FileGroup) => void runOp(root, repo, { op: group === "staged" ? "unstage" : "stage", paths: [f.path] });

  return (
    <Section
      id="changes"
      title="Changes"
      count={count}
      actions={
        <>
          <HeaderButton label="Stash all changes…" disabled={count === 0} onClick={() => void stashChanges({ root, repo }, true)} />
          <HeaderButton label="Stage all" disabled={count === 0} onClick={() => void runOp(root, repo, { op: "stage", paths: [] })} />
        </>
      }
    >
      <div data-testid="branch-line" className="flex items-center gap-2 px-3 py-1 text-sm">
        <span className="font-medium">{branchText(status)}</span>
        {status?.upstream && <span className="text-muted">{`→ ${status.upstream}`}</span>}
        <span className="flex-1" />
        {busy ? (
          <span className="text-xs text-muted" data-testid="busy">{busy}</span>
        ) : status?.upstream ? (
          <button type="button" className="text-xs" title="Sync (pull, then push)" onClick={() => void sync(root, repo, status)}>
            {status.ahead || status.behind ? `↓${status.behind} ↑${status.ahead}` : "Sync"}
          </button>
        ) : status && !status.detached && (data.remotes?.length ?? 0) > 0 ? (
          <button type="button" className="text-xs" onClick={() => void sync(root, repo, status)}>
            Publish
          </button>
        ) : null}
      </div>
      <div className="px-3 pb-1">
        <textarea
          data-testid="commit-message"
          spellCheck
          rows={Math.min(6, Math.max(2, draft.split("\n").length))}
          className="w-full resize-none rounded border border-black/20 bg-transparent p-1 text-sm"
          placeholder={`Message (${MOD}Enter to commit${branch ? ` on "${branch}"` : ""})`}
          value={draft}
          onChange={(e) => usePanel.getState().setDraft(key, e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.shiftKey) {
              e.preventDefault();
              void commit(root, repo);
            }
          }}
        />
        <div className="flex gap-1">
          <button type="button" data-testid="commit-button" disabled={!enabled} className="flex-1 rounded bg-blue-600 px-2 py-1 text-sm text-white disabled:opacity-50" onClick={() => void commit(root, repo)}>
            {label}
          </button>
          <button
            type="button"
            disabled={!!busy}
            className="rounded px-2 text-xs hover:bg-black/10 disabled:opacity-40"
            title="More commit actions"
            aria-label="More commit actions"
            onClick={(e) => menu.open(e, commitBoxMenu({ root, repo }, { amend, enabled, hasHead: !!status?.oid, hasFiles: (status?.files.length ?? 0) > 0 }))}
          >
            ⋯
          </button>
        </div>
        {amend && <p className="text-xs text-muted">{`Amending the last commit${draft.trim() ? "" : " (keeping its message)"}`}</p>}
        {plan.conflicts && <p className="text-xs text-red-600">Resolve and stage all conflicts before committing.</p>}
      </div>
      {!status ? (
        <p className="px-3 text-sm text-muted">{data.error ?? "Loading…"}</p>
      ) : count === 0 ? (
        <p className="px-3 text-sm text-muted">No changes — working tree clean.</p>
      ) : (
        GROUP_ORDER.filter((g) => groups[g].length > 0).map((g) => {
          const files = showAll[g] ? groups[g] : groups[g].slice(0, GROUP_CAP);
          return (
            <div key={g} data-group-list={g}>
              <div className="px-2 pt-1 text-xs text-muted">{GROUP_TITLES[g]}</div>
              {files.map((f) => (
                <FileRow key={f.path} f={f} group={g} onOpen={() => open(f, g)} onToggle={() => toggle(f, g)} onMenu={(e) => menu.open(e, changeFileMenu({ root, repo }, f, g, () => open(f, g)))} />
              ))}
              {files.length < groups[g].length && (
                <button type="button" className="px-3 text-xs" onClick={() => setShowAll({ ...showAll, [g]: true })}>
                  {`Show all ${groups[g].length} files`}
                </button>
              )}
            </div>
          );
        })
      )}
      {menu.node}
    </Section>
  );
}

function RepoTree({ repos, shown, select }: { repos: RepoInfo[]; shown: string | null; select: (path: string) => void }) {
  if (repos.length < 2) return null;
  const changedRepos = repos.filter((r) => r.changed > 0).length;
  return (
    <nav data-testid="repo-tree" className="max-h-[38%] overflow-auto border-b border-black/10 text-sm">
      <div className={`cursor-pointer px-2 ${shown === "*" ? "bg-black/10" : ""}`} title="Changes across all repositories" onClick={() => select("*")}>
        {`All repositories · ${repos.length} repos${changedRepos ? ` · ${changedRepos} changed` : ""}`}
      </div>
      {[...repos]
        .sort((a, b) => a.path.localeCompare(b.path, undefined, { numeric: true, sensitivity: "base" }))
        .map((r) => (
          <div
            key={r.path}
            data-repo={r.path}
            className={`flex cursor-pointer gap-1 px-2 ${shown === r.path ? "bg-black/10" : ""}`}
            style={{ paddingLeft: 8 + r.depth * 12 }}
            title={`${{ root: "Repository", submodule: "Submodule", nested: "Nested repository" }[r.kind]} · ${r.path || "."}${r.error ? `\n${r.error}` : ""}`}
            onClick={() => select(r.path)}
          >
            <span className="flex-1 truncate">{r.name || r.path || "."}</span>
            <span className="text-xs text-muted">{r.branch ?? (r.detached ? "detached" : "—")}</span>
            {r.changed > 0 && <span className="text-xs">{r.changed}</span>}
          </div>
        ))}
    </nav>
  );
}

export default function GitApp({ viewId, visible }: { viewId: string; visible: boolean }) {
  const viewRoot = useStage((s) => s.views?.[viewId]?.root ?? null);
  const activeRoot = useProjects((s) => s.activeRoot);
  const root = viewRoot ?? activeRoot;
  const entry = useRepoEntry(root);
  const remembered = usePanel((s) => (root ? s.repoByRoot[root] : undefined));
  const repos = (entry?.repos as RepoInfo[] | null | undefined) ?? null;
  const shown = shownRepo(repos, remembered);
  const [diff, setDiff] = useState<DiffTarget | null>(null);

  useEffect(() => {
    if (!visible || !root || shown === null || shown === "*") return;
    void loadAll(root, shown);
    return watchRepo(root, shown);
  }, [visible, root, shown]);

  const select = (path: string) => {
    if (!root) return;
    usePanel.setState((s) => ({ repoByRoot: { ...s.repoByRoot, [root]: path } }));
    setDiff(null);
  };

  let body: ReactNode;
  if (!root) body = <p className="p-3 text-sm text-muted">Open a folder to use source control.</p>;
  else if (!repos) body = <p className="p-3 text-sm text-muted">{entry?.error ?? "Loading…"}</p>;
  else if (repos.length === 0) body = <p className="p-3 text-sm text-muted">No Git repositories found in this project.</p>;
  else if (shown === "*") body = <p className="p-3 text-sm text-muted">{repos.some((r) => r.changed > 0) ? "Select a repository to see its changes." : "No changes in any repository."}</p>;
  else if (shown !== null)
    body = (
      <>
        <Changes root={root} repo={shown} openDiff={setDiff} />
        <Commits root={root} repo={shown} openDiff={setDiff} />
        <Branches root={root} repo={shown} />
        <Remotes root={root} repo={shown} />
        <Stashes root={root} repo={shown} openDiff={setDiff} />
        <Tags root={root} repo={shown} />
      </>
    );

  const lists = (
    <div className="flex min-h-0 flex-1 flex-col overflow-auto" aria-label="Changes">
      {repos && <RepoTree repos={repos} shown={shown} select={select} />}
      {body}
    </div>
  );
  const showDiff = !!diff && diff.root === root;
  // The shell's column layout puts the lists beside the diff where the view is wide enough,
  // and lets them fill a narrow view until a diff opens.
  return (
    <div data-app-body="git" data-view={viewId} className="flex h-full min-h-0">
      <AppColumns app="git" column={lists} detail={showDiff}>
        {showDiff ? (
          <DiffPane target={diff} onClose={() => setDiff(null)} />
        ) : (
          <p className="p-3 text-sm text-muted">Select a changed file or a commit to see its diff here.</p>
        )}
      </AppColumns>
    </div>
  );
}

