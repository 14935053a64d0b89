// Every named user action of a window: one ordered list, the single source for
// the palette, menu items that mirror a command, the key handler and agents.

import { lastBoards } from "../window/lastBoards";
import type { MenuItem as AppMenuItem } from "../apps/registry";
import { splitWithPicker } from "../stage/splitPicker";
import { backend, currentWindowLabel, inDesktopShell } from "../../native";
import { copyWithToast } from "../clipboard";
import { flushWindow } from "../window/flush";
import { unsavedNames, windowsApi } from "../window/close";
import { flushAllEditors } from "../stores/editors";
import { useProjects } from "../stores/projects";
import { useSettings } from "../stores/settings";
import { focusedApp, hiddenViews, mruBoards, stageViewIds, useStage } from "../stage";
import { isMulti } from "../stage/apps";
import { errorText, failureToast, toast, useUi, type SettingsSection } from "../stores/ui";
import { BOARD_NEEDS, CANVAS_NEEDS, PROJECT_NEEDS, VIEWS_NEEDS } from "./actionErrors";
import type { QuickPickItem, QuickPickRequest } from "./fuzzy";
import { hook, peekHook, type BoardHistory } from "./hooks";
import { platformIsMac, primaryPrefix } from "./keys";

export interface Command {
  id: string;
  title: string;
  group: string;
  /** Display text in glyph notation; the binding itself lives with the key handler. */
  shortcut?: string;
  keywords?: string;
  description?: string;
  when?: () => boolean;
  needs?: string;
  checked?: () => boolean;
  /**
   * Runs the command; an agent's call says so (most commands act the same for both) and gives
   * `withdraw`, which takes back a question the command asks when the call may wait no longer.
   */
  run: (by?: "user" | "agent", withdraw?: AbortSignal) => unknown;
}

/** A menu item that mirrors a command: always with an id and an action. */
export type MenuItem = AppMenuItem & { id: string; run: () => void };

export const CONTEXT_COPIED_MESSAGE = "Board context copied — paste it into any AI tool";
export const CONTEXT_FAILED_MESSAGE = "Couldn't collect this board's context. Try again once the board has loaded.";
export const MULTI_WINDOW_TEXT = "Multiple windows are available in the desktop app";

export const REVEAL_LABEL = platformIsMac()
  ? "Reveal in Finder"
  : typeof navigator !== "undefined" && /Win/.test(navigator.platform)
    ? "Show in Explorer"
    : "Show in file manager";

const P = primaryPrefix();

/* ---------- availability ---------- */

const hasProject = () => useProjects.getState().activeRoot !== null;
const boardPath = () => {
  const b = peekHook("shownBoard")?.();
  return !!b && !!b.root && !!b.board;
};
const boardReady = () => {
  const b = peekHook("shownBoard")?.();
  return !!b && !!b.root && !!b.board && b.ready;
};
const manyViews = () => stageViewIds(useStage.getState()).length >= 2;
const hasPanel = () => useStage.getState().panel !== null;
const isCanvas = () => useStage.getState().mode === "canvas";

/* ---------- shared operations ---------- */

export function satelliteAddBlocker(): string | undefined {
  const sat = peekHook("satellite")?.();
  if (!sat) return undefined;
  return `Add folders in a window that shows ${sat.name || "this workspace"}`;
}

/** The focused view's project, else the active one. */
function contextProject(): string | null {
  const s = useStage.getState();
  const root = s.views[s.focused]?.root ?? null;
  const { items, activeRoot } = useProjects.getState();
  return root && items[root] ? root : activeRoot;
}

export async function openFolderDialog(options: { newWindow?: boolean } = {}): Promise<void> {
  if (!options.newWindow) {
    const blocker = satelliteAddBlocker();
    if (blocker) {
      toast(blocker, "info");
      return;
    }
  }
  try {
    const folder = await backend.pickFolder();
    if (!folder) return;
    if (options.newWindow) await openInNewWindow({ projects: [folder], focus: folder });
    else await useProjects.getState().addProject(folder);
  } catch (e) {
    toast(`Couldn't open folder: ${errorText(e)}`, "error");
  }
}

export function newUntitled(): unknown {
  return hook("newUntitled")?.();
}

export function newFileInProject(): void {
  hook("newFileInProject")?.();
}

/**
 * The project a new board from the application menu goes into: the project of the board open
 * in the focused view when that is a boards view, else the focused view's project, else the
 * active project.
 */
