/**
 * The window's registry of agent actions: what an agent may ask this window to
 * do, and the listing form the back end merges with its own native actions.
 * Only a few actions live here yet; the areas register theirs as they arrive.
 */

/** How consequential an action is, in the one vocabulary the activity log uses. */
export type Effect = "read" | "view" | "change" | "external" | "irreversible";

/** The error codes agents see, the same on every side of the control channel. */
export const ErrorCode = {
  failed: -32000,
  unknownAction: -32002,
  refused: -32003,
  invalidArgs: -32602,
} as const;

/** An action's failure as the agent receives it. */
export class ActionError extends Error {
  constructor(
    readonly code: number,
    message: string,
    readonly data?: unknown,
  ) {
    super(message);
    this.name = "ActionError";
  }
}

/** Who is calling, as the back end describes the caller with each call. */
export interface CallerInfo {
  kind: "terminal" | "external";
  label: string;
  client: string | null;
  pty: string | null;
  role: string | null;
}

export interface ActionContext {
  args: Record<string, unknown>;
  caller: CallerInfo;
  window: string;
  /** Aborted when the back end withdraws the call (time limit, agent gone). */
  signal: AbortSignal;
}

export interface AgentAction {
  id: string;
  title: string;
  description: string;
  effect: Effect;
  run(context: ActionContext): unknown;
  /** What the activity log shows for a call, when more telling than the id. */
  summary?(args: Record<string, unknown>): string;
}

const actions = new Map<string, AgentAction>();

/** Adds an action, replacing one of the same id; answers the function that removes it. */
export function registerAction(action: AgentAction): () => void {
  actions.set(action.id, action);
  return () => {
    if (actions.get(action.id) === action) actions.delete(action.id);
  };
}

export function getAction(id: string): AgentAction | undefined {
  return actions.get(id);
}

export function listActions(): AgentAction[] {
  return [...actions.values()];
}

/** The listing form of one action. */
export function describe(action: AgentAction) {
  return {
    id: action.id,
    title: action.title,
    description: action.description,
    effect: action.effect,
    confirm: false,
    available: true,
    source: "ui",
  };
}
