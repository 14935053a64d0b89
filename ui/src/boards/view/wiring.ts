// What the window's board commands and hooks do once boards are in play: the
// documents store, the operations on cards and the agent tools behind the
// commands. The window loads this with the first board shown or the first
// command that needs a document (see wire.ts), not with the first screen.

import { toast, useUi } from "../../shell/stores/ui";
import { parseBoard, serializeBoard, splitBoardKey } from "../doc";
import { relinkClosedBoards, relinkOpenBoards, useBoardDocs } from "../store";
import { hasTrail, trailOf } from "../names";
import { followOutsideChange } from "./follow";
import { navigateBoard, viewToShowBoard } from "./panes";
import {
  activePath,
  addFileNode,
  addNodeAt,
  deleteSelection,
  duplicateSelection,
  fitView,
  groupSelected,
  pickFileToAdd,
  promptLinkAt,
  selectAll,
  zoomBy,
  zoomTo,
} from "./cardActions";
import { focusedBoard } from "./focus";
import type { BoardOp } from "../../shell/slots/types";

export { relinkClosedBoards, relinkOpenBoards, useBoardDocs };

// The agent tools load when a command first needs them.
const tools = () => import("../tools");

/** The reader and writer of board files, timed in the page by bench/boards/run-codec. */
export const codec = Object.freeze({ parse: parseBoard, serialize: serializeBoard });

/**
 * Shows the board in a boards view the user sees (one the stage provides when none is shown:
 * a hidden view would take the board out of sight); answers the pane it went to, or null when
 * no view could show it. With `history: false` the pane's previous board is not recorded.
 */
export function openBoard(root: string, board: string, options: { history?: boolean } = {}): string | null {
  const viewId = viewToShowBoard();
  if (viewId) navigateBoard(viewId, { root, board, trail: hasTrail(root, board) ? trailOf(root, board) : [] }, options.history === false ? { history: false } : {});
  return viewId;
}

export function openDoc(key: string): void {
  void useBoardDocs.getState().open(key);
}

export function externalChange(root: string, paths: string[] | null): void {
  const docs = useBoardDocs.getState().docs;
  const open = Object.values(docs)
    .filter((e) => e.root === root)
    .map((e) => e.rel);
  const changed = paths === null ? open : open.filter((rel) => paths.includes(rel));
  if (changed.length > 0) void useBoardDocs.getState().handleExternal(root, changed);
  void followOutsideChange(root, paths);
}

export async function closeBoardsOf(root: string, discard?: boolean, path?: string): Promise<boolean> {
  const store = useBoardDocs.getState();
  let ok = true;
  for (const key of Object.keys(store.docs)) {
    const { root: r, rel } = splitBoardKey(key);
    if (r !== root) continue;
    if (path !== undefined && rel !== path && !rel.startsWith(path + "/")) continue;
    ok = (await store.close(key, { discard })) && ok;
  }
  return ok;
}

const atOrUnder = (rel: string, path: string) => rel === path || rel.startsWith(path + "/");

/**
 * Writes the open boards at or under `path` before it moves. One whose write fails keeps its
 * edits: it moves along still unsaved, and its next save goes to the new place.
 */
export async function saveBoardsOf(root: string, path: string): Promise<void> {
  const store = useBoardDocs.getState();
  const keys = Object.keys(store.docs).filter((key) => {
    const { root: r, rel } = splitBoardKey(key);
    return r === root && atOrUnder(rel, path);
  });
  await Promise.all(keys.map((key) => store.flush(key)));
}

/** The open boards at or under `from` now live under `to`: their documents, undo history and cameras go along. */
export function renameBoardsOf(root: string, from: string, to: string): void {
  const store = useBoardDocs.getState();
  for (const key of Object.keys(store.docs)) {
    const { root: r, rel } = splitBoardKey(key);
    if (r !== root || !atOrUnder(rel, from)) continue;
    store.rename(key, `${root}//${to}${rel.slice(from.length)}`);
  }
}

/** A sub-board of the board in focus, with its card where the user asked for it. */
export async function createSubBoard(name: string, position?: { x: number; y: number }): Promise<void> {
  const f = focusedBoard();
  if (!f) {
    toast("Open a board first", "info");
    return;
  }
  const sel = useUi.getState().selection;
  const args: Record<string, unknown> = { board: f.board, name, ...(position ? { x: position.x, y: position.y } : {}) };
  const { runTool } = await tools();
  const result = await runTool("create_sub_board", args, { root: f.root, board: f.board, activeBoard: f.key, selection: sel.nodes });
  if (result.isError) toast(`Couldn't create the sub-board: ${result.output}`, "error");
}

/** Adds a file card at a free spot of what the board in focus shows, so the new card is in view. */
export function addFileCard(key: string, path: string): boolean {
  return addFileNode(key, path);
}

export async function boardContext(): Promise<string> {
  const f = focusedBoard();
  if (!f) throw new Error("no board");
  const sel = useUi.getState().selection;
  const { buildContextMarkdown, gatherContext } = await tools();
  const context = await gatherContext(f.key, { activeBoard: f.key, selection: sel.nodes });
  if (!context) throw new Error("the board is not ready");
  return buildContextMarkdown(context, { root: f.root });
}

/** The board commands, on the active board (the one the active pane shows). */
export function boardOp(op: BoardOp): void {
  const key = activePath();
  if (!key) return;
  switch (op) {
    // New cards go to a free spot of the view, which pans to show them.
    case "note":
      addNodeAt(key, "text");
      return;
    case "group":
      addNodeAt(key, "group");
      return;
    // Asked from the palette, the new card goes to a free spot of the view, as with the F and L keys.
    case "file":
      pickFileToAdd(key);
      return;
    case "link":
      promptLinkAt(key);
      return;
    case "selectAll":
      selectAll();
      return;
    case "duplicate":
      duplicateSelection();
      return;
    case "groupSel":
      groupSelected();
      return;
    case "delete":
      deleteSelection(key);
      return;
    case "fit":
      fitView();
      return;
    case "zoomIn":
      zoomBy(1.2);
      return;
    case "zoomOut":
      zoomBy(1 / 1.2);
      return;
    case "zoom100":
      zoomTo(1);
      return;
    default:
      return;
  }
}
