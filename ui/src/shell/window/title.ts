/** The window title from the focused view's project, the focused view and the shown workspace. */
import { inDesktopShell, loadShellWindow } from "../../native";
import { peek } from "../slots";
import { useProjects } from "../stores/projects";
import { useStage } from "../stage/store";

export function windowTitle(project: string | null | undefined, view: string | null | undefined, workspace: string | null | undefined): string {
  if (project) return `${workspace ? `${workspace} · ` : ""}${project}${view ? ` — ${view}` : ""}`;
  if (workspace) return `${workspace} — kivo`;
  return "kivo";
}


/** The project the title names: the focused view's own project when it has one open, else the active project. */
export function titleProjectRoot(
  view: { root?: string | null } | null | undefined,
  activeRoot: string | null,
  open: (root: string) => boolean,
): string | null {
  const own = view?.root;
  if (own && open(own)) return own;
  return activeRoot && open(activeRoot) ? activeRoot : null;
}

/** The stage's focused view, wherever the keyboard is (the side panel's view is not the focused view). */
function focusedView(): { root?: string | null } | undefined {
  const s = useStage.getState();
  return s.focused ? s.views[s.focused] : undefined;
}

let last = "";
let started = false;

/** Recomputes the title once the boot has started it (desktop only). */
export function updateWindowTitle(): void {
  if (!started) return;
  const { activeRoot, items } = useProjects.getState();
  const root = titleProjectRoot(focusedView(), activeRoot, (r) => !!items[r]);
  const next = windowTitle(root ? items[root]?.name : null, peek("viewTitle")?.() ?? null, peek("workspaceTitle")?.() ?? null);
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
