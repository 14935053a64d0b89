/**
 * What the workspaces area installs in a window: catalogue sync, the switcher
 * and its keys, the migration of old sessions, presence reporting, and the
 * commands of the command list.
 */
import { insertCommands, type Command } from "../shell/commands";
import { setWorkspaceMigration, switchTo, useWorkspaces } from "../shell/workspaces";
import { askDeleteWorkspace, createWorkspace } from "./actions";
import { useWorkspaceUi } from "./look";
import { migrateSession, migrateSessionToWorkspaces } from "./migrate";
import { setLayoutMigration } from "../shell/workspaceMount";
import { startReporting } from "./presence";
import { installSwitcher, switcher } from "./switcher";
import { installSync } from "./sync";
import { detachView, startWindowExchange } from "./windows";

export { WorkspaceChip } from "./components/WorkspaceChip";
export { WorkspaceDialogHost } from "./components/WorkspaceDialog";
export { projectContextItems } from "./projectItems";
export { dropProjectOutside, returnViews, detachView } from "./windows";
export { addProjectToWorkspace, removeProjectFromShown, moveProjectToNewWorkspaceWindow } from "./actions";

/** What starts once the window shows its workspace: presence reports and the exchange with other windows. */
export function afterBoot(): void {
  startReporting();
  startWindowExchange();
}

const regular = () => useWorkspaces.getState().satellite === null;
const shown = () => regular() && useWorkspaces.getState().current !== null;

export const WORKSPACE_COMMANDS: readonly Command[] = [
  {
    id: "workspace.new",
    title: "New workspace…",
    group: "Workspaces",
    keywords: "workspace create add",
    when: regular,
    run: () => useWorkspaceUi.getState().openDialog({ kind: "new" }),
  },
  {
    id: "workspace.rename",
    title: "Rename / color…",
    group: "Workspaces",
    keywords: "workspace rename color colour",
    when: shown,
    run: () => {
      const id = useWorkspaces.getState().current;
      if (id) useWorkspaceUi.getState().openDialog({ kind: "edit", id });
    },
  },
  {
    id: "workspace.delete",
    title: "Delete workspace…",
    group: "Workspaces",
    keywords: "workspace delete remove",
    when: () => shown() && useWorkspaces.getState().order.length > 1,
    run: () => {
      const id = useWorkspaces.getState().current;
      if (id) void askDeleteWorkspace(id);
    },
  },
];

let installed = false;

/** Installs the window's workspace handling; runs before the window boots. */
export function installWorkspaces(): void {
  if (installed) return;
  installed = true;
  installSync();
  installSwitcher();
  setWorkspaceMigration(({ legacy, installed: webApps, detached, legacyRoot }) =>
    migrateSessionToWorkspaces({ v1: legacy, detached, webApps, legacyRoot }),
  );
  setLayoutMigration((entry, known, activeRoot) => migrateSession(entry, known, activeRoot));
  insertCommands(WORKSPACE_COMMANDS, "window.new");
  if (typeof navigator !== "undefined" && navigator.webdriver) {
    Object.defineProperty(window, "__KIVO_WORKSPACES__", {
      configurable: true,
      value: Object.freeze({ useWorkspaces, useWorkspaceUi, switchTo, switcher, createWorkspace, askDeleteWorkspace, detachView }),
    });
  }
}
