/** "All repositories": every repository with changes, each with its files in their groups. */
import { useEffect, type MouseEvent } from "react";
import { useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { changeCount, groupFiles, repoKey } from "../model";
import { repoBranch } from "../repoTree";
import { EMPTY_DATA, loadStatus, run, useRepoData } from "../stores";
import type { DiffTarget, RepoInfo } from "../types";
import { FileGroups } from "./FileList";
import { HoverButton } from "./Section";

function RepoChanges({ root, r, select, openDiff, openMenu }: { root: string; r: RepoInfo; select: (path: string) => void; openDiff: (t: DiffTarget) => void; openMenu: (e: MouseEvent, items: MenuItem[]) => void }) {
  const data = useRepoData((s) => s.byKey[repoKey(root, r.path)] ?? EMPTY_DATA);
  const groups = groupFiles(data.status?.files ?? []);
  const count = data.status ? changeCount(groups) : r.changed;
  return (
    <div data-all-repo={r.path} className="border-b border-black/10 pb-1">
      <div className="group flex items-center gap-1 px-2 py-0.5 text-sm font-medium">
        <span className="min-w-0 flex-1 truncate">{r.name || r.path || "."}</span>
        <span className="shrink-0 text-xs font-normal text-muted">{r.branch ?? (r.detached ? "detached" : repoBranch(r))}</span>
        <HoverButton label="Stage all" onClick={() => void run(root, r.path, { op: "stage", paths: [] })} />
        <HoverButton label="Open repository" onClick={() => select(r.path)} />
        <span className="shrink-0 text-xs" data-count="">
          {count}
        </span>
      </div>
      {!data.status ? (
        <p className="px-3 text-sm text-muted">{data.error ?? "Loading…"}</p>
      ) : (
        <FileGroups w={{ root, repo: r.path }} groups={groups} openDiff={openDiff} openMenu={openMenu} />
      )}
    </div>
  );
}

export function AllRepos({ root, repos, visible, select, openDiff }: { root: string; repos: RepoInfo[]; visible: boolean; select: (path: string) => void; openDiff: (t: DiffTarget) => void }) {
  const menu = useContextMenu();
  const changed = repos.filter((r) => r.changed > 0);
  // The statuses are read again whenever the set of changed repositories or their counts
  // (changed and staged) change: staging moves files between groups without changing the total.
  const signature = changed.map((r) => `${r.path}\0${r.changed}\0${r.staged}`).join("\n");
  useEffect(() => {
    if (!visible) return;
    for (const line of signature ? signature.split("\n") : []) void loadStatus(root, line.split("\0")[0]!);
  }, [visible, root, signature]);
  if (changed.length === 0) return <p className="p-3 text-sm text-muted">No changes in any repository.</p>;
  return (
    <div data-testid="all-repos">
      {changed.map((r) => (
        <RepoChanges key={r.path} root={root} r={r} select={select} openDiff={openDiff} openMenu={menu.open} />
      ))}
      {menu.node}
    </div>
  );
}
