/**
 * The history and reference sections below Changes: Commits with their details,
 * Branches, Remotes, Stashes and Tags, each with its row actions and menus.
 * Every text from the repository is shown as text.
 */
import { useCallback, useEffect, useState, type MouseEvent } from "react";
import { copyWithToast } from "../../shell/clipboard";
import { useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { inDesktopShell } from "../../native";
import { pullsClient } from "../../pulls";
import { DockIcon } from "../../shell/commands/icons";
import { confirmDialog, errorText, toast } from "../../shell/stores/ui";
import { gitClient } from "../client";
import {
  addRemote,
  branchMenu,
  checkoutBranch,
  commitMenu,
  createBranch,
  createTag,
  deleteTag,
  dropStash,
  editRemoteUrl,
  openInEditor,
  projectPath,
  pushTag,
  remoteMenu,
  stashChoiceMenu,
  stashMenu,
  tagMenu,
  type Where,
} from "../menus";
import { fullDate, LETTER_NAMES, letterTone, refChips, relativeDate, repoKey } from "../model";
import { FILTER_ABOVE, filterBranches, prRefsError, prRefsQuestion, prRefsRemoved, readPrRefs, remoteGroups, shortBranchName, sortLocal, type PrRefsAnswer } from "../refs";
import { EMPTY_DATA, loadLog, run, usePanel, useRepoData } from "../stores";
import type { Branch, Commit, CommitDetail, DiffTarget, FileChange, Remote, Stash, Tag } from "../types";
import { Empty, HeaderButton, HoverButton, Section } from "./Section";

const TONE: Record<string, string> = { success: "text-green-600", danger: "text-red-600", info: "text-blue-600", faint: "text-muted", warning: "text-amber-600" };

type OpenDiff = (t: DiffTarget) => void;


/** Opens the Commits section on a revision's history. */
function showCommitsOf(w: Where, rev: string): void {
  usePanel.getState().setOpen("commits", true);
  void loadLog(w.root, w.repo, { rev });
}

function useData(w: Where) {
  return useRepoData((s) => s.byKey[repoKey(w.root, w.repo)] ?? EMPTY_DATA);
}

/** A listing that has not loaded shows the repository's error, else that it is on its way. */
function notLoaded(error: string | null) {
  return <Empty>{error ?? "Loading…"}</Empty>;
}

export function Spinner() {
  return <span aria-hidden className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent align-middle" />;
}

// ---- Commits ---------------------------------------------------------------

function ChangeRow({ f, onOpen, menu }: { f: FileChange; onOpen: () => void; menu: (e: MouseEvent) => void }) {
  const slash = f.path.lastIndexOf("/");
  const letter = f.status || "M";
  return (
    <div
      data-change-file={f.path}
      className="flex cursor-pointer items-center gap-1 pr-3 text-sm hover:bg-black/5"
      title={f.origPath ? `${f.origPath} → ${f.path}` : f.path}
      onClick={onOpen}
      onContextMenu={(e) => {
        e.preventDefault();
        menu(e);
      }}
    >
      <span className={`min-w-0 flex-1 truncate ${letter === "D" ? "line-through" : ""}`}>
        {slash >= 0 ? f.path.slice(slash + 1) : f.path} <span className="text-xs text-muted">{slash >= 0 ? f.path.slice(0, slash) : ""}</span>
      </span>
      <span className="shrink-0 text-xs text-muted">{f.binary ? "bin" : `+${f.additions ?? 0} −${f.deletions ?? 0}`}</span>
      <span className={`w-4 shrink-0 text-center text-xs font-bold ${TONE[letterTone(letter)]}`} title={LETTER_NAMES[letter] ?? letter}>
        {letter}
      </span>
    </div>
  );
}

function CommitDetails({ w, c, openDiff, openMenu }: { w: Where; c: Commit; openDiff: OpenDiff; openMenu: (e: MouseEvent, items: MenuItem[]) => void }) {
  const [state, setState] = useState<{ detail?: CommitDetail; error?: string }>({});
  useEffect(() => {
    let live = true;
    gitClient()
      .commitFiles(w.root, w.repo, c.sha)
      .then(
        (detail) => live && setState({ detail }),
        (failure) => live && setState({ error: errorText(failure) }),
      );
    // Files of a commit that is no longer open are dropped.
    return () => {
      live = false;
    };
  }, [w.root, w.repo, c.sha]);
  const body = state.detail?.body.trim() ?? "";
  const open = (f: FileChange) => openDiff({ root: w.root, repo: w.repo, title: f.path, spec: { kind: "commit", sha: c.sha, path: f.path } });
  return (
    <div data-commit-details={c.sha} className="mx-2 mb-1 rounded border border-black/10 px-2 py-1 text-sm">
      <div className="flex flex-wrap items-baseline gap-x-1">
        <span className="font-medium">{c.author}</span>
        <span className="text-xs text-muted">{`<${c.email}>`}</span>
        <span className="text-xs text-muted" title={fullDate(c.date)}>
          {relativeDate(c.date)}
        </span>
      </div>
      <div className="font-medium">{c.subject}</div>
      {body && <pre className="max-h-40 overflow-auto whitespace-pre-wrap font-sans text-xs text-muted">{body}</pre>}
      <div className="text-xs text-muted">
        <button type="button" className="font-mono hover:underline" onClick={() => void copyWithToast(c.sha, "SHA copied")}>
          {c.sha.slice(0, 12)}
        </button>
        {c.parents.length > 1 && <span data-testid="merge-note">{` · merge of ${c.parents.length} parents`}</span>}
      </div>
      <div className="mt-1">
        {state.error !== undefined ? (
          <p className="text-red-600">{state.error}</p>
        ) : !state.detail ? (
          <p className="text-muted">Loading…</p>
        ) : state.detail.files.length === 0 ? (
          <p className="text-muted">No file changes.</p>
        ) : (
          state.detail.files.map((f) => (
            <ChangeRow
              key={f.path}
              f={f}
              onOpen={() => open(f)}
              menu={(e) =>
                openMenu(e, [
                  { id: "open-changes", label: "Open changes", run: () => open(f) },
                  { id: "open-file", label: "Open file in editor", disabled: f.status === "D", run: () => openInEditor(w.root, projectPath(w.repo, f.path)) },
                  { id: "copy-path", label: "Copy path", run: () => void copyWithToast(projectPath(w.repo, f.path), "Path copied") },
                ])
              }
            />
          ))
        )}
      </div>
    </div>
  );
}

export function Commits({ root, repo, openDiff }: { root: string; repo: string; openDiff: OpenDiff }) {
  const w = { root, repo };
  const data = useData(w);
  const menu = useContextMenu();
  const [expanded, setExpanded] = useState<string | null>(null);
  const remotes = data.remotes?.map((r) => r.name) ?? null;
  const back = () => void loadLog(root, repo, { rev: null });
  return (
    <Section
      id="commits"
      title={data.logRev ? `Commits · ${data.logRev}` : "Commits"}
      actions={
        <>
          {data.logRev && <HeaderButton label="Back to current branch" onClick={back} />}
          <HeaderButton label="Reload" onClick={() => void loadLog(root, repo, { reset: true })} />
        </>
      }
    >
      {data.logRev && (
        <p className="px-3 text-xs text-muted" data-testid="showing-rev">
          {`Showing ${data.logRev}`}
          <button type="button" className="ml-2 underline" onClick={back}>
            current branch
          </button>
        </p>
      )}
      {data.log.length === 0 ? (
        <Empty>{!data.status && data.error ? data.error : "No commits yet."}</Empty>
      ) : (
        data.log.map((c) => (
          <div key={c.sha} data-commit={c.sha}>
            <div
              className="group flex cursor-pointer items-center gap-1 px-3 text-sm hover:bg-black/5"
              aria-expanded={expanded === c.sha}
              title={`${c.shortSha} · ${c.author} · ${fullDate(c.date)}\n${c.subject}`}
              onClick={() => setExpanded(expanded === c.sha ? null : c.sha)}
              onContextMenu={(e) => {
                e.preventDefault();
                menu.open(e, commitMenu(w, c));
              }}
            >
              {c.parents.length > 1 && (
                <span className="shrink-0 text-purple-600" data-merge>
                  <DockIcon name="git-branch" size={12} />
                </span>
              )}
              <span className="min-w-0 flex-1 truncate">{c.subject}</span>
              {refChips(c.refs, remotes)
                .slice(0, 3)
                .map((r) => (
                  <span key={r.name} data-ref={r.kind} className={`shrink-0 rounded px-1 text-xs ${r.kind === "head" ? "bg-blue-500/20" : r.kind === "tag" ? "bg-amber-500/20" : "bg-black/10"}`}>
                    {r.name}
                  </span>
                ))}
              {/* Short faces: in the side panel the row's middle stays its subject, for the click that opens it. */}
              <HoverButton label="Copy SHA" onClick={() => void copyWithToast(c.sha, "SHA copied")}>
                Copy
              </HoverButton>
              <HoverButton label="Create branch here" onClick={() => void createBranch(w, `Create branch at ${c.shortSha || c.sha.slice(0, 7)}`, c.sha)}>
                <DockIcon name="git-branch" size={12} />
              </HoverButton>
              <HoverButton label="More actions" onClick={(e) => menu.open(e, commitMenu(w, c))}>
                ⋯
              </HoverButton>
              <span className="shrink-0 text-xs text-muted">{c.author.split(" ")[0]}</span>
              <span className="shrink-0 text-xs text-muted">{relativeDate(c.date)}</span>
            </div>
            {expanded === c.sha && <CommitDetails w={w} c={c} openDiff={openDiff} openMenu={menu.open} />}
          </div>
        ))
      )}
      {!data.logDone && data.log.length > 0 && (
        <button type="button" className="px-3 text-xs" disabled={data.logLoading} onClick={() => void loadLog(root, repo)}>
          {data.logLoading && <Spinner />} Load more
        </button>
      )}
      {menu.node}
    </Section>
  );
}

// ---- Branches --------------------------------------------------------------

function BranchRow({ w, b, branches, remotes, openMenu }: { w: Where; b: Branch; branches: Branch[]; remotes: Remote[]; openMenu: (e: MouseEvent, items: MenuItem[]) => void }) {
  const items = () => branchMenu(w, b, { branches, remotes, showCommits: (rev) => showCommitsOf(w, rev) });
  const inStep = !!b.upstream && !b.gone && b.ahead === 0 && b.behind === 0;
  return (
    <div
      data-branch={b.name}
      data-remote-branch={b.isRemote ? "" : undefined}
      className="group flex items-center gap-1 px-3 text-sm hover:bg-black/5"
      title={`${b.upstream ? `${b.name} → ${b.upstream}` : b.name}\n${b.subject}\n${fullDate(b.date)}`}
      onDoubleClick={() => !b.current && void checkoutBranch(w, b, branches)}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu(e, items());
      }}
    >
      <span className="w-3 shrink-0">{b.current ? "✓" : ""}</span>
      <span className="min-w-0 flex-1 truncate">{shortBranchName(b)}</span>
      {b.gone ? (
        <span title="Upstream is gone">⊘</span>
      ) : b.ahead || b.behind ? (
        <span className="shrink-0 text-xs">{`↑${b.ahead} ↓${b.behind}`}</span>
      ) : inStep ? (
        <span className="shrink-0 text-xs text-muted">
          ↑↓
        </span>
      ) : null}
      {/* Short faces: in the side panel the row's middle stays its name, for the double click that checks it out. */}
      {!b.current && (
        <HoverButton label={b.isRemote ? "Checkout (track)" : "Checkout"} onClick={() => void checkoutBranch(w, b, branches)}>
          Checkout
        </HoverButton>
      )}
      <HoverButton label="Show commits" onClick={() => showCommitsOf(w, b.name)}>
        Commits
      </HoverButton>
      <HoverButton label="More actions" onClick={(e) => openMenu(e, items())}>
        ⋯
      </HoverButton>
      <span className="shrink-0 text-xs text-muted">{relativeDate(b.date)}</span>
    </div>
  );
}

