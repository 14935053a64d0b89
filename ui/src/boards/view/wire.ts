// Plugs the boards into the window: the documents store gets the window's
// files, notices and text cache; the projects store tells it about outside
// changes and closing projects; the commands reach the board in focus.
//
// The first screen shows no board, so what only a board document needs (the
// store, the card operations, the agent tools) stays in wiring.ts, loaded with
// the first board shown or the first command that needs it. Until then no
// document is open, and the commands answer as they would with none.

import { fileTextCache } from "../../shell/stores/fileText";
import { useProjects } from "../../shell/stores/projects";
import { provide, provideAll } from "../../shell/slots";
import { updateWindowTitle } from "../../shell/window/title";
import { toast } from "../../shell/stores/ui";
import { stageViewIds, useStage } from "../../shell/stage/store";
import { configureStage } from "../../shell/stage/env";
import { keysBelongTo } from "../../shell/stage/focusModel";
import { normalizeRelative } from "../refs";
import { boardsEnv, configureBoards } from "../env";
import { boardsNamed, followRemoval, followRename } from "./followPaths";
import { trackShownBoards } from "./defaultOnce";
import { registerTargetMatcher } from "../../shell/stores/activity";
import { boardTargetScore, ensurePane, followStage, navigateBoard, paneBack, paneForward, showBoardIn, targetBoardsView } from "./panes";
import { activeBoardPath, addPane, clearActivePane, focusPane, lastBoardStore, movePanesOff, navigate as navigatePane, onProjectClosed, removePane, setPaneHooks, showProject, useBoardPanes } from "./paneStore";
import { activeBoard } from "./registry";
import { boardInFocus, focusedBoard } from "./focus";

type Wiring = typeof import("./wiring");

/**
 * The boards view whose history the keys and the history commands go through: the side panel's
 * while the keys belong to it (its header has no Back or Forward, the keys are the way there),
 * else the boards view in focus.
 */
function historyView(): string | null {
  const s = useStage.getState();
  if (s.panel && s.views[s.panel]?.app === "boards" && keysBelongTo(s.panel)) return s.panel;
  return targetBoardsView();
}

let wiring: Wiring | null = null;
let loading: Promise<Wiring> | null = null;

/** Loads what the boards do with documents; once, and before any document opens. */
export function loadWiring(): Promise<Wiring> {
  loading ??= import("./wiring").then((m) => (wiring = m));
  return loading;
}

/** Runs `fn` with the wiring, at once when it is loaded. */
function withWiring(fn: (w: Wiring) => void): void {
  if (wiring) fn(wiring);
  else void loadWiring().then(fn);
}

/** The open documents: none before the wiring loaded, as every document opens through it. */
const openDocs = () => wiring?.useBoardDocs.getState().docs ?? {};

let wired = false;

export function openBoard(root: string, board: string, options?: { history?: boolean }): void {
  withWiring((w) => w.openBoard(root, board, options));
}

/** Automated sessions (WebDriver) read and drive the board in focus through this. */
function exposeForAutomation(): void {
  if (typeof navigator === "undefined" || !navigator.webdriver || typeof window === "undefined") return;
  let held = false;
  const files = { ...boardsEnv.files };
  configureBoards({
    files: {
      ...files,
      writeText: (root, path, content) => (held ? Promise.reject(new Error("saving is held by the test session")) : files.writeText(root, path, content)),
    },
  });
  const store = () => wiring?.useBoardDocs.getState();
  Object.defineProperty(window, "__KIVO_BOARDS__", {
    configurable: true,
    value: Object.freeze({
      focused: () => focusedBoard(),
      dirty: () => {
        const f = focusedBoard();
        return f ? (openDocs()[f.key]?.dirty ?? null) : null;
      },
      zoom: () => activeBoard()?.getCamera().zoom ?? null,
      // The insets the board in focus fits against, as it last measured them.
      insets: () => activeBoard()?.safeInsets() ?? null,
      apply: (change: Parameters<ReturnType<Wiring["useBoardDocs"]["getState"]>["apply"]>[1]) => {
        const f = focusedBoard();
        return f ? (store()?.apply(f.key, change) ?? false) : false;
      },
      show: (root: string, board: string) => openBoard(root, board),
      ready: () => {
        const f = focusedBoard();
        return !!f && openDocs()[f.key]?.status === "ready" && !!activeBoard()?.initialized();
      },
      setCamera: (camera: { x: number; y: number; zoom: number }) => activeBoard()?.setCamera(camera, false),
      drawnCards: () => document.querySelectorAll("[data-testid=board] [role=option]").length,
      // The reader and writer of board files, timed in the page by bench/boards/run-codec:
      // there once the wiring loaded (asking for it loads it).
      get codec() {
        if (!wiring) void loadWiring();
        return wiring?.codec;
      },
      // Writes what the board in focus holds unsaved now, so a test can read the file at once.
      flush: () => {
        const f = focusedBoard();
        return f ? store()?.flush(f.key) : undefined;
      },
      // Releasing the hold writes the board at once unless `flush` is false: then the edit stays unsaved.
      holdSaves: (on: boolean, flush = true) => {
        held = on;
        const f = focusedBoard();
        if (!on && f && flush) return store()?.flush(f.key);
        return undefined;
      },
    }),
  });
}

