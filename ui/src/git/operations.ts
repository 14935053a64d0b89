/** The palette's Git commands, run in the active project's repository. */
import { useStage } from "../shell/stage/store";
import { useProjects } from "../shell/stores/projects";

type Op = "commit" | "pull" | "push" | "fetch";

/** The repository a git view of the project has chosen, else the project's own. */
function chosenRepo(root: string): string {
  const s = useStage.getState();
  for (const id of [s.focused, ...Object.keys(s.views)]) {
    const v = id ? s.views[id] : undefined;
    if (v?.app !== "git") continue;
    const repo = (v.state as { byRoot?: Record<string, { repo?: string } | null> } | undefined)?.byRoot?.[root]?.repo;
    if (typeof repo === "string" && repo !== "*") return repo;
  }
  return "";
}

/** Opens source control and puts the keyboard in its commit message box. */
function focusCommitBox(): void {
  const s = useStage.getState();
  const focused = s.focused ? s.views[s.focused] : undefined;
  if (focused?.app !== "git") s.openApp("git");
  let tries = 0;
  const look = () => {
    const box = document.querySelector<HTMLTextAreaElement>('[data-testid="commit-message"]');
    if (box) box.focus({ preventScroll: true });
    else if (++tries < 40) setTimeout(look, 50);
  };
  look();
}

export async function runGitOperation(op: Op): Promise<void> {
  const root = useProjects.getState().activeRoot;
  if (!root) return;
  if (op === "commit") return focusCommitBox();
  const repo = chosenRepo(root);
  const { runOp, loadStatus, repoData } = await import("./stores");
  if (op === "pull") {
    await runOp(root, repo, { op: "pull" }, { label: "Pulling…" });
  } else if (op === "fetch") {
    await runOp(root, repo, { op: "fetch", all: true, prune: true });
  } else {
    if (!repoData(root, repo).status) await loadStatus(root, repo).catch(() => undefined);
    const status = repoData(root, repo).status;
    if (status && !status.upstream) await runOp(root, repo, { op: "push", setUpstream: true }, { label: "Publishing…", success: "Branch published" });
    else await runOp(root, repo, { op: "push" });
  }
}

