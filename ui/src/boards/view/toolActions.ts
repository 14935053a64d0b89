/**
 * The board tools as agent actions: reading and editing boards (and the file search they
 * share), run on the project an agent names or the one in front, with the board in focus
 * as the default board and the user's Undo for every change.
 */
import { ACTION_CODES, ActionError, PROJECT_NEEDS } from "../../shell/commands/actionErrors";
import { safeViewRect } from "./geometry";

const CODES = ACTION_CODES;
import type { ActionDescriptor, Args, CallerInfo } from "../../agents";
import { resolveProject } from "../../shell/commands/actionContext";
import { useProjects, whenListed, whenRefreshed } from "../../shell/stores/projects";
import { plainLine } from "../../lib/plainLine";
import { expandLibraryOps } from "..";
import { BOARD_ACTIONS, runBoardAction, type ProjectFile } from "../tools";
import { boardChangeUndo, createdFiles } from "./agentUndo";
import { activeBoard } from "./registry";
import { boardInFocus } from "./focus";

/**
 * The project a call works in, by the shared rules of agents' `root` argument: a root or a
 * name among the caller's workspace's projects, else the caller's terminal's project or the
 * one in focus; every refusal says what is open.
 */
function projectOf(args: Args, caller?: CallerInfo): string {
  return resolveProject(args.root, { tab: caller?.tab ?? null });
}

// Any open project will do: a call names its project by root, drawn (active) or not yet.
const hasProject = () => Object.keys(useProjects.getState().items).length > 0;

const isNumber = (v: unknown) => typeof v === "number" && Number.isFinite(v);

/**
 * Whether a board edit's answer is the same before and after the project's drawing: it names
 * its project and its board, and every card it adds has its place, so neither the board in
 * focus, its selection nor its camera come into it.
 */
function editNeedsNoDrawing(args: Args, project: string): boolean {
  if (args.root !== project || typeof args.board !== "string" || args.board.trim() === "" || !Array.isArray(args.ops)) return false;
  return args.ops.every((op) => {
    const o = op as Args | null;
    if (!o || typeof o !== "object" || o.op === "add_from_library") return false;
    if (o.op !== "add_node") return true;
    const node = o.node as Args | null;
    return !!node && typeof node === "object" && isNumber(node.x) && isNumber(node.y);
  });
}

/**
 * The project's listed files as the board tools read them: its first listing awaited, and the
 * one running now, so that a file an agent wrote a moment ago is searched too.
 */
async function projectFiles(root: string): Promise<ProjectFile[]> {
  await whenListed(root);
  await whenRefreshed(root);
  return (useProjects.getState().items[root]?.files ?? []).map((f) => ({ path: f.path, isDir: f.isDir, ignored: f.ignored, size: f.size }));
}

/**
 * Where new cards without a place go: the middle and the visible part of the board in focus,
 * the part not under floating chrome, as the user's own new cards find their place, so an
 * agent's card never lands behind the toolbar.
 */
export function placementView(): { center: { x: number; y: number }; safe: { x: number; y: number; width: number; height: number } | null } | null {
  const h = activeBoard();
  if (!h || !h.initialized()) return null;
  const c = h.getCamera();
  const v = h.viewport();
  if (!(c.zoom > 0) || v.width <= 0 || v.height <= 0) return null;
  const area = safeViewRect(v.width, v.height, h.safeInsets());
  if (!(area.width > 0 && area.height > 0)) return null;
  const safe = { x: (area.x - c.x) / c.zoom, y: (area.y - c.y) / c.zoom, width: area.width / c.zoom, height: area.height / c.zoom };
  return { center: { x: safe.x + safe.width / 2, y: safe.y + safe.height / 2 }, safe };
}

/**
 * The Activity line of a board edit: the board and the agent's own words for the change, on
 * one plain line. A confirmation never shows it: it asks about the action by its title.
 */
function editSummary(args: Args): string {
  const board = typeof args.board === "string" && args.board.trim() !== "" ? plainLine(args.board) : "the board in focus";
  const what = typeof args.summary === "string" ? plainLine(args.summary) : "";
  return what ? `edit ${board}: ${what}` : `edit ${board}`;
}

export function boardToolActions(): ActionDescriptor[] {
  return BOARD_ACTIONS.map((b) => ({
    id: b.name,
    title: b.title,
    group: b.name.startsWith("files.") ? "Files" : "Boards",
    description: b.description,
    params: b.params,
    readOnly: b.name === "board.read" || b.name === "files.search",
    tool: b.name === "board.read" || b.name === "board.edit" || b.name === "files.search",
    when: hasProject,
    needs: PROJECT_NEEDS,
    ...(b.name === "board.edit" ? { summary: editSummary, beforeDrawing: editNeedsNoDrawing } : {}),
    // A search reads the project's files, never what the window draws of them.
    ...(b.name === "files.search" ? { beforeDrawing: true } : {}),
    run: async (args, context) => {
      const root = projectOf(args, context.caller);
      try {
        const focus = boardInFocus();
        const inFocus = focus && focus.root === root ? focus : null;
        const board = typeof args.board === "string" ? args.board : (inFocus?.board ?? null);
        let toolArgs = args;
        let writes: (() => Promise<string[]>)[] = [];
        let refused: ReadonlyMap<number, string> | undefined;
        if (b.name === "board.edit" && Array.isArray(args.ops) && args.ops.some((op) => (op as Args | null)?.op === "add_from_library")) {
          if (!board) throw new ActionError("No board specified and no board is in focus: pass `board` (board.list lists the boards).", CODES.INVALID_PARAMS);
          const rel = board.endsWith(".canvas") ? board : `${board}.canvas`;
          const expanded = await expandLibraryOps(args.ops, root, rel);
          // A library op that cannot be expanded is one more invalid op of the plan: the
          // validation reports it in its place, with every other op's error.
          toolArgs = { ...args, ops: expanded.ops };
          refused = expanded.refused;
          writes = expanded.writes;
        }
        const result = await runBoardAction(b.name, toolArgs, {
          root,
          board,
          signal: context.signal,
          activeBoard: inFocus?.key ?? null,
          selection: inFocus?.selection ?? [],
          view: inFocus ? placementView() : null,
          files: () => projectFiles(root),
          ...(refused && refused.size > 0 ? { refused } : {}),
        });
        let output = result.output;
        const made = [...(result.created ?? [])];
        for (const write of writes) {
          for (const written of await write()) {
            output += `\nCreated ${written}`;
            made.push(written);
          }
        }
        // The user can take the change back from the Activity panel, the files it made with it.
        if (result.undo && context.undoable) context.undoable(boardChangeUndo(result.undo, await createdFiles(root, made)));
        // The Activity entry tells what the tool did, in the tool's own short words.
        if (typeof result.summary === "string" && result.summary.trim() !== "") context.summarize?.(result.summary);
        // The tool's text is the answer as it stands, never read as JSON: every call of a
        // board tool answers the same kind of value.
        return output;
      } catch (failure) {
        const kind = (failure as { kind?: string }).kind;
        if (kind === "invalidParams") throw new ActionError((failure as Error).message, CODES.INVALID_PARAMS);
        if (kind === "unavailable") throw new ActionError((failure as Error).message, CODES.NOT_AVAILABLE_NOW);
        throw failure;
      }
    },
  }));
}