export function newBoardProject(): string | null {
  const s = useStage.getState();
  if (s.views[s.focused]?.app === "boards") {
    const shown = peekHook("shownBoard")?.();
    if (shown?.root && useProjects.getState().items[shown.root]) return shown.root;
  }
  return contextProject();
}

/**
 * Asks for a board file name and creates it in the given project, else in the one in focus
 * (`newBoardProject`): a boards view elsewhere on the stage does not decide for the view the
 * user works in.
 */
export function promptNewCanvas(folder = "", root?: string | null): void {
  const target = root ?? newBoardProject();
  if (!target) return;
  const value = folder ? `${folder}/untitled.canvas` : "untitled.canvas";
  const start = folder ? folder.length + 1 : 0;
  useUi.getState().showDialog({
    kind: "prompt",
    title: "New board",
    label: "File name",
    value,
    select: [start, start + 8],
    confirmLabel: "Create",
    validate: (v) => (v.trim() === "" ? "Enter a name" : null),
    onSubmit: (v) => void useProjects.getState().createCanvas(target, v.trim()),
  });
}

/** A sub-board name made safe for a file name. */
export function safeBoardName(name: string): string {
  const out = name
    .replace(/[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]/g, "-")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^\.+/, "")
    .trim();
  return out === "" ? "Untitled" : out;
}

export function promptNewSubBoard(position?: { x: number; y: number }): void {
  // Without a loaded board there is nowhere to put the new card: nothing happens.
  if (!boardReady()) return;
  useUi.getState().showDialog({
    kind: "prompt",
    title: "New sub-board",
    label: "Name",
    value: "Untitled",
    confirmLabel: "Create",
    validate: (v) => (v.trim() === "" ? "Enter a name" : null),
    onSubmit: (v) => void hook("createSubBoard")?.(safeBoardName(v), position),
  });
}

export function boardDisplayName(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.endsWith(".canvas") ? name.slice(0, -".canvas".length) : name;
}

/** Shows a quick pick; a null request dismisses the pending one. */
export function showQuickPick<T extends QuickPickItem>(request: QuickPickRequest<T> | null): void {
  useUi.setState({ quickPick: request });
}

/** Boards of every open project, the given project first. */
export function boardEntries(first: string | null): { root: string; path: string; detail: string }[] {
  const { order, items } = useProjects.getState();
  const roots = first && order.includes(first) ? [first, ...order.filter((r) => r !== first)] : [...order];
  const many = order.length > 1;
  const out: { root: string; path: string; detail: string }[] = [];
  for (const root of roots) {
    const p = items[root];
    if (!p) continue;
    for (const f of p.files) {
      if (f.isDir || f.kind !== "canvas") continue;
      out.push({ root, path: f.path, detail: many ? `${p.name} · ${f.path}` : f.path });
    }
  }
  return out;
}

export function quickOpenBoard(): void {
  const items = boardEntries(useProjects.getState().activeRoot).map((b) => ({
    id: `${b.root}//${b.path}`,
    label: boardDisplayName(b.path),
    detail: b.detail,
    root: b.root,
    path: b.path,
  }));
  showQuickPick({
    title: "Go to board",
    placeholder: "Search boards in all open projects…",
    items,
    onPick: (it) => hook("navigateBoard")?.(it.root, it.path),
  });
}

export async function copyContextForAi(): Promise<void> {
  const collect = boardReady() ? hook("boardContext") : undefined;
  let text: string;
  try {
    if (!collect) throw new Error("no board");
    text = await collect();
  } catch {
    toast(CONTEXT_FAILED_MESSAGE, "error");
    return;
  }
  await copyWithToast(text, CONTEXT_COPIED_MESSAGE);
}

export function undo(): void {
  hook("undo")?.();
}

export function redo(): void {
  hook("redo")?.();
}

export async function openInNewWindow(
  init: Record<string, unknown> = {},
  position?: { x: number; y: number },
): Promise<string | undefined> {
  if (!inDesktopShell) {
    toast(MULTI_WINDOW_TEXT, "info");
    return undefined;
  }
  const next = { ...init };
  const shown = peekHook("shownWorkspace")?.() ?? null;
  if (next.view === undefined && next.workspace === undefined && shown) next.workspace = shown;
  const hasInit = Object.keys(next).length > 0;
  try {
    const label = await windowsApi.create({ init: hasInit ? next : null, x: position?.x ?? null, y: position?.y ?? null });
    return label ?? undefined;
  } catch (e) {
    toast(`Couldn't open a new window: ${errorText(e)}`, "error");
    return undefined;
  }
}

