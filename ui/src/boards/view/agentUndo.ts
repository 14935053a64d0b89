// The Activity panel's Undo of an agent's board change: the board goes back to what it
// was before the change, and the files the change made from the Library (or a new
// sub-board) go to the Trash. Nothing is taken back when the board or one of those
// files changed since, so a later edit of the user's is never lost.

import { useProjects } from "../../shell/stores/projects";
import { splitBoardKey, type BoardDoc } from "../doc";
import { boardsEnv } from "../env";
import { useBoardDocs } from "../store";

export interface CreatedFile {
  path: string;
  /** The text the change wrote, to tell whether the file is still as it was made. */
  text: string;
}

export interface BoardChangeUndo {
  label: string;
  run: () => Promise<void>;
}

async function presentText(root: string, path: string): Promise<string | null> {
  try {
    return await boardsEnv.files.readText(root, path);
  } catch {
    return null;
  }
}

/** The undo step of one board change: the board's document `before` and `after` it, and the files it made. */
export function boardChangeUndo(change: { ref: string; before: BoardDoc; after: BoardDoc }, created: readonly CreatedFile[]): BoardChangeUndo {
  const { root, rel } = splitBoardKey(change.ref);
  const made = created.map((f) => f.path);
  const label = made.length > 0 ? `Restore ${rel} and remove ${made.join(", ")}` : `Restore ${rel}`;
  return {
    label,
    run: async () => {
      const entry = useBoardDocs.getState().docs[change.ref];
      if (!entry || entry.status !== "ready") throw new Error(`${rel} is not open any more, so nothing was taken back`);
      if (entry.data !== change.after) throw new Error(`${rel} changed after the agent's change, so nothing was taken back`);
      for (const f of created) {
        const now = await presentText(root, f.path);
        if (now !== null && now !== f.text) throw new Error(`${f.path} changed after the agent made it, so nothing was taken back`);
      }
      if (!useBoardDocs.getState().apply(change.ref, () => change.before)) throw new Error(`${rel} is not ready, so nothing was taken back`);
      await useBoardDocs.getState().flush(change.ref);
      for (const f of created) {
        if ((await presentText(root, f.path)) === null) continue;
        if (!(await useProjects.getState().trashPath(root, f.path, { quiet: true }))) throw new Error(`${rel} was restored, but ${f.path} could not be moved to the Trash`);
      }
    },
  };
}

/** The files a change wrote, each with the text it holds now. */
export async function createdFiles(root: string, paths: readonly string[]): Promise<CreatedFile[]> {
  const out: CreatedFile[] = [];
  for (const path of paths) {
    const text = await presentText(root, path);
    if (text !== null) out.push({ path, text });
  }
  return out;
}
