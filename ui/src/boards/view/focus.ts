/** The board in focus: the one the commands and the agent tools act on. */
import { useUi } from "../../shell/stores/ui";
import { paneBoardKey } from "./paneStore";
import { ensurePane, targetBoardsView } from "./panes";

export function focusedBoard(): { viewId: string; root: string; board: string; key: string } | null {
  const viewId = targetBoardsView();
  if (!viewId) return null;
  const p = ensurePane(viewId);
  return p.root && p.board ? { viewId, root: p.root, board: p.board, key: paneBoardKey(p.root, p.board) } : null;
}

/** The board in focus as the agent tools name it. */
export function boardInFocus(): { root: string; board: string; key: string; selection: string[] } | null {
  const f = focusedBoard();
  if (!f) return null;
  const sel = useUi.getState().selection;
  return { root: f.root, board: f.board, key: f.key, selection: [...sel.nodes, ...sel.edges] };
}