export function Branches({ root, repo }: { root: string; repo: string }) {
  const w = { root, repo };
  const data = useData(w);
  const menu = useContextMenu();
  const [filter, setFilter] = useState("");
  const [openGroups, setOpenGroups] = useState<Record<string, boolean>>({});
  const all = data.branches;
  const remotes = data.remotes ?? [];
  const shown = filterBranches(all ?? [], filter);
  const local = sortLocal(shown);
  const groups = remoteGroups(shown, data.remotes);
  const filtering = filter.trim() !== "";
  return (
    <Section
      id="branches"
      title="Branches"
      count={(all ?? []).filter((b) => !b.isRemote).length}
      actions={
        <>
          <HeaderButton label="Fetch (prune)" onClick={() => void run(root, repo, { op: "fetch", all: true, prune: true })} />
          <HeaderButton label="Create branch…" onClick={() => void createBranch(w, "Create branch", null)} />
        </>
      }
    >
      {all === null ? (
        notLoaded(data.error)
      ) : (
        <>
          {all.length > FILTER_ABOVE && (
            <div className="px-3 pb-1">
              <input
                type="search"
                data-testid="branch-filter"
                placeholder="Filter branches"
                aria-label="Filter branches"
                className="w-full rounded border border-black/20 bg-transparent px-1 text-sm"
                value={filter}
                onChange={(e) => setFilter(e.target.value)}
              />
            </div>
          )}
          <div className="px-2 text-xs text-muted">Local</div>
          {local.length === 0 && <Empty>{filtering ? "No local branches match." : "No local branches."}</Empty>}
          {local.map((b) => (
            <BranchRow key={b.fullName} w={w} b={b} branches={all} remotes={remotes} openMenu={menu.open} />
          ))}
          {groups.map((g) => {
            const open = filtering || openGroups[g.remote] === true;
            return (
              <div key={g.remote} data-remote-group={g.remote}>
                <button
                  type="button"
                  aria-expanded={open}
                  className="w-full px-2 text-left text-xs text-muted"
                  onClick={() => setOpenGroups({ ...openGroups, [g.remote]: !open })}
                >
                  {`${open ? "▾" : "▸"} ${g.remote}`} <span>{g.branches.length}</span>
                </button>
                {open && g.branches.map((b) => <BranchRow key={b.fullName} w={w} b={b} branches={all} remotes={remotes} openMenu={menu.open} />)}
              </div>
            );
          })}
        </>
      )}
      {menu.node}
    </Section>
  );
}

