/**
 * The state of a Pull Requests view, read and changed by view id. A view on the stage keeps it in
 * its record (so it moves, parks and restores with the view); an id the stage does not hold (a
 * surface outside any view) keeps it in this page.
 */
import { useMemo } from "react";
import { create } from "zustand";
import { useStage } from "../shell/stage/store";
import { normalizeViewState, type PullsViewState } from "./model";

/** A fresh view: no tabs, nothing active, every pull request in scope. */
export function initPullsViewState(): PullsViewState {
  return normalizeViewState({ tabs: [], active: null, scope: { kind: "all" }, ui: {} });
}

const usePageStates = create<{ states: Record<string, PullsViewState> }>()(() => ({ states: {} }));

/** The view's state, repaired on every read. */
export function getPullsView(view: string): PullsViewState {
  const record = useStage.getState().views?.[view];
  if (record) return normalizeViewState(record.state);
  return usePageStates.getState().states[view] ?? initPullsViewState();
}

/** Changes the view's state through `fn`, which gets the repaired state. */
export function updatePullsView(view: string, fn: (s: PullsViewState) => PullsViewState): void {
  const next = fn(getPullsView(view));
  if (useStage.getState().views?.[view]) useStage.getState().setViewState(view, next as unknown as Record<string, unknown>);
  else usePageStates.setState({ states: { ...usePageStates.getState().states, [view]: next } });
}

/** The view's state for a component, following every change. */
export function usePullsView(view: string): PullsViewState {
  const held = useStage((s) => !!s.views?.[view]);
  const raw = useStage((s) => s.views?.[view]?.state);
  const local = usePageStates((p) => p.states[view]);
  return useMemo(() => (held ? normalizeViewState(raw) : (local ?? initPullsViewState())), [held, raw, local]);
}