export function boardWindowInit(root: string, board: string | null, trail: string[] = []): Record<string, unknown> {
  return {
    projects: [root],
    activeRoot: root,
    board: board ? { root, board } : null,
    view: { app: "boards", root, state: { board, trail }, from: currentWindowLabel() },
  };
}

export async function moveBoardToNewWindow(pane?: string, position?: { x: number; y: number }): Promise<string | undefined> {
  const move = hook("moveBoardToNewWindow");
  return move ? ((await move(pane, position)) ?? undefined) : undefined;
}

async function saveBoards(): Promise<void> {
  const save = peekHook("saveBoards");
  if (save) await save();
}

/**
 * Writes the window's open documents, its boards and its file editors, so that another
 * window opening the same project or view reads the edits made here. Failures are left for
 * the documents' own error marks; the other window simply reads what is on disk.
 */
export async function flushOpenDocuments(): Promise<void> {
  await Promise.all([saveBoards().catch(() => undefined), flushAllEditors()]);
}

export async function openProjectInNewWindow(
  root: string,
  position?: { x: number; y: number },
  workspace?: string,
): Promise<string | undefined> {
  await Promise.all([saveBoards(), flushAllEditors()]);
  const shown = peekHook("shownBoard")?.();
  // The board the project showed last here: the one on screen now, else the one it remembers.
  const last = shown && shown.root === root && shown.board ? shown.board : (lastBoards.shown()[root] ?? null);
  return openInNewWindow(
    {
      ...(workspace !== undefined ? { workspace } : {}),
      projects: [root],
      focus: root,
      activeRoot: root,
      board: last ? { root, board: last } : null,
    },
    position,
  );
}

export function moveProjectToNewWindow(root: string, position?: { x: number; y: number }): Promise<string | undefined> {
  return openProjectInNewWindow(root, position);
}

export function historyOfActive(): BoardHistory {
  return peekHook("historyOfActive")?.() ?? { view: null, history: { back: 0, forward: 0 } };
}

/** `withdraw` (an agent's call) takes back the question closing may ask; the answer is then its reason, thrown. */
export async function closeActiveProject(withdraw?: AbortSignal): Promise<boolean> {
  const root = useProjects.getState().activeRoot;
  if (!root) return false;
  const remove = peekHook("removeProjectFromShown");
  return remove ? remove(root, withdraw) : useProjects.getState().removeProject(root);
}

/** `keys`: Settings takes the keyboard once shown (opened from a menu, whose view it covers). */
export function openSettings(section: SettingsSection = "general", { keys = false }: { keys?: boolean } = {}): void {
  useUi.getState().setSettingsSection(section);
  if (keys) useUi.setState((s) => ({ settingsKeys: s.settingsKeys + 1 }));
  useStage.getState().openApp("settings");
}

function splitFocused(side: "right" | "bottom"): void {
  splitWithPicker(side === "right" ? "right" : "down");
}

async function saveAll(): Promise<void> {
  let boardError: string | null = null;
  try {
    await saveBoards();
  } catch (e) {
    boardError = errorText(e);
  }
  const unsaved = await flushWindow({ blur: false });
  // What is still unsaved decides: a board keeps the error of its last failed write until it
  // is written again, even once nothing of it is left to write.
  if (unsaved.length > 0) {
    const text = `Couldn't save ${unsavedNames(unsaved)}${boardError !== null ? `: ${boardError}` : ""}`;
    toast(text, "error");
    throw new Error(text);
  }
  toast("All changes saved", "success");
}

async function openBoardInEditor(): Promise<void> {
  const b = peekHook("shownBoard")?.();
  if (!b) return;
  const name = b.board.slice(b.board.lastIndexOf("/") + 1);
  try {
    const editor = useSettings.getState().settings.editor;
    // Through the facade: the setting's "auto" travels as no editor named.
    await backend.openInEditor(b.root, b.board, editor);
    toast(`Opened ${name} in editor`, "success");
  } catch (e) {
    toast(`Couldn't open editor: ${errorText(e)}`, "error");
  }
}

async function revealProject(): Promise<void> {
  const root = contextProject();
  if (!root) return;
  try {
    await backend.reveal(root, "");
  } catch (e) {
    toast(errorText(e), "error");
  }
}

function boardOp(op: Parameters<NonNullable<ReturnType<typeof peekHook<"boardOp">>>>[0]) {
  return () => hook("boardOp")?.(op);
}

function setTheme(theme: "system" | "light" | "dark"): void {
  useSettings.getState().update({ theme });
}

/* ---------- the list ---------- */

