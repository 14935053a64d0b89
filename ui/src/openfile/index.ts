/** What files from outside the projects offer other areas: saving through the system's panel, showing a loose file. */

/** Saves text through the system's save panel; the panel's code loads on first use. */
export async function saveAsNative(name: string, content: string) {
  return (await import("./client")).saveAsNative(name, content);
}
export { showLooseFile } from "./show";
export { looseViewKey, useOpenedFiles, type LooseFile } from "./store";
export type { Resolved } from "./client";

/**
 * How this window shows a file an agent names by absolute path: as a file of a project the
 * window holds, else as a loose file, which the answer grants. The client loads on first use.
 */
export async function resolveAgentPath(path: string) {
  return (await import("./client")).resolveAgentPath(path);
}

/** Whether kivo has a viewer for a file of this name; the viewer list loads on first use. */
export async function viewableInKivo(path: string): Promise<boolean> {
  return (await import("./client")).viewableInKivo(path);
}

/** Opens a file from outside the projects in this window; a failure is told as a toast. */
export async function openPath(path: string): Promise<void> {
  return (await import("./client")).openPath(path);
}
