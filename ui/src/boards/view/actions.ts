// Agent actions that open, create and list boards in the window.

import { ACTION_CODES, ActionError, ROOT_ARG_DESCRIPTION } from "../../shell/commands/actionErrors";
import { resolveProject } from "../../shell/commands/actionContext";
import type { ActionDescriptor, Args, CallerInfo } from "../../agents";
import { backend } from "../../native";
import { errorText, useProjects } from "../../shell/stores/projects";
import { useUi } from "../../shell/stores/ui";
import { boardKey, emptyBoard, serializeBoard } from "../doc";
import { isBoardPath, renameBoard, RenameRefused } from "../names";
import { normalizeRelative } from "../refs";
import { useBoardDocs } from "../store";
import { BOARD_TEMPLATES, CARD_TEMPLATES, FILE_TEMPLATES } from "../templates";
import { remapBoards } from "./paneStore";
import { shownBoardHandle } from "./registry";
import { cameraInfo, revealInPane, setBoardCamera, takeReveal, type CameraInfo } from "./camera";
import { renameMap } from "./treeMenu";
import { boardInFocus } from "./focus";
import { openBoard } from "./wiring";
import { NO_ROOM } from "../../shell/stage/env";
import { shownBoardOf } from "./panes";

const ROOT = { type: "string", description: ROOT_ARG_DESCRIPTION };
const BOARD = { type: "string", description: "Project-relative .canvas path (default: the board in focus)" };

/**
 * The project a call names, by the rules every agent action shares: a root, or a name among the
 * caller's workspace's projects (a name several share is refused, not guessed), else the
 * caller's terminal's project or the one in focus.
 */
function projectRoot(args: Args, caller?: CallerInfo): string {
  return resolveProject(args.root, { tab: caller?.tab ?? null });
}

function boardPath(args: Args): string {
  const raw = typeof args.board === "string" ? args.board.trim() : typeof args.path === "string" ? args.path.trim() : "";
  const rel = raw.startsWith("/") ? null : normalizeRelative(raw);
  if (!rel) throw new ActionError("`path` must be a project-relative .canvas path", ACTION_CODES.INVALID_PARAMS);
  return isBoardPath(rel) ? rel : `${rel}.canvas`;
}

// Boards board.create made whose listing has not ended yet: the answer does not wait for the
// tree to list them, so the actions that look a board up in the listing know of them meanwhile.
const madeUnlisted = new Map<string, Set<string>>();

const boardsOf = (root: string) => {
  const listed = (useProjects.getState().items[root]?.files ?? []).filter((f) => !f.isDir && isBoardPath(f.path)).map((f) => f.path);
  const made = madeUnlisted.get(root);
  return (made ? [...new Set([...listed, ...made])] : listed).sort();
};

function madeUntilListed(root: string, path: string): void {
  let made = madeUnlisted.get(root);
  if (!made) madeUnlisted.set(root, (made = new Set()));
  made.add(path);
  const listed = useProjects.getState().refresh(root);
  const dir = path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "";
  void listed
    .then(() => {
      if (dir) useProjects.getState().toggleExpanded(root, dir, true);
    })
    .catch(() => undefined)
    .finally(() => {
      made.delete(path);
      if (made.size === 0 && madeUnlisted.get(root) === made) madeUnlisted.delete(root);
    });
}

