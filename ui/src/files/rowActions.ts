/**
 * What the rows of the files tree offer beyond opening: renaming through a prompt,
 * moving to the Trash after a confirmation, the user's editor, the file manager, and the
 * relative path on the clipboard.
 */
import { copyWithToast } from "../shell/clipboard";
import { backend } from "../native";
import { fileTarget, logUser } from "../shell/stores/activity";
import { useProjects } from "../shell/stores/projects";
import { useSettings } from "../shell/stores/settings";
import { confirmDialog, errorText, showDialog, toast } from "../shell/stores/ui";

const parentOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
const nameOf = (p: string) => p.split("/").filter(Boolean).pop() ?? p;

/** The part of a name selected when renaming starts: the stem of a file, all of a folder's or a dotfile's name. */
export function renameSelection(name: string, isDir: boolean): [number, number] {
  if (isDir) return [0, name.length];
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [0, dot] : [0, name.length];
}

/** The message for a name the rename prompt refuses, or null. */
export function renameProblem(value: string): string | null {
  if (value.trim() === "") return "Enter a name";
  if (value.includes("/")) return "Name cannot contain /";
  return null;
}

/** The folder joined with a name, "." and ".." segments resolved. */
export function joinResolved(folder: string, name: string): string {
  const out: string[] = [];
  for (const seg of [...folder.split("/"), ...name.split("/")]) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") out.pop();
    else out.push(seg);
  }
  return out.join("/");
}

export function askRename(root: string, entry: { path: string; name: string; isDir: boolean }): void {
  showDialog({
    kind: "prompt",
    title: `Rename ${entry.isDir ? "folder" : "file"}`,
    label: "New name",
    value: entry.name,
    select: renameSelection(entry.name, entry.isDir),
    confirmLabel: "Rename",
    validate: renameProblem,
    onSubmit: (value) => {
      if (renameProblem(value) !== null) return;
      const to = joinResolved(parentOf(entry.path), value.trim());
      if (to === entry.path) return;
      void useProjects
        .getState()
        .renamePath(root, entry.path, to)
        .then((ok) => {
          if (ok) logUser("files.rename", { summary: `rename ${entry.path} → ${to}`, target: fileTarget(root, to) });
        });
    },
  });
}

export async function askTrash(root: string, entry: { path: string; isDir: boolean }): Promise<void> {
  const ok = await confirmDialog({
    title: `Move “${nameOf(entry.path)}” to Trash?`,
    message: entry.isDir ? "The folder and everything in it will be moved to the Trash." : "You can restore it from the Trash.",
    confirmLabel: "Move to Trash",
    danger: true,
  });
  if (!ok) return;
  if (await useProjects.getState().trashPath(root, entry.path)) {
    logUser("files.trash", { summary: `move ${entry.path} to the Trash`, target: fileTarget(root, entry.path) });
  }
}

/** Opens a file in the user's editor and says so. */
export async function openInUserEditor(root: string, path: string): Promise<void> {
  const editor = (useSettings.getState().settings as { editor?: string | null }).editor ?? null;
  try {
    await backend.openInEditor(root, path, editor);
    toast(`Opened ${nameOf(path)} in editor`, "success");
  } catch (e) {
    toast(`Couldn't open editor: ${errorText(e)}`, "error");
  }
}

export function revealPath(root: string, path: string): void {
  void backend.reveal(root, path).catch((e: unknown) => toast(errorText(e), "error"));
}

export function copyRelativePath(path: string): void {
  void copyWithToast(path, "Path copied");
}
