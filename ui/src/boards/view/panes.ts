// Which board a boards view shows lives in the view's state on the stage
// (byRoot[root].board), so that sessions restore it and titles follow it.

import { useStage } from "../../shell/stage/store";
import { useUi } from "../../shell/ui";

interface BoardsViewState {
  byRoot?: Record<string, { board?: string; trail?: string[] } | null>;
}

export function boardOfView(viewId: string, root: string): string | null {
  const v = useStage.getState().views[viewId];
  return (v?.state as BoardsViewState | undefined)?.byRoot?.[root]?.board ?? null;
}

/** Shows a board in a boards view; the selection and tool of the old board go. */
export function showBoardIn(viewId: string, root: string, board: string): void {
  const stage = useStage.getState();
  const v = stage.views[viewId];
  if (!v) return;
  const state = (v.state ?? {}) as BoardsViewState;
  const was = state.byRoot?.[root]?.board;
  if (v.root !== root) stage.setRoot(viewId, root);
  stage.setViewState(viewId, { byRoot: { ...(state.byRoot ?? {}), [root]: { ...(state.byRoot?.[root] ?? {}), board } } } as never);
  if (was !== board) {
    useUi.getState().setSelection({ nodes: [], edges: [] });
    useUi.setState({ editingNodeId: null, tool: "select" });
  }
}

/** The boards view a board opens in: the focused one, else the panel's, else the first. */
export function targetBoardsView(): string | null {
  const s = useStage.getState();
  if (s.views[s.focused]?.app === "boards") return s.focused;
  if (s.panel && s.views[s.panel]?.app === "boards") return s.panel;
  return Object.values(s.views).find((v) => v.app === "boards")?.id ?? null;
}

/** The board shown by the boards view that holds the focus (or the first one). */
export function shownBoard(): { viewId: string; root: string; board: string } | null {
  const viewId = targetBoardsView();
  if (!viewId) return null;
  const v = useStage.getState().views[viewId];
  const root = v?.root ?? null;
  if (!root) return null;
  const board = boardOfView(viewId, root);
  return board ? { viewId, root, board } : null;
}
