// The boards' Library as an edit op for agents: "add_from_library" becomes the
// add_node op of the card it makes, and, for a file or sub-board template,
// the file to write once the edit has been applied.

import { boardsEnv } from "./env";
import { subBoardPath } from "./names";
import { parentPath } from "./refs";
import {
  BOARD_TEMPLATES,
  CARD_TEMPLATES,
  FILE_TEMPLATES,
  TemplateRefused,
  boardTemplateText,
  cardTemplateFields,
  createTemplateFile,
  fileTemplatePath,
} from "./templates";

export interface LibraryExpansion {
  /**
   * The plan's ops with every "add_from_library" replaced by the op of its card; one that
   * cannot be expanded stays as it was, so every op keeps its place and its number.
   */
  ops: unknown[];
  /** Problems, written "op {n}: {message}" as the plan's own errors are. */
  errors: string[];
  /** The same problems by the place of their op in the plan (from 0), for the plan's validation. */
  refused: Map<number, string>;
  /** Files to write after the edit was applied, in plan order; each answers the paths it wrote (companions first). */
  writes: (() => Promise<string[]>)[];
}

const SUB_BOARD_SIZE = { width: 300, height: 200 };
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function position(op: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of ["id", "x", "y", "width", "height", "color"]) if (op[key] !== undefined) out[key] = op[key];
  return out;
}

/**
 * Expands the library ops of a plan for the board `board` of project `root`.
 * Nothing is written here: a file that exists already is a problem of its op.
 */
export async function expandLibraryOps(ops: unknown, root: string, board: string): Promise<LibraryExpansion> {
  const out: LibraryExpansion = { ops: [], errors: [], refused: new Map(), writes: [] };
  if (!Array.isArray(ops)) {
    out.ops = ops as unknown[];
    return out;
  }
  const planned = new Set<string>();
  for (const [i, op] of ops.entries()) {
    if (!isObject(op) || op.op !== "add_from_library") {
      out.ops.push(op);
      continue;
    }
    const fail = (message: string) => {
      out.errors.push(`op ${i + 1}: ${message}`);
      out.refused.set(i, message);
      out.ops.push(op);
    };
    const kind = op.kind ?? "card";
    const id = typeof op.template === "string" ? op.template : "";
    const name = typeof op.name === "string" ? op.name : undefined;
    try {
      if (kind === "card") {
        const t = CARD_TEMPLATES.find((x) => x.id === id);
        if (!t) {
          fail(`no card template ${JSON.stringify(id)} (board.library lists them: ${CARD_TEMPLATES.map((x) => x.id).join(", ")})`);
          continue;
        }
        out.ops.push({ op: "add_node", node: { type: "text", ...cardTemplateFields(t), ...position(op) } });
      } else if (kind === "file") {
        const t = FILE_TEMPLATES.find((x) => x.id === id);
        if (!t) {
          fail(`no file template ${JSON.stringify(id)} (board.library lists them: ${FILE_TEMPLATES.map((x) => x.id).join(", ")})`);
          continue;
        }
        const typed = name ?? t.defaultName;
        const path = fileTemplatePath(t, typed);
        if (planned.has(path) || (await boardsEnv.files.exists(root, path))) {
          fail(`${path} already exists: pass another name`);
          continue;
        }
        planned.add(path);
        out.ops.push({ op: "add_node", node: { type: "file", file: path, ...position(op) } });
        out.writes.push(async () => {
          const made: string[] = [];
          const written = await createTemplateFile(root, t, typed, made);
          return written ? [...made, written] : made;
        });
      } else if (kind === "board") {
        const t = BOARD_TEMPLATES.find((x) => x.id === id);
        if (!t) {
          fail(`no board template ${JSON.stringify(id)} (board.library lists them: ${BOARD_TEMPLATES.map((x) => x.id).join(", ")})`);
          continue;
        }
        if (!name || name.trim() === "") {
          fail("a sub-board needs a name");
          continue;
        }
        const path = subBoardPath(parentPath(board), name);
        if (planned.has(path) || (await boardsEnv.files.exists(root, path))) {
          fail(`${path} already exists: pass another name`);
          continue;
        }
        planned.add(path);
        out.ops.push({ op: "add_node", node: { type: "file", file: path, ...SUB_BOARD_SIZE, ...position(op) } });
        out.writes.push(async () => {
          await boardsEnv.files.createFile(root, path, boardTemplateText(t));
          return [path];
        });
      } else {
        fail(`unknown library kind ${JSON.stringify(kind)} (card, file or board)`);
      }
    } catch (failure) {
      fail(failure instanceof TemplateRefused ? failure.message : failure instanceof Error ? failure.message : String(failure));
    }
  }
  return out;
}
