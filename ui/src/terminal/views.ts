/**
 * What the terminal views share: when a view offers the terminals other views
 * show, the sessions of the other windows, and the texts of the view menus.
 */
import { currentWindowLabel, inDesktopShell, invokeCommand } from "../native";
import { useStage } from "../shell/stage";
import { useWorkspaces, windowNumberOf } from "../workspaces";
import { shownFilesViews } from "../files";
import { routeFile } from "../shell/window/fileFocus";
import { getPtyClient, type SessionRow } from "./client";

/**
 * Whether a view without a tab of its own finds every terminal of its project shown in other
 * views: it then offers them ("Show here too") instead of taking one over.
 */
export function everyTabElsewhere(ownTab: string | null, tabs: readonly string[], elsewhere: ReadonlySet<string>): boolean {
  return ownTab === null && tabs.length > 0 && tabs.every((id) => elsewhere.has(id));
}

/** The name "Other windows" gives a window: its title, "Window {n}" for a main window, else "another window". */
export function windowName(label: string, titles: Record<string, string>): string {
  const title = titles[label]?.trim();
  if (title) return title;
  const presence = useWorkspaces.getState().presence[label];
  if (label === "main" || (presence && !presence.satellite)) return `Window ${windowNumberOf(label)}`;
  return "another window";
}

export function rowTitle(row: Pick<SessionRow, "title" | "cwd" | "id">): string {
  return row.title?.trim() || row.cwd.replace(/\/+$/, "").split("/").at(-1) || row.id;
}

/** How often "Other windows" asks the back end for the sessions of the other windows (changeable for tests). */
export const otherWindowsRefresh = { ms: 3000 };

/** The sessions of the other windows that belong to the workspace this window shows. */
export async function otherWindowSessions(workspace: string): Promise<{ rows: SessionRow[]; titles: Record<string, string> }> {
  if (!inDesktopShell) return { rows: [], titles: {} };
  const me = currentWindowLabel();
  const rows = (await getPtyClient().list()).filter((r) => r.windowLabel !== me && (r.workspace ?? "") === workspace);
  let titles: Record<string, string> = {};
  if (rows.length > 0) {
    try {
      const list = await invokeCommand<{ label: string; title: string }[]>("window_list" as never);
      titles = Object.fromEntries(list.map((w) => [w.label, w.title]));
    } catch {
      titles = {};
    }
  }
  return { rows, titles };
}

export function focusWindow(label: string): void {
  if (!inDesktopShell) return;
  invokeCommand("window_focus" as never, { label } as never).catch(() => {});
}

/** The prompt that asks a coding agent to look at a terminal. */
export function handPrompt(title: string, ptyId: string | null, tabId: string): string {
  const id = ptyId ?? tabId;
  return `Look at the kivo terminal "${title}" (id ${id}): read its recent output with \`kivo terminal.read id=${id} lines=150\`, explain what happened and fix any errors in this project.`;
}

/**
 * Opens a file of a project in the Files app through the window's file router; when nothing
 * takes it, the app opens and the file is routed again once its new view is there (50 ms).
 * The files view that took it is brought into sight.
 */
export function openInFiles(root: string, path: string): void {
  const target = { root, path, canvas: null };
  const reveal = (): void => {
    const id = shownFilesViews()[0];
    if (id) useStage.getState().focus(id, { reveal: true });
  };
  if (routeFile(target)) return reveal();
  useStage.getState().openApp("files");
  setTimeout(() => {
    if (routeFile(target)) reveal();
  }, 50);
}