export function boardViewActions(): ActionDescriptor[] {
  return [
    {
      id: "board.list",
      title: "List boards",
      group: "Boards",
      description: "The project's boards (project-relative .canvas paths) and the board in focus.",
      params: { type: "object", properties: { root: ROOT }, required: [], additionalProperties: false },
      readOnly: true,
      run: (args, { caller }) => {
        const root = projectRoot(args, caller);
        return { root, boards: boardsOf(root), current: shownBoardOf(root) };
      },
    },
    {
      id: "board.open",
      title: "Open a board",
      group: "Boards",
      description:
        "Shows a project's board in the boards view (see board.list). With `ids`, the view is fitted to those cards: `reveal` answers \"now\" when the board was on screen already, \"pending\" when that happens once the board is drawn.",
      reveals: true,
      params: {
        type: "object",
        properties: {
          board: BOARD,
          path: { type: "string", description: "Same as `board`" },
          root: ROOT,
          ids: { type: "array", items: { type: "string" }, description: "Cards to bring into view" },
        },
        additionalProperties: false,
      },
      summary: (args) => `open the board ${String(args.board ?? args.path ?? "")} and show it to you`,
      run: async (args, { caller }) => {
        const root = projectRoot(args, caller);
        const path = boardPath(args);
        if (!boardsOf(root).includes(path)) throw new ActionError(`no board ${path} in ${root} (board.list lists them)`, ACTION_CODES.INVALID_PARAMS);
        const pane = openBoard(root, path);
        // No boards view is shown and the stage had room for none, not even in the side panel.
        if (!pane) throw new ActionError(`no boards view can show ${path}: ${NO_ROOM}`, ACTION_CODES.NOT_AVAILABLE_NOW);
        const key = boardKey(root, path);
        // Asked for before the board settles, so "now" still means it was on screen already.
        const reveal = Array.isArray(args.ids) ? revealInPane(pane, key, args.ids as string[]) : undefined;
        // The answer waits for the board to load or fail: a board the view cannot open is no
        // success, and the agent hears the view's reason. A board that failed before is read
        // again, as the view's "Try again" does.
        await useBoardDocs.getState().open(key);
        const entry = useBoardDocs.getState().docs[key];
        if (entry?.status === "error") {
          takeReveal(pane, key);
          throw new ActionError(`can't open the board ${path}: ${entry.error ?? "unknown error"}`, ACTION_CODES.FAILED);
        }
        return reveal === undefined ? { root, board: path } : { root, board: path, reveal };
      },
    },
    {
      id: "board.create",
      title: "Create a board",
      group: "Boards",
      description: "Creates an empty board file in the project.",
      returns: "{root, board}, each left out when it is what the call gave (OK when both are)",
      params: { type: "object", properties: { path: { type: "string", description: "Project-relative .canvas path" }, root: ROOT }, required: ["path"], additionalProperties: false },
      // The project its root names is found among the open ones, drawn or not; the board is
      // shown with that project's drawing.
      beforeDrawing: true,
      summary: (args) => `create the board ${String(args.path)}`,
      run: async (args, context) => {
        const root = projectRoot(args, context.caller);
        const path = boardPath(args);
        if (boardsOf(root).includes(path)) throw new ActionError(`${path} already exists`, ACTION_CODES.INVALID_PARAMS);
        const content = serializeBoard(emptyBoard());
        // One exclusive creation: a file that is there already (listed or not) fails it, and no
        // look for the file goes before it. The answer waits for the file on disk, not for the
        // tree's listing of it.
        try {
          await backend.createFile(root, path, content);
        } catch (failure) {
          if (failure instanceof ActionError) throw failure;
          const text = errorText(failure);
          if (/already exists/i.test(text)) throw new ActionError(`${path} already exists`, ACTION_CODES.INVALID_PARAMS);
          throw new ActionError(`could not create ${path}: ${text}`, ACTION_CODES.FAILED);
        }
        // The view and the next edit find the board as it was written, without reading it back.
        void useBoardDocs.getState().open(boardKey(root, path), content);
        madeUntilListed(root, path);
        // As with a new file, the user can remove it again from the Activity panel while it is
        // as it was made: the text this call wrote, known without reading the file back.
        context.undoable?.({ label: `Remove ${path}`, keep: { kind: "write", root, path, before: null, written: content } });
        // The board is shown in the boards view once the answer has left, with the drawing of its
        // project: the answer needs the file on disk, not the view drawn.
        const later = context.afterAnswer ?? ((step: () => void) => step());
        later(() => openBoard(root, path), root);
        // The board and its project, unless the caller named them so already: then OK.
        const said = { ...(root === args.root ? {} : { root }), ...(path === args.path ? {} : { board: path }) };
        return Object.keys(said).length > 0 ? said : null;
      },
    },
      ...boardStateActions(),
  ];
}

/** The board an action names, or the one in focus; it must be open in a pane to have a camera and a selection. */
function namedBoard(args: Args, caller?: CallerInfo): { root: string; board: string; key: string; focused: boolean } {
  const focus = boardInFocus();
  if (typeof args.board !== "string" || args.board.trim() === "") {
    if (!focus) throw new ActionError("no board is in focus: pass `board` (board.list lists them)", ACTION_CODES.NOT_AVAILABLE_NOW);
    return { root: focus.root, board: focus.board, key: focus.key, focused: true };
  }
  const root = projectRoot(args, caller);
  const board = boardPath(args);
  if (!boardsOf(root).includes(board)) throw new ActionError(`no board ${board} in ${root} (board.list lists them)`, ACTION_CODES.INVALID_PARAMS);
  return { root, board, key: boardKey(root, board), focused: !!focus && focus.key === boardKey(root, board) };
}