const MOVE_DIRS = [
  ["left", "left", "Focus view left", "Move view left", "←"],
  ["right", "right", "Focus view right", "Move view right", "→"],
  ["up", "top", "Focus view above", "Move view up", "↑"],
  ["down", "bottom", "Focus view below", "Move view down", "↓"],
] as const;

const THEME_KEYWORDS = "appearance color mode";

function voiceEnabled(): boolean {
  const voice = useSettings.getState().settings.voice as { enabled?: unknown } | undefined;
  return voice?.enabled !== false;
}

/** Dictation starts a moment after the palette closed, so it never records the click. */
const DICTATE_DELAY_MS = 80;

function buildCommands(): Command[] {
  const project = { when: hasProject, needs: PROJECT_NEEDS };
  const board = { when: boardReady, needs: BOARD_NEEDS };
  const views = { when: manyViews, needs: VIEWS_NEEDS };
  const panelNeeds = { when: hasPanel, needs: "a view in the panel (`stage.open {where: \"panel\"}`)" };

  const list: Command[] = [
    // File
    { id: "file.open", title: "Open folder…", group: "File", shortcut: `${P}O`, when: () => satelliteAddBlocker() === undefined, run: () => openFolderDialog() },
    { id: "file.openNewWindow", title: "Open folder in new window…", group: "File", run: () => openFolderDialog({ newWindow: true }) },
    {
      id: "file.new",
      title: "New untitled file",
      group: "File",
      shortcut: `${P}N`,
      keywords: "new file scratch buffer untitled create",
      description:
        "Opens a new untitled buffer (no path yet; kept across restarts until saved) in a Files view, as Ctrl+N, and returns `{ id, name, view }`. Agents usually want `untitled.create {text, lang}` (fills it) or `files.create {path}` (a file in a project).",
      run: () => newUntitled(),
    },
    { id: "file.newInProject", title: "New file in project…", group: "File", shortcut: `⌥${P}N`, keywords: "new file create folder path extension template", ...project, run: () => newFileInProject() },
    { id: "file.newBoard", title: "New board…", group: "File", ...project, run: () => promptNewCanvas() },
    { id: "file.newSubBoard", title: "New sub-board on this board…", group: "Board", ...board, run: () => promptNewSubBoard() },
    { id: "file.goto", title: "Go to board…", group: "File", shortcut: `${P}P`, ...project, run: () => quickOpenBoard() },
    {
      id: "file.sample",
      title: "Create sample board",
      group: "File",
      ...project,
      run: () => {
        const root = contextProject();
        return root ? useProjects.getState().createSample(root) : undefined;
      },
    },
    { id: "file.save", title: "Save all", group: "File", shortcut: `${P}S`, ...project, run: () => saveAll() },
    { id: "file.openInEditor", title: "Open board file in editor", group: "File", when: boardPath, needs: BOARD_NEEDS, run: () => openBoardInEditor() },
    { id: "file.reveal", title: "Reveal project in file manager", group: "File", ...project, run: () => revealProject() },
    { id: "file.close", title: "Close project", group: "File", ...project, run: (_by, withdraw) => closeActiveProject(withdraw) },

    // Window
    { id: "window.new", title: "New window", group: "Window", shortcut: `⇧${P}N`, run: async () => ({ window: (await openInNewWindow()) ?? null }) },
    {
      id: "window.detachView",
      title: "Open view in separate window",
      group: "Window",
      run: async () => {
        const detach = hook("detachView");
        return { window: detach ? await detach(useStage.getState().focused) : null };
      },
    },
    { id: "window.moveBoard", title: "Move board to new window", group: "Window", when: boardPath, needs: BOARD_NEEDS, run: async () => ({ window: (await moveBoardToNewWindow()) ?? null }) },
    {
      id: "window.moveProject",
      title: "Open project in new window",
      group: "Window",
      ...project,
      run: async () => {
        const root = useProjects.getState().activeRoot;
        return { window: root ? ((await moveProjectToNewWindow(root)) ?? null) : null };
      },
    },

    // View: the stage
    { id: "view.split", title: "Split right", group: "View", shortcut: `${P}\\`, keywords: "stage view board side", run: () => splitFocused("right") },
    { id: "view.splitDown", title: "Split down", group: "View", shortcut: `⌥${P}\\`, keywords: "stage view below", run: () => splitFocused("bottom") },
    ...MOVE_DIRS.flatMap(([name, dir, focusTitle, moveTitle, arrow]): Command[] => [
      { id: `view.focus.${name}`, title: focusTitle, group: "View", shortcut: `⌥${P}${arrow}`, keywords: "stage", ...views, run: () => useStage.getState().focusDir(dir) },
      { id: `view.move.${name}`, title: moveTitle, group: "View", shortcut: `⇧⌥${P}${arrow}`, keywords: "stage swap", ...views, run: () => useStage.getState().moveDir(dir) },
    ]),
    { id: "view.equalize", title: "Equalize view sizes", group: "View", keywords: "stage reset sizes", ...views, run: () => useStage.getState().equalizeAll() },
    {
      id: "view.stageScroll",
      title: "Scrollable stage",
      group: "View",
      keywords: "stage scroll canvas large pan",
      when: () => useStage.getState().mode !== "scroll",
      needs: "a stage that is not scrollable yet (it already is)",
      run: () => useStage.getState().setMode("scroll"),
    },
    {
      id: "view.stageFit",
      title: "Fit stage to window",
      group: "View",
      keywords: "stage fit shrink",
      when: () => useStage.getState().mode === "scroll",
      needs: "a scrollable stage (`stage.setMode scroll`)",
      run: () => useStage.getState().setMode("fit"),
    },
    {
      id: "view.overview",
      title: "Stage overview",
      group: "View",
      shortcut: `⌥${P}O`,
      keywords: "stage zoom out map all views",
      ...views,
      run: () => {
        useStage.getState().toggleOverview();
        return { overview: useStage.getState().overview !== null };
      },
    },
    {
      id: "view.hide",
      title: "Hide view",
      group: "View",
      shortcut: `${P}W`,
      keywords: "stage panel close tab dismiss",
      description:
        'Hides the panel, else the focused stage view (Ctrl+W once no inner tab took the key): the view keeps its tabs, terminal screen, file and PRs, and comes back from the dock or "Show hidden view…" (stage.move {view, to: "panel"}). A Boards view or an empty one closes instead (nothing to lose). Never deletes a view that holds something; never the last Boards view.',
      when: () => hasPanel() || manyViews() || focusedApp(useStage.getState()) !== "boards",
      needs: "a panel view, or a stage view other than the only Boards view",
      run: () => useStage.getState().hideOrCloseView(),
    },
    { id: "view.close", title: "Close view", group: "View", keywords: "stage split unsplit", ...views, run: () => useStage.getState().closeView() },
    {
      id: "view.hiddenViews",
      title: "Show hidden view…",
      group: "View",
      keywords: "hidden views list restore bring back browser terminal panel",
      when: () => hiddenViews(useStage.getState()).some((v) => isMulti(v.app)),
      needs: 'a hidden view in the shown workspace (stage.views where: "hidden")',
      run: () => hook("hiddenViewPicker")?.(),
    },
    { id: "view.zoom", title: "Zoom view", group: "View", shortcut: `⇧${P}↩`, keywords: "stage maximize restore", ...views, run: () => useStage.getState().toggleMaximize() },
    {
      id: "view.back",
      title: "Go back",
      group: "View",
      shortcut: `${P}[`,
      run: () => {
        hook("boardHistory")?.("back");
        return historyOfActive();
      },
    },
    {
      id: "view.forward",
      title: "Go forward",
      group: "View",
      shortcut: `${P}]`,
      run: () => {
        hook("boardHistory")?.("forward");
        return historyOfActive();
      },
    },

    // Board
    { id: "board.note", title: "Add note", group: "Board", shortcut: "T", ...board, run: boardOp("note") },
    { id: "board.file", title: "Add file…", group: "Board", shortcut: "F", ...board, run: boardOp("file") },
    { id: "board.link", title: "Add link…", group: "Board", shortcut: "L", ...board, run: boardOp("link") },
    { id: "board.group", title: "Add group", group: "Board", shortcut: "G", ...board, run: boardOp("group") },
    { id: "board.undo", title: "Undo", group: "Board", shortcut: `${P}Z`, ...board, run: () => undo() },
    { id: "board.redo", title: "Redo", group: "Board", shortcut: `⇧${P}Z`, ...board, run: () => redo() },
    { id: "board.selectAll", title: "Select all", group: "Board", shortcut: `${P}A`, ...board, run: boardOp("selectAll") },
    { id: "board.duplicate", title: "Duplicate selection", group: "Board", shortcut: `${P}D`, ...board, run: boardOp("duplicate") },
    { id: "board.groupSel", title: "Group selection", group: "Board", shortcut: `${P}G`, ...board, run: boardOp("groupSel") },
    { id: "board.delete", title: "Delete selection", group: "Board", shortcut: "⌫", ...board, run: boardOp("delete") },

    // View: apps and the board camera
    { id: "view.boards", title: "Boards", group: "View", shortcut: `${P}B`, keywords: "navigator library layers", run: () => useStage.getState().toggleApp("boards") },
    { id: "view.swapPanel", title: "Swap panel with focused view", group: "View", shortcut: "⌃⌘↩", keywords: "main panel swap exchange pair", ...panelNeeds, run: () => useStage.getState().swapPanel() },
    {
      id: "view.panelToMain",
      title: "Open panel app in main window",
      group: "View",
      keywords: "maximize main stage full window",
      ...panelNeeds,
      run: () => {
        const panel = useStage.getState().panel;
        if (panel) useStage.getState().toStage(panel);
      },
    },
    {
      id: "view.boardsToMain",
      title: "Show boards in main window",
      group: "View",
      keywords: "board canvas main reset layout",
      when: () => focusedApp(useStage.getState()) !== "boards",
      needs: "a focused view that is not Boards (Boards is focused already)",
      run: () => {
        const s = useStage.getState();
        const recent = mruBoards(s);
        if (recent && stageViewIds(s).includes(recent)) s.focus(recent, { reveal: true });
        else s.openOnStage("boards");
      },
    },
    { id: "view.files", title: "Files", group: "View", shortcut: `⇧${P}E`, keywords: "navigator explorer tree", run: () => useStage.getState().toggleApp("files") },
    { id: "view.git", title: "Source control", group: "View", shortcut: `⇧${P}G`, keywords: "git scm", run: () => useStage.getState().toggleApp("git") },
    { id: "view.terminal", title: "Terminal", group: "View", shortcut: "⌃`", run: () => useStage.getState().toggleApp("terminal") },
    { id: "view.fit", title: "Zoom to fit", group: "View", shortcut: "⇧1", ...board, run: boardOp("fit") },
    { id: "view.zoomIn", title: "Zoom in", group: "View", shortcut: `${P}+`, ...board, run: boardOp("zoomIn") },
    { id: "view.zoomOut", title: "Zoom out", group: "View", shortcut: `${P}−`, ...board, run: boardOp("zoomOut") },
    { id: "view.zoom100", title: "Zoom to 100%", group: "View", shortcut: `${P}0`, ...board, run: boardOp("zoom100") },
    { id: "view.settings", title: "Settings", group: "View", shortcut: `${P},`, keywords: "preferences", run: () => openSettings() },

    // Preferences, AI, Help
    {
      id: "pref.theme.system",
      title: platformIsMac() ? "Theme: System (match macOS)" : "Theme: System (match the desktop)",
      group: "Preferences",
      keywords: THEME_KEYWORDS,
      checked: () => useSettings.getState().settings.theme === "system",
      run: () => setTheme("system"),
    },
    { id: "pref.theme.light", title: "Theme: Light", group: "Preferences", keywords: THEME_KEYWORDS, checked: () => useSettings.getState().settings.theme === "light", run: () => setTheme("light") },
    { id: "pref.theme.dark", title: "Theme: Dark", group: "Preferences", keywords: THEME_KEYWORDS, checked: () => useSettings.getState().settings.theme === "dark", run: () => setTheme("dark") },
    { id: "pref.dock", title: "Dock settings", group: "Preferences", keywords: "hide show reorder icons apps dock order", run: () => openSettings("dock") },
    { id: "pref.projects", title: "Projects & recent folders", group: "Preferences", run: () => openSettings("projects") },
    {
      id: "voice.dictate",
      title: "Start / stop dictation",
      group: "View",
      keywords: "voice speech microphone transcribe whisper",
      when: voiceEnabled,
      run: () =>
        new Promise<void>((resolve) =>
          setTimeout(() => {
            hook("toggleDictation")?.("command");
            resolve();
          }, DICTATE_DELAY_MS),
        ),
    },
    { id: "pref.voice", title: "Dictation settings", group: "Preferences", keywords: "voice speech microphone model whisper", run: () => openSettings("voice") },
    { id: "ai.copy", title: "Copy board context for external AI", group: "AI", ...board, run: () => copyContextForAi() },
    { id: "ai.connectAgents", title: "Connect AI agents (Claude Code, Codex, OpenCode…)", group: "AI", keywords: "mcp cli agent control automation claude codex opencode", run: () => openSettings("agentControl") },
    {
      id: "view.activity",
      title: "Show Activity",
      group: "AI",
      keywords: "agents log history audit what did undo",
      description: "Shows the Activity panel: what agents and the user did (activity.list reads the same log).",
      run: () => hook("openActivity")?.(),
    },
    { id: "agents.togglePause", title: "Pause / resume all agents", group: "AI", shortcut: `⌥${P}.`, keywords: "stop agents kill switch halt", run: () => hook("toggleAgentsPause")?.() },
    { id: "help.shortcuts", title: "Keyboard shortcuts", group: "Help", shortcut: "?", run: () => openSettings("shortcuts") },
  ];
  return list;
}

