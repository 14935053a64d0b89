// The operations commands reach in areas other than the shell. Each area plugs
// its part in at start-up; a command whose area is not there yet tells the
// user so with a failure notice instead of doing nothing.

import { failureToast } from "../stores/ui";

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
  newWindow(init: Record<string, unknown> | null, position?: { x: number; y: number }): Promise<string | null>;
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
  addWebApp(): void;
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

const hooks: Partial<CommandHooks> = {};

/** What a user was trying to do, and which part of the app does it. */
const FAILURE: Record<HookName, [what: string, area: string]> = {
  shownBoard: ["find the board in focus", "Boards"],
  boardOp: ["change this board", "Boards"],
  undo: ["undo", "Boards"],
  redo: ["redo", "Boards"],
  navigateBoard: ["open the board", "Boards"],
  boardHistory: ["go through the board history", "Boards"],
  historyOfActive: ["read the board history", "Boards"],
  saveBoards: ["save boards", "Boards"],
  boardContext: ["collect this board's context", "Boards"],
  createSubBoard: ["create the sub-board", "Boards"],
  addFileCard: ["add the file to the board", "Boards"],
  boardHasFileCard: ["look for the file on the board", "Boards"],
  newUntitled: ["create an untitled file", "Untitled files"],
  newFileInProject: ["create a file", "Files"],
  satellite: ["read the window's workspace", "Workspaces"],
  shownWorkspace: ["read the shown workspace", "Workspaces"],
  removeProjectFromShown: ["close the project", "Workspaces"],
  detachView: ["open the view in a separate window", "Windows"],
  newWindow: ["open a new window", "Windows"],
  moveBoardToNewWindow: ["move the board to a new window", "Windows"],
  hiddenViewPicker: ["list hidden views", "View menus"],
  revealNextAttention: ["find the next terminal", "Terminal"],
  markAllRead: ["mark terminals as read", "Terminal"],
  toggleAgentsPause: ["pause agents", "Agent control"],
  startOrchestrator: ["start the orchestrator terminal", "Agent control"],
  openActivity: ["show Activity", "Agent control"],
  toggleDictation: ["start dictation", "Dictation"],
  canvasKey: ["use the free layout", "Free layout"],
  tidyCanvas: ["tidy the free layout", "Free layout"],
  gitOperation: ["run the source-control command", "Source control"],
  browserSearchTabs: ["search browser tabs", "Browser"],
  browserHistory: ["open browser history", "Browser"],
  feedback: ["open the feedback form", "Feedback"],
  addWebApp: ["add a web app", "Web apps"],
  workspaceNew: ["create a workspace", "Workspaces"],
  workspaceEdit: ["edit the workspace", "Workspaces"],
  workspaceAddProject: ["add a project to the workspace", "Workspaces"],
  workspaceDelete: ["delete the workspace", "Workspaces"],
  addProjectToWorkspace: ["add the project to the workspace", "Workspaces"],
  removeProjectFromWorkspace: ["remove the project from the workspace", "Workspaces"],
  moveProjectToNewWorkspace: ["move the project to a new workspace", "Workspaces"],
  showSettingsForAgent: ["show settings for the agent", "Agent control"],
};

export function missingAreaText(name: HookName): string {
  return `${FAILURE[name][1]} is not available in this version yet`;
}

/** Plugs an area's operations in; answers the function that takes them out again. */
export function setCommandHooks(patch: Partial<CommandHooks>): () => void {
  Object.assign(hooks, patch);
  return () => {
    for (const key of Object.keys(patch) as HookName[]) if (hooks[key] === patch[key]) delete hooks[key];
  };
}

export function resetCommandHooks(): void {
  for (const key of Object.keys(hooks) as HookName[]) delete hooks[key];
}

export function hasHook(name: HookName): boolean {
  return hooks[name] !== undefined;
}

/** Reads a hook for a predicate: quietly absent when the area is not plugged in. */
export function peekHook<K extends HookName>(name: K): CommandHooks[K] | undefined {
  return hooks[name];
}

/** The area's operation, or a failure notice and undefined when the area is missing. */
export function hook<K extends HookName>(name: K): CommandHooks[K] | undefined {
  const fn = hooks[name];
  if (fn === undefined) failureToast(FAILURE[name][0], missingAreaText(name));
  return fn;
}
