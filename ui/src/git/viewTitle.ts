/**
 * A source-control view's title, named after what the view shows: the repository the root's
 * list and the view's remembered choice resolve to, not the choice alone (a remembered "*"
 * with one repository shows that repository).
 */
import { useSyncExternalStore } from "react";
import type { ViewLike } from "../shell/apps/registry";
import { useProjects } from "../shell/stores/projects";
import { resolveSelection } from "./model";
import { useRepoStatus } from "./repoStatus";
import { usePanel } from "./stores";
import type { RepoInfo } from "./types";

function projectName(root: string | null | undefined): string {
  if (!root) return "";
  return useProjects.getState().items[root]?.name ?? root.split("/").filter(Boolean).at(-1) ?? root;
}

export function gitViewTitle(v: ViewLike): string {
  const root = v.root ?? "";
  const own = (v.state as { byRoot?: Record<string, { repo?: unknown } | null> } | undefined)?.byRoot?.[root]?.repo;
  const remembered = typeof own === "string" ? own : usePanel.getState().repoByRoot[root];
  const repos = (useRepoStatus.getState().byRoot[root]?.repos as RepoInfo[] | null | undefined) ?? null;
  const shown = resolveSelection(repos, remembered);
  const name = projectName(v.root);
  if (shown === "*") return name ? `${name} · all repos` : "All repos";
  if (shown) return shown.split("/").at(-1) ?? shown;
  return name;
}

function subscribe(listener: () => void): () => void {
  const offs = [useRepoStatus.subscribe(listener), usePanel.subscribe(listener), useProjects.subscribe(listener)];
  return () => offs.forEach((off) => off());
}

/** The title kept current as the repository list, the remembered choices and the project names change. */
export function useGitViewTitle(v: ViewLike): string {
  return useSyncExternalStore(subscribe, () => gitViewTitle(v));
}