/** The ordered list of every command; areas add theirs once at start-up. */
export const COMMANDS: Command[] = buildCommands();

function orchestrator(agent: "claude" | "codex" | "opencode", name: string, extra = ""): Command {
  return {
    id: `ai.orchestrator.${agent}`,
    title: `New orchestrator terminal: ${name}`,
    group: "AI",
    keywords: `agent control mcp terminal orchestrate${extra}`,
    when: hasProject,
    needs: PROJECT_NEEDS,
    run: () => hook("startOrchestrator")?.(agent),
  };
}

export const ORCHESTRATOR_COMMANDS: readonly Command[] = [
  orchestrator("claude", "Claude Code"),
  orchestrator("codex", "Codex"),
  orchestrator("opencode", "OpenCode"),
];

export const TERMINAL_COMMANDS: readonly Command[] = [
  {
    id: "terminal.nextAttention",
    title: "Next terminal that needs a look",
    group: "View",
    shortcut: `⌥${P}U`,
    keywords: "unread finished done agent question failed jump",
    description:
      "Brings the next terminal that needs a look (needs input, failed, finished and not viewed; most urgent first) into view, as Ctrl+Alt+U. The shown workspace's terminals come first; when none needs a look, it switches this window to the workspace of the most urgent other one. Returns `revealed: { id, title, root, workspace, workspaceName, switchedWorkspace, state }` (null when nothing needs a look) and `elsewhere` (how many wait in other workspaces).",
    run: (by) => hook("revealNextAttention")?.(by ?? "user"),
  },
  {
    id: "terminal.markAllRead",
    title: "Mark all terminals as read",
    group: "View",
    keywords: "unread finished done seen clear",
    run: () => hook("markAllRead")?.(),
  },
];

