/** The source-control view: repositories, Changes with the commit box, history and branches, and the diff pane. */
import { useEffect, useState, type ReactNode } from "react";
import { useProjects } from "../../shell/projects";
import { useRepoEntry } from "../../shell/repoStatus";
import { useStage } from "../../shell/stage";
import { AppColumns } from "../../shell/stage/AppColumns";
import { useUi } from "../../shell/ui";
import { branchText, changeCount, fullDate, GROUP_ORDER, GROUP_TITLES, groupFiles, LETTER_NAMES, letterOf, letterTone, refChips, relativeDate, repoKey, shownRepo } from "../model";
import { canCommit, commit, commitPlan, EMPTY_DATA, loadAll, loadHistory, runOp, sync, usePanel, useRepoData, watchRepo, type SectionId } from "../stores";
import type { DiffTarget, FileChange, FileGroup, RepoInfo, Stash, StatusFile, Tag } from "../types";
import { gitClient } from "../client";
import { confirmDialog, errorText } from "../../shell/ui";
import { DiffPane } from "./DiffPane";

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
const MOD = mac ? "⌘" : "Ctrl+";
/** A group lists at most this many files until the user asks for all. */
const GROUP_CAP = 400;

const TONE: Record<string, string> = { success: "text-green-600", danger: "text-red-600", info: "text-blue-600", faint: "text-muted", warning: "text-amber-600" };

function Section({ id, title, count, actions, children }: { id: SectionId; title: string; count?: number; actions?: ReactNode; children: ReactNode }) {
  const open = usePanel((s) => s.open[id]);
  const setOpen = usePanel((s) => s.setOpen);
  return (
    <section data-section={id} className="border-b border-black/10">
      <header className="flex items-center gap-1 px-2 py-1 text-xs font-semibold uppercase">
        <button type="button" aria-expanded={open} onClick={() => setOpen(id, !open)} className="flex-1 text-left">
          {title}
          {count ? <span className="ml-1 rounded bg-black/10 px-1">{count}</span> : null}
        </button>
        {open && actions}
      </header>
      {open && <div className="pb-1">{children}</div>}
    </section>
  );
}

function FileRow({ f, group, onOpen, onToggle }: { f: StatusFile; group: FileGroup; onOpen: () => void; onToggle: () => void }) {
  const letter = letterOf(f, group);
  const slash = f.path.lastIndexOf("/");
  const toggle = group === "staged" ? "Unstage" : group === "conflicts" ? "Mark resolved" : "Stage";
  return (
    <div data-file={f.path} data-group={group} className="group flex cursor-pointer items-center gap-1 px-3 text-sm hover:bg-black/5" title={f.origPath ? `${f.origPath} → ${f.path}` : f.path} onClick={onOpen}>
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
        <button type="button" disabled={count === 0} className="text-xs" onClick={() => void runOp(root, repo, { op: "stage", paths: [] })}>
          Stage all
        </button>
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
          <button type="button" disabled={!!busy} className="rounded px-2 text-xs" title="Amend last commit" onClick={() => usePanel.getState().setAmend(key, !amend)}>
            {amend ? "✓ Amend last commit" : "Amend last commit"}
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
                <FileRow key={f.path} f={f} group={g} onOpen={() => open(f, g)} onToggle={() => toggle(f, g)} />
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
    </Section>
  );
}

function Commits({ root, repo, openDiff }: { root: string; repo: string; openDiff: (t: DiffTarget) => void }) {
  const key = repoKey(root, repo);
  const data = useRepoData((s) => s.byKey[key] ?? EMPTY_DATA);
  const remotes = data.remotes?.map((r) => r.name) ?? null;
  return (
    <Section
      id="commits"
      title={data.logRev ? `Commits · ${data.logRev}` : "Commits"}
      actions={
        <>
          {data.logRev && (
            <button type="button" className="text-xs" onClick={() => void loadHistory(root, repo, { rev: null })}>
              Back to current branch
            </button>
          )}
          <button type="button" className="text-xs" onClick={() => void loadHistory(root, repo, { reset: true })}>
            Reload
          </button>
        </>
      }
    >
      {data.log.length === 0 ? (
        <p className="px-3 text-sm text-muted">{!data.status && data.error ? data.error : data.logLoading ? "Loading…" : "No commits yet."}</p>
      ) : (
        data.log.map((c) => (
          <div
            key={c.sha}
            data-commit={c.sha}
            className="flex cursor-pointer items-center gap-1 px-3 text-sm hover:bg-black/5"
            title={`${c.shortSha} · ${c.author} · ${fullDate(c.date)}\n${c.subject}`}
            onClick={() => openDiff({ root, repo, title: c.subject, spec: { kind: "commit", sha: c.sha } })}
          >
            {c.parents.length > 1 && <span className="text-purple-600">⑂</span>}
            <span className="flex-1 truncate">{c.subject}</span>
            {refChips(c.refs, remotes)
              .slice(0, 3)
              .map((r) => (
                <span key={r.name} data-ref={r.kind} className="rounded bg-black/10 px-1 text-xs">
                  {r.name}
                </span>
              ))}
            <span className="text-xs text-muted">{c.author.split(" ")[0]}</span>
            <span className="text-xs text-muted">{relativeDate(c.date)}</span>
          </div>
        ))
      )}
      {!data.logDone && data.log.length > 0 && (
        <button type="button" className="px-3 text-xs" onClick={() => void loadHistory(root, repo)}>
          {data.logLoading ? "Loading…" : "Load more"}
        </button>
      )}
    </Section>
  );
}

