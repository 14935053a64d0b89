// The board panes' side of paths that moved or went away: every pane, history entry and
// remembered last board follows a rename; a removal lets them go of the board. This needs no
// board document, so the window runs it before any board was loaded.

import { onPathRemoved, remapBoards, useBoardPanes } from "./paneStore";

/** Where a path goes when `from` became `to`: itself, or what was under it, under the new place. */
export function movedPath(from: string, to: string): (path: string) => string {
  return (p) => (p === from ? to : p.startsWith(from + "/") ? to + p.slice(from.length) : p);
}

export function followRename(root: string, from: string, to: string): void {
  if (from === to) return;
  remapBoards(root, movedPath(from, to));
}

export function followRemoval(root: string, path: string): void {
  onPathRemoved(root, path);
}

/** Every board path of a project the panes hold on to: shown, in trails and histories, remembered. */
export function boardsNamed(root: string): Set<string> {
  const s = useBoardPanes.getState();
  const out = new Set<string>();
  const add = (b: string | null | undefined) => {
    if (b) out.add(b);
  };
  for (const p of Object.values(s.panes)) {
    if (p.root === root) {
      add(p.board);
      p.trail.forEach(add);
    }
    for (const l of [...p.back, ...p.forward]) {
      if (l.root !== root) continue;
      add(l.board);
      l.trail.forEach(add);
    }
  }
  add(s.lastBoard[root]);
  for (const m of Object.values(s.parkedLastBoard)) add(m[root]);
  return out;
}

