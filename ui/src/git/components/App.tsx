/** The source-control view: repositories, Changes with the commit box, history and branches, and the diff pane. */
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useRepoEntry } from "../repoStatus";
import { openFolderDialog } from "../../shell/commands/registry";
import { AppColumns } from "../../shell/stage/AppColumns";
import { useUi } from "../../shell/stores/ui";
import { branchText, changeCount, stateTitle, groupFiles, repoKey, resolveSelection, syncLabel } from "../model";
import { canCommit, commit, commitPlan, EMPTY_DATA, loadAll, run, sync, usePanel, useRepoData, pollRepo, pollRoot } from "../stores";
import type { DiffTarget, RepoInfo } from "../types";
import { AllRepos } from "./AllRepos";
import { DiffPane } from "./DiffPane";
import { FileGroups } from "./FileList";
import { RepoTree } from "./RepoTree";
import { useContextMenu } from "../../lib/ContextMenu";
import { abortOperation, commitBoxMenu, stashChanges } from "../menus";
import { HeaderButton, Section } from "./Section";
import { Branches, Commits, Remotes, Spinner, Stashes, Tags } from "./Sections";
import { GitViewHeader, initRootRepository } from "./ViewHeader";
import { GitViewContext, openRepoBeside, selectRepo, showDiff as showViewDiff, useGitMemory, useGitRoot } from "../viewState";

export { tagRemote } from "./Sections";

export { openRepoBeside, selectRepo, showDiff } from "../viewState";

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
const MOD = mac ? "⌘" : "Ctrl+";
function Changes({ root, repo, openDiff }: { root: string; repo: string; openDiff: (t: DiffTarget) => void }) {
  const key = repoKey(root, repo);
  const data = useRepoData((s) => s.byKey[key] ?? EMPTY_DATA);
  const busy = usePanel((s) => s.busy[key]);
  const draft = usePanel((s) => s.drafts[key] ?? "");
  const amend = usePanel((s) => s.amend[key] === true);
  useUi((s) => s.toasts.length);
  const status = data.status;
  const groups = groupFiles(status?.files ?? []);
  const count = changeCount(groups);
  const plan = commitPlan(status, amend);
  const enabled = canCommit(root, repo);
  const label = amend ? "Amend" : plan.allMode ? "Commit all" : "Commit";
  const branch = status?.branch;
  const menu = useContextMenu();

  return (
    <Section
      id="changes"
      title="Changes"
      count={count}
      actions={
        <>
          <HeaderButton label="Stash all changes…" onClick={() => void stashChanges({ root, repo }, true)} />
          <HeaderButton label="Stage all" onClick={() => void run(root, repo, { op: "stage", paths: [] })} />
        </>
      }
    >
      <div data-testid="branch-line" className="flex items-center gap-2 px-3 py-1 text-sm">
        <span data-branch-name="" className="truncate font-medium">{branchText(status)}</span>
        {status?.upstream && <span className="text-muted">{`→ ${status.upstream}`}</span>}
        <span className="flex-1" />
        {busy ? (
          <span className="inline-flex items-center gap-1 text-xs text-muted" data-testid="busy">
            <Spinner />
            {busy}
          </span>
        ) : status?.upstream ? (
          <button type="button" className="text-xs" title="Sync (pull, then push)" onClick={() => void sync(root, repo, status)}>
            {syncLabel(status)}
          </button>
        ) : status && !status.detached && (data.remotes?.length ?? 0) > 0 ? (
          <button type="button" className="text-xs" onClick={() => void sync(root, repo, status)}>
            Publish
          </button>
        ) : null}
      </div>
      {status?.state && (
        <div data-testid="operation-banner" data-state={status.state} className="mx-3 mb-1 flex items-center gap-2 rounded border border-amber-500/50 bg-amber-500/10 px-2 py-1 text-sm">
          <span className="flex-1 font-medium">{stateTitle(status.state)}</span>
          {status.state !== "bisect" && (
            <>
              <button type="button" disabled={!!busy} className="rounded px-2 text-xs hover:bg-black/10 disabled:opacity-40" onClick={() => void run(root, repo, { op: "continue", state: status.state! })}>
                Continue
              </button>
              <button type="button" disabled={!!busy} className="rounded px-2 text-xs text-red-600 hover:bg-black/10 disabled:opacity-40" onClick={() => void abortOperation({ root, repo }, status.state!)}>
                Abort
              </button>
            </>
          )}
        </div>
      )}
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
          <button
            type="button"
            data-testid="commit-button"
            disabled={!enabled}
            // The view's primary action: filled with the accent while a click commits; while it
            // cannot, it turns plain so it never reads as a faded version of a usable button.
            className={`flex-1 rounded-md px-2 py-1 text-sm font-medium ${enabled ? "bg-accent text-accent-fg hover:bg-accent-hover" : "cursor-default border border-line bg-raised text-muted opacity-60"}`}
            onClick={() => void commit(root, repo)}
          >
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
        <FileGroups w={{ root, repo }} groups={groups} openDiff={openDiff} openMenu={menu.open} />
      )}
      {menu.node}
    </Section>
  );
}