/**
 * The stage keeps the boards views' panes: it adds one with the board a view is made for
 * (a split's copy, a stored record's `board` and `trail`), reads each pane's place into the
 * records it saves, removes the pane of a deleted view, and names the active pane when it
 * focuses a view or brings a stage back.
 */
export function linkStagePanes(): void {
  configureStage({
    addPane: (id, init) => {
      // A view made without a board gets its pane when it is first needed (ensurePane), from
      // its own memory of the board it showed per project: a record stored before records
      // carried the board names it only there.
      if (typeof init.board !== "string") return;
      const fit = init.fitOnMount ? { fitOnMount: true } : {};
      addPane(id, { root: init.root, board: init.board, trail: init.trail ?? [], ...fit });
    },
    paneOf: (id) => {
      const p = useBoardPanes.getState().panes[id];
      return p ? { root: p.root, board: p.board, trail: [...p.trail] } : null;
    },
    removePane: (id, next) => removePane(id, next ?? undefined),
    activePane: () => useBoardPanes.getState().activePane,
    setActivePane: (id) => {
      if (!id) return clearActivePane();
      if (useStage.getState().views[id]?.app === "boards") ensurePane(id);
      focusPane(id);
    },
  });
}

export function wireBoards(): () => void {
  if (wired) return () => {};
  wired = true;
  configureBoards({
    notice: (message, kind) => {
      toast(message, kind === "success" ? "info" : kind === "warning" ? "info" : kind);
    },
    cachePut: (root, rel, text) => fileTextCache.set(root, rel, text),
    // A board made from a template is made as every new board is: the projects store
    // refuses an existing path, writes it and refreshes the project's listing.
    createBoard: (root, path, content) => useProjects.getState().createCanvas(root, path, { content, open: false }),
    cacheGet: (root, rel) => fileTextCache.get(root, rel),
    // A board renamed from the boards tree or by an agent moves like any project file: its
    // open documents, the panes and the file cards of every board follow.
    renamePath: async (root, from, to, options) => {
      const report = { relinked: 0 };
      try {
        const ok = await useProjects.getState().renamePath(root, from, to, { ...options, report });
        return { ok, relinked: report.relinked };
      } catch {
        return { ok: false, relinked: 0 };
      }
    },
  });
  exposeForAutomation();
  setPaneHooks({ openDoc: (key) => withWiring((w) => w.openDoc(key)) });
  followStage();
  linkStagePanes();
  // A pane emptied after showing a board stays empty (see defaultOnce).
  trackShownBoards();
  // The window title names the board a boards view shows.
  const offTitle = useBoardPanes.subscribe(() => updateWindowTitle());
  // An agent's board action marks the boards views whose pane shows that board.
  const offMatcher = registerTargetMatcher("board", boardTargetScore);
  const offBoardHooks = provide("boardHooks", {
    externalChange: (root, paths) => {
      if (wiring) wiring.externalChange(root, paths);
      // No document is open: only the boards the panes name may have gone.
      else if (boardsNamed(root).size > 0) withWiring((w) => w.externalChange(root, paths));
    },
    pathRenamed: followRename,
    pathRemoved: followRemoval,
    // The panes leave a closed project before the stage moves its views, so that the move
    // records no place of that project in their histories.
    projectClosed: (root, next, parkedNext) => onProjectClosed(root, next, parkedNext),
    projectLeft: (root, group, next) => movePanesOff(root, next, group),
    // Without the wiring no board document is open, so none has links to rewrite.
    relinkOpen: (root, map) => (wiring ? wiring.relinkOpenBoards(root, map) : 0),
    relinkClosed: async (root, files, map) => {
      if (!files.some((f) => !f.isDir && f.kind === "canvas")) return 0;
      return (await loadWiring()).relinkClosedBoards(root, files, map);
    },
    showBoard: (root, board, options) => openBoard(root, board, options),
    projectActivated: (root) => showProject(root),
    defaultBoardShown: (root, board) => {
      if (!board) return;
      const viewId = targetBoardsView();
      if (!viewId) return;
      const p = ensurePane(viewId);
      // A view on another project keeps it unless this project is the active one: a window
      // restoring several projects must not end on whichever happened to list last.
      if (p.root && p.root !== root && useProjects.getState().activeRoot !== root) return;
      // A project listed for the first time in this run still opens on the board it showed last.
      if (!p.board || p.root !== root) showBoardIn(viewId, root, useBoardPanes.getState().lastBoard[root] ?? board);
    },
    closeBoardsOf: (root, discard, path) => (wiring ? wiring.closeBoardsOf(root, discard, path) : Promise.resolve(true)),
    // Without the wiring no board document is open, so none has to be saved or renamed.
    saveBoardsOf: (root, path) => (wiring ? wiring.saveBoardsOf(root, path) : Promise.resolve()),
    renameBoardsOf: (root, from, to) => wiring?.renameBoardsOf(root, from, to),
  });
  const offSlots = provideAll({
    // The session saves and restores the last board of each project with the workspace.
    lastBoardStore,
    // The crash screen's reload would lose board edits not yet written.
    crashSaver: () => wiring?.useBoardDocs.getState().flushAll() ?? Promise.resolve(),
    historyOfActive: () => {
      const view = historyView();
      const p = view ? ensurePane(view) : null;
      return { view, history: { back: p?.back.length ?? 0, forward: p?.forward.length ?? 0 } };
    },
    // A sub-board of the board in focus, with its card where the user asked for it.
    createSubBoard: async (name, position) => (await loadWiring()).createSubBoard(name, position),
    // The window's snapshot for agents reads it without the boards' documents' code.
    boardInFocus,
    shownBoard: () => {
      const f = focusedBoard();
      if (!f) return null;
      // The trail goes along, so that a board moved to another window keeps its way back.
      return { pane: f.viewId, root: f.root, board: f.board, trail: [...ensurePane(f.viewId).trail], ready: openDocs()[f.key]?.status === "ready" };
    },
    undo: () => {
      const f = focusedBoard();
      if (f) wiring?.useBoardDocs.getState().undo(f.key);
    },
    redo: () => {
      const f = focusedBoard();
      if (f) wiring?.useBoardDocs.getState().redo(f.key);
    },
    navigateBoard: (root, board, asChild) => {
      const viewId = asChild ? targetBoardsView() : null;
      if (viewId) navigateBoard(viewId, { root, board }, { asChild: true });
      else openBoard(root, board);
    },
    leaveBoard: (pane) => {
      const p = ensurePane(pane);
      if (p.root) navigatePane({ root: p.root, board: null, trail: [] }, { pane, history: false });
    },
    boardPane: (pane) => {
      if (useStage.getState().views[pane]?.app !== "boards") return null;
      const p = ensurePane(pane);
      return { root: p.root, board: p.board, trail: [...p.trail] };
    },
    addFileCard: (path) => {
      const f = focusedBoard();
      if (!f || openDocs()[f.key]?.status !== "ready") return false;
      return wiring!.addFileCard(f.key, path);
    },
    fileCardOnBoard: (key, path) => {
      const want = normalizeRelative(path) ?? path;
      const card = openDocs()[key]?.data?.nodes.find((n) => n.type === "file" && (normalizeRelative((n as { file?: string }).file ?? "") ?? null) === want);
      return card?.id ?? null;
    },
    openBoardBeside: (root, board, nextTo) => {
      const s = useStage.getState();
      const onStage = new Set(stageViewIds(s));
      const anchor = nextTo && onStage.has(nextTo) ? nextTo : s.focused && onStage.has(s.focused) ? s.focused : null;
      const viewId = s.addView("boards", { ...(anchor ? { at: { target: anchor, side: "right" as const } } : {}), root });
      if (viewId) navigateBoard(viewId, { root, board });
      else openBoard(root, board);
    },
    boardHasFileCard: (path) => {
      const f = focusedBoard();
      const data = f ? openDocs()[f.key]?.data : undefined;
      return !!data?.nodes.some((n) => n.type === "file" && (n as { file?: string }).file === path);
    },
    boardHistory: (dir) => {
      const viewId = historyView();
      if (viewId) (dir === "back" ? paneBack : paneForward)(viewId);
    },
    // Saving answers the first board's save error, when one of them reported one.
    saveBoards: async () => {
      if (!wiring) return;
      const docs = wiring.useBoardDocs;
      await docs.getState().flushAll();
      const failed = Object.values(docs.getState().docs).find((d) => d.saveError !== undefined);
      if (failed) throw new Error(failed.saveError);
    },
    boardContext: async () => (await loadWiring()).boardContext(),
    boardOp: (op) => {
      // Every operation acts on the active board; without one there is nothing to load.
      if (activeBoardPath()) withWiring((w) => w.boardOp(op));
    },
  });
  return () => {
    configureStage({ activePane: () => "", setActivePane: () => {} });
    offBoardHooks();
    offTitle();
    offMatcher();
    offSlots();
    wired = false;
  };
}
