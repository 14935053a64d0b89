/**
 * The title of a terminal view: the title of the terminal it shows. It loads with the terminal
 * store (before that no terminal runs in the window, and the project names the view).
 */
import { useProjects } from "../shell/stores/projects";
import { useTerminals } from "./store";
import { tabTitle } from "./texts";
import { currentResolution } from "./viewState";

/**
 * The shown terminal's title, or null when the view shows none. A view of the shown workspace
 * shows what the resolution gives it; any other view (hidden, or of a parked workspace) the
 * terminal it remembers for its project.
 */
export function shownTerminalTitle(view: { id: string; root?: string | null; state?: unknown }): string | null {
  const r = currentResolution();
  const tabs = useTerminals.getState().tabs;
  let id: string | null | undefined = r.specs.some((s) => s.id === view.id) ? r.selected[view.id] : undefined;
  if (id === undefined) {
    const root = view.root ?? useProjects.getState().activeRoot;
    const byRoot = (view.state as { byRoot?: Record<string, unknown> } | null | undefined)?.byRoot;
    const kept = root && byRoot && typeof byRoot === "object" ? byRoot[root] : null;
    id = typeof kept === "string" ? kept : null;
  }
  const tab = id ? tabs[id] : undefined;
  return tab ? tabTitle(tab) : null;
}

/** Tells `listener` of every change of the terminals (their titles and what the views show). */
export function subscribeTerminalTitles(listener: () => void): () => void {
  return useTerminals.subscribe((s, p) => {
    if (s.tabs !== p.tabs || s.order !== p.order || s.shown !== p.shown || s.workspace !== p.workspace) listener();
  });
}
