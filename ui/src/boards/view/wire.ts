// Plugs the boards into the window: the documents store gets the window's
// files, notices and text cache; the projects store tells it about outside
// changes and closing projects; the commands reach the board in focus.

import { fileTextCache } from "../../shell/stores/fileText";
import { useProjects } from "../../shell/stores/projects";
import { provide, provideAll } from "../../shell/slots";
import { updateWindowTitle } from "../../shell/window/title";
import { useStage } from "../../shell/stage/store";
import { toast, useUi } from "../../shell/stores/ui";
import { parseBoard, serializeBoard, splitBoardKey } from "../doc";
import { boardsEnv, configureBoards } from "../env";
import { addNodes, duplicateCards, groupAround, makeCard, NEW_CARD_SIZES, removeItems } from "../ops";
import { useBoardDocs } from "../store";
// The agent tools load when a command first needs them, not with the window.
const tools = () => import("../tools");
import { zoomAbout } from "./geometry";
import { followOutsideChange, followRemoval, followRename } from "./follow";
import { trackShownBoards } from "./defaultOnce";
import { ensurePane, followStage, navigateBoard, paneBack, paneForward, showBoardIn, targetBoardsView } from "./panes";
import { lastBoardStore, setPaneHooks, useBoardPanes } from "./paneStore";
import { hasTrail, trailOf } from "../names";
import { activeBoard } from "./registry";
import { addFileNode } from "./cardActions";
import { focusedBoard } from "./focus";

let wired = false;