export const ADD_WEB_APP_COMMAND: Command = {
  id: "view.addWebApp",
  title: "Add web app…",
  group: "View",
  keywords: "install site pwa",
  run: () => hook("addWebApp")?.(),
};

/** Inserts a block of commands after `after` (at the end when missing), once: nothing when its first id is listed. */
export function insertCommands(block: readonly Command[], after: string | null): boolean {
  const first = block[0];
  if (!first || COMMANDS.some((c) => c.id === first.id)) return false;
  const at = after === null ? -1 : COMMANDS.findIndex((c) => c.id === after);
  if (at < 0) COMMANDS.push(...block);
  else COMMANDS.splice(at + 1, 0, ...block);
  return true;
}

/** The start-up registration of the built-in apps' commands; a second call changes nothing. */
export function registerBuiltinCommands(): void {
  insertCommands(ORCHESTRATOR_COMMANDS, "ai.connectAgents");
  insertCommands(TERMINAL_COMMANDS, "view.terminal");
}

export function registerWebAppCommand(): void {
  insertCommands([ADD_WEB_APP_COMMAND], null);
}

/** Commands the palette lists after COMMANDS, and never offers agents. */
export const GIT_COMMANDS: readonly Command[] = [
  {
    id: "git.open",
    title: "Git: Open source control",
    group: "Git",
    keywords: "scm changes diff",
    run: () => {
      if (focusedApp(useStage.getState()) !== "git") useStage.getState().openApp("git");
    },
  },
  { id: "git.commit", title: "Git: Commit…", group: "Git", keywords: "commit message", when: hasProject, needs: PROJECT_NEEDS, run: () => hook("gitOperation")?.("commit") },
  { id: "git.pull", title: "Git: Pull", group: "Git", when: hasProject, needs: PROJECT_NEEDS, run: () => hook("gitOperation")?.("pull") },
  { id: "git.push", title: "Git: Push", group: "Git", when: hasProject, needs: PROJECT_NEEDS, run: () => hook("gitOperation")?.("push") },
  { id: "git.fetch", title: "Git: Fetch", group: "Git", when: hasProject, needs: PROJECT_NEEDS, run: () => hook("gitOperation")?.("fetch") },
];

