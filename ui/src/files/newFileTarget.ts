/** Where the "New file in project" dialog starts: the folder the user is looking at. */
import { useProjects } from "../shell/stores/projects";
import { useStage } from "../shell/stage/store";
import { useUi } from "../shell/stores/ui";
import { targetOf, treeSelectionOf, untitledOf } from "./views";

const parentOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");

/** The focused files view, on the stage or in the panel. */
export function focusedFilesView(): string | null {
  const s = useStage.getState();
  return s.views[s.focused]?.app === "files" ? s.focused : null;
}

/** The start project and folder of a new file, or null when no project is open. */
export function defaultNewFileTarget(): { root: string; folder: string; viewId: string | null } | null {
  const projects = useProjects.getState();
  const open = (root: string | null | undefined): root is string => !!root && !!projects.items[root];
  const viewId = focusedFilesView();
  if (viewId) {
    const sel = treeSelectionOf(viewId);
    if (sel) return { ...sel, viewId };
    const shown = untitledOf(viewId) === null ? targetOf(viewId) : null;
    if (shown && open(shown.root)) return { root: shown.root, folder: parentOf(shown.path), viewId };
  }
  const focus = useUi.getState().focus;
  if (focus?.kind === "file" && open(focus.root)) return { root: focus.root, folder: parentOf(focus.path), viewId };
  const s = useStage.getState();
  const viewRoot = s.views[s.focused]?.root;
  if (open(viewRoot)) return { root: viewRoot, folder: "", viewId };
  if (open(projects.activeRoot)) return { root: projects.activeRoot, folder: "", viewId };
  return null;
}