// ---- Remotes ---------------------------------------------------------------

/** Asks the pull-request area, without removing anything, whether private pull-request refs could go. */
function usePrRefs(w: Where, open: boolean): [PrRefsAnswer | null, () => void] {
  const [answer, setAnswer] = useState<{ of: string; refs: PrRefsAnswer | null } | null>(null);
  const of = repoKey(w.root, w.repo);
  const check = useCallback(() => {
    // Outside the window shell there is no pull-request area to ask.
    if (!inDesktopShell) return;
    pullsClient.refsPrune(w.root, w.repo, true).then(
      (v) => setAnswer({ of: repoKey(w.root, w.repo), refs: readPrRefs(v) }),
      () => setAnswer(null),
    );
  }, [w.root, w.repo]);
  useEffect(() => {
    check();
  }, [check, open]);
  useEffect(() => {
    window.addEventListener("focus", check);
    return () => window.removeEventListener("focus", check);
  }, [check]);
  // An answer about the repository shown before is not this one's.
  return [answer?.of === of ? answer.refs : null, check];
}

async function cleanUpPrRefs(w: Where, n: number, recheck: () => void): Promise<void> {
  if (!(await confirmDialog({ title: "Clean up PR refs?", message: prRefsQuestion(n), confirmLabel: "Remove", danger: true }))) return;
  try {
    const answer = readPrRefs(await pullsClient.refsPrune(w.root, w.repo, false));
    toast(prRefsRemoved(answer?.removed ?? 0), "success");
  } catch (failure) {
    toast(prRefsError(errorText(failure)), "error");
  }
  recheck();
}

