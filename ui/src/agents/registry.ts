/**
 * The window's registry of agent actions: what each action is called, what
 * arguments it takes, how consequential it is, when it is available and how
 * it runs. The bridge looks every forwarded call up here; the back end's
 * listing answers agents with `describeAll`.
 */
import { EFFECTS, tableEffect as activityTableEffect } from "../shell/stores/activity";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";

export { ACTION_CODES, ActionError };

/** How consequential an action is, in the one vocabulary the activity log uses. */
export type Effect = "read" | "view" | "change" | "irreversible" | "external";
export type ConfirmPolicy = "none" | "external" | "changes" | string;
export type Args = Record<string, unknown>;

/** Who is calling, as the back end describes the caller with each call. */
export interface CallerInfo {
  kind: "terminal" | "external" | "ui" | string;
  label: string;
  client?: string | null;
  pty?: string | null;
  role?: string | null;
  tab?: { id: string; root: string | null; workspace: string | null } | null;
}

/** Where a call comes from, as a question to the user names it. */
export function originOf(caller: CallerInfo): string {
  if (caller.kind === "terminal") return caller.pty ? `kivo terminal ${caller.pty}` : "a kivo terminal";
  if (caller.kind === "external") return "outside kivo";
  return "kivo";
}

/**
 * What an action leaves so that the user can take its change back from the
 * Activity panel: the button's label, how this window undoes it, and, for a
 * file change that should outlive the window, the record kept on disk.
 */
export interface UndoRecord {
  label: string;
  run?: () => unknown;
  keep?:
    | { kind: "write"; root: string; path: string; before: string | null; written: string }
    | { kind: "rename"; root: string; from: string; to: string };
}

export interface RunContext {
  caller: CallerInfo;
  window: string;
  /** Aborted when the back end withdraws the call (time limit, agent gone). */
  signal: AbortSignal;
  /** When a question the call asks the user is withdrawn (epoch ms), and when the call began. */
  deadline?: number;
  startedAt?: number;
  /** Registers an undo step for this call; answers its token. */
  undoable?: (record: UndoRecord) => string;
  /**
   * Replaces the call's Activity summary with one the action worked out while running (what
   * it changed), for actions whose arguments alone cannot tell.
   */
  summarize?: (text: string) => void;
  /**
   * Runs `step` once the answer has left, still as this call's work: what the user is shown
   * but the answer does not depend on (drawing what the call opened). Without it, run the step
   * at once. With `project`, the step only draws what the call opened in that project (its tab,
   * its activation, a board): it waits while the agent's next calls do not depend on it
   * (`beforeDrawing`), and runs before the first call that may, or once no call has started or
   * answered for a frame's time.
   */
  afterAnswer?: (step: () => void, project?: string) => void;
}

export interface Target {
  kind: string;
  id: string;
  label?: string;
  app?: string;
  root?: string;
}

type Maybe<T> = T | Promise<T>;

export interface ActionDescriptor {
  id: string;
  title: string;
  group?: string;
  description?: string;
  params?: Record<string, unknown>;
  /** What the arguments are checked against before the run, where it is looser than `params`. */
  checks?: Record<string, unknown>;
  returns?: string;
  readOnly?: boolean;
  /**
   * A call may start before the drawing of a project an earlier answer left waiting (see
   * `afterAnswer`) when its answer does not depend on that drawing. `true`: a call that names
   * that project by `root`, which the action finds among the open ones whether or not it has
   * its tab yet, showing nothing; the drawing keeps waiting past its answer for the agent's
   * next call. `"waits"`: the same for a run that mostly waits for the back end (a command
   * running): the drawing is done while it waits. A function decides from the call's arguments
   * and the waiting project.
   */
  beforeDrawing?: boolean | "waits" | ((args: Args, project: string) => boolean);
  destructive?: boolean | ((args: Args, caller?: CallerInfo) => Maybe<boolean | string>);
  reveals?: boolean | ((args: Args) => boolean);
  effect?: Effect | ((args: Args, caller?: CallerInfo) => Maybe<Effect>);
  summary?: (args: Args) => string;
  target?: (args: Args, result?: unknown) => Target | null | undefined;
  when?: () => boolean;
  needs?: string;
  tool?: boolean;
  refuse?: (args: Args, caller?: CallerInfo) => string | null | undefined | void;
  askEveryTime?: boolean;
  sessionScope?: (args: Args, caller?: CallerInfo) => Maybe<string | null | undefined>;
  sessionScopeLabel?: string;
  /** A stand-in for an action this build does not have yet: listed, never run. */
  planned?: boolean;
  /**
   * The action reads the catalogue or runs other actions: a call of it waits for every area's
   * actions, where another call waits only for its own area's.
   */
  wholeCatalogue?: boolean;
  run: (args: Args, context: RunContext) => Promise<unknown> | unknown;
}

