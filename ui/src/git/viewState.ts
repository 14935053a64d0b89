/**
 * What each source-control view keeps of its own, per project root: the repository it
 * shows and the diff it has open. The stage saves a view's state with the view, so both
 * come back when the view is shown again or the window restarts. A view the stage does
 * not hold (one rendered outside the layout) keeps them, for one root, in a shared fallback.
 */
import { createContext, useContext, useMemo } from "react";
import { useProjects } from "../shell/stores/projects";
import { stageViewIds, useStage } from "../shell/stage/store";
import { useViewActiveRoot, useViewOrder } from "../shell/stage/viewProjects";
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
  useFallback.setState((s) => ({ root, state: { ...(s.root === root ? s.state : {}), ...patch } }));
}

function fallbackChoice(s: { root: string | null; state: { repo?: string; diff?: unknown } }, root: string): { repo?: string; diff?: unknown } | undefined {
  return s.root === root && s.state && typeof s.state === "object" ? s.state : undefined;
}

function choiceIn(state: unknown, root: string): RootChoice | undefined {
  const c = byRootOf(state)[root];
  return c && typeof c === "object" ? c : undefined;
}

/** The project a view shows: its own root while that project is open, else the active project. */
export function viewRootOf(own: string | null | undefined, openRoots: readonly string[], activeRoot: string | null): string | null {
  return own && openRoots.includes(own) ? own : activeRoot;
}

/** The project a source-control view shows: its root while that project is open, else the active project. */
export function useGitRoot(viewId: string): string | null {
  const viewRoot = useStage((s) => s.views?.[viewId]?.root ?? null);
  const activeRoot = useViewActiveRoot(viewId);
  const openRoots = useViewOrder(viewId);
  return viewRootOf(viewRoot, openRoots, activeRoot);
}

/**
 * What a view remembers for a root: its own repository choice, else the source-control
 * store's for the root; and its own open diff, else none.
 */
export function useGitMemory(viewId: string, root: string | null): { repo: string | undefined; diff: DiffTarget | null } {
  const held = useStage((s) => !!s.views?.[viewId]);
  const ownRepo = useStage((s) => (root && s.views?.[viewId] ? choiceIn(s.views[viewId].state, root)?.repo : undefined));
  const ownDiff = useStage((s) => (root && s.views?.[viewId] ? choiceIn(s.views[viewId].state, root)?.diff : undefined));
  const fallbackRepo = useFallback((s) => (root ? fallbackChoice(s, root)?.repo : undefined));
  const fallbackDiff = useFallback((s) => (root ? fallbackChoice(s, root)?.diff : undefined));
  const storeRepo = usePanel((s) => (root ? s.repoByRoot[root] : undefined));
  const own = held ? ownRepo : fallbackRepo;
  const raw = held ? ownDiff : fallbackDiff;
  // The stored value came back from disk: only a well-formed target opens.
  const diff = useMemo(() => (raw ? readDiffTarget(raw) : null), [raw]);
  return { repo: typeof own === "string" ? own : storeRepo, diff };
}

/** Shows a repository (or "*") in a view, remembers it as the root's last choice, and closes the view's diff. */
export function selectRepo(viewId: string, root: string, repo: string): void {
  patchRoot(viewId, root, { repo, diff: null });
  usePanel.setState((s) => ({ repoByRoot: { ...s.repoByRoot, [root]: repo } }));
}

/**
 * Opens a diff in a view, or closes it (null). The diff belongs to its own root; a closed
 * diff to the root given, else to the project the view shows.
 */
export function showDiff(viewId: string, diff: DiffTarget | null, root?: string | null): void {
  const p = useProjects.getState();
  const at = diff?.root ?? root ?? viewRootOf(stageView(viewId)?.root, p.order, p.activeRoot);
  if (at) patchRoot(viewId, at, { diff });
}

/** Source-control views on the stage or in the panel: the focused one first, then by use, then the rest. */
function shownGitViews(): string[] {
  const s = useStage.getState();
  const shown = new Set([...stageViewIds(s), ...(s.panel ? [s.panel] : [])].filter((id) => s.views[id]?.app === "git"));
  return [...new Set([s.focused, ...s.mru, ...shown].filter((id): id is string => !!id && shown.has(id)))];
}

/**
 * The repository a command without an explicit one works on: the choice of the first shown
 * source-control view on that project, else the store's.
 */
export function commandRepo(root: string): string | undefined {
  const s = useStage.getState();
  const p = useProjects.getState();
  // The first shown view on that project decides: its own choice, else the store's (which it shows).
  for (const id of shownGitViews()) {
    if (viewRootOf(s.views[id]?.root, p.order, p.activeRoot) !== root) continue;
    const repo = choiceIn(s.views[id]?.state, root)?.repo;
    return typeof repo === "string" ? repo : usePanel.getState().repoByRoot[root];
  }
  return usePanel.getState().repoByRoot[root];
}

/** The state of a new source-control view that shows one repository of a project. */
export function gitStateFor(root: string, repo: string): { byRoot: Record<string, RootChoice> } {
  return { byRoot: { [root]: { repo, diff: null } } };
}

/** Opens a repository in a new source-control view right of `nextTo` when the stage holds it, else of the focused view. */
export function openRepoBeside(root: string, repo: string, nextTo?: string | null): string | null {
  const stage = useStage.getState();
  const anchor = nextTo && stage.views?.[nextTo] ? nextTo : stage.focused;
  const at = anchor ? { target: anchor, side: "right" as const } : undefined;
  return stage.addView("git", { ...(at ? { at } : {}), root, state: gitStateFor(root, repo) });
}

/** The id of the source-control view a nested component belongs to, or null outside a view. */
export const GitViewContext = createContext<string | null>(null);

export function useGitViewKey(): string | null {
  return useContext(GitViewContext);
}
