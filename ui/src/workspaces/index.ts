/**
 * What the workspaces area offers other areas: the workspaces store and the shown workspace,
 * project menus and moves, and the web apps a workspace lists.
 */
import { useWorkspaces } from "./store";

export { projectContextItems } from "./projectItems";
export { dropProjectOutside, returnViews, detachView } from "./windows";
export { addProjectToWorkspace, removeProjectFromShown, moveProjectToNewWorkspaceWindow, pickProjectForShown, setWorkspaceBrowserProfile } from "./actions";
export { currentWorkspace, initialsOf, switchTo, useWorkspaces, whenWorkspacesLoaded, windowNumberOf } from "./store";
export { forwardedWorkspaceKey } from "./switcher";

/** Adds an installed web app to a workspace's list (its dock shows it there). */
export async function addWebAppToWorkspace(app: string, workspace: string): Promise<void> {
  const [{ workspacesApi }, { applyCatalogResult }] = await Promise.all([import("./store"), import("./sync")]);
  await applyCatalogResult(await workspacesApi().memberOp(workspace, { kind: "webApps", op: "add", value: app }));
}

/** Takes a web app out of a workspace's list; it stays installed. */
export async function removeWebAppFromWorkspace(app: string, workspace: string): Promise<void> {
  const [{ workspacesApi }, { applyCatalogResult }] = await Promise.all([import("./store"), import("./sync")]);
  await applyCatalogResult(await workspacesApi().memberOp(workspace, { kind: "webApps", op: "remove", value: app }));
}

/** Moves a web app in a workspace's list before another one, or to the end. */
export async function moveWebAppInWorkspace(app: string, workspace: string, before: string | null): Promise<void> {
  const [{ workspacesApi }, { applyCatalogResult }] = await Promise.all([import("./store"), import("./sync")]);
  await applyCatalogResult(await workspacesApi().memberOp(workspace, { kind: "webApps", op: "move", value: app, before }));
}

/** The workspaces whose lists hold the web app, in the switcher's order. */
export function workspacesListingWebApp(app: string): string[] {
  const s = useWorkspaces.getState();
  return s.order.filter((id) => s.defs[id]?.webApps.includes(app));
}

/** A workspace's name, or "the workspace" when this window does not know it. */
export function workspaceName(id: string): string {
  return useWorkspaces.getState().defs[id]?.name || "the workspace";
}
