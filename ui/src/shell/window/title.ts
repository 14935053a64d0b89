/** The window title from the active project, the focused view and the shown workspace. */
import { inDesktopShell, loadShellWindow } from "../../native";
import { peek } from "../slots";
import { useProjects } from "../stores/projects";

export function windowTitle(project: string | null | undefined, view: string | null | undefined, workspace: string | null | undefined): string {
  if (project) return `${workspace ? `${workspace} · ` : ""}${project}${view ? ` — ${view}` : ""}`;
  if (workspace) return `${workspace} — kivo`;
  return "kivo";
}


let last = "";
let started = false;

/** Recomputes the title once the boot has started it (desktop only). */
export function updateWindowTitle(): void {
  if (!started) return;
  const { activeRoot, items } = useProjects.getState();
  const next = windowTitle(activeRoot ? items[activeRoot]?.name : null, peek("viewTitle")?.() ?? null, peek("workspaceTitle")?.() ?? null);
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