export default function GitApp({ viewId, visible }: { viewId: string; visible: boolean }) {
  const root = useGitRoot(viewId);
  const entry = useRepoEntry(root);
  const { repo: remembered, diff } = useGitMemory(viewId, root);
  const repos = (entry?.repos as RepoInfo[] | null | undefined) ?? null;
  const shown = resolveSelection(repos, remembered);
  const setDiff = useCallback((target: DiffTarget | null) => {
    if (root) showViewDiff(viewId, target, root);
  }, [viewId, root]);
  const closeDiff = useCallback(() => setDiff(null), [setDiff]);
  const [initializing, setInitializing] = useState(false);

  useEffect(() => {
    if (!visible || !root || shown === null || shown === "*") return;
    void loadAll(root, shown);
    return pollRepo(root, shown);
  }, [visible, root, shown]);

  useEffect(() => {
    if (!visible || !root || shown !== "*") return;
    return pollRoot(root);
  }, [visible, root, shown]);

  const select = (path: string) => {
    if (!root) return;
    selectRepo(viewId, root, path);
  };

  let body: ReactNode;
  if (!root)
    body = (
      <div className="p-3 text-sm text-muted">
        <p>Open a folder to use source control.</p>
        <button type="button" className="mt-2 rounded border border-line px-2 py-0.5 text-fg hover:bg-hover" onClick={() => void openFolderDialog()}>
          Open folder…
        </button>
      </div>
    );
  else if (!repos)
    body = entry?.error ? (
      <p className="p-3 text-sm text-muted">{entry.error}</p>
    ) : (
      <p className="p-3 text-sm text-muted" data-testid="repos-loading">
        <Spinner /> Loading…
      </p>
    );
  else if (repos.length === 0)
    body = (
      <div className="p-3 text-sm text-muted">
        <p>No Git repositories found in this project.</p>
        <button
          type="button"
          disabled={initializing}
          className="mt-2 inline-flex items-center gap-1 rounded border border-line px-2 py-0.5 text-fg hover:bg-hover disabled:opacity-50"
          onClick={() => {
            setInitializing(true);
            void initRootRepository(root).finally(() => setInitializing(false));
          }}
        >
          {initializing && <Spinner />}
          Initialize repository
        </button>
      </div>
    );
  else if (shown === "*") body = <AllRepos root={root} repos={repos} visible={visible} select={select} openDiff={setDiff} />;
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
      {root && repos && <RepoTree root={root} repos={repos} shown={shown} select={select} openInNewView={(path) => openRepoBeside(root, path, viewId)} />}
      {body}
    </div>
  );
  const showDiff = !!diff && diff.root === root;
  // The shell's column layout puts the lists beside the diff where the view is wide enough,
  // and lets them fill a narrow view until a diff opens.
  return (
    <GitViewContext.Provider value={viewId}>
    <div data-app-body="git" data-view={viewId} className="flex h-full min-h-0">
      <GitViewHeader root={root} repos={repos} entry={entry ?? undefined} shown={shown} />
      <AppColumns app="git" column={lists} detail={showDiff}>
        {showDiff ? (
          <DiffPane target={diff} onClose={closeDiff} />
        ) : (
          <p className="p-3 text-sm text-muted">Select a changed file or a commit to see its diff here.</p>
        )}
      </AppColumns>
    </div>
    </GitViewContext.Provider>
  );
}