export function Remotes({ root, repo }: { root: string; repo: string }) {
  const w = { root, repo };
  const data = useData(w);
  const open = usePanel((s) => s.open.remotes);
  const menu = useContextMenu();
  const [expanded, setExpanded] = useState<string | null>(null);
  const [prRefs, recheck] = usePrRefs(w, open);
  const remotes = data.remotes;
  const branches = data.branches ?? [];
  return (
    <Section
      id="remotes"
      title="Remotes"
      count={remotes?.length ?? 0}
      actions={
        <>
          <HeaderButton label="Fetch all" disabled={!remotes?.length} onClick={() => void run(root, repo, { op: "fetch", all: true })} />
          <HeaderButton label="Add remote…" onClick={() => void addRemote(w)} />
          {prRefs?.ready && prRefs.removable > 0 && <HeaderButton label="Clean up PR refs…" onClick={() => void cleanUpPrRefs(w, prRefs.removable, recheck)} />}
        </>
      }
    >
      {remotes === null ? (
        notLoaded(data.error)
      ) : remotes.length === 0 ? (
        <Empty>
          {"No remotes. "}
          <button type="button" className="underline" onClick={() => void addRemote(w)}>
            Add one
          </button>
        </Empty>
      ) : (
        remotes.map((r) => {
          const own = branches.filter((b) => b.isRemote && b.remote === r.name);
          return (
            <div key={r.name} data-remote={r.name}>
              <div
                className="group flex cursor-pointer items-center gap-1 px-3 text-sm hover:bg-black/5"
                aria-expanded={expanded === r.name}
                title={r.pushUrl && r.pushUrl !== r.fetchUrl ? `fetch: ${r.fetchUrl}\npush: ${r.pushUrl}` : r.fetchUrl}
                onClick={() => setExpanded(expanded === r.name ? null : r.name)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  menu.open(e, remoteMenu(w, r));
                }}
              >
                <span className="font-medium">{r.name}</span>
                <span className="min-w-0 flex-1 truncate text-xs text-muted">{r.fetchUrl}</span>
                <HoverButton label="Fetch" onClick={() => void run(root, repo, { op: "fetch", remote: r.name })} />
                <HoverButton label="Edit URL" onClick={() => void editRemoteUrl(w, r)} />
                <HoverButton label="More actions" onClick={(e) => menu.open(e, remoteMenu(w, r))}>
                  ⋯
                </HoverButton>
                <span className="shrink-0 text-xs text-muted">{own.length}</span>
              </div>
              {expanded === r.name && (
                <div className="pl-3">
                  {own.length === 0 ? (
                    <Empty>No branches fetched yet.</Empty>
                  ) : (
                    own.map((b) => <BranchRow key={b.fullName} w={w} b={b} branches={branches} remotes={remotes} openMenu={menu.open} />)
                  )}
                </div>
              )}
            </div>
          );
        })
      )}
      {menu.node}
    </Section>
  );
}

