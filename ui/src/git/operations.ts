/** The palette's Git commands, run in a repository of the active project. */
import { showQuickPick } from "../shell/commands/registry";
import { useStage } from "../shell/stage/store";
import { useProjects } from "../shell/stores/projects";
import { toast } from "../shell/stores/ui";
import { refresh, useRepoStatus, type RepoRecord } from "./repoStatus";
import { commandRepo } from "./viewState";

type Op = "commit" | "pull" | "push" | "fetch";

export const NO_REPOSITORY = "No git repository in this project";
export const FOCUS_COMPOSER_EVENT = "kivo:focus-composer";
const PICK_TITLES = { pull: "Pull", push: "Push", fetch: "Fetch" } as const;
/** The "all repositories" choice of a source-control view names no one repository. */
const ALL_REPOS = "*";
/** The commit box of a view that is still mounting is looked for this often, this many times. */
const COMPOSER_RETRY_MS = 50;
const COMPOSER_TRIES = 20;

const repoName = (r: RepoRecord): string => (typeof r.name === "string" && r.name ? r.name : r.path.split("/").filter(Boolean).at(-1) ?? r.path);

/** The project's repositories as the source-control store knows them, asked once when not known yet. */
async function reposOf(root: string): Promise<RepoRecord[]> {
  let repos = useRepoStatus.getState().byRoot[root]?.repos;
  if (!repos) {
    await refresh(root).catch(() => undefined);
    repos = useRepoStatus.getState().byRoot[root]?.repos;
  }
  return repos ?? [];
}

/**
 * The repository a command works on: the one chosen in the project's source-control view, else
 * the only one, else the one the user picks. Null when there is none or the pick was not made.
 */
export async function chooseRepo(root: string, op: keyof typeof PICK_TITLES): Promise<string | null> {
  const repos = await reposOf(root);
  if (repos.length === 0) {
    toast(NO_REPOSITORY, "info");
    return null;
  }
  const chosen = commandRepo(root);
  if (typeof chosen === "string" && chosen !== ALL_REPOS && repos.some((r) => r.path === chosen)) return chosen;
  if (repos.length === 1) return repos[0]!.path;
  return new Promise((resolve) => {
    showQuickPick({
      title: PICK_TITLES[op],
      placeholder: "Pick a repository…",
      items: repos.map((r) => ({
        id: r.path,
        label: repoName(r),
        detail: r.path || "(project root)",
        ...(typeof r.branch === "string" && r.branch ? { hint: r.branch } : {}),
      })),
      onPick: (item) => resolve(item.id),
    });
  });
}

/** Opens source control and puts the keyboard in its commit message box. */
function focusCommitBox(): void {
  const s = useStage.getState();
  const focused = s.focused ? s.views[s.focused] : undefined;
  if (focused?.app !== "git") s.openApp("git");
  window.dispatchEvent(new CustomEvent(FOCUS_COMPOSER_EVENT, { detail: { app: "git" } }));
  let tries = 0;
  const look = () => {
    const views = useStage.getState().views;
    const bodies = Object.keys(views).filter((id) => views[id]?.app === "git").map((id) => `[data-app-body="${CSS.escape(id)}"] textarea`);
    const box = bodies.length
      ? [...document.querySelectorAll<HTMLTextAreaElement>(bodies.join(", "))].find((t) => !t.disabled && t.getClientRects().length > 0)
      : undefined;
    if (box) box.focus({ preventScroll: true });
    else if (++tries < COMPOSER_TRIES) setTimeout(look, COMPOSER_RETRY_MS);
  };
  look();
}

export async function runGitOperation(op: Op): Promise<void> {
  const root = useProjects.getState().activeRoot;
  if (!root) return;
  if (op === "commit") return focusCommitBox();
  const repo = await chooseRepo(root, op);
  if (repo === null) return;
  const { run, loadStatus, repoData } = await import("./stores");
  if (op === "pull") {
    await run(root, repo, { op: "pull" }, { label: "Pulling…" });
  } else if (op === "fetch") {
    await run(root, repo, { op: "fetch", all: true, prune: true });
  } else {
    if (!repoData(root, repo).status) await loadStatus(root, repo).catch(() => undefined);
    const status = repoData(root, repo).status;
    if (status && !status.upstream) await run(root, repo, { op: "push", setUpstream: true }, { label: "Publishing…", success: "Branch published" });
    else await run(root, repo, { op: "push" });
  }
}
