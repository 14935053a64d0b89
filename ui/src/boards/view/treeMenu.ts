// The row menu of the boards tree and what its items do: open (here, beside, in
// a new window), add a card for the board, a new board in its folder, rename,
// reveal, and move to the Trash.

import { backend } from "../../native";
import { recordUserAction } from "../../agents";
import type { MenuItem } from "../../shell/apps/registry";
import { openInNewWindow, promptNewCanvas, REVEAL_LABEL } from "../../shell/commands/registry";
import { peekHook } from "../../shell/commands/hooks";
import { useProjects } from "../../shell/stores/projects";
import { useStage } from "../../shell/stage/store";
import { confirmDialog, errorText, showDialog, toast } from "../../shell/stores/ui";
import { boardNameInput, boardsByFolder, currentBoardName, invalidBoardName, isBundleBoard, renameBoard, RenameRefused } from "../names";
import { parentPath } from "../refs";
import { navigateBoard } from "./panes";
import { remapBoards } from "./paneStore";

const MOD = typeof navigator !== "undefined" && /Mac/.test(navigator.platform) ? "⌘" : "Ctrl+";

/** Splits the stage to the right of a boards view and opens the board in the new view; false when no split is possible. */
export function openToTheSide(viewId: string, root: string, board: string, trail: string[]): boolean {
  const id = useStage.getState().split("right", viewId, "boards");
  if (!id) return false;
  navigateBoard(id, { root, board, trail });
  return true;
}

/** A new window with the board's project active and the board shown; its pending changes are written first. */
export async function openBoardInNewWindow(root: string, board: string): Promise<string | undefined> {
  await peekHook("saveBoards")?.();
  return openInNewWindow({ projects: [root], focus: root, activeRoot: root, board: { root, board } });
}

const filesOf = (root: string) => useProjects.getState().items[root]?.files ?? [];

/** Where every board path goes after a rename: the board itself, or, for a bundle, everything under its folder. */
export function renameMap(from: string, to: string, bundle: boolean): (path: string) => string {
  if (!bundle) return (p) => (p === from ? to : p);
  const a = parentPath(from);
  const b = parentPath(to);
  return (p) => (p === a ? b : p.startsWith(a + "/") ? b + p.slice(a.length) : p);
}

export function askRename(root: string, board: string): void {
  const files = filesOf(root);
  const index = boardsByFolder(files);
  const bundle = isBundleBoard(board, index);
  const current = currentBoardName(board, index);
  showDialog({
    kind: "prompt",
    title: bundle ? "Rename sub-board" : "Rename board",
    label: "New name",
    value: current,
    confirmLabel: "Rename",
    validate: (v) => (v.trim() === "" ? null : invalidBoardName(boardNameInput(v))),
    onSubmit: (value) => {
      if (value.trim() === "" || boardNameInput(value) === current) return;
      void renameBoard(root, board, value, filesOf(root)).then(
        (r) => {
          if (r && r.to !== r.from) remapBoards(root, renameMap(r.from, r.to, r.bundle));
        },
        (e: unknown) => toast(`Couldn't rename: ${e instanceof RenameRefused ? e.message : errorText(e)}`, "error"),
      );
    },
  });
}

export async function askTrash(root: string, board: string): Promise<void> {
  const files = filesOf(root);
  const bundle = isBundleBoard(board, boardsByFolder(files));
  const target = bundle ? parentPath(board) : board;
  const name = bundle ? target.split("/").at(-1)! : board.split("/").at(-1)!.replace(/\.canvas$/i, "");
  const n = files.filter((f) => !f.isDir && f.path.startsWith(target + "/")).length;
  const ok = await confirmDialog({
    title: `Move “${name}” to Trash?`,
    message: bundle ? `The folder and its ${n} ${n === 1 ? "file" : "files"} (sub-boards, docs, assets) go to the Trash together.` : "You can restore it from the Trash.",
    confirmLabel: "Move to Trash",
    danger: true,
  });
  if (!ok) return;
  // The panes let go of the board through the projects store's removal hook.
  if (await useProjects.getState().trashPath(root, target)) {
    void recordUserAction("files.trash", `move ${target} to the Trash`).catch(() => undefined);
  }
}

export function boardRowMenu(o: { viewId: string; root: string; board: string; trail: string[]; shown: { root: string | null; board: string | null }; addCard(): void }): MenuItem[] {
  const { viewId, root, board, trail } = o;
  const folder = parentPath(board);
  const items: MenuItem[] = [
    { label: "Open", run: () => navigateBoard(viewId, { root, board, trail }) },
    { label: "Open to the side", shortcut: `${MOD}Click`, run: () => void openToTheSide(viewId, root, board, trail) },
    { label: "Open in new window", run: () => void openBoardInNewWindow(root, board) },
  ];
  if (o.shown.root === root && o.shown.board && o.shown.board !== board) items.push({ label: "Add card to current board", shortcut: "⌥↵", run: o.addCard });
  items.push(
    { label: "New board here…", separatorBefore: true, run: () => promptNewCanvas(folder, root) },
    { label: "Rename…", run: () => askRename(root, board) },
    { label: REVEAL_LABEL, run: () => void backend.pathOpen(`${root.replace(/\/+$/, "")}/${board}`, true).catch((e: unknown) => toast(errorText(e), "error")) },
    { label: "Move to Trash", danger: true, separatorBefore: true, run: () => void askTrash(root, board) },
  );
  return items;
}
