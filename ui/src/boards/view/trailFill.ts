// A board reached without coming down through its parents (the board switcher, a
// link, a restored window) still shows where it sits: the pane's empty trail is
// filled from the project's board tree, read once for every pane that asks.

import { useEffect } from "react";
import { useProjects } from "../../shell/stores/projects";
import { hasTrail, readBoardTree, recordTrails, trailOf, type ListedFile } from "../names";
import { fillTrail, useBoardPanes } from "./paneStore";

/** The tree read in progress per project, with the listing it reads. */
const reading = new Map<string, { files: readonly ListedFile[]; job: Promise<void> }>();

function readTrails(root: string, files: readonly ListedFile[]): Promise<void> {
  const now = reading.get(root);
  if (now && now.files === files) return now.job;
  const job = readBoardTree(root, files).then(
    (tree) => recordTrails(root, tree),
    () => {},
  );
  const entry = { files, job };
  reading.set(root, entry);
  void job.finally(() => {
    if (reading.get(root) === entry) reading.delete(root);
  });
  return job;
}

/**
 * When the pane shows `board` with an empty trail and no trail is recorded for that board,
 * reads the project's tree, records its trails and gives the pane the recorded one. The pane
 * is left alone when it moved on, or got a trail of its own, while the tree was read.
 */
export async function fillTrailFromTree(pane: string, root: string, board: string): Promise<void> {
  const p = useBoardPanes.getState().panes[pane];
  if (!p || p.root !== root || p.board !== board || p.trail.length > 0 || hasTrail(root, board)) return;
  const files = useProjects.getState().items[root]?.files;
  if (!files) return;
  await readTrails(root, files);
  if (hasTrail(root, board)) fillTrail(pane, root, board, trailOf(root, board));
}

/** Keeps a boards view's pane trail filled while it shows a board without one. */
export function useTrailFill(pane: string, root: string | null, board: string | null, trailEmpty: boolean): void {
  // A listing that comes in later (or adds the board) lets a board not found before be placed.
  const files = useProjects((s) => (root ? s.items[root]?.files : undefined));
  useEffect(() => {
    if (root && board && trailEmpty && files) void fillTrailFromTree(pane, root, board);
  }, [pane, root, board, trailEmpty, files]);
}