export const ID_PATTERN = /^[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9]+)+$/;
export const DEFAULT_PARAMS = Object.freeze({ type: "object", properties: {} });

/** The reason line a confirmation card shows: "Asked because it {}." */
export const EFFECT_EXPLANATIONS: Record<Effect, string | null> = {
  read: null,
  view: "changes what you see in kivo",
  change: null,
  irreversible: "cannot be undone",
  external: "leaves this computer or other people see it",
};

/** The effects fixed or computed for particular actions: one table, shared with the activity log. */
export { EFFECTS };

/* ---------- the registry ---------- */

const actions = new Map<string, ActionDescriptor>();
const redirects = new Map<string, { text: string; code: number }>();
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch {
      // A listener's fault must not stop the others.
    }
  }
}

/**
 * Who registered an entry, lowest first: the catalogue's stand-ins, the palette's commands, the
 * browser's actions, an area's own. An entry never replaces one of a higher rank, so the
 * catalogue's parts may come in any order and still leave the same entries: a first call then
 * waits only for the part that holds its action.
 */
export const RANKS = { standIn: 0, palette: 1, browser: 2, area: 3 } as const;
const ranks = new Map<string, number>();

/** The rank of the entry registered for `id`, or undefined. */
export function rankOf(id: string): number | undefined {
  return ranks.get(id);
}

export function registerActions(list: readonly ActionDescriptor[], rank: number = RANKS.area): () => void {
  for (const action of list) {
    if (typeof action.id !== "string" || !ID_PATTERN.test(action.id)) throw new Error(`invalid action id: ${action.id}`);
  }
  for (const action of list) {
    if ((ranks.get(action.id) ?? -1) > rank) continue;
    actions.set(action.id, action);
    ranks.set(action.id, rank);
  }
  notify();
  return () => {
    let changed = false;
    for (const action of list) {
      if (actions.get(action.id) === action) {
        actions.delete(action.id);
        ranks.delete(action.id);
        changed = true;
      }
    }
    if (changed) notify();
  };
}

export function registerRedirects(map: Record<string, string>, code: number = ACTION_CODES.UNKNOWN_ACTION): void {
  for (const [id, text] of Object.entries(map)) redirects.set(id, { text, code });
}

