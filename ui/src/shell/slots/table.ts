// Every point where one area plugs into the shell or into another area, with
// its type and the area that owns it. An area provides its slots while it is
// installed (`provide` answers the function that takes the provider out
// again); callers read a slot with `use`, which tells the user with a failure
// notice when the owning area is not there, or with `peek`, which stays quiet.
// Nothing is provided when a module loads: only an area's install() does.

import type { ComponentType } from "react";
import type { BrowserProfilesSource, CallerTab, SessionsSource, UnsavedBuffers } from "./contracts";
import type {
  AppLinkQuestion,
  BoardHooks,
  BrowserOpener,
  CommandHooks,
  LastBoardStore,
  LinkMenuModule,
  LinkProfile,
  UserActionRecorder,
  WindowWorkspaces,
} from "./types";
import type { SignalTab } from "../commands/dockSignals";

/** The areas of the interface: those built, and those named before they arrive. */
export type AreaId =
  | "shell"
  | "agents"
  | "agentconnect"
  | "boards"
  | "files"
  | "git"
  | "openfile"
  | "settings"
  | "terminal"
  | "updates"
  | "workspaces"
  | "browser"
  | "pulls"
  | "webapps"
  | "voice";

/** What closing a window needs to know of the terminals shown in it. */
export interface TerminalCloseSlot {
  /** Whether the terminals of this window are loaded (their own question, the sessions' `askToCloseWindow`, applies). */
  loaded(): boolean;
}

/** The injection points that are not commands. */
export interface WindowSlots {
  /** The terminal area's close question. */
  terminalClose: TerminalCloseSlot;
  /** The board in focus as the agent tools name it, with what is selected on it. */
  boardInFocus: () => { root: string; board: string; key: string; selection: string[] } | null;
  /** The Terminal dock badge's feed: loads the terminal store and answers how to follow its tabs. */
  terminalBadgeSource: () => Promise<(push: (tabs: readonly SignalTab[]) => void) => void>;
  /** The tab that runs an agent's pseudo-terminal: its actions default to the tab's project and workspace. */
  callerTerminal: (ptyId: string) => CallerTab | null | undefined;
  /** This window's terminals as the other areas follow them; loads the terminal store. */
  terminalSessions: () => Promise<SessionsSource>;
  /** The programs of the back end's terminal sessions that are alive, busy and match the filter ("" when unknown); loads the terminal store. */
  terminalBusyPrograms: (filter: { root?: string; window?: string; workspace?: string }) => Promise<string[]>;
  /** The focused view's title for the window title. */
  viewTitle: () => string | null;
  /** The shown workspace's name for the window title, when the window title names it. */
  workspaceTitle: () => string | null;
  /** Whether a dialog about a view may take the keyboard now. */
  dialogFocusProbe: (view: string | undefined) => boolean;
  /** Saves what the window holds unsaved before the crash screen reloads it. */
  crashSaver: () => Promise<unknown>;
  /** Whether the engine's own context menu may show for this press. */
  nativeMenuPolicy: (event: MouseEvent) => boolean;
  /** Opens the feedback page for the user, or for an agent acting for them; answers what it opened. */
  feedbackOpener: (url: string, by: "user" | "agent") => Promise<unknown>;
  /** Opens a link in the built-in browser; without one links go to the system's. */
  browserOpener: BrowserOpener;
  /** Before an agent closes a tab from this window: keeps it in the closed list, answers the place to store with it and the undo for a close that failed. */
  browserAgentClosing: (tab: string) => Promise<{ place: Record<string, unknown> | null; undo: () => void }>;
  /** Runs one agent action on the browser through its client, as the named agent. */
  browserAgentRun: (action: Record<string, unknown>, by: string, extra: { user?: boolean; agreed?: string[] }) => Promise<unknown>;
  /** Asks before a link leaves for another application. */
  appLinkQuestion: AppLinkQuestion;
  /** The browser profiles a new workspace can take. */
  browserProfiles: BrowserProfilesSource;
  /** The browser profiles a link's menu offers. */
  linkProfiles: () => LinkProfile[];
  /** The link menu's items, loaded on the first right click. */
  linkMenuModule: () => Promise<LinkMenuModule>;
  /** The boards' last board per project, which the window session saves and restores. */
  lastBoardStore: LastBoardStore;
  /** The untitled buffers the palette lists and the window loads at start. */
  unsavedBuffers: UnsavedBuffers;
  /** Turns a stored workspace entry with an old stage layout into a current stage and its columns (the conversion may load first). */
  layoutMigration: (
    entry: Record<string, unknown>,
    known: (app: string) => boolean,
    activeRoot: string | null,
  ) => { stage: unknown; columns: unknown } | Promise<{ stage: unknown; columns: unknown }>;
  /** The window's workspaces: the store the shell reads and writes, and the session's steps. */
  windowWorkspaces: WindowWorkspaces;
  /** What the boards do as projects close or their files change. */
  boardHooks: BoardHooks;
  /** Writes the user's own steps into the activity log. */
  userActionRecorder: UserActionRecorder;
  /** Sends views detached from this window back to theirs before it closes. */
  detachedReturn: () => Promise<unknown>;
}

