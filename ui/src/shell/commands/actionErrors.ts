// Shared ground of the actions agents run in a window: the error they throw
// (its code travels back to the agent unchanged), argument schema builders and
// readers, and the texts that tell an agent which action fixes a refusal.

export const ACTION_CODES = Object.freeze({
  FAILED: -32000,
  UNAUTHORIZED: -32001,
  UNKNOWN_ACTION: -32002,
  DENIED: -32003,
  TIMEOUT: -32004,
  UNAVAILABLE: -32005,
  NOT_AVAILABLE_NOW: -32006,
  NO_ANSWER: -32008,
  PAUSED: -32009,
  INVALID_PARAMS: -32602,
});
export type ActionCode = (typeof ACTION_CODES)[keyof typeof ACTION_CODES];

export class ActionError extends Error {
  readonly code: number;
  constructor(message: string, code: number = ACTION_CODES.FAILED) {
    super(message);
    this.name = "ActionError";
    this.code = code;
  }
}

/** What the back end's refusals of things agents never get (secret stores, hidden folders) say. */
export const NOT_FOR_AGENTS = "not for agents";

/**
 * A back end's failure whose text holds one of `marks` is a hard limit on agents: it is thrown
 * as a refusal, so that the agent asks the user rather than mending and sending it again. Any
 * other failure is answered as it is.
 */
export function refusedWhen(failure: unknown, marks: readonly string[]): unknown {
  const message = failure instanceof Error ? failure.message : String(failure);
  return marks.some((mark) => message.includes(mark)) ? new ActionError(message, ACTION_CODES.DENIED) : failure;
}

/** What an action knows about its caller. */
export interface ActionContext {
  /** The caller's terminal tab, when the agent runs in one of this app's terminals. */
  tab?: { id: string; root: string | null; workspace: string | null } | null;
}

export const PROJECT_NEEDS = "an open project (open one with `project.open`)";
export const BOARD_NEEDS = "a board in focus (open one with `board.open`)";
export const VIEWS_NEEDS = 'two or more views on the stage (add one with `stage.open {where: "right"}`)';
export const CANVAS_NEEDS = "the free layout (turn it on with `canvas.mode {on: true}`)";

export const WORKSPACE_NOTE =
  "Workspaces organise projects; they are not an isolation boundary: any project open in this window can be named by its root path, like any other.";
export const ROOT_ARG_DESCRIPTION =
  "Project root path or name. Default: the calling kivo terminal's project, else the project in focus in the caller's workspace. Names resolve among the caller's workspace's projects; any open project can be named by its root path.";
/** Agents match this marker in refusals about a workspace the user does not see. */
export const WORKSPACE_NOT_SHOWN = "workspace_not_shown";

type Extra = Record<string, unknown>;

export function stringArg(description: string, extra: Extra = {}): Extra {
  return { type: "string", description, ...extra };
}

export function integerArg(description: string, extra: Extra = {}): Extra {
  return { type: "integer", description, ...extra };
}

export function booleanArg(description: string): Extra {
  return { type: "boolean", description };
}

export function objectArg(properties: Record<string, unknown>, required: string[] = []): Extra {
  return required.length > 0 ? { type: "object", properties, required } : { type: "object", properties };
}

export function textArg(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

export function intArg(value: unknown, fallback: number, min: number, max: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

export function sleepFor(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener("abort", done, { once: true });
  });
}

/** A relative path without ".", empty parts or "..": null when ".." climbs out. */
export function normaliseRelPath(path: string): string | null {
  const kept: string[] = [];
  for (const part of path.split(/[/\\]/)) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (kept.length === 0) return null;
      kept.pop();
      continue;
    }
    kept.push(part);
  }
  return kept.join("/");
}

const ABSOLUTE = /^([/\\]|[A-Za-z]:[/\\])/;

/** A path inside a project, relative to its root; absolute paths must lie under the root. */
export function relPathInProject(root: string, path: string): string {
  const p = path.trim();
  if (p === "") throw new ActionError("path is required", ACTION_CODES.INVALID_PARAMS);
  const outside = () => new ActionError(`${p} is outside the project ${root}; kivo only works with files of open projects.`, ACTION_CODES.INVALID_PARAMS);
  const base = root.replace(/\/+$/, "");
  let rel: string;
  if (p === base) rel = "";
  else if (p.startsWith(`${base}/`)) rel = p.slice(base.length + 1);
  else if (ABSOLUTE.test(p)) throw outside();
  else rel = p;
  const out = normaliseRelPath(rel);
  if (out === null) throw outside();
  return out;
}