function Branches({ root, repo }: { root: string; repo: string }) {
  const key = repoKey(root, repo);
  const branches = useRepoData((s) => (s.byKey[key] ?? EMPTY_DATA).branches);
  const local = (branches ?? []).filter((b) => !b.isRemote).sort((a, b) => Number(b.current) - Number(a.current) || b.date - a.date);
  const remote = (branches ?? []).filter((b) => b.isRemote);
  return (
    <Section
      id="branches"
      title="Branches"
      count={local.length}
      actions={
        <button type="button" className="text-xs" onClick={() => void runOp(root, repo, { op: "fetch", all: true, prune: true })}>
          Fetch (prune)
        </button>
      }
    >
      {branches === null ? (
        <p className="px-3 text-sm text-muted">Loading…</p>
      ) : (
        <>
          <div className="px-2 text-xs text-muted">Local</div>
          {local.length === 0 && <p className="px-3 text-sm text-muted">No local branches.</p>}
          {[...local, ...remote].map((b) => (
            <div
              key={b.fullName}
              data-branch={b.name}
              className="flex items-center gap-1 px-3 text-sm hover:bg-black/5"
              title={`${b.upstream ? `${b.name} → ${b.upstream}` : b.name}\n${b.subject}\n${fullDate(b.date)}`}
              onDoubleClick={() => !b.current && !b.isRemote && void runOp(root, repo, { op: "checkout", target: b.name })}
            >
              <span className="w-3">{b.current ? "✓" : ""}</span>
              <span className="flex-1 truncate">{b.isRemote && b.remote ? b.name.slice(b.remote.length + 1) : b.name}</span>
              {b.gone ? <span title="Upstream is gone">⊘</span> : b.ahead || b.behind ? <span className="text-xs">{`↑${b.ahead} ↓${b.behind}`}</span> : null}
              <span className="text-xs text-muted">{relativeDate(b.date)}</span>
            </div>
          ))}
        </>
      )}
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

/** A listing that has not loaded shows the repository's error, else that it is on its way. */
function notLoaded(error: string | null) {
  return <p className="px-3 text-sm text-muted">{error ?? "Loading…"}</p>;
}

const HOVER_BTN = "invisible shrink-0 text-xs group-hover:visible";

function Remotes({ root, repo }: { root: string; repo: string }) {
  const data = useRepoData((s) => s.byKey[repoKey(root, repo)] ?? EMPTY_DATA);
  const remotes = data.remotes;
  return (
    <Section
      id="remotes"
      title="Remotes"
      count={remotes?.length ?? 0}
      actions={
        <button type="button" className="text-xs" disabled={!remotes?.length} onClick={() => void runOp(root, repo, { op: "fetch", all: true })}>
          Fetch all
        </button>
      }
    >
      {remotes === null ? (
        notLoaded(data.error)
      ) : remotes.length === 0 ? (
        <p className="px-3 text-sm text-muted">No remotes.</p>
      ) : (
        remotes.map((r) => {
          const branches = (data.branches ?? []).filter((b) => b.isRemote && b.remote === r.name).length;
          return (
            <div
              key={r.name}
              data-remote={r.name}
              className="group flex items-center gap-1 px-3 text-sm hover:bg-black/5"
              title={r.pushUrl && r.pushUrl !== r.fetchUrl ? `fetch: ${r.fetchUrl}\npush: ${r.pushUrl}` : r.fetchUrl}
            >
              <span className="font-medium">{r.name}</span>
              <span className="min-w-0 flex-1 truncate text-xs text-muted">{r.fetchUrl}</span>
              <button type="button" className={HOVER_BTN} onClick={() => void runOp(root, repo, { op: "fetch", remote: r.name })}>
                Fetch
              </button>
              <span className="text-xs text-muted">{branches}</span>
            </div>
          );
        })
      )}
    </Section>
  );
}

function Stashes({ root, repo, openDiff }: { root: string; repo: string; openDiff: (t: DiffTarget) => void }) {
  const data = useRepoData((s) => s.byKey[repoKey(root, repo)] ?? EMPTY_DATA);
  const stashes = data.stashes;
  const [open, setOpen] = useState<{ index: number; files?: FileChange[]; error?: string } | null>(null);
  const toggle = (index: number) => {
    if (open?.index === index) return setOpen(null);
    setOpen({ index });
    gitClient()
      .stashFiles(root, repo, index)
      .then(
        (files) => setOpen((cur) => (cur?.index === index ? { index, files } : cur)),
        (failure) => setOpen((cur) => (cur?.index === index ? { index, error: errorText(failure) } : cur)),
      );
  };
  const drop = async (s: Stash) => {
    const yes = await confirmDialog({ title: "Drop stash?", message: `Delete ${s.name} "${s.message}"? This can't be undone.`, confirmLabel: "Drop", danger: true });
    if (yes) await runOp(root, repo, { op: "stashDrop", index: s.index }, { success: `Dropped ${s.name}` });
  };
  return (
    <Section id="stashes" title="Stashes" count={stashes?.length ?? 0}>
      {stashes === null ? (
        notLoaded(data.error)
      ) : stashes.length === 0 ? (
        <p className="px-3 text-sm text-muted">No stashes.</p>
      ) : (
        stashes.map((s) => (
          <div key={s.name} data-stash={s.index}>
            <div
              className="group flex cursor-pointer items-center gap-1 px-3 text-sm hover:bg-black/5"
              title={`${s.branch ? `${s.name} on ${s.branch}` : s.name}\n${s.message}\n${fullDate(s.date)}`}
              onClick={() => toggle(s.index)}
            >
              <span className="min-w-0 flex-1 truncate">{s.message}</span>
              {s.branch && <span className="text-xs text-muted">{s.branch}</span>}
              {(
                [
                  ["Apply", () => runOp(root, repo, { op: "stashApply", index: s.index }, { success: `Applied ${s.name}` })],
                  ["Pop", () => runOp(root, repo, { op: "stashPop", index: s.index }, { success: `Popped ${s.name}` })],
                  ["Drop", () => drop(s)],
                ] as const
              ).map(([label, run]) => (
                <button
                  key={label}
                  type="button"
                  className={HOVER_BTN}
                  onClick={(e) => {
                    e.stopPropagation();
                    void run();
                  }}
                >
                  {label}
                </button>
              ))}
              <span className="text-xs text-muted">{relativeDate(s.date)}</span>
            </div>
            {open?.index === s.index && (
              <div className="pl-6 text-sm">
                {open.error !== undefined ? (
                  <p className="text-red-600">{open.error}</p>
                ) : !open.files ? (
                  <p className="text-muted">Loading…</p>
                ) : open.files.length === 0 ? (
                  <p className="text-muted">No files.</p>
                ) : (
                  open.files.map((f) => (
                    <div
                      key={f.path}
                      data-stash-file={f.path}
                      className="flex cursor-pointer gap-1 hover:bg-black/5"
                      onClick={() => openDiff({ root, repo, title: f.path, spec: { kind: "stash", index: s.index, path: f.path } })}
                    >
                      <span className="min-w-0 flex-1 truncate">{f.path}</span>
                      <span className="text-xs">{f.status}</span>
                    </div>
                  ))
                )}
              </div>
            )}
          </div>
        ))
      )}
    </Section>
  );
}

/** Where a tag is pushed: "origin" when there is one, else the first remote. */
export function tagRemote(remotes: readonly { name: string }[] | null): string | null {
  if (!remotes || remotes.length === 0) return null;
  return remotes.some((r) => r.name === "origin") ? "origin" : remotes[0]!.name;
}

function Tags({ root, repo }: { root: string; repo: string }) {
  const data = useRepoData((s) => s.byKey[repoKey(root, repo)] ?? EMPTY_DATA);
  const tags = data.tags;
  const remote = tagRemote(data.remotes);
  const remove = async (t: Tag) => {
    const yes = await confirmDialog({ title: "Delete tag?", message: `Delete local tag "${t.name}"?`, confirmLabel: "Delete", danger: true });
    if (yes) await runOp(root, repo, { op: "tagDelete", name: t.name }, { success: `Deleted ${t.name}` });
  };
  return (
    <Section id="tags" title="Tags" count={tags?.length ?? 0}>
      {tags === null ? (
        notLoaded(data.error)
      ) : tags.length === 0 ? (
        <p className="px-3 text-sm text-muted">No tags.</p>
      ) : (
        tags.map((t) => (
          <div
            key={t.name}
            data-tag={t.name}
            className="group flex items-center gap-1 px-3 text-sm hover:bg-black/5"
            title={`${t.name}${t.annotated ? " (annotated)" : ""} → ${t.sha.slice(0, 7)}\n${t.message}\n${fullDate(t.date)}`}
          >
            <span className="font-medium">{t.name}</span>
            <span className="min-w-0 flex-1 truncate text-xs text-muted">{t.message}</span>
            <button
              type="button"
              className={HOVER_BTN}
              disabled={!remote}
              onClick={() => remote && void runOp(root, repo, { op: "tagPush", remote, name: t.name }, { success: `Pushed ${t.name} to ${remote}` })}
            >
              Push tag
            </button>
            <button type="button" className={HOVER_BTN} onClick={() => void remove(t)}>
              Delete tag
            </button>
            <span className="font-mono text-xs text-muted">{t.sha.slice(0, 7)}</span>
            <span className="text-xs text-muted">{relativeDate(t.date)}</span>
          </div>
        ))
      )}
    </Section>
  );
}
