/** The source-control area: the palette's Git commands (loaded when first run) and its agent actions. */
import { contributeAgentActions } from "../agents";
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { provide, type AreaModule } from "../shell/slots";
import { useProjects } from "../shell/stores/projects";
import { useGitSummary } from "./repoStatus";
import { gitViewTitle, useGitViewTitle } from "./viewTitle";

const GitApp = lazy(() => import("./app"));

/** The dock's count of changed files in the active project. */
function useGitBadge() {
  const root = useProjects((s) => s.activeRoot);
  const summary = useGitSummary(root);
  if (!summary || summary.changed === 0) return null;
  return { value: summary.changed, tone: "warning" as const };
}

/** Resets the source-control state; the stores are loaded for it only when nothing loaded them yet. */
function resetSourceControl(): Promise<void> {
  return import("./stores").then((m) => m.resetGitStores());
}

/**
 * Once the window's last project closes nothing of its source control is shown any more: the
 * state is reset, so a project opened later starts from a clean slate.
 */
export function resetWhenLastProjectCloses(): () => void {
  return useProjects.subscribe((s, prev) => {
    // A switch to a workspace without projects parks them; it closes none.
    if (s.order.length === 0 && prev.order.length > 0 && s.shownGroup === prev.shownGroup) void resetSourceControl();
  });
}

export const gitArea: AreaModule = {
  id: "git",
  install() {
    const offReset = resetWhenLastProjectCloses();
    const offApp = fillApp("git", { component: GitApp, useBadge: useGitBadge, viewTitle: gitViewTitle, useViewTitle: useGitViewTitle });
    const offSlot = provide("gitOperation", (op) => void import("./operations").then((m) => m.runGitOperation(op)));
    // Its descriptors carry their own tool and confirmation marks.
    const offActions = contributeAgentActions("git", () => import("./actions").then((m) => m.gitActions()), { flagged: false, provides: ["git."] });
    return () => {
      offReset();
      offActions();
      offSlot();
      offApp();
      void resetSourceControl();
    };
  },
};
