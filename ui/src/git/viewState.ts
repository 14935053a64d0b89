/**
 * What each source-control view keeps of its own, per project root: the repository it
 * shows and the diff it has open. The stage saves a view's state with the view, so both
 * come back when the view is shown again or the window restarts. A view the stage does
 * not hold (one rendered outside the layout) keeps them in one shared fallback.
 */
import { useMemo } from "react";
import { useStage } from "../shell/stage";
import { readDiffTarget } from "./model";
import { usePanel, useViewFallback as useFallback } from "./stores";
import type { DiffTarget } from "./types";

export interface RootChoice {
  repo?: string;
  diff?: DiffTarget | null;
}

export interface ViewByRoot {
  byRoot?: Record<string, RootChoice | null | undefined>;
}

function stageView(viewId: string) {
  return useStage.getState().views?.[viewId];
}

function byRootOf(state: unknown): Record<string, RootChoice | null | undefined> {
  const byRoot = (state as ViewByRoot | undefined)?.byRoot;
  return byRoot && typeof byRoot === "object" && !Array.isArray(byRoot) ? byRoot : {};
}

/** Changes a view's choice for one root, in the stage when it holds the view, else in the fallback. */
function patchRoot(viewId: string, root: string, patch: RootChoice): void {
  const view = stageView(viewId);
  if (view) {
    const byRoot = byRootOf(view.state);
    useStage.getState().setViewState(viewId, { byRoot: { ...byRoot, [root]: { ...(byRoot[root] ?? {}), ...patch } } });
    return;
  }
  useFallback.setState((s) => {
    const byRoot = byRootOf(s);
    return { byRoot: { ...byRoot, [root]: { ...(byRoot[root] ?? {}), ...patch } } };
  });
}

function choiceIn(state: unknown, root: string): RootChoice | undefined {
  const c = byRootOf(state)[root];
  return c && typeof c === "object" ? c : undefined;
}

/** The project a view shows: its own root while that project is open, else the active project. */
export function viewRootOf(own: string | null | undefined, openRoots: readonly string[], activeRoot: string | null): string | null {
  return own && openRoots.includes(own) ? own : activeRoot;
}

/** The repository a view remembers for a root (its own choice only). */
export function useViewRepo(viewId: string, root: string | null): string | undefined {
  const inStage = useStage((s) => (root && s.views?.[viewId] ? choiceIn(s.views[viewId].state, root)?.repo : undefined));
  const held = useStage((s) => !!s.views?.[viewId]);
  const fallback = useFallback((s) => (root ? choiceIn(s, root)?.repo : undefined));
  const repo = held ? inStage : fallback;
  return typeof repo === "string" ? repo : undefined;
}

/** The diff a view has open for a root, or null. */
export function useViewDiff(viewId: string, root: string | null): DiffTarget | null {
  const held = useStage((s) => !!s.views?.[viewId]);
  const inStage = useStage((s) => (root && s.views?.[viewId] ? choiceIn(s.views[viewId].state, root)?.diff : undefined));
  const fallback = useFallback((s) => (root ? choiceIn(s, root)?.diff : undefined));
  const raw = held ? inStage : fallback;
  // The stored value came back from disk: only a well-formed target for this root opens.
  return useMemo(() => {
    const target = raw ? readDiffTarget(raw) : null;
    return target && target.root === root ? target : null;
  }, [raw, root]);
}

/** Shows a repository (or "*") in a view, remembers it as the root's last choice, and closes the view's diff. */
export function selectRepo(viewId: string, root: string, path: string): void {
  patchRoot(viewId, root, { repo: path, diff: null });
  usePanel.setState((s) => ({ repoByRoot: { ...s.repoByRoot, [root]: path } }));
}

/** Opens a diff in a view (its root is the target's), or closes the view's diff for `root`. */
export function showDiff(viewId: string, root: string, target: DiffTarget | null): void {
  patchRoot(viewId, target?.root ?? root, { diff: target });
}

/** Opens a repository in a new source-control view to the right of this one. */
export function openRepoInNewView(viewId: string, root: string, path: string): string | null {
  const stage = useStage.getState();
  const at = stage.views?.[viewId] ? { target: viewId, side: "right" as const } : undefined;
  return stage.addView("git", { ...(at ? { at } : {}), root, state: { byRoot: { [root]: { repo: path } } } });
}
