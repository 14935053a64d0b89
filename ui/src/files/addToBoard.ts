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

/**
 * Adds the file to the board in focus, or says that a board of its project must be open first.
 * The row button, the double-click and the menu leave the board's own file alone; the tree's
 * Alt+Enter (`ownBoard`) adds a card for it too, as it adds any file of the project.
 */
export function addToBoard(root: string, path: string, opts: { ownBoard?: boolean } = {}): boolean {
  const b = boardOf(root);
  if (!b) {
    toast(OPEN_A_BOARD, "info");
    return false;
  }
  if (b.board === path && !opts.ownBoard) return false;
  return hook("addFileCard")?.(path) ?? false;
}

/**
 * The board a file focus looks at: the target's own board (root, "//" and the board's path)
 * when it has one, else the board shown in the pane when it belongs to the file's project.
 */
function focusBoard(root: string, canvas: string | null | undefined): { board: string; key: string } | null {
  const prefix = `${root}//`;
  if (canvas && canvas.startsWith(prefix)) return { board: canvas.slice(prefix.length), key: canvas };
  const b = boardOf(root);
  return b ? { board: b.board, key: `${prefix}${b.board}` } : null;
}

/** The name of the board a file focus looks at (its file name without ".canvas"), or null without one. */
export function focusBoardName(root: string, canvas?: string | null): string | null {
  const f = focusBoard(root, canvas);
  if (!f) return null;
  return f.board.slice(f.board.lastIndexOf("/") + 1).replace(/\.canvas$/, "") || null;
}

/** The header's board button: what it reads, its title, and whether it can be pressed. */
export function boardButton(root: string, path: string, canvas?: string | null): { label: string; title: string; enabled: boolean } {
  const f = focusBoard(root, canvas);
  if (!f) return { label: "Add to board", title: OPEN_A_BOARD, enabled: false };
  const shown = boardOf(root);
  const hasCard = shown?.board === f.board ? !!peekHook("boardHasFileCard")?.(path) : peekHook("fileCardOnBoard")?.(f.key, path) != null;
  if (hasCard) return { label: "On board", title: "This file already has a card on the board", enabled: false };
  return { label: "Add to board", title: "Add a card for this file to the board", enabled: f.board !== path };
}

/** The header's button pressed: a card on the focus's board, only while that board is the one shown. */
export function addToFocusBoard(root: string, path: string, canvas?: string | null): boolean {
  const f = focusBoard(root, canvas);
  if (!f || f.board === path) return false;
  if (boardOf(root)?.board !== f.board) return false;
  return hook("addFileCard")?.(path) ?? false;
}
