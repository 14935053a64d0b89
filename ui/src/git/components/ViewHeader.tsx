/** The source-control view's header actions: Fetch, Refresh and the More actions menu. */
import { useState } from "react";
import { useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { joinClasses } from "../../lib/color";
import { refresh, type RepoEntry } from "../repoStatus";
import { AppHeader } from "../../shell/stage/AppHeader";
import { errorText, toast } from "../../shell/stores/ui";
import { gitClient } from "../client";
import { repoKey } from "../model";
import { loadAll, run, SECTION_IDS, usePanel, useRepoData } from "../stores";
import type { RepoInfo } from "../types";

/** Makes the project root a repository and lists it. */
export async function initRootRepository(root: string): Promise<boolean> {
  try {
    await gitClient().init(root, "");
    toast("Initialized Git repository", "success");
    await refresh(root, { force: true });
    return true;
  } catch (failure) {
    toast(errorText(failure), "error");
    return false;
  }
}

/** Fetches every remote of every repository of the root, one repository after another. */
export async function fetchAllRepositories(root: string, repos: readonly RepoInfo[]): Promise<void> {
  for (const r of repos) await run(root, r.path, { op: "fetch", all: true });
}

/** The entries of the header's "More actions" menu. */
export function moreActions(root: string, repos: readonly RepoInfo[] | null, listError: string | null, allOpen: boolean): MenuItem[] {
  const broken = listError !== null || repos === null;
  return [
    { label: "Fetch all repositories", disabled: broken || repos.length === 0, run: () => void fetchAllRepositories(root, repos ?? []) },
    {
      label: allOpen ? "Collapse all sections" : "Expand all sections",
      run: () => usePanel.getState().setAllOpen(!allOpen),
    },
    {
      label: "Initialize repository in project root",
      disabled: broken || repos.some((r) => r.path === ""),
      run: () => void initRootRepository(root),
    },
  ];
}

/** `menu`: the button opens a menu, so it says so before it is pressed (the header's overflow then offers it as "More actions…"). */
function HeaderIcon({ label, glyph, onClick, disabled, spinning, menu }: { label: string; glyph: string; onClick: (e: React.MouseEvent<HTMLButtonElement>) => void; disabled?: boolean; spinning?: boolean; menu?: boolean }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      data-git-header={label}
      {...(menu ? { "aria-haspopup": "menu" as const } : {})}
      disabled={disabled}
      onClick={onClick}
      className="inline-flex h-6 w-6 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg disabled:opacity-40"
    >
      <span aria-hidden className={joinClasses("inline-block leading-none", spinning && "animate-spin")} {...(spinning ? { "data-spinning": "" } : {})}>
        {glyph}
      </span>
    </button>
  );
}

export function GitViewHeader({ root, repos, entry, shown }: { root: string | null; repos: RepoInfo[] | null; entry: RepoEntry | undefined; shown: string | null }) {
  const single = root !== null && shown !== null && shown !== "*" ? shown : null;
  const key = root !== null && single !== null ? repoKey(root, single) : null;
  const busy = usePanel((s) => (key ? s.busy[key] : undefined));
  const repoLoading = useRepoData((s) => (key ? s.byKey[key]?.loading === true : false));
  const allOpen = usePanel((s) => SECTION_IDS.every((id) => s.open[id]));
  const [refreshing, setRefreshing] = useState(0);
  const menu = useContextMenu();
  if (!root) return null;

  const refreshShown = () => {
    setRefreshing((n) => n + 1);
    const work = [refresh(root, { force: true })];
    if (single !== null) work.push(loadAll(root, single));
    void Promise.allSettled(work).then(() => setRefreshing((n) => n - 1));
  };
  const spinning = refreshing > 0 || entry?.loading === true || repoLoading;

  return (
    <AppHeader
      actions={
        <>
          <div data-git-view-header="" className="flex items-center gap-0.5">
            {single !== null && (
              <HeaderIcon label="Fetch" glyph="⇣" disabled={!!busy} onClick={() => void run(root, single, { op: "fetch", all: true, prune: true })} />
            )}
            <HeaderIcon label="Refresh" glyph="↻" spinning={spinning} onClick={refreshShown} />
            <HeaderIcon label="More actions" glyph="⋯" menu onClick={(e) => menu.open(e, moreActions(root, repos, entry?.error ?? null, allOpen))} />
          </div>
          {menu.node}
        </>
      }
    />
  );
}
