// Board panes follow board files that move or go away outside the boards tree:
// a rename or a move in the files view (or by an agent) remaps every pane,
// history entry and remembered last board; a removal lets the panes go of the
// board. Changes made by other programs arrive as changed paths only: a board a
// pane names that no longer exists is gone, unless the same change brought
// exactly one new board file, which is then taken for its new name.

import { boardKey } from "../doc";
import { boardsEnv } from "../env";
import { useBoardDocs } from "../store";
import { onPathRemoved, remapBoards, useBoardPanes } from "./paneStore";

const atOrUnder = (p: string, base: string) => p === base || p.startsWith(base + "/");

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
function boardsNamed(root: string): Set<string> {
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

const isBoardFile = (p: string) => p.toLowerCase().endsWith(".canvas");

async function exists(root: string, path: string): Promise<boolean | null> {
  try {
    return await boardsEnv.files.exists(root, path);
  } catch {
    // Not knowing is not a removal.
    return null;
  }
}

/**
 * Paths changed on disk by another program (null: anything may have changed).
 * Boards with unsaved edits are left alone: their next save writes them again.
 */
export async function followOutsideChange(root: string, paths: string[] | null): Promise<void> {
  const named = [...boardsNamed(root)];
  const touched = paths === null ? named : named.filter((b) => paths.some((p) => atOrUnder(b, p)));
  if (touched.length === 0) return;
  const docs = useBoardDocs.getState().docs;
  const gone: string[] = [];
  for (const b of touched) {
    if (docs[boardKey(root, b)]?.dirty) continue;
    if ((await exists(root, b)) === false) gone.push(b);
  }
  if (gone.length === 0) return;
  if (gone.length === 1 && paths !== null) {
    const candidates = paths.filter((p) => isBoardFile(p) && p !== gone[0] && !named.includes(p));
    const fresh: string[] = [];
    for (const c of candidates) if ((await exists(root, c)) === true) fresh.push(c);
    if (fresh.length === 1) {
      followRename(root, gone[0]!, fresh[0]!);
      return;
    }
  }
  for (const b of gone) followRemoval(root, b);
}
