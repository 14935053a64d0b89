// Agent actions that open, create and list boards in the window.

import { ACTION_CODES, ActionError, type ActionDescriptor, type Args } from "../../agents/registry";
import { useProjects } from "../../shell/projects";
import { normalizeRelative } from "../refs";
import { openBoard } from "./wire";
import { shownBoardOf } from "./panes";

const ROOT = { type: "string", description: "Project root path or name (default: the project in focus)" };

function projectRoot(args: Args): string {
  const { items, activeRoot } = useProjects.getState();
  const given = typeof args.root === "string" ? args.root.trim().replace(/\/+$/, "") : "";
  if (given) {
    if (items[given]) return given;
    const byName = Object.keys(items).find((r) => r.split("/").pop() === given);
    if (byName) return byName;
    throw new ActionError(`no open project ${given}; open it with \`project.open {path}\``, ACTION_CODES.INVALID_PARAMS);
  }
  if (!activeRoot) throw new ActionError("`board` actions need an open project", ACTION_CODES.NOT_AVAILABLE_NOW);
  return activeRoot;
}

function boardPath(args: Args): string {
  const raw = typeof args.path === "string" ? args.path.trim() : typeof args.board === "string" ? args.board.trim() : "";
  const rel = raw.startsWith("/") ? null : normalizeRelative(raw);
  if (!rel) throw new ActionError("`path` must be a project-relative .canvas path", ACTION_CODES.INVALID_PARAMS);
  return rel.endsWith(".canvas") ? rel : `${rel}.canvas`;
}

const boardsOf = (root: string) =>
  (useProjects.getState().items[root]?.files ?? [])
    .filter((f) => !f.isDir && f.path.endsWith(".canvas"))
    .map((f) => f.path)
    .sort();

export function boardViewActions(): ActionDescriptor[] {
  return [
    {
      id: "board.list",
      title: "List boards",
      group: "Boards",
      description: "The project's boards (project-relative .canvas paths) and the board in focus.",
      params: { type: "object", properties: { root: ROOT }, required: [] },
      readOnly: true,
      run: (args) => {
        const root = projectRoot(args);
        return { root, boards: boardsOf(root), current: shownBoardOf(root) };
      },
    },
    {
      id: "board.open",
      title: "Open a board",
      group: "Boards",
      description: "Shows a board of the project in the boards view.",
      params: { type: "object", properties: { path: { type: "string", description: "Project-relative .canvas path" }, root: ROOT }, required: ["path"] },
      run: (args) => {
        const root = projectRoot(args);
        const path = boardPath(args);
        if (!boardsOf(root).includes(path)) throw new ActionError(`no board ${path} in ${root} (board.list lists them)`, ACTION_CODES.INVALID_PARAMS);
        openBoard(root, path);
        return { root, board: path };
      },
    },
    {
      id: "board.create",
      title: "Create a board",
      group: "Boards",
      description: "Creates an empty board file in the project and shows it.",
      params: { type: "object", properties: { path: { type: "string", description: "Project-relative .canvas path" }, root: ROOT }, required: ["path"] },
      run: async (args) => {
        const root = projectRoot(args);
        const path = boardPath(args);
        if (boardsOf(root).includes(path)) throw new ActionError(`${path} already exists`, ACTION_CODES.INVALID_PARAMS);
        const made = await useProjects.getState().createCanvas(root, path);
        if (!made) throw new ActionError(`could not create ${path}`, ACTION_CODES.FAILED);
        return { root, board: made };
      },
    },
  ];
}