function inFocusOnly(args: Args, what: string, caller?: CallerInfo): { root: string; board: string; key: string } {
  const b = namedBoard(args, caller);
  if (!b.focused) throw new ActionError(`${what} works on the board in focus: show ${b.board} first with \`board.open\``, ACTION_CODES.NOT_AVAILABLE_NOW);
  return b;
}

/** What the pane shows of the board: the part under no window chrome, in board coordinates. */
function cameraOf(key: string): CameraInfo | null {
  const h = shownBoardHandle(key);
  return h ? cameraInfo(h) : null;
}

function boardStateActions(): ActionDescriptor[] {
  return [
    {
      id: "board.state",
      title: "Board state",
      group: "Boards",
      description: "A board's state in this window: loaded or not, unsaved edits, undo and redo depth, card and edge counts, and for the board in focus the user's selection and the camera (zoomPercent, the board point in the middle and the visible area, in board coordinates).",
      readOnly: true,
      params: { type: "object", properties: { board: BOARD, root: ROOT }, additionalProperties: false },
      run: (args, { caller }) => {
        const b = namedBoard(args, caller);
        const doc = useBoardDocs.getState().docs[b.key];
        const sel = useUi.getState().selection;
        return {
          root: b.root,
          board: b.board,
          focused: b.focused,
          status: doc?.status ?? "closed",
          dirty: doc?.dirty ?? false,
          saving: doc?.saving ?? false,
          error: doc?.error ?? doc?.saveError ?? null,
          cards: doc?.data.nodes.length ?? null,
          edges: doc?.data.edges.length ?? null,
          undo: doc?.past.length ?? 0,
          redo: doc?.future.length ?? 0,
          selection: b.focused ? { nodes: [...sel.nodes], edges: [...sel.edges] } : null,
          camera: b.focused ? cameraOf(b.key) : null,
        };
      },
    },
    {
      id: "board.camera",
      title: "Move a board's camera",
      group: "Boards",
      description:
        "Moves the view of the board in focus, animated: `zoom` (0.1–4), `center` {x, y} (a board point to bring to the middle of what the user sees), or `fit` (every card, or the cards `ids`). Answers the camera: {zoomPercent, x, y (the board point in the middle), visible (the board area in view)}; with `ids`, also `reveal`: \"now\", or \"pending\" when the board is not drawn yet and the cards are fitted once it is.",
      reveals: true,
      params: {
        type: "object",
        properties: {
          board: BOARD,
          root: ROOT,
          zoom: { type: "number", minimum: 0.1, maximum: 4 },
          center: { type: "object", properties: { x: { type: "number" }, y: { type: "number" } }, required: ["x", "y"], additionalProperties: false },
          fit: { type: "boolean" },
          ids: { type: "array", items: { type: "string" } },
        },
        additionalProperties: false,
      },
      summary: () => "move the board's view",
      run: (args, { caller }) => {
        const b = inFocusOnly(args, "board.camera", caller);
        // The pane showing the board, whichever view of the window has the focus.
        const h = shownBoardHandle(b.key);
        if (!h) {
          throw new ActionError(`board ${b.board} is open but not on screen (another view covers it): show it with \`board.open\`, then move its camera`, ACTION_CODES.NOT_AVAILABLE_NOW);
        }
        if (Array.isArray(args.ids)) {
          // Cards asked for before the view has drawn the board are fitted when it does.
          const reveal = revealInPane(h.paneId, b.key, args.ids as string[]);
          return { board: b.board, camera: cameraInfo(h), reveal };
        }
        if (!h.initialized()) throw new ActionError(`board ${b.board} is not shown yet; retry`, ACTION_CODES.NOT_AVAILABLE_NOW);
        if (args.fit === true) h.fit();
        else setBoardCamera(h, { zoom: typeof args.zoom === "number" ? args.zoom : undefined, center: args.center as { x: number; y: number } | undefined });
        return { board: b.board, camera: cameraInfo(h) };
      },
    },
    {
      id: "board.select",
      title: "Select cards",
      group: "Boards",
      description: "Sets the user's selection on the board in focus to the cards `ids` and edges `edges` (empty lists clear it); `add: true` adds to it.",
      reveals: true,
      params: {
        type: "object",
        properties: { board: BOARD, root: ROOT, ids: { type: "array", items: { type: "string" } }, edges: { type: "array", items: { type: "string" } }, add: { type: "boolean" } },
        additionalProperties: false,
      },
      summary: () => "select cards on the board",
      run: (args, { caller }) => {
        const b = inFocusOnly(args, "board.select", caller);
        const doc = useBoardDocs.getState().docs[b.key]?.data;
        if (!doc) throw new ActionError(`board ${b.board} is not loaded yet; retry`, ACTION_CODES.NOT_AVAILABLE_NOW);
        const nodes = (args.ids as string[] | undefined) ?? [];
        const edges = (args.edges as string[] | undefined) ?? [];
        const unknown = [...nodes.filter((id) => !doc.nodes.some((n) => n.id === id)), ...edges.filter((id) => !doc.edges.some((e) => e.id === id))];
        if (unknown.length > 0) throw new ActionError(`no card or edge ${unknown.join(", ")} on ${b.board} (board.read lists them)`, ACTION_CODES.INVALID_PARAMS);
        const cur = useUi.getState().selection;
        const next = args.add === true ? { nodes: [...new Set([...cur.nodes, ...nodes])], edges: [...new Set([...cur.edges, ...edges])] } : { nodes, edges };
        useUi.getState().setSelection(next);
        return { board: b.board, selection: next };
      },
    },
    {
      id: "board.rename",
      title: "Rename a board",
      group: "Boards",
      description: "Renames a board (a sub-board's folder with it) and updates the cards that link to it, as the board tree's Rename does.",
      params: {
        type: "object",
        properties: { board: { type: "string", description: "Project-relative .canvas path" }, root: ROOT, name: { type: "string", description: "The new name, without .canvas" } },
        required: ["board", "name"],
        additionalProperties: false,
      },
      summary: (args) => `rename the board ${String(args.board)} to ${String(args.name)}`,
      run: async (args, { caller }) => {
        const root = projectRoot(args, caller);
        const board = boardPath(args);
        if (!boardsOf(root).includes(board)) throw new ActionError(`no board ${board} in ${root} (board.list lists them)`, ACTION_CODES.INVALID_PARAMS);
        const files = useProjects.getState().items[root]?.files ?? [];
        let result;
        try {
          result = await renameBoard(root, board, String(args.name), files, { quiet: true });
        } catch (failure) {
          if (failure instanceof RenameRefused) throw new ActionError(failure.message, ACTION_CODES.INVALID_PARAMS);
          throw failure;
        }
        if (!result) throw new ActionError(`could not rename ${board}`, ACTION_CODES.FAILED);
        if (result.to !== result.from) remapBoards(root, renameMap(result.from, result.to, result.bundle));
        return { root, from: result.from, to: result.to, relinked: result.relinked };
      },
    },
    {
      id: "board.library",
      title: "Board library",
      group: "Boards",
      description:
        "The ready-made content of the boards' Library: note cards (kind \"card\"), project files such as prototypes (kind \"file\") and sub-boards (kind \"board\"). Add one with board.edit's op {op: \"add_from_library\", kind, template, name?, x?, y?, id?}.",
      readOnly: true,
      params: { type: "object", properties: { kind: { type: "string", enum: ["card", "file", "board"] } }, additionalProperties: false },
      run: (args) => {
        const out: Args = {};
        if (!args.kind || args.kind === "card") out.cards = CARD_TEMPLATES.map((t) => ({ template: t.id, title: t.title, hint: t.hint, width: t.width, height: t.height }));
        if (!args.kind || args.kind === "file") out.files = FILE_TEMPLATES.map((t) => ({ template: t.id, title: t.title, hint: t.hint, folder: t.folder, ext: t.ext, name: t.defaultName }));
        if (!args.kind || args.kind === "board") out.boards = BOARD_TEMPLATES.map((t) => ({ template: t.id, title: t.title, hint: t.hint }));
        return out;
      },
    },
  ];
}