/** The parts of the window that areas draw: the shell leaves their place empty without them. */
export interface WindowPartSlots {
  /** The dock's workspace switcher chip. */
  workspaceChip: ComponentType;
  /** The project tabs of a view's header. */
  projectTabs: ComponentType<{ viewId?: string }>;
  /** The workspace dialogs (new, edit, delete). */
  workspaceDialogs: ComponentType;
  /** The "New file in project" dialog, while it is open. */
  newFileDialog: ComponentType;
  /** What starts once the window shows its workspace. */
  afterBoot: () => void;
  /** Puts the web apps known from the last run in the dock, before the workspace mounts. */
  registerCachedWebApps: () => void;
  /** The dock's update chip. */
  updateChip: ComponentType;
  /** The update screens over the window. */
  updateOverlays: ComponentType;
  /** Starts following updates, once the window is idle. */
  startUpdates: () => unknown;
  /** The dock's dictation button. */
  dictateButton: ComponentType;
  /** The dictation indicator over the window. */
  dictationIndicator: ComponentType;
  /** Files from outside the projects, shown over the stage. */
  openedFiles: ComponentType;
  /**
   * What a file outside the project is (its name, where it is, whether it is there and how
   * big) with Open, reveal and, for a board's card, Copy into project.
   */
  externalReference: ComponentType<ExternalReferenceProps>;
}

export interface ExternalReferenceProps {
  /** The board holding the card, for Copy into project; none outside a board. */
  boardKey: string | null;
  cardId: string;
  /** The reference as written. */
  spelled: string;
  /** Its absolute path, when it names a local file. */
  abs?: string;
}

/** The whole table: every slot by name with its type. */
export type Slots = CommandHooks & WindowSlots & WindowPartSlots;
export type SlotName = keyof Slots;

interface SlotInfo {
  owner: AreaId;
  /** What the user was trying to do, for the notice when the owner is missing. */
  what: string;
  /** The owning area as the user knows it. */
  area: string;
}

const info = (owner: AreaId, what: string, area: string): SlotInfo => ({ owner, what, area });

