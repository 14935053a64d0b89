// The shapes of the slot table's entries that shell modules also work with: the operations
// commands reach in other areas, links and their menus, the last boards, the window's
// workspaces, projects' board hooks and the user's own activity steps. They live apart from
// the modules that read the slots, so that the table imports nothing that imports it.

import type { StoreApi, UseBoundStore } from "zustand";
import type { MenuItem } from "../apps/registry";

/* ---------- Commands ---------- */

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
  /** Leaves a pane on its project with no board shown, without a history entry (the board moved to another window). */
  leaveBoard(pane: string): void;
  /** What a boards view's pane shows (its project, board or none, and trail); null for no boards view. */
  boardPane(pane: string): { root: string | null; board: string | null; trail: string[] } | null;
  boardHistory(dir: "back" | "forward"): void;
  historyOfActive(): BoardHistory;
  saveBoards(): Promise<void>;
  boardContext(): Promise<string>;
  createSubBoard(name: string, position?: { x: number; y: number }): Promise<void>;
  /** Adds a file card for a project path to the board in focus, in the middle of its view. */
  addFileCard(path: string): boolean;
  /** Whether the board in focus has a file card for a project path. */
  boardHasFileCard(path: string): boolean;
  /** The first file card of an open board (by its key) showing a project path, or null. */
  fileCardOnBoard(boardKey: string, path: string): string | null;
  /** Shows a board in a new board view to the right of a view (else of the focused one). */
  openBoardBeside(root: string, board: string, nextTo: string | null): void;
  /** Untitled buffers and the Files app */
  newUntitled(): unknown;
  newFileInProject(): void;
  /** Workspaces and windows */
  satellite(): SatelliteInfo | null;
  shownWorkspace(): string | null;
  /** `withdraw` takes back the question it may ask (an agent's call); the answer is then its reason, thrown. */
  removeProjectFromShown(root: string, withdraw?: AbortSignal): Promise<boolean>;
  /** `sendBack`: in a window holding a detached view, send it back instead (the window control and its key). */
  detachView(id: string, opts?: { sendBack?: boolean }): Promise<string | null>;
  moveBoardToNewWindow(pane?: string, position?: { x: number; y: number }): Promise<string | null>;
  hiddenViewPicker(): void;
  /** Terminals */
  /** Answers {revealed, elsewhere}: the terminal brought into view (null when none) and how many wait in other workspaces. */
  revealNextAttention(by: "user" | "agent"): Promise<unknown>;
  markAllRead(): void;
  /** Agents and the control core */
  toggleAgentsPause(): void;
  startOrchestrator(agent: "claude" | "codex" | "opencode"): void;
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
  feedback(source: "user" | "agent"): Promise<unknown> | void;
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

/* ---------- Link menus ---------- */

export interface LinkProfile {
  id: string;
  name: string;
}

export interface LinkMenuRequest {
  url: string;
  text: string;
  source: string;
  surface: "document" | "terminal";
  profiles: LinkProfile[];
}

export type LinkMenuModule = { linkMenu(request: LinkMenuRequest): MenuItem[] };

/* ---------- Links ---------- */

export type Place = "builtin" | "system";

export type BrowserOpener = (url: string, place: Place, session: string | undefined, source: string) => Promise<void>;

export type AppLinkQuestion = (url: string, source: string) => Promise<void>;

/* ---------- The last board of each project ---------- */

export type LastBoardMap = Record<string, string>;

/** What the boards area offers the session. */
export interface LastBoardStore {
  shown(): LastBoardMap;
  parked(ws: string): LastBoardMap | null;
  /** The shown workspace's map, as a restore brings it. */
  show(map: LastBoardMap): void;
  park(ws: string, map: LastBoardMap): void;
  /** The shown map is parked under `from` (unless empty) and `to`'s map is shown. */
  swap(from: string, to: string): void;
  drop(ws: string): void;
  /** Each of these panes that is on a project but shows no board goes to that project's shown last board, without a history entry. */
  /** Boards panes on a project without a board go to its last board: the shown map's, or the one parked for `ws`. */
  showLast(panes: string[], ws?: string | null): void;
  subscribe(onChange: () => void): () => void;
}

/* ---------- The window's workspaces ---------- */

export interface WorkspaceDef {
  id: string;
  name: string;
  color: string;
  projects: string[];
  webApps: string[];
  browserProfile?: string;
}

export interface Presence {
  shown: string | null;
  mounted: string[];
  activity: Record<string, { running?: number } & Record<string, unknown>>;
  satellite: boolean;
}

export interface Satellite {
  from: string;
  workspace: string | null;
}

export interface Catalog {
  items?: Record<string, unknown>;
  order?: unknown[];
  lastUsed?: unknown;
  rev?: unknown;
  webAppsBackfilled?: boolean;
  [key: string]: unknown;
}

export interface WindowPointer {
  workspace?: string | null;
  appWidths?: Record<string, number>;
  satellite?: Satellite;
  [key: string]: unknown;
}

export type Arrangement = Record<string, unknown>;

export interface Session {
  windows?: Record<string, WindowPointer>;
  arrangements?: Record<string, Record<string, Arrangement>>;
  [key: string]: unknown;
}

