/**
 * What the workspaces area installs in a window: catalogue sync, the switcher
 * and its keys, the migration of old sessions, presence reporting, and the
 * commands of the command list.
 */
import { contributeAgentActions } from "../agents";
import { provideAll, type AreaModule } from "../shell/slots";
import { setWorkspaceMigration, switchTo, useWorkspaces, windowWorkspaces } from "./store";
import {
  addProjectToWorkspace,
  askDeleteWorkspace,
  createWorkspace,
  moveProjectToNewWorkspaceWindow,
  pickProjectForShown,
  removeProjectFromShown,
} from "./actions";
import { useWorkspaceUi } from "./look";
import { startReporting } from "./presence";
import { installSwitcher, switcher } from "./switcher";
import { installSync } from "./sync";
import { setDetachedViewOpener } from "../shell/window/boot";
import { detachView, listenForReturningViews, listenForWindowMessages, openRequestedView, provideWindowSlots } from "./windows";

import { WorkspaceChip } from "./components/WorkspaceChip";
import { WorkspaceDialogHost } from "./components/WorkspaceDialogHost";
import { ProjectTabs } from "./components/ProjectTabs";

/** What starts once the window shows its workspace: presence reports and the exchange with other windows. */
export function afterBoot(): void {
  startReporting();
  void listenForReturningViews();
  void listenForWindowMessages();
}

/** The palette's workspace rows and the project menus reach the actions through the command hooks. */
function installHooks(): () => void {
  return provideAll({
    workspaceChip: WorkspaceChip,
    projectTabs: ProjectTabs,
    workspaceDialogs: WorkspaceDialogHost,
    afterBoot,
    workspaceNew: (project?: string) =>
      useWorkspaceUi.getState().openDialog(project ? { kind: "new", projects: [project], show: false } : { kind: "new" }),
    workspaceEdit: (id: string) => useWorkspaceUi.getState().openDialog({ kind: "edit", id }),
    workspaceAddProject: () => pickProjectForShown(),
    workspaceDelete: (id: string) => void askDeleteWorkspace(id),
    addProjectToWorkspace: (root: string, id: string) => void addProjectToWorkspace(root, id),
    removeProjectFromWorkspace: (root: string) => void removeProjectFromShown(root),
    moveProjectToNewWorkspace: (root: string) => void moveProjectToNewWorkspaceWindow(root),
    // Both conversions serve only windows whose records predate the current ones, so they load when one is met.
    layoutMigration: (entry, known, activeRoot) => import("./migrate").then((m) => m.migrateSession(entry, known, activeRoot)),
    windowWorkspaces: windowWorkspaces(),
  });
}

let installed = false;

/** Installs the window's workspace handling; runs before the window boots. */
export function installWorkspaces(): () => void {
  if (installed) return () => {};
  installed = true;
  const offSync = installSync();
  installSwitcher();
  setWorkspaceMigration(({ legacy, installed: webApps, detached, legacyRoot }) =>
    import("./migrate").then((m) => m.migrateSessionToWorkspaces({ v1: legacy, detached, webApps, legacyRoot })),
  );
  const offHooks = installHooks();
  const offWindows = provideWindowSlots();
  setDetachedViewOpener(openRequestedView);
  if (typeof navigator !== "undefined" && navigator.webdriver) {
    Object.defineProperty(window, "__KIVO_WORKSPACES__", {
      configurable: true,
      value: Object.freeze({ useWorkspaces, useWorkspaceUi, switchTo, switcher, createWorkspace, askDeleteWorkspace, detachView }),
    });
  }
  const offActions = contributeAgentActions(
    "workspaces",
    () => import("./agentActions").then((m) => [...m.projectActions(), ...m.workspaceActions()]),
    { provides: ["project.", "workspace."] },
  );
  return () => {
    offActions();
    setDetachedViewOpener(null);
    offWindows();
    offHooks();
    offSync();
    installed = false;
  };
}

export const workspacesArea: AreaModule = { id: "workspaces", install: installWorkspaces };
