// An empty boards pane opens its project's first board once per view and project. A pane
// that has shown a board of a project already had that chance: emptied later (its board
// deleted or moved away) it stays on the project without a board, and does not pick a board
// from a listing that may not have caught up with the deletion yet.

import { useBoardPanes, type BoardPane } from "./paneStore";

const defaulted = new Set<string>();
const keyOf = (viewId: string, root: string) => `${viewId}\n${root}`;
let tracking: (() => void) | null = null;

function note(panes: Record<string, BoardPane>): void {
  for (const p of Object.values(panes)) if (p.root && p.board) defaulted.add(keyOf(p.id, p.root));
}

/** Starts noting every view and project a pane shows a board of; once per window. */
export function trackShownBoards(): void {
  if (tracking) return;
  note(useBoardPanes.getState().panes);
  tracking = useBoardPanes.subscribe((s, prev) => {
    if (s.panes !== prev.panes) note(s.panes);
  });
}

/** Whether an empty pane of this view may open the project's first board now; true at most once. */
export function takeDefaultBoard(viewId: string, root: string): boolean {
  const key = keyOf(viewId, root);
  if (defaulted.has(key)) return false;
  defaulted.add(key);
  return true;
}

/** Forgets what was noted and stops noting; for tests. */
export function resetDefaultBoardsForTests(): void {
  tracking?.();
  tracking = null;
  defaulted.clear();
}
