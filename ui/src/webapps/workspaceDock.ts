/** The dock and the split picker of this window offer the web apps of the window's workspace, in its order. */
import { listedWebApps } from "../shell/apps/registry";
import { setDockWebOrder } from "../shell/commands/dockWebOrder";
import { useWorkspaces } from "../workspaces";

/** Keeps the dock's list to the listed workspace's web apps as the workspaces change. */
export function followWorkspaceDock(): () => void {
  const apply = () => setDockWebOrder(listedWebApps());
  apply();
  const off = useWorkspaces.subscribe(apply);
  return () => {
    off();
    setDockWebOrder(null);
  };
}
