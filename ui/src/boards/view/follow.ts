// Board panes follow board files that move or go away outside the boards tree:
// a rename or a move in the files view (or by an agent) remaps every pane,
// history entry and remembered last board; a removal lets the panes go of the
// board. Changes made by other programs arrive as changed paths only: a board a
// pane names that no longer exists is gone, unless the same change brought
// exactly one new board file, which is then taken for its new name.

import { boardKey } from "../doc";
import { boardsEnv } from "../env";
import { useBoardDocs } from "../store";
import { boardsNamed, followRemoval, followRename } from "./followPaths";

export { movedPath, followRename, followRemoval } from "./followPaths";

const atOrUnder = (p: string, base: string) => p === base || p.startsWith(base + "/");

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