/** Each slot's owner and how a missing owner is worded. */
export const SLOTS: { readonly [K in SlotName]: SlotInfo } = {
  shownBoard: info("boards", "find the board in focus", "Boards"),
  boardInFocus: info("boards", "find the board in focus", "Boards"),
  boardOp: info("boards", "change this board", "Boards"),
  undo: info("boards", "undo", "Boards"),
  redo: info("boards", "redo", "Boards"),
  navigateBoard: info("boards", "open the board", "Boards"),
  leaveBoard: info("boards", "leave the board", "Boards"),
  boardPane: info("boards", "find the board of this view", "Boards"),
  boardHistory: info("boards", "go through the board history", "Boards"),
  historyOfActive: info("boards", "read the board history", "Boards"),
  saveBoards: info("boards", "save boards", "Boards"),
  boardContext: info("boards", "collect this board's context", "Boards"),
  createSubBoard: info("boards", "create the sub-board", "Boards"),
  addFileCard: info("boards", "add the file to the board", "Boards"),
  boardHasFileCard: info("boards", "look for the file on the board", "Boards"),
  fileCardOnBoard: info("boards", "find the file's card", "Boards"),
  openBoardBeside: info("boards", "open the board beside", "Boards"),
  newUntitled: info("files", "create an untitled file", "Untitled files"),
  newFileInProject: info("files", "create a file", "Files"),
  satellite: info("workspaces", "read the window's workspace", "Workspaces"),
  shownWorkspace: info("workspaces", "read the shown workspace", "Workspaces"),
  removeProjectFromShown: info("workspaces", "close the project", "Workspaces"),
  detachView: info("workspaces", "open the view in a separate window", "Windows"),
  moveBoardToNewWindow: info("workspaces", "move the board to a new window", "Windows"),
  hiddenViewPicker: info("shell", "list hidden views", "View menus"),
  revealNextAttention: info("terminal", "find the next terminal", "Terminal"),
  markAllRead: info("terminal", "mark terminals as read", "Terminal"),
  toggleAgentsPause: info("agents", "pause agents", "Agent control"),
  startOrchestrator: info("agentconnect", "start the orchestrator terminal", "Agent control"),
  openActivity: info("agents", "show Activity", "Agent control"),
  toggleDictation: info("voice", "start dictation", "Dictation"),
  canvasKey: info("shell", "use the free layout", "Free layout"),
  tidyCanvas: info("shell", "tidy the free layout", "Free layout"),
  gitOperation: info("git", "run the source-control command", "Source control"),
  browserSearchTabs: info("browser", "search browser tabs", "Browser"),
  browserHistory: info("browser", "open browser history", "Browser"),
  feedback: info("shell", "open the feedback form", "Feedback"),
  addWebApp: info("webapps", "add a web app", "Web apps"),
  webAppsReady: info("webapps", "load the web apps", "Web apps"),
  openInWebAppTab: info("webapps", "open the link in a web app", "Web apps"),
  workspaceNew: info("workspaces", "create a workspace", "Workspaces"),
  workspaceEdit: info("workspaces", "edit the workspace", "Workspaces"),
  workspaceAddProject: info("workspaces", "add a project to the workspace", "Workspaces"),
  workspaceDelete: info("workspaces", "delete the workspace", "Workspaces"),
  addProjectToWorkspace: info("workspaces", "add the project to the workspace", "Workspaces"),
  removeProjectFromWorkspace: info("workspaces", "remove the project from the workspace", "Workspaces"),
  moveProjectToNewWorkspace: info("workspaces", "move the project to a new workspace", "Workspaces"),
  showSettingsForAgent: info("settings", "show settings for the agent", "Agent control"),
  terminalClose: info("terminal", "ask about running terminals", "Terminal"),
  terminalSessions: info("terminal", "follow the terminals", "Terminal"),
  terminalBusyPrograms: info("terminal", "name what runs in the terminals", "Terminal"),
  terminalBadgeSource: info("terminal", "count the terminals", "Terminal"),
  callerTerminal: info("terminal", "find the caller's terminal", "Terminal"),
  viewTitle: info("shell", "name the focused view", "Stage"),
  workspaceTitle: info("workspaces", "name the shown workspace", "Workspaces"),
  dialogFocusProbe: info("shell", "keep the keyboard where it is", "Stage"),
  crashSaver: info("boards", "save boards", "Boards"),
  feedbackOpener: info("shell", "open the feedback form", "Feedback"),
  nativeMenuPolicy: info("shell", "show the page's own menu", "Stage"),
  browserOpener: info("browser", "open the link in the browser", "Browser"),
  browserAgentClosing: info("browser", "remember the closed tab", "Browser"),
  browserAgentRun: info("browser", "run the agent's browser action", "Browser"),
  appLinkQuestion: info("browser", "open the link in another application", "Browser"),
  linkProfiles: info("browser", "list the browser profiles", "Browser"),
  browserProfiles: info("browser", "read the browser profiles", "Browser"),
  linkMenuModule: info("browser", "show the link's menu", "Browser"),
  workspaceChip: info("workspaces", "switch workspaces", "Workspaces"),
  projectTabs: info("workspaces", "show the project tabs", "Workspaces"),
  workspaceDialogs: info("workspaces", "edit workspaces", "Workspaces"),
  newFileDialog: info("files", "create a file", "Files"),
  afterBoot: info("workspaces", "follow the other windows", "Workspaces"),
  registerCachedWebApps: info("webapps", "show the web apps in the dock", "Web apps"),
  updateChip: info("updates", "show the update status", "Updates"),
  updateOverlays: info("updates", "show the update screens", "Updates"),
  startUpdates: info("updates", "look for updates", "Updates"),
  dictateButton: info("voice", "dictate", "Dictation"),
  dictationIndicator: info("voice", "show the dictation", "Dictation"),
  openedFiles: info("openfile", "show files from outside the projects", "Open files"),
  externalReference: info("boards", "show the file outside the project", "Boards"),
  lastBoardStore: info("boards", "remember the last board of each project", "Boards"),
  unsavedBuffers: info("files", "list the unsaved buffers", "Untitled files"),
  layoutMigration: info("workspaces", "restore the window's old layout", "Workspaces"),
  windowWorkspaces: info("workspaces", "read the window's workspaces", "Workspaces"),
  boardHooks: info("boards", "follow the project's boards", "Boards"),
  userActionRecorder: info("agents", "record your step in Activity", "Agent control"),
  detachedReturn: info("workspaces", "send the detached views back", "Windows"),
};

