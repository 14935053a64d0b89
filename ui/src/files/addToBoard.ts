/** Adding a file of the tree to the board open beside it, as a file card. */
import { hook, peekHook, type ShownBoard } from "../shell/commands/hooks";
import { toast } from "../shell/stores/ui";

export const OPEN_A_BOARD = "Open a board of this project first";

/** The board in focus when it belongs to the project at `root`. */
export function boardOf(root: string): ShownBoard | null {
  const shown = peekHook("shownBoard")?.() ?? null;
  return shown && shown.root === root ? shown : null;
}

/** Whether a file can become a card now: a board of its project is open, and it is not that board. */
export function canAddToBoard(root: string, path: string): boolean {
  const b = boardOf(root);
  return b !== null && b.board !== path;
}

/** Adds the file to the board in focus, or says that a board of its project must be open first. */
export function addToBoard(root: string, path: string): boolean {
  const b = boardOf(root);
  if (!b) {
    toast(OPEN_A_BOARD, "info");
    return false;
  }
  if (b.board === path) return false;
  return hook("addFileCard")?.(path) ?? false;
}

/** The header's board button: what it reads, its title, and whether it can be pressed. */
export function boardButton(root: string, path: string): { label: string; title: string; enabled: boolean } {
  const b = boardOf(root);
  if (!b) return { label: "Add to board", title: OPEN_A_BOARD, enabled: false };
  if (peekHook("boardHasFileCard")?.(path)) return { label: "On board", title: "This file already has a card on the board", enabled: false };
  return { label: "Add to board", title: "Add a card for this file to the board", enabled: b.board !== path };
}