// ---- Stashes ---------------------------------------------------------------

export function Stashes({ root, repo, openDiff }: { root: string; repo: string; openDiff: OpenDiff }) {
  const w = { root, repo };
  const data = useData(w);
  const menu = useContextMenu();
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
  return (
    <Section
      id="stashes"
      title="Stashes"
      count={stashes?.length ?? 0}
      actions={<HeaderButton label="Stash changes…" disabled={!data.status?.files.length} onClick={(e) => menu.open(e, stashChoiceMenu(w))} />}
    >
      {stashes === null ? (
        notLoaded(data.error)
      ) : stashes.length === 0 ? (
        <Empty>No stashes.</Empty>
      ) : (
        stashes.map((s: Stash) => (
          <div key={s.name} data-stash={s.index}>
            <div
              className="group flex cursor-pointer items-center gap-1 px-3 text-sm hover:bg-black/5"
              title={`${s.branch ? `${s.name} on ${s.branch}` : s.name}\n${s.message}\n${fullDate(s.date)}`}
              onClick={() => toggle(s.index)}
              onContextMenu={(e) => {
                e.preventDefault();
                menu.open(e, stashMenu(w, s));
              }}
            >
              <span className="min-w-0 flex-1 truncate">{s.message}</span>
              {s.branch && <span className="text-xs text-muted">{s.branch}</span>}
              <HoverButton label="Apply" onClick={() => void run(root, repo, { op: "stashApply", index: s.index }, { success: `Applied ${s.name}` })} />
              <HoverButton label="Pop" onClick={() => void run(root, repo, { op: "stashPop", index: s.index }, { success: `Popped ${s.name}` })} />
              <HoverButton label="Drop" onClick={() => void dropStash(w, s)} />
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
                    </div>
                  ))
                )}
              </div>
            )}
          </div>
        ))
      )}
      {menu.node}
    </Section>
  );
}