/** Providers per slot, the last one provided answering. */
const providers = new Map<SlotName, unknown[]>();

/** Who follows a slot's provider as it comes and goes. */
const watchers = new Map<SlotName, Set<() => void>>();

const told = (slot: SlotName) => {
  for (const fn of watchers.get(slot) ?? []) fn();
};

/** Plugs an implementation into a slot; answers the function that takes it out again. */
export function provide<K extends SlotName>(slot: K, impl: Slots[K]): () => void {
  const list = providers.get(slot) ?? [];
  list.push(impl);
  providers.set(slot, list);
  told(slot);
  let gone = false;
  return () => {
    if (gone) return;
    gone = true;
    const now = providers.get(slot);
    const i = now ? now.lastIndexOf(impl) : -1;
    if (!now || i < 0) return;
    now.splice(i, 1);
    if (now.length === 0) providers.delete(slot);
    told(slot);
  };
}

/** Calls `fn` whenever the slot's answering provider may have changed; answers the function that stops it. */
export function watchSlot(slot: SlotName, fn: () => void): () => void {
  const set = watchers.get(slot) ?? new Set();
  set.add(fn);
  watchers.set(slot, set);
  return () => set.delete(fn);
}

/** Provides several slots at once; the answer takes all of them out. */
export function provideAll(impls: Partial<Slots>): () => void {
  const offs = (Object.keys(impls) as SlotName[])
    .filter((k) => impls[k] !== undefined)
    .map((k) => provide(k, impls[k] as never));
  return () => offs.forEach((off) => off());
}

/** The slot's implementation, quietly undefined when nobody provides it. */
export function peek<K extends SlotName>(slot: K): Slots[K] | undefined {
  const list = providers.get(slot);
  return list && list.length > 0 ? (list[list.length - 1] as Slots[K]) : undefined;
}

export function isProvided(slot: SlotName): boolean {
  return peek(slot) !== undefined;
}

export function missingAreaText(slot: SlotName): string {
  return `${SLOTS[slot].area} is not available in this version yet`;
}

/** The slots nobody provides at the moment. */
export function unprovidedSlots(): SlotName[] {
  return (Object.keys(SLOTS) as SlotName[]).filter((k) => !isProvided(k));
}

/** Takes every provider out; for tests that start from an empty window. */
export function resetSlots(): void {
  const had = [...providers.keys()];
  providers.clear();
  had.forEach(told);
}

/** One area of the interface: what it plugs in while installed. */
export interface AreaModule {
  id: AreaId;
  /** Registers the area's apps, commands, actions, sections and slots; answers the uninstall. */
  install(): () => void;
}