export function onActionsChanged(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function getAction(id: string): ActionDescriptor | undefined {
  return actions.get(id);
}

export function listActions(): ActionDescriptor[] {
  return [...actions.values()].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

/** Empties the registry; for tests that start from nothing. */
export function resetRegistry(): void {
  actions.clear();
  ranks.clear();
  redirects.clear();
  catalogLoaded = false;
  notify();
}

/* ---------- effects and risk ---------- */

export function tableEffect(id: string, args: Args, readOnly: boolean, reveals: boolean): Effect | undefined {
  return activityTableEffect(id, args, readOnly, reveals) ?? undefined;
}

export function staticEffect(action: ActionDescriptor): Effect {
  if (typeof action.effect === "string") return action.effect;
  if (action.readOnly) return action.reveals === true ? "view" : "read";
  if (typeof action.effect === "function") return "change";
  const fromTable = tableEffect(action.id, {}, false, action.reveals === true);
  if (fromTable) return fromTable;
  return action.reveals === true ? "view" : "change";
}

export function revealsView(action: ActionDescriptor, args: Args): boolean {
  if (typeof action.reveals === "function") {
    try {
      return !!action.reveals(args);
    } catch {
      return true;
    }
  }
  return action.reveals === true;
}

export async function effectOf(action: ActionDescriptor, args: Args, caller?: CallerInfo): Promise<Effect> {
  if (typeof action.effect === "function") {
    try {
      return await action.effect(args, caller);
    } catch {
      return "change";
    }
  }
  if (typeof action.effect === "string") return action.effect;
  const r = revealsView(action, args);
  if (action.readOnly) return r ? "view" : "read";
  return tableEffect(action.id, args, false, r) ?? (r ? "view" : "change");
}

export async function destructiveReason(action: ActionDescriptor, args: Args, caller?: CallerInfo): Promise<boolean | string> {
  if (typeof action.destructive === "function") {
    const answer = await action.destructive(args, caller);
    if (typeof answer === "string") return answer === "" ? false : answer;
    return !!answer;
  }
  return action.destructive === true;
}

export async function isDestructive(action: ActionDescriptor, args: Args, caller?: CallerInfo): Promise<boolean> {
  return !!(await destructiveReason(action, args, caller));
}

export function asksUnder(effect: Effect, policy: ConfirmPolicy): boolean {
  if (policy === "changes") return effect !== "read";
  if (policy === "external") return effect === "external" || effect === "irreversible";
  return false;
}

export function isAvailable(action: ActionDescriptor): boolean {
  if (!action.when) return true;
  try {
    return !!action.when();
  } catch {
    return false;
  }
}

/** Whether a call of this action may ask the user under `policy`, before its arguments are known. */
export function confirmFlag(action: ActionDescriptor, policy: ConfirmPolicy): boolean {
  if (policy === "none" || action.readOnly) return false;
  return (
    asksUnder(staticEffect(action), policy) ||
    action.destructive === true ||
    typeof action.destructive === "function" ||
    typeof action.effect === "function" ||
    (Object.hasOwn(EFFECTS, action.id) && typeof EFFECTS[action.id] === "function") ||
    (policy === "changes" && (action.reveals === true || typeof action.reveals === "function"))
  );
}

let policyOf: () => ConfirmPolicy = () => "none";
/** The confirmation policy the listing reports; the agent store supplies it. */
export function setPolicySource(source: () => ConfirmPolicy): void {
  policyOf = source;
}

export function describe(action: ActionDescriptor): Record<string, unknown> {
  const out: Record<string, unknown> = {
    id: action.id,
    title: action.title,
    description: action.description ?? "",
    group: action.group ?? "",
    params: action.params ?? DEFAULT_PARAMS,
  };
  if (action.returns !== undefined) out.returns = action.returns;
  out.readOnly = !!action.readOnly;
  out.destructive = action.destructive === true || typeof action.destructive === "function";
  out.reveals = action.reveals === true || typeof action.reveals === "function";
  out.effect = staticEffect(action);
  out.confirm = confirmFlag(action, policyOf());
  out.tool = !!action.tool;
  out.available = isAvailable(action);
  if (action.needs !== undefined) out.needs = action.needs;
  out.source = "ui";
  return out;
}

export function describeAll(): Record<string, unknown>[] {
  return listActions().map(describe);
}

/* ---------- failures ---------- */

export function notAvailable(action: ActionDescriptor): ActionError {
  const message = action.needs
    ? `\`${action.id}\` is not available right now: needs ${action.needs}.`
    : `\`${action.id}\` is not available right now (${action.title}).`;
  return new ActionError(message, ACTION_CODES.NOT_AVAILABLE_NOW);
}

export function unknownAction(id: string): ActionError {
  const redirect = redirects.get(id);
  if (redirect && !actions.has(id)) return new ActionError(`\`${id}\` is not an agent action: it ${redirect.text}.`, redirect.code);
  const suggestions = suggestActions(id);
  const mean = suggestions.length > 0 ? ` Did you mean ${suggestions.map((s) => `\`${s}\``).join(", ")}?` : "";
  return new ActionError(`unknown action ${id}.${mean} See \`kivo help\` (MCP: kivo_actions) for actions by area.`, ACTION_CODES.UNKNOWN_ACTION);
}