export interface SessionDocs {
  catalog: Catalog | null;
  session: Session | null;
}

export interface MemberOp {
  /** Which list of the workspace changes; projects when absent. */
  kind?: "projects" | "webApps";
  op: "add" | "remove" | "move";
  value: string;
  before?: string | null;
}

export interface WorkspacesState {
  defs: Record<string, WorkspaceDef>;
  order: string[];
  lastUsed: string | null;
  rev: number;
  current: string | null;
  presence: Record<string, Presence>;
  mounted: string[];
  satellite: Satellite | null;
  stray: Record<string, string[]>;
  setCatalog(catalog: Catalog | null): boolean;
  setPresence(table: Record<string, Presence>): void;
}

/** What a window's session holds for it when it is placed. */
export interface Seed {
  group: string | null;
  arrangement: Arrangement | null;
  adopted: boolean;
  pointer: WindowPointer | null;
}

/** Where a window is placed: beside another as its satellite, or showing a workspace. */
export type Placement = { satellite: WindowPointer | null } | { workspace: string; entry: Arrangement };

/** The back end's session writes the shell makes. */
export interface SessionClient {
  memberOp(id: string, op: MemberOp): Promise<unknown>;
  arrangementPut(id: string, entry: Arrangement, adopted: boolean): Promise<unknown>;
  windowPut(entry: WindowPointer | null | undefined): Promise<unknown>;
  windowClose(): Promise<unknown>;
}

/** What the workspaces area provides the shell. */
export interface WindowWorkspaces {
  store: UseBoundStore<StoreApi<WorkspacesState>>;
  switchTo(id: string): Promise<boolean>;
  workspaceAt(n: number): string | null;
  shownElsewhere(id: string, label: string): string[];
  windowNumberOf(label: string, presence?: WorkspacesState["presence"]): number;
  refreshPresence(): Promise<void>;
  loadSessionDocs(label: string, options?: { detached?: Record<string, unknown>; legacyRoot?: string | null }): Promise<SessionDocs>;
  placeWindow(label: string, docs: SessionDocs, options?: { satelliteFrom?: string | null; want?: string | null }): Promise<Placement>;
  listenForCatalogChanges(): () => void;
  client(): SessionClient;
  /** How the placement tells the session persister what the session already holds. */
  seedPersisterWith(fn: (seed: Seed) => void): void;
}

/* ---------- Projects ---------- */

/** What the boards area does when projects close or their files change. */
export interface BoardHooks {
  closeBoardsOf?: (root: string, discard?: boolean, path?: string) => Promise<boolean>;
  /** Writes the open boards at or under a path about to move. */
  saveBoardsOf?: (root: string, path: string) => Promise<void>;
  /** The open boards at or under `from` moved to `to`: they stay open under their new paths. */
  renameBoardsOf?: (root: string, from: string, to: string) => void;
  externalChange?: (root: string, paths: string[] | null) => void;
  /** Shows a board in a boards view the user sees; `history: false` records no history entry. */
  showBoard?: (root: string, board: string, options?: { history?: boolean }) => void;
  /** A project became the active one while no stage follows the projects: the active pane moves to it. */
  projectActivated?: (root: string) => void;
  defaultBoardShown?: (root: string, board: string | null) => void;
  /** A file or folder of a project got a new path through this window (files view, agents, drags). */
  pathRenamed?: (root: string, from: string, to: string) => void;
  /** A file or folder of a project went to the Trash through this window. */
  pathRemoved?: (root: string, path: string) => void;
  /**
   * A project was closed in this window: `next` is the shown workspace's new active project,
   * `parkedNext` each parked workspace's. Told before the stage's views follow.
   */
  projectClosed?: (root: string, next: string | null, parkedNext: Record<string, string | null>) => void;
  /** A project left one workspace (`group`, null for the shown one), which now has `next` active. Told before the stage's views follow. */
  projectLeft?: (root: string, group: string | null, next: string | null) => void;
  /**
   * Points the file cards of the project's open boards at moved files (`map`: old project path
   * to new); answers how many boards changed. Their unsaved edits stay, as one undoable change.
   */
  relinkOpen?: (root: string, map: (path: string) => string) => number;
  /**
   * The same for the boards of the project that are not open, read from and written back to
   * disk: `files` is the project's listing after the move. Answers how many boards changed.
   */
  relinkClosed?: (root: string, files: readonly { path: string; kind?: string; isDir?: boolean }[], map: (path: string) => string) => Promise<number>;
}

/** One change of a workspace's projects, as its stored membership takes it. */
export interface MembershipOp {
  op: "add" | "remove" | "move";
  value: string;
  before?: string | null;
}

/* ---------- The user's own steps in the activity log ---------- */

export type Effect = "read" | "view" | "change" | "external" | "irreversible";

export interface ActivityTarget {
  kind: string;
  id?: string;
  label?: string;
  root?: string;
  app?: string;
}

export interface UserEntry {
  summary: string;
  target?: ActivityTarget | null;
  effect?: Effect;
  undo?: unknown;
}

/** Where the user's own steps are written; the agents area provides it. */
export type UserActionRecorder = (actionId: string, entry: UserEntry) => unknown;