export function openBoard(root: string, board: string): void {
  let viewId = targetBoardsView();
  if (!viewId) {
    useStage.getState().openApp("boards");
    viewId = targetBoardsView();
  }
  if (viewId) navigateBoard(viewId, { root, board, trail: hasTrail(root, board) ? trailOf(root, board) : [] });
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
  Object.defineProperty(window, "__KIVO_BOARDS__", {
    configurable: true,
    value: Object.freeze({
      focused: () => focusedBoard(),
      dirty: () => {
        const f = focusedBoard();
        return f ? (useBoardDocs.getState().docs[f.key]?.dirty ?? null) : null;
      },
      zoom: () => activeBoard()?.getCamera().zoom ?? null,
      apply: (change: Parameters<ReturnType<typeof useBoardDocs.getState>["apply"]>[1]) => {
        const f = focusedBoard();
        return f ? useBoardDocs.getState().apply(f.key, change) : false;
      },
      show: (root: string, board: string) => openBoard(root, board),
      ready: () => {
        const f = focusedBoard();
        return !!f && useBoardDocs.getState().docs[f.key]?.status === "ready" && !!activeBoard()?.initialized();
      },
      setCamera: (camera: { x: number; y: number; zoom: number }) => activeBoard()?.setCamera(camera, false),
      drawnCards: () => document.querySelectorAll("[data-testid=board] [role=option]").length + Number(document.querySelector("[data-testid=board] [data-far-tiles]")?.getAttribute("data-count") ?? 0),
      // The reader and writer of board files, timed in the page by bench/boards/run-codec.
      codec: Object.freeze({ parse: parseBoard, serialize: serializeBoard }),
      // Writes what the board in focus holds unsaved now, so a test can read the file at once.
      flush: () => {
        const f = focusedBoard();
        return f ? useBoardDocs.getState().flush(f.key) : undefined;
      },
      // Releasing the hold writes the board at once unless `flush` is false: then the edit stays unsaved.
      holdSaves: (on: boolean, flush = true) => {
        held = on;
        const f = focusedBoard();
        if (!on && f && flush) return useBoardDocs.getState().flush(f.key);
        return undefined;
      },
    }),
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
    cacheGet: (root, rel) => fileTextCache.get(root, rel),
  });
  exposeForAutomation();
  setPaneHooks({ openDoc: (key) => void useBoardDocs.getState().open(key) });
  followStage();
  // A pane emptied after showing a board stays empty (see defaultOnce).
  trackShownBoards();
  // The window title names the board a boards view shows.
  const offTitle = useBoardPanes.subscribe(() => updateWindowTitle());
  const offBoardHooks = provide("boardHooks", {
    externalChange: (root, paths) => {
      const docs = useBoardDocs.getState().docs;
      const open = Object.values(docs)
        .filter((e) => e.root === root)
        .map((e) => e.rel);
      const changed = paths === null ? open : open.filter((rel) => paths.includes(rel));
      if (changed.length > 0) void useBoardDocs.getState().handleExternal(root, changed);
      void followOutsideChange(root, paths);
    },
    pathRenamed: followRename,
    pathRemoved: followRemoval,
    showBoard: (root, board) => openBoard(root, board),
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
    closeBoardsOf: async (root, discard, path) => {
      const store = useBoardDocs.getState();
      let ok = true;
      for (const key of Object.keys(store.docs)) {
        const { root: r, rel } = splitBoardKey(key);
        if (r !== root) continue;
        if (path !== undefined && rel !== path && !rel.startsWith(path + "/")) continue;
        ok = (await store.close(key, { discard })) && ok;
      }
      return ok;
    },
  });
  const offSlots = provideAll({
    // The session saves and restores the last board of each project with the workspace.
    lastBoardStore,
    // The crash screen's reload would lose board edits not yet written.
    crashSaver: () => useBoardDocs.getState().flushAll(),
    historyOfActive: () => {
      const view = targetBoardsView();
      const p = view ? ensurePane(view) : null;
      return { view, history: { back: p?.back.length ?? 0, forward: p?.forward.length ?? 0 } };
    },
    // A sub-board of the board in focus, with its card where the user asked for it.
    createSubBoard: async (name, position) => {
      const f = focusedBoard();
      if (!f) {
        toast("Open a board first", "info");
        return;
      }
      const sel = useUi.getState().selection;
      const args: Record<string, unknown> = { board: f.board, name, ...(position ? { x: position.x, y: position.y } : {}) };
      const { runTool } = await tools();
      const result = await runTool("create_sub_board", args, { root: f.root, board: f.board, activeBoard: f.key, selection: sel.nodes });
      if (result.isError) toast(`Couldn't create the sub-board: ${result.output}`, "error");
    },
    shownBoard: () => {
      const f = focusedBoard();
      if (!f) return null;
      return { pane: f.viewId, root: f.root, board: f.board, trail: [], ready: useBoardDocs.getState().docs[f.key]?.status === "ready" };
    },
    undo: () => {
      const f = focusedBoard();
      if (f) useBoardDocs.getState().undo(f.key);
    },
    redo: () => {
      const f = focusedBoard();
      if (f) useBoardDocs.getState().redo(f.key);
    },
    navigateBoard: (root, board, asChild) => {
      const viewId = asChild ? targetBoardsView() : null;
      if (viewId) navigateBoard(viewId, { root, board }, { asChild: true });
      else openBoard(root, board);
    },
    addFileCard: (path) => {
      const f = focusedBoard();
      if (!f || useBoardDocs.getState().docs[f.key]?.status !== "ready") return false;
      // In the middle of what the board shows, so the new card is in view.
      const h = activeBoard();
      const cam = h?.getCamera();
      const vp = h?.viewport();
      const at = cam && vp ? { x: (vp.width / 2 - cam.x) / cam.zoom, y: (vp.height / 2 - cam.y) / cam.zoom } : { x: 0, y: 0 };
      return addFileNode(f.key, path, at);
    },
    boardHasFileCard: (path) => {
      const f = focusedBoard();
      const data = f ? useBoardDocs.getState().docs[f.key]?.data : undefined;
      return !!data?.nodes.some((n) => n.type === "file" && (n as { file?: string }).file === path);
    },
    boardHistory: (dir) => {
      const viewId = targetBoardsView();
      if (viewId) (dir === "back" ? paneBack : paneForward)(viewId);
    },
    saveBoards: () => useBoardDocs.getState().flushAll(),
    boardContext: async () => {
      const f = focusedBoard();
      if (!f) throw new Error("no board");
      const sel = useUi.getState().selection;
      const { buildContextMarkdown, gatherContext } = await tools();
      const context = await gatherContext(f.key, { activeBoard: f.key, selection: sel.nodes });
      if (!context) throw new Error("the board is not ready");
      return buildContextMarkdown(context, { root: f.root });
    },
    boardOp: (op) => {
      const f = focusedBoard();
      if (!f) return;
      const store = useBoardDocs.getState();
      const doc = store.docs[f.key]?.data;
      const h = activeBoard();
      const sel = useUi.getState().selection;
      const centre = () => {
        if (!h) return { x: 0, y: 0 };
        const { width, height } = h.viewport();
        const c = h.getCamera();
        return { x: (width / 2 - c.x) / c.zoom, y: (height / 2 - c.y) / c.zoom };
      };
      const zoomBy = (factor: number) => {
        if (!h) return;
        const { width, height } = h.viewport();
        h.setCamera(zoomAbout(h.getCamera(), factor, width / 2, height / 2), true);
      };
      switch (op) {
        case "note": {
          const p = centre();
          const card = makeCard("text", { x: p.x - NEW_CARD_SIZES.text.width / 2, y: p.y - NEW_CARD_SIZES.text.height / 2 });
          if (store.apply(f.key, (d) => addNodes(d, [card]))) {
            useUi.getState().setSelection({ nodes: [card.id], edges: [] });
            useUi.setState({ editingNodeId: card.id });
          }
          return;
        }
        case "group": {
          const p = centre();
          const card = makeCard("group", { x: p.x - 280, y: p.y - 190 }, { label: "Group" });
          store.apply(f.key, (d) => ({ ...d, nodes: [card, ...d.nodes] }));
          useUi.getState().setSelection({ nodes: [card.id], edges: [] });
          return;
        }
        case "selectAll":
          if (doc) useUi.getState().setSelection({ nodes: doc.nodes.map((n) => n.id), edges: [] });
          return;
        case "duplicate": {
          if (!doc || sel.nodes.length === 0) return;
          const dup = duplicateCards(doc.nodes.filter((n) => sel.nodes.includes(n.id)), doc.edges, 40, 40);
          store.apply(f.key, (d) => ({ ...addNodes(d, dup.nodes), edges: [...d.edges, ...dup.edges] }));
          useUi.getState().setSelection({ nodes: dup.nodes.map((n) => n.id), edges: [] });
          return;
        }
        case "groupSel": {
          if (sel.nodes.length === 0) return;
          store.apply(f.key, (d) => groupAround(d, sel.nodes).doc);
          return;
        }
        case "delete":
          store.apply(f.key, (d) => removeItems(d, sel.nodes, sel.edges));
          useUi.getState().setSelection({ nodes: [], edges: [] });
          return;
        case "fit":
          h?.fit();
          return;
        case "zoomIn":
          zoomBy(1.2);
          return;
        case "zoomOut":
          zoomBy(1 / 1.2);
          return;
        case "zoom100":
          if (h) zoomBy(1 / h.getCamera().zoom);
          return;
        default:
          return;
      }
    },
  });
  return () => {
    offBoardHooks();
    offTitle();
    offSlots();
    wired = false;
  };
}