// ---- Tags ------------------------------------------------------------------

/** Where a tag is pushed: "origin" when there is one, else the first remote. */
export function tagRemote(remotes: readonly { name: string }[] | null): string | null {
  if (!remotes || remotes.length === 0) return null;
  return remotes.some((r) => r.name === "origin") ? "origin" : remotes[0]!.name;
}

export function Tags({ root, repo }: { root: string; repo: string }) {
  const w = { root, repo };
  const data = useData(w);
  const menu = useContextMenu();
  const tags = data.tags;
  const remote = tagRemote(data.remotes);
  const items = (t: Tag) => tagMenu(w, t, data.remotes ?? [], (rev) => showCommitsOf(w, rev));
  return (
    <Section
      id="tags"
      title="Tags"
      count={tags?.length ?? 0}
      actions={<HeaderButton label="Create tag at HEAD…" disabled={!data.status?.oid} onClick={() => void createTag(w, null)} />}
    >
      {tags === null ? (
        notLoaded(data.error)
      ) : tags.length === 0 ? (
        <Empty>No tags.</Empty>
      ) : (
        tags.map((t) => (
          <div
            key={t.name}
            data-tag={t.name}
            className="group flex items-center gap-1 px-3 text-sm hover:bg-black/5"
            title={`${t.name}${t.annotated ? " (annotated)" : ""} → ${t.sha.slice(0, 7)}\n${t.message}\n${fullDate(t.date)}`}
            onContextMenu={(e) => {
              e.preventDefault();
              menu.open(e, items(t));
            }}
          >
            <span className="font-medium">{t.name}</span>
            <span className="min-w-0 flex-1 truncate text-xs text-muted">{t.message}</span>
            <HoverButton label="Push tag" disabled={!remote} onClick={() => remote && void pushTag(w, t, remote)} />
            <HoverButton label="Delete tag" onClick={() => void deleteTag(w, t)} />
            <HoverButton label="More actions" onClick={(e) => menu.open(e, items(t))}>
              ⋯
            </HoverButton>
            <span className="font-mono text-xs text-muted">{t.sha.slice(0, 7)}</span>
            <span className="text-xs text-muted">{relativeDate(t.date)}</span>
          </div>
        ))
      )}
      {menu.node}
    </Section>
  );
}

