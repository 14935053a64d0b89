/** The window title from the active project, the focused view and the shown workspace. */
import { inDesktopShell, loadShellWindow } from "../../native";
import { useProjects } from "../stores/projects";

export function windowTitle(project: string | null | undefined, view: string | null | undefined, workspace: string | null | undefined): string {
  if (project) return `${workspace ? `${workspace} · ` : ""}${project}${view ? ` — ${view}` : ""}`;
  if (workspace) return `${workspace} — kivo`;
  return "kivo";
}

/** Where the focused view's title and the shown workspace come from; the stage and workspaces install them. */
let viewTitleSource: () => string | null = () => null;
let workspaceSource: () => string | null = () => null;
export function setTitleSources(view: (() => string | null) | null, workspace: (() => string | null) | null): void {
  viewTitleSource = view ?? (() => null);
  workspaceSource = workspace ?? (() => null);
}

/** The workspaces area names the shown workspace without touching the view's source. */
export function setWorkspaceTitleSource(workspace: (() => string | null) | null): void {
  workspaceSource = workspace ?? (() => null);
}

let last = "";
let started = false;

export function updateWindowTitle(): void {
  const { activeRoot, items } = useProjects.getState();
  const next = windowTitle(activeRoot ? items[activeRoot]?.name : null, viewTitleSource(), workspaceSource());
  if (next === last) return;
  last = next;
  document.title = next;
  if (inDesktopShell) loadShellWindow().then((w) => w.setTitle(next)).catch(() => {});
}

export function startWindowTitle(): void {
  if (started || !inDesktopShell) return;
  started = true;
  useProjects.subscribe(updateWindowTitle);
  updateWindowTitle();
}
