/** The dock and the split picker of this window offer the web apps of the window's workspace, in its order. */
import { setDockWebOrder } from "../shell/commands/dockWebOrder";
import { provide } from "../shell/slots";
import { useWorkspaces } from "../workspaces";
import { ADD_ENTRY, regId } from "./dock";

/** The workspace whose apps this window's dock shows: a satellite window's own, else the shown one. */
export function dockWorkspaceApps(): readonly string[] | null {
  const s = useWorkspaces.getState();
  const id = s.satellite?.workspace ?? s.current;
  const def = id ? s.defs[id] : undefined;
  return def ? def.webApps : null;
}

export function followWorkspaceDock(): () => void {
  let shown: Set<string> | null = null;
  const apply = () => {
    const apps = dockWorkspaceApps();
    shown = apps ? new Set(apps.map(regId)) : null;
    setDockWebOrder(apps ? [...apps.map(regId), ADD_ENTRY] : null);
  };
  apply();
  const off = useWorkspaces.subscribe(apply);
  const offHidden = provide("hiddenWebApp", (app) => app.group === "web" && shown !== null && !shown.has(app.id));
  return () => {
    off();
    offHidden();
    setDockWebOrder(null);
  };
}
