/**
 * Files from outside the projects: the client of the opened-file commands, and opening an
 * outside path in this window (as a project file, a loose file, or a folder as a project).
 */
import { inDesktopShell, invokeCommand } from "../native";
import { useProjects } from "../shell/stores/projects";
import { errorText, toast, useUi } from "../shell/stores/ui";
import { fileInfo, rankViewers } from "../files";
import { languageOf } from "../lib/detect";
import { showLooseFile } from "./show";

export interface Resolved {
  root: string;
  path: string;
  loose: boolean;
}

export interface CategoryStatus {
  id: string;
  label: string;
  examples: string;
  current: string | null;
  isKivo: boolean;
}

export interface DefaultAppsStatus {
  supported: boolean;
  reason: string | null;
  categories: CategoryStatus[];
}

export { onIncoming, takeIncoming, type IncomingFile } from "./incoming";

export const resolvePath = (path: string) => invokeCommand<Resolved>("openfile_resolve", { path });
export const resolveAgentPath = (path: string) => invokeCommand<Resolved>("openfile_agent", { path });

export async function saveAsNative(name: string, content: string): Promise<Resolved | null> {
  if (!inDesktopShell) return null;
  return invokeCommand<Resolved | null>("openfile_save_as", { name, content });
}

export const defaultApps = () => invokeCommand<DefaultAppsStatus>("openfile_defaults");
export const setDefaultApp = (id: string) => invokeCommand<DefaultAppsStatus>("openfile_set_default", { id });

const PLAIN_TEXT_ENDINGS = [".txt", ".text", ".log", ".out", ".env", ".ini", ".cfg", ".conf"];

/** Whether kivo has a real viewer for a file of this name (its bytes are not read). */
export function viewableInKivo(path: string): boolean {
  const best = rankViewers(fileInfo(path))[0];
  if (!best || best.id === "binary" || best.id === "hex") return false;
  if (best.id === "code") {
    const lower = path.toLowerCase();
    return languageOf(path) !== "text" || PLAIN_TEXT_ENDINGS.some((e) => lower.endsWith(e));
  }
  return true;
}

// The toasts name what was asked for: the text after its last "/" (empty for a path ending in one).
const lastSegment = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** Opens an outside path in this window. */
export async function openPath(path: string, isDir = false): Promise<void> {
  const name = lastSegment(path);
  if (isDir) {
    const root = await useProjects.getState().addProject(path, { activate: true }).catch(() => null);
    if (!root) toast(`Couldn't open “${name}” as a project`, "error");
    return;
  }
  let answer: Resolved;
  try {
    answer = await resolvePath(path);
  } catch (failure) {
    toast(`Couldn't open “${name}”: ${errorText(failure)}`, "error");
    return;
  }
  // The file opens on its own, not beside whatever board this window happens to show.
  if (!answer.loose) useUi.getState().setFocus({ kind: "file", root: answer.root, path: answer.path, canvas: null });
  else showLooseFile({ root: answer.root, path: answer.path, abs: path });
}