export const PALETTE_EXTRA_COMMANDS: readonly Command[] = [
  {
    id: "browser.searchTabs",
    title: "Search browser tabs…",
    group: "View",
    shortcut: `⇧${P}A`,
    keywords: "tab search find switch open closed recently browser pages",
    run: () => hook("browserSearchTabs")?.(),
  },
  {
    id: "browser.history",
    title: "Browser history…",
    group: "View",
    shortcut: `${P}Y`,
    keywords: "history visited pages clear browsing data browser",
    run: () => hook("browserHistory")?.(),
  },
  {
    id: "help.feedback",
    title: "Send feedback…",
    group: "Help",
    keywords: "report bug issue problem idea question contact support email tarnwick",
    run: (by) => hook("feedback")?.(by ?? "user"),
  },
];

const CANVAS_KEYWORDS = "free layout canvas arrange spatial zoom";

function canvasCommand(id: string, title: string, key: string, name: string, when: () => boolean = isCanvas): Command {
  return {
    id,
    title,
    group: "View",
    keywords: CANVAS_KEYWORDS,
    shortcut: `⌥${P}${key}`,
    when,
    ...(when === isCanvas ? { needs: CANVAS_NEEDS } : {}),
    run: () => hook("canvasKey")?.(name),
  };
}

export const CANVAS_COMMANDS: readonly Command[] = [
  canvasCommand("view.stageCanvas", "Free layout: arrange apps freely", "C", "canvas", () => !isCanvas()),
  canvasCommand("view.stageCanvasOff", "Back to tiled layout (leave free layout)", "C", "canvas"),
  canvasCommand("canvas.input", "Free layout: input canvas ↔ apps", "E", "canvasInput"),
  canvasCommand("canvas.zoomIn", "Free layout: zoom in", "=", "canvasZoomIn"),
  canvasCommand("canvas.zoomOut", "Free layout: zoom out", "−", "canvasZoomOut"),
  canvasCommand("canvas.zoomReset", "Free layout: zoom to 100 %", "0", "canvasZoomReset"),
  canvasCommand("canvas.fit", "Free layout: fit everything", "1", "canvasFit"),
  canvasCommand("canvas.group", "Free layout: group / ungroup", "G", "canvasGroup"),
  canvasCommand("canvas.focus", "Free layout: focus the view full-screen", "F", "canvasFocus"),
  {
    id: "canvas.tidy",
    title: "Free layout: tidy by kind (terminals, files, plans)",
    group: "View",
    keywords: CANVAS_KEYWORDS,
    when: isCanvas,
    needs: CANVAS_NEEDS,
    run: () => hook("tidyCanvas")?.(),
  },
];