export function editDistance(a: string, b: string): number {
  const x = [...a];
  const y = [...b];
  let prev = Array.from({ length: y.length + 1 }, (_, j) => j);
  for (let i = 1; i <= x.length; i++) {
    const cur = [i];
    for (let j = 1; j <= y.length; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x[i - 1] === y[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[y.length];
}

function split(id: string): [string, string] {
  const parts = id.split(".");
  return [parts[0], parts.slice(1).join(".")];
}

export function suggestActions(id: string): string[] {
  const t = id.replace(/_/g, ".").toLowerCase();
  const [r, i] = split(t);
  const limit = Math.max(2, Math.floor(t.length / 5));
  const scored: { id: string; score: number }[] = [];
  for (const action of actions.values()) {
    const c = action.id.toLowerCase();
    const [u, g] = split(c);
    let score = editDistance(t, c);
    if (i !== "" && g === i) score = Math.min(score, 1 + Math.min(editDistance(r, u), 2));
    if (u === r && i !== "" && (g.startsWith(i) || i.startsWith(g))) score = Math.min(score, 1);
    if (score <= limit) scored.push({ id: action.id, score });
  }
  scored.sort((a, b) => a.score - b.score || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return scored.slice(0, 3).map((s) => s.id);
}

/* ---------- argument validation ---------- */

type Schema = Record<string, unknown>;

function typeOf(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  if (typeof value === "number") return Number.isInteger(value) ? "integer" : "number";
  if (typeof value === "string" || typeof value === "boolean") return typeof value;
  return "object";
}

function check(schema: Schema, value: unknown, path: string, top: boolean): string | undefined {
  if (!schema || typeof schema !== "object") return undefined;
  if (Array.isArray(schema.oneOf)) {
    const ok = (schema.oneOf as Schema[]).some((alt) => check(alt, value, path, top) === undefined);
    if (!ok) return `${path} does not match any allowed shape`;
  }
  const actual = typeOf(value);
  if (schema.type !== undefined) {
    const allowed = (Array.isArray(schema.type) ? schema.type : [schema.type]) as string[];
    const fits = allowed.includes(actual) || (actual === "integer" && allowed.includes("number"));
    if (!fits) return `${path} must be ${allowed.join(" or ")}, got ${actual}`;
  }
  if (Array.isArray(schema.enum) && !schema.enum.some((v) => JSON.stringify(v) === JSON.stringify(value))) {
    return `${path} must be one of ${schema.enum.map((v) => JSON.stringify(v)).join(", ")}`;
  }
  if (typeof value === "number") {
    if (typeof schema.minimum === "number" && value < schema.minimum) return `${path} must be ≥ ${schema.minimum}`;
    if (typeof schema.maximum === "number" && value > schema.maximum) return `${path} must be ≤ ${schema.maximum}`;
  }
  if (Array.isArray(value) && schema.items && typeof schema.items === "object") {
    for (let i = 0; i < value.length; i++) {
      const problem = check(schema.items as Schema, value[i], `${path}[${i}]`, false);
      if (problem) return problem;
    }
  }
  if (actual === "object" && schema.properties && typeof schema.properties === "object") {
    const obj = value as Args;
    const props = schema.properties as Record<string, Schema>;
    const name = (key: string) => (top ? key : `${path}.${key}`);
    for (const key of (Array.isArray(schema.required) ? schema.required : []) as string[]) {
      if (!(key in obj) || obj[key] === undefined) return `${name(key)} is required`;
    }
    const keys = Object.keys(props);
    const refuseExtra = schema.additionalProperties === false || (top && schema.additionalProperties === undefined);
    for (const [key, member] of Object.entries(obj)) {
      if (!Object.prototype.hasOwnProperty.call(props, key)) {
        if (!refuseExtra) continue;
        return keys.length === 0
          ? `unknown argument ${name(key)} (this action takes no arguments)`
          : `unknown argument ${name(key)} (expected: ${keys.join(", ")})`;
      }
      if (member === undefined) continue;
      const problem = check(props[key], member, name(key), false);
      if (problem) return problem;
    }
  }
  return undefined;
}

export function validateArgs(action: ActionDescriptor, args: unknown): string | undefined {
  return check((action.checks ?? action.params ?? DEFAULT_PARAMS) as Schema, args, "args", true);
}

/* ---------- running ---------- */

const UI_CALLER: CallerInfo = { kind: "ui", label: "You" };

/** The interface's own way to run an action: no question, no record. */
export async function runAction(id: string, args: Args = {}, context: Partial<RunContext> = {}): Promise<unknown> {
  const action = actions.get(id);
  if (!action) throw unknownAction(id);
  const problem = validateArgs(action, args);
  if (problem) throw new ActionError(`${id}: ${problem}`, ACTION_CODES.INVALID_PARAMS);
  if (!isAvailable(action)) throw notAvailable(action);
  return action.run(args, {
    caller: context.caller ?? UI_CALLER,
    window: context.window ?? "",
    signal: context.signal ?? new AbortController().signal,
  });
}

let catalogLoaded = false;
let catalogLoader: (() => void) | null = null;
/** The catalogue sets its loader here, so the registry does not import every area. */
export function setCatalogLoader(loader: () => void): void {
  catalogLoader = loader;
}
/** Whether the whole catalogue has been asked to load (its own entries registered). */
export function catalogStarted(): boolean {
  return catalogLoaded;
}
export function loadCatalog(): void {
  if (catalogLoaded) return;
  catalogLoaded = true;
  catalogLoader?.();
}
