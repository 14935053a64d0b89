// The operations commands reach in areas other than the shell: their part of
// the window's slot table. Each area provides its part while it is installed;
// a command whose area is not there yet tells the user so with a failure
// notice instead of doing nothing.

import { isProvided, peek, provideAll, resetSlots, use } from "../slots";

/** The board the active board pane shows. */
export interface ShownBoard {
  pane: string;
  root: string;
  board: string;
  trail: string[];
  ready: boolean;
}

export type BoardOp =
  | "note" | "file" | "link" | "group" | "selectAll" | "duplicate" | "groupSel" | "delete"
  | "fit" | "zoomIn" | "zoomOut" | "zoom100";

export interface BoardHistory {
  view: string | null;
  history: { back: number; forward: number };
}

export interface SatelliteInfo {
  /** The workspace the separate view window belongs to. */
  workspace: string | null;
  /** That workspace's name, when it can be found. */
  name: string | null;
}

export interface CommandHooks {
  /** Boards */
  shownBoard(): ShownBoard | null;
  boardOp(op: BoardOp): void;
  undo(): void;
  redo(): void;
  /** Shows a board in the board pane; `asChild` keeps the board shown now as its parent. */
  navigateBoard(root: string, board: string, asChild?: boolean): void;
  boardHistory(dir: "back" | "forward"): void;
  historyOfActive(): BoardHistory;
  saveBoards(): Promise<void>;
  boardContext(): Promise<string>;
  createSubBoard(name: string, position?: { x: number; y: number }): Promise<void>;
  /** Adds a file card for a project path to the board in focus, in the middle of its view. */
  addFileCard(path: string): boolean;
  /** Whether the board in focus has a file card for a project path. */
  boardHasFileCard(path: string): boolean;
  /** Untitled buffers and the Files app */
  newUntitled(): unknown;
  newFileInProject(): void;
  /** Workspaces and windows */
  satellite(): SatelliteInfo | null;
  shownWorkspace(): string | null;
  removeProjectFromShown(root: string): Promise<boolean>;
  detachView(id: string): Promise<string | null>;
  moveBoardToNewWindow(pane?: string, position?: { x: number; y: number }): Promise<string | null>;
  hiddenViewPicker(): void;
  /** Terminals */
  revealNextAttention(): unknown;
  markAllRead(): void;
  /** Agents and the control core */
  toggleAgentsPause(): void;
  startOrchestrator(agent: "claude" | "codex" | "opencode", root: string): void;
  openActivity(focus?: { callId?: string; targetId?: string }): void;
  /** Voice */
  toggleDictation(source: "command"): void;
  /** The free layout's key runner */
  canvasKey(name: string): void;
  tidyCanvas(): void;
  /** Source control, browser, feedback, web apps */
  gitOperation(op: "commit" | "pull" | "push" | "fetch"): void;
  browserSearchTabs(): void;
  browserHistory(): void;
  feedback(source: "user"): void;
  /** Opens the install dialog; from a browser tab with its address and id. */
  addWebApp(options?: { url?: string; tab?: string }): void;
  /** Loads the web-app list (for links another program hands over). */
  webAppsReady(): Promise<void>;
  /** Opens the address in the tab of a web app of this workspace whose scope covers it; false when none has a tab open. */
  openInWebAppTab(url: string): Promise<boolean>;
  /** Workspace dialogs and questions */
  workspaceNew(project?: string): void;
  workspaceEdit(id: string): void;
  workspaceAddProject(id: string): void;
  workspaceDelete(id: string): void;
  addProjectToWorkspace(root: string, id: string): void;
  removeProjectFromWorkspace(root: string): void;
  moveProjectToNewWorkspace(root: string): void;
  /** The agent settings link: an agent asks to show a settings section. */
  showSettingsForAgent(section: string): void;
}

export type HookName = keyof CommandHooks;

export { missingAreaText } from "../slots";

/** Plugs an area's operations in; answers the function that takes them out again. */
export function setCommandHooks(patch: Partial<CommandHooks>): () => void {
  return provideAll(patch);
}

/** Takes every provider out; for tests. */
export function resetCommandHooks(): void {
  resetSlots();
}

export function hasHook(name: HookName): boolean {
  return isProvided(name);
}

/** Reads a hook for a predicate: quietly absent when the area is not plugged in. */
export function peekHook<K extends HookName>(name: K): CommandHooks[K] | undefined {
  return peek(name);
}

/** The area's operation, or a failure notice and undefined when the area is missing. */
export function hook<K extends HookName>(name: K): CommandHooks[K] | undefined {
  return use(name);
}