export function isAvailable(c: Command): boolean {
  try {
    return c.when ? c.when() : true;
  } catch {
    return false;
  }
}

export function findCommand(id: string): Command | undefined {
  return COMMANDS.find((c) => c.id === id);
}

/** Runs a command by id for the user; an unavailable one explains what it needs. */
export async function runCommand(id: string): Promise<unknown> {
  const c = findCommand(id) ?? [...GIT_COMMANDS, ...PALETTE_EXTRA_COMMANDS, ...CANVAS_COMMANDS].find((x) => x.id === id);
  if (!c) return undefined;
  if (!isAvailable(c)) {
    failureToast(c.title.replace(/…$/, "").toLowerCase(), `it needs ${c.needs ?? "another moment"}`);
    return undefined;
  }
  return c.run();
}

/** A menu item mirroring a command; nothing when the command is missing or unavailable. */
export function commandItem(id: string, overrides: Partial<Pick<MenuItem, "id" | "icon" | "run">> = {}): MenuItem | undefined {
  const c = findCommand(id);
  if (!c || !isAvailable(c)) return undefined;
  const item: MenuItem = {
    id: `cmd:${c.id}`,
    label: c.title,
    run: () => {
      void Promise.resolve()
        .then(() => c.run())
        .catch(() => {});
    },
  };
  if (c.shortcut !== undefined) item.shortcut = c.shortcut;
  return { ...item, ...overrides };
}

type MenuEntry<T> = T | null | undefined | false;

/** Joins groups of menu items, with a separator before each later group that has items. */
export function menuGroups<T extends { separatorBefore?: boolean }>(...groups: readonly (readonly MenuEntry<T>[])[]): T[] {
  const out: T[] = [];
  for (const group of groups) {
    const items = group.filter((x): x is T => !!x);
    if (items.length === 0) continue;
    const opens = out.length === 0;
    items.forEach((it, i) => out.push(i === 0 ? { ...it, separatorBefore: !opens } : it));
  }
  return out;
}
