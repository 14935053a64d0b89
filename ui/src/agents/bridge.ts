/**
 * The window's side of agent control: takes the calls the back end forwards
 * ("control:call"), checks them against the registry, asks the user when the
 * confirmation policy says so, runs them and answers each exactly once with
 * `control_reply`. A withdrawn call ("control:cancel") is aborted. The window
 * attaches as an action host at start and whenever it gains the focus, so
 * agents reach the window the user works in.
 */
import { inDesktopShell, invokeCommand, loadShellEvents, type CommandName } from "../native";
import {
  ACTION_CODES,
  ActionError,
  describeAll,
  destructiveReason,
  effectOf,
  EFFECT_EXPLANATIONS,
  asksUnder,
  getAction,
  isAvailable,
  notAvailable,
  onActionsChanged,
  originOf,
  revealsView,
  runAction,
  setPolicySource,
  unknownAction,
  validateArgs,
  type ActionDescriptor,
  type Args,
  type CallerInfo,
  type ConfirmPolicy,
  type Target,
  type UndoRecord,
} from "./registry";
import { callerTerminal, canonicaliseRootArg, keepUserFocus, resolveProject } from "../shell/commands/actionContext";
import { isUserBusy } from "../shell/stage/focus";
import { agentActing, displayLabelOf, maskTitle } from "../shell/stores/activity";
import { loadedTerminalState, tabTitle } from "../terminal";
import { setBusyTest } from "./activity";
import { askBefore, useAgentUi, type AuditRecord, type ConfirmRequest } from "./store";
import { catalogPartFor, catalogReady } from ".";
import { plainLine, visibleJson } from "../lib/plainLine";

/** The payload of "control:call". */
export interface CallPayload {
  action: string;
  args?: unknown;
  callId: string;
  caller: CallerInfo;
  timeoutMs?: number;
}

export interface Reply {
  callId: string;
  ok: boolean;
  result?: unknown;
  error?: { code: number; message: string };
  meta?: { summary?: string; effect?: string; target?: Target | null; undo?: { token: string; label: string } };
}

export const ANSWER_SLACK_MS = 5_000;
export const MIN_ANSWER_MS = 10_000;
export const DEFAULT_CALL_MS = 120_000;
const DETAIL_MAX = 1_500;

export const DENIED_TEXT = "The kivo user rejected this action. Do not retry it without asking the user.";
export const CANCELLED_TEXT = "The call was cancelled before it ran.";

setPolicySource(() => useAgentUi.getState().config.confirm);
setBusyTest((ms) => isUserBusy(ms));

export function answerDeadline(now: number, timeoutMs: unknown): number {
  const t = typeof timeoutMs === "number" && Number.isFinite(timeoutMs) && timeoutMs > 0 ? timeoutMs : DEFAULT_CALL_MS;
  return now + Math.max(t - ANSWER_SLACK_MS, MIN_ANSWER_MS);
}

export function waitedText(ms: number): string {
  const n = Math.round(ms / 1000);
  if (n < 90) return `${n} s`;
  const m = Math.floor(n / 60);
  const s = n % 60;
  return s === 0 ? `${m} min` : `${m} min ${s} s`;
}

export function noAnswer(id: string, waitedMs: number, ran = false): ActionError {
  return new ActionError(
    `Nobody answered the confirmation for \`${id}\` within ${waitedText(waitedMs)}; it was withdrawn and ${ran ? "the action stopped there" : "nothing ran"}. Tell the user what you need, then retry once (from the CLI a longer \`--timeout\` gives them more time, up to 15 min).`,
    ACTION_CODES.NO_ANSWER,
  );
}

/** A deep copy of plain JSON arguments; anything with a foreign prototype or a "__proto__" key is refused. */
export function plainArgs(id: string, args: unknown): Args {
  if (!args || typeof args !== "object" || Array.isArray(args)) return {};
  const refuse = (path: string) => new ActionError(`${path}: \`__proto__\` is not allowed in arguments (send plain JSON objects)`, ACTION_CODES.INVALID_PARAMS);
  const copy = (value: unknown, path: string): unknown => {
    if (Array.isArray(value)) return value.map((v, i) => copy(v, `${path}[${i}]`));
    if (value && typeof value === "object") {
      const proto = Object.getPrototypeOf(value);
      if (proto !== Object.prototype && proto !== null) throw refuse(path);
      if (Object.prototype.hasOwnProperty.call(value, "__proto__")) throw refuse(path);
      const out: Args = {};
      for (const [k, v] of Object.entries(value)) out[k] = copy(v, `${path}.${k}`);
      return out;
    }
    return value;
  };
  void id;
  return copy(args, "args") as Args;
}

/** The arguments with the texts an agent types or writes replaced by their length. */
export function safeArgs(id: string, args: Args): Args {
  const out: Args = { ...args };
  const hide = ["content", "prompt", "text", "expression", ...(id.endsWith(".type") ? ["value"] : [])];
  for (const key of hide) if (typeof out[key] === "string") out[key] = `(${[...(out[key] as string)].length} characters)`;
  if (id === "terminal.keys" && Array.isArray(out.keys)) out.keys = [`(${out.keys.length} keys)`];
  return out;
}

export function summaryOf(action: ActionDescriptor, args: Args): string {
  if (action.summary) {
    try {
      return action.summary(safeArgs(action.id, args));
    } catch {
      // Fall back to the title.
    }
  }
  return titleSummary(action);
}

function titleSummary(action: ActionDescriptor): string {
  return action.title.charAt(0).toLowerCase() + action.title.slice(1);
}

/**
 * What a confirmation asks about. An action that takes a `summary` argument of its own may
 * put the agent's words into its summary, and no agent words the question it asks permission
 * for: such an action is named by its title, and the card's detail shows what it would do.
 */
export function questionOf(action: ActionDescriptor, args: Args): string {
  const props = (action.params as Args | undefined)?.properties as Args | undefined;
  if (props && Object.prototype.hasOwnProperty.call(props, "summary")) return titleSummary(action);
  return summaryOf(action, args);
}

const str = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

/** A terminal as its tab shows it (the user's name for it first), or undefined when none runs with that id. */
function terminalLabel(id: string): string | undefined {
  const tab = loadedTerminalState()?.tabs[id];
  return tab ? tabTitle(tab) : undefined;
}

export function targetOf(action: ActionDescriptor, args: Args, result?: unknown): Target | null {
  if (action.target) {
    try {
      return action.target(args, result) ?? null;
    } catch {
      return null;
    }
  }
  const r = (result && typeof result === "object" ? result : {}) as Args;
  switch (action.id.split(".")[0]) {
    case "files": {
      const p = str(args.path) ?? str(args.to) ?? str(args.from);
      if (!p) return { kind: "view", id: "files", app: "files" };
      const t: Target = { kind: "file", id: p, label: p, app: "files" };
      if (str(args.root)) t.root = args.root as string;
      return t;
    }
    case "terminal": {
      const id = str(args.id) ?? str(r.id) ?? (Array.isArray(args.ids) ? str(args.ids[0]) : undefined) ?? "terminal";
      return { kind: "terminal", id, label: str(args.title) ?? terminalLabel(id) ?? id, app: "terminal" };
    }
    case "browser": {
      const tab = r.tab && typeof r.tab === "object" ? (r.tab as Args).id : r.tab;
      const id = str(args.tab) ?? (action.id === "browser.eval" ? undefined : str(tab)) ?? "browser";
      const t: Target = { kind: "tab", id, app: "browser" };
      const label = str(args.url) ?? displayLabelOf("tab", id);
      if (label) t.label = label;
      return t;
    }
    case "webapps": {
      const id = str(args.app) ?? str(r.installed);
      if (!id) return null;
      const t: Target = { kind: "webapp", id, label: id };
      if (id.startsWith("web:")) t.app = id;
      return t;
    }
    case "board":
    case "canvas": {
      const id = str(args.board) ?? str(args.path);
      return { kind: "board", id: id ?? "board", label: id, app: "boards" };
    }
    case "pulls": {
      const id = str(args.key) ?? (typeof args.number === "number" ? `#${args.number}` : undefined);
      return { kind: "pr", id: id ?? "pulls", label: id, app: "pulls" };
    }
    case "git":
      return { kind: "repo", id: str(args.root) ?? "git", label: str(args.root), app: "git" };
    default:
      return null;
  }
}

/** Why the user must be asked before this call: false, true, or the reason to show. */
export async function confirmReason(action: ActionDescriptor, args: Args, policy: ConfirmPolicy, caller: CallerInfo): Promise<boolean | string> {
  if (policy === "none") return false;
  const effect = await effectOf(action, args, caller);
  if (effect === "read") return false;
  const reason = await destructiveReason(action, args, caller);
  if (typeof reason === "string") return reason;
  if (reason === true) return EFFECT_EXPLANATIONS[effect] ?? true;
  if (policy === "external" && action.destructive !== undefined) return false;
  if (!asksUnder(effect, policy)) return false;
  return EFFECT_EXPLANATIONS[effect] ?? true;
}

export function sessionKeyOf(caller: CallerInfo): string | undefined {
  return caller.kind === "terminal" && caller.pty ? `terminal:${caller.pty}` : undefined;
}

export { originOf };

export function argsKey(value: unknown): string {
  if (value === undefined) return "null";
  if (Array.isArray(value)) return `[${value.map(argsKey).join(",")}]`;
  if (value && typeof value === "object") {
    const entries = Object.entries(value as Args)
      .filter(([, v]) => v !== undefined)
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${argsKey(v)}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

export async function allowOf(action: ActionDescriptor, args: Args, caller: CallerInfo): Promise<{ key?: string; hint?: string }> {
  if (action.askEveryTime) return {};
  if (action.sessionScope) {
    let scope: string | null | undefined;
    try {
      scope = await action.sessionScope(args, caller);
    } catch {
      scope = undefined;
    }
    if (scope) {
      return {
        key: `${action.id}@${scope}`,
        hint: action.sessionScopeLabel ?? `Allow ${action.title.toLowerCase()} for this scope (${scope}) from this terminal's agent until kivo quits`,
      };
    }
  }
  return { key: `${action.id}#${argsKey(args)}`, hint: "Allow exactly this request (same action, same arguments) from this terminal's agent until kivo quits" };
}

function detailOf(args: Args): string | undefined {
  if (Object.keys(args).length === 0) return undefined;
  // The agent's strings are shown as written, but a direction override or a hidden character
  // in them is shown as its escape rather than acted on.
  const text = visibleJson(JSON.stringify(args, null, 2));
  return text.length > DETAIL_MAX ? `${text.slice(0, DETAIL_MAX)}…` : text;
}

function jsonCopy(value: unknown): unknown {
  if (value === undefined) return null;
  try {
    const text = JSON.stringify(value);
    return text === undefined ? null : JSON.parse(text);
  } catch {
    return String(value);
  }
}

function errorOf(failure: unknown): { code: number; message: string } {
  const message = failure instanceof Error ? failure.message : String(failure);
  return { code: failure instanceof ActionError ? failure.code : ACTION_CODES.FAILED, message };
}

const running = new Map<string, AbortController>();

/** Asks the user about one call; resolves true when it may go on. */
async function askUser(action: ActionDescriptor, args: Args, caller: CallerInfo, reason: boolean | string, summary: string, signal: AbortSignal, deadline: number, startedAt: number): Promise<boolean> {
  const sessionKey = sessionKeyOf(caller);
  const allow = await allowOf(action, args, caller);
  const store = useAgentUi.getState();
  if (store.isAllowed(sessionKey, allow.key)) return true;
  const request: ConfirmRequest = {
    caller: caller.label,
    client: caller.client ?? null,
    origin: originOf(caller),
    action: action.id,
    // A name or path among the arguments can carry a direction override too: the question reads as written.
    title: `An agent wants to ${plainLine(summary, Infinity)}`,
    detail: detailOf(args),
    allowKey: allow.key,
    allowHint: allow.hint,
    sessionKey,
  };
  if (typeof reason === "string") request.reason = reason;
  const answer = await askBefore(request, signal, deadline);
  if (answer === "late") throw noAnswer(action.id, Date.now() - startedAt);
  if (answer === "deny" || signal.aborted) throw new ActionError(DENIED_TEXT, ACTION_CODES.DENIED);
  return true;
}

/** The user counts as busy after a key or pointer press in the focused window this recently. */
export const BUSY_MS = 3_000;
const QUIET_KEYS = ["open", "show", "activate"] as const;
export const NOT_SHOWN_TEXT =
  "the user is typing in kivo, so this ran in the background and nothing was shown to them; ask the user to look, or show it later";

/** The arguments that run the action without showing anything, or null when it cannot run quietly. */
export function quietArgs(action: ActionDescriptor, args: Args): Args | null {
  if (typeof action.reveals !== "function" || typeof action.effect === "string") return null;
  const quiet: Args = { ...args };
  // Only what the agent asked for outright is turned down: an argument it left out stays out,
  // and an action that shows by default is offered instead. One whose effect says "view" but
  // which shows nothing with these arguments runs as it is.
  for (const key of QUIET_KEYS) if (quiet[key] === true) quiet[key] = false;
  return revealsView(action, quiet) ? null : quiet;
}

/** A result that says it was not shown to the user. */
export function quietResult(result: unknown): unknown {
  if (result && typeof result === "object" && !Array.isArray(result)) return { ...(result as Args), shown: false, notShown: NOT_SHOWN_TEXT };
  return { result: result ?? null, shown: false, notShown: NOT_SHOWN_TEXT };
}

/** The answer to a call that would have moved the user's view while they type. */
export function offeredResult(summary: string): Args {
  return {
    shown: false,
    offered: true,
    reason: `the user is typing in kivo, so nothing moved; kivo offered "${summary}" in its Activity panel (the offer lasts 60 s). Go on without it, or ask the user to look.`,
  };
}

/** The project root a call works in: its `root` argument, else the caller's project; null when none resolves. */
function callRoot(args: Args, caller: CallerInfo): string | null {
  try {
    return resolveProject(typeof args.root === "string" ? args.root : undefined, { tab: caller.tab ?? null });
  } catch {
    return null;
  }
}

/** A file target without a root gets the root of the caller's project. */
export function withRoot(target: Target | null, caller: CallerInfo): Target | null {
  if (!target || target.kind !== "file" || target.root) return target;
  const root = callRoot({}, caller);
  return root ? { ...target, root } : target;
}

const isPlainString = (schema: unknown): boolean => {
  const s = schema as Args | undefined;
  return !!s && s.type === "string" && s.enum === undefined;
};

/** The paths a call names, split into those checked alone and those whose whole tree is checked. */
export function namedPaths(action: ActionDescriptor, args: Args, caller: CallerInfo): { paths: string[]; deep: string[] } {
  const props = ((action.params as Args | undefined)?.properties ?? {}) as Record<string, unknown>;
  const paths: string[] = [];
  const deep: string[] = [];
  let root: string | null | undefined;
  for (const key of ["path", "from", "to"]) {
    const value = args[key];
    if (!isPlainString(props[key]) || typeof value !== "string" || value.trim() === "") continue;
    let path = value.trim();
    if (!path.startsWith("/")) {
      if (root === undefined) root = callRoot(args, caller);
      if (!root) continue;
      path = `${root.replace(/\/+$/, "")}/${path}`;
    }
    (action.id === "files.copy" && key === "from" ? deep : paths).push(path);
  }
  const files = props.files as Args | undefined;
  if (files?.type === "array" && Array.isArray(args.files)) {
    for (const f of args.files) if (typeof f === "string" && f.startsWith("/")) deep.push(f);
  }
  return { paths, deep };
}

/** The refusal of the back end when one of the paths is a secret store (keys, keychains, credentials), else null. */
async function secretStoreRefusal({ paths, deep }: { paths: string[]; deep: string[] }): Promise<string | null> {
  if (!inDesktopShell) return null;
  if (paths.length === 0 && deep.length === 0) return null;
  const answer = (await invokeCommand("fs_secret_stores", { paths, deep })) as unknown;
  if (!Array.isArray(answer)) return null;
  return (answer.find((a) => typeof a === "string" && a !== "") as string | undefined) ?? null;
}

async function refuseSecretStores(named: { paths: string[]; deep: string[] }): Promise<void> {
  const secret = await secretStoreRefusal(named);
  if (secret) throw new ActionError(secret, ACTION_CODES.DENIED);
}

const hasRootParam = (action: ActionDescriptor): boolean => {
  const props = (action.params as Args | undefined)?.properties as Args | undefined;
  return !!props && Object.prototype.hasOwnProperty.call(props, "root");
};

// The catalogue (every area's actions, their schemas and texts) is the larger part of the agent
// layer: the bridge starts loading it as it installs, and a call that comes before it is in
// waits only for the part that holds its action.
let catalog: Promise<void> | null = null;
let catalogIn = false;
const onCatalog = new Set<() => void>();
export const catalogLoaded = (): Promise<void> =>
  (catalog ??= catalogReady().then(
    () => {
      catalogIn = true;
      for (const f of [...onCatalog]) f();
      onCatalog.clear();
    },
    (failure) => {
      catalog = null;
      throw failure;
    },
  ));
/**
 * Waits for what a call of `id` stands on. An action that needs no other area's actions runs
 * once the part of the catalogue that holds it is in (see catalogPartFor), the rest of the
 * catalogue loading after it: the same descriptor as with the whole catalogue, since nothing
 * else may replace it. A listing, an unknown id, a stand-in and an action that
 * reads the catalogue or runs other actions (`wholeCatalogue`) wait for all of it.
 */
let partsLoading = 0;
async function catalogueFor(id: string): Promise<void> {
  if (catalogIn) return;
  if (id === "__list") return catalogLoaded();
  let part = false;
  partsLoading += 1;
  try {
    await catalogPartFor(id);
    const action = getAction(id);
    part = !!action && action.planned !== true && action.wholeCatalogue !== true;
  } catch {
    // The whole catalogue's load below reports the failure.
  } finally {
    partsLoading -= 1;
  }
  if (!part) return catalogLoaded();
  // The rest loads once no call waits for its part, so that the parts' modules go first.
  if (partsLoading === 0) void catalogLoaded().catch(() => undefined);
}

/** Runs `f` once the catalogue is in (at once when it is); answers the function that forgets it. */
const afterCatalog = (f: () => void): (() => void) => {
  if (catalogIn) {
    f();
    return () => {};
  }
  onCatalog.add(f);
  return () => onCatalog.delete(f);
};

/**
 * Runs one forwarded call; never throws. The running entry of a change leaves the Activity
 * panel once the call ends; `later`, when given, takes that step instead, so the window's
 * caller can send the answer before the panel draws again.
 */
export async function handleCall(request: CallPayload, window = "", later: (step: () => void, project?: string) => void = (step) => step()): Promise<Reply> {
  const { callId } = request;
  try {
    await catalogueFor(request.action);
  } catch (failure) {
    return { callId, ok: false, error: errorOf(failure) };
  }
  if (request.action === "__list") return { callId, ok: true, result: { actions: describeAll() } };
  const c = request.caller ?? ({ kind: "external", label: "Agent" } as CallerInfo);
  const caller: CallerInfo = { kind: c.kind, label: c.label, client: c.client ?? null, pty: c.pty ?? null, role: c.role ?? null };
  const controller = new AbortController();
  running.set(callId, controller);
  const startedAt = Date.now();
  const deadline = answerDeadline(startedAt, request.timeoutMs);
  const meta: NonNullable<Reply["meta"]> = {};
  let announced = false;
  try {
    if (caller.kind === "terminal" && caller.pty) {
      const tab = callerTerminal(caller.pty);
      if (tab) caller.tab = tab;
    }
    const action = getAction(request.action);
    if (!action) throw unknownAction(request.action);
    let args = plainArgs(action.id, request.args);
    const refusal = action.refuse?.(args, caller);
    if (refusal) throw new ActionError(refusal, ACTION_CODES.DENIED);
    const problem = validateArgs(action, args);
    if (problem) throw new ActionError(`${action.id}: ${problem}`, ACTION_CODES.INVALID_PARAMS);
    const describeCall = async () => {
      meta.summary = summaryOf(action, args);
      meta.effect = await effectOf(action, args, caller);
      meta.target = withRoot(targetOf(action, args), caller);
    };
    await describeCall();
    // The paths as given, before the root is made canonical: the refusal names them so.
    const named = inDesktopShell ? namedPaths(action, args, caller) : { paths: [], deep: [] };
    await refuseSecretStores(named);
    if (!isAvailable(action)) throw notAvailable(action);
    if (hasRootParam(action)) await canonicaliseRootArg(args);
    const policy = useAgentUi.getState().config.confirm;
    await describeCall();
    const reason = await confirmReason(action, args, policy, caller);
    if (reason !== false) {
      await askUser(action, args, caller, reason, questionOf(action, args), controller.signal, deadline, startedAt);
    }
    if (controller.signal.aborted) throw new ActionError(CANCELLED_TEXT, ACTION_CODES.FAILED);

    let quiet = false;
    if (reason === false && (meta.effect === "view" || revealsView(action, args)) && isUserBusy(BUSY_MS)) {
      const quieter = quietArgs(action, args);
      if (quieter) {
        args = quieter;
        quiet = true;
        await describeCall();
      } else {
        const shownArgs = args;
        useAgentUi.getState().offer({
          caller: caller.label,
          client: caller.client ?? null,
          title: maskTitle(summaryOf(action, args)),
          run: () => runAction(action.id, shownArgs, { caller: { kind: "ui", label: "You" }, window }),
        });
        return { callId, ok: true, result: offeredResult(summaryOf(action, args)), meta };
      }
    }

    if (!action.readOnly) {
      announced = true;
      useAgentUi.getState().start({
        callId, caller: caller.label, client: caller.client ?? null, action: action.id, title: maskTitle(meta.summary!),
        at: Date.now(), effect: meta.effect as never, target: meta.target,
      });
    }
    const keeping: Promise<unknown>[] = [];
    const undoable = (record: UndoRecord): string => {
      // The Undo button shows as soon as the entry does, which can be before the record is on
      // disk: the step carries the write so an early click waits for it rather than failing.
      let written: (() => void) | undefined;
      const writing = record.keep && inDesktopShell ? new Promise<void>((resolve) => (written = resolve)) : undefined;
      const token = useAgentUi.getState().addUndo({ label: record.label, run: record.run, written: writing });
      meta.undo = { token, label: record.label };
      if (record.keep && inDesktopShell) {
        keeping.push(
          invokeCommand("control_undo_put", { record: { ...record.keep, token, label: record.label } })
            .then(() => useAgentUi.getState().keep(token))
            .catch(() => undefined)
            .finally(() => written?.()),
        );
      }
      return token;
    };
    // Steps the action leaves for after its answer run as part of the call: the user's own
    // logging stays quiet for them as it does while the action runs.
    const afterAnswer = (step: () => void, project?: string) =>
      later(() => {
        const end = agentActing(action.id);
        try {
          step();
        } catch (failure) {
          console.warn(`${action.id}: a step after the answer failed`, failure);
        } finally {
          end();
        }
      }, project);
    const summarize = (text: string) => {
      const line = plainLine(text);
      if (line) meta.summary = line;
    };
    const context = { caller, window, signal: controller.signal, deadline, startedAt, undoable, afterAnswer, summarize };
    // While it runs, the user's own logging in this area stays quiet: the call is logged already.
    const endActing = agentActing(action.id);
    const guarded = !action.readOnly && !(reason !== false && revealsView(action, args));
    let result: unknown;
    try {
      result = guarded ? await keepUserFocus(() => action.run(args, context)) : await action.run(args, context);
    } finally {
      endActing();
    }
    // The undo record goes to disk while the answer travels: this window holds the step
    // meanwhile, and the other windows learn of the record once it is written.
    void Promise.all(keeping);
    meta.target = withRoot(targetOf(action, args, result), caller) ?? meta.target;
    const answer = jsonCopy(result);
    return { callId, ok: true, result: quiet ? quietResult(answer) : answer, meta };
  } catch (failure) {
    return { callId, ok: false, error: errorOf(failure), meta };
  } finally {
    if (announced) later(() => useAgentUi.getState().finish(callId));
    running.delete(callId);
  }
}

export function cancelCall(callId: string): void {
  running.get(callId)?.abort();
}

/** How long announced activity entries gather before they are filed together: below what a reader notices. */
export const AUDIT_BATCH_MS = 50;

let started: Promise<() => void> | null = null;

/**
 * How long a project's drawing that an answer left waits for the agent's next call: a quick
 * agent's next call comes within a few milliseconds of the answer through `kivo mcp`, more on a
 * busy machine, and a person sees no difference below a tenth of a second.
 */
export const HELD_DRAWING_MS = 40;

/**
 * The longest a project's drawing waits after the answer that left it while the agent's calls
 * keep coming without depending on it: the user sees the project this soon at the latest.
 */
export const HELD_DRAWING_MAX_MS = 200;

/**
 * Whether a call may start before the waiting drawing of `project`, as its action says (see
 * `beforeDrawing`): false, or "hold" when the drawing keeps waiting past the call's answer, or
 * "meanwhile" when it is drawn while the call waits for the back end.
 */
function beforeDrawingOf(payload: CallPayload, project: string): false | "hold" | "meanwhile" {
  const flag = getAction(payload.action)?.beforeDrawing;
  const args = (payload.args ?? {}) as Args;
  if (typeof flag === "function") {
    try {
      return flag(args, project) ? "hold" : false;
    } catch {
      return false;
    }
  }
  if (flag !== true && flag !== "waits") return false;
  if (typeof args.root !== "string" || args.root !== project) return false;
  return flag === "waits" ? "meanwhile" : "hold";
}

/** Starts the bridge once per page; answers the function that stops it. */
export function installBridge(window: string): Promise<() => void> {
  started ??= start(window);
  return started;
}

async function start(window: string): Promise<() => void> {
  if (!inDesktopShell) {
    await catalogLoaded();
    (globalThis as Record<string, unknown>).__kivoActions = {
      list: describeAll,
      call: (action: string, args: Args = {}, client = "preview") =>
        handleCall({ action, args, callId: `p${Date.now()}`, caller: { kind: "external", label: `${client} (preview)`, client } }, window),
    };
    return () => {};
  }
  // The load goes on beside the rest of the start; a failure here is the first call's to report,
  // which tries again.
  void catalogLoaded().catch(() => undefined);
  const events = await loadShellEvents();
  const store = useAgentUi;
  // Entries come one event each, hundreds a second when many agents are refused at once (a
  // pause): they reach the store, and the screens that show it, as one change per batch.
  let auditQueue: AuditRecord[] = [];
  let auditTimer: ReturnType<typeof setTimeout> | undefined;
  const flushAudit = () => {
    auditTimer = undefined;
    const batch = auditQueue;
    auditQueue = [];
    store.getState().pushAudits(batch);
  };
  const queueAudit = (entry: AuditRecord) => {
    auditQueue.push(entry);
    auditTimer ??= setTimeout(flushAudit, AUDIT_BATCH_MS);
  };
  // What an answer opened in a project (its tab, its activation, a board) is drawn before the
  // agent's first call that may depend on it, or once no call that goes before it has been
  // running for a frame's time (at the latest HELD_DRAWING_MAX_MS after that answer). The
  // window's thread draws in one long turn, and an agent's calls follow each other closer than
  // that: drawn between two calls or while one waits for the back end, it would hold up that
  // call; drawn once the calls pause, it holds up none. A call whose run mostly waits for the
  // back end (a command running) has it drawn meanwhile.
  type Held = { project: string; steps: (() => void)[]; timer?: ReturnType<typeof setTimeout>; until: number; running: number };
  let held: Held | null = null;
  const drawHeld = () => {
    const h = held;
    if (!h) return;
    held = null;
    clearTimeout(h.timer);
    for (const step of h.steps) step();
  };
  const waitOn = (h: Held) => {
    if (h !== held) return;
    clearTimeout(h.timer);
    const left = Math.max(0, h.until - performance.now());
    h.timer = setTimeout(drawHeld, h.running > 0 ? left : Math.min(HELD_DRAWING_MS, left));
  };
  const hold = (project: string, step: () => void) => {
    if (held && held.project !== project) drawHeld();
    if (held) held.steps.push(step);
    else held = { project, steps: [step], until: performance.now() + HELD_DRAWING_MAX_MS, running: 0 };
    waitOn(held);
  };
  const take = (payload: CallPayload) => {
    const first = held === null ? false : beforeDrawingOf(payload, held.project);
    if (!first) drawHeld();
    // The drawing waits while this call runs, and a frame's time after its answer.
    let passed = first === "hold" ? held : null;
    if (passed) {
      passed.running += 1;
      waitOn(passed);
    }
    // The answer leaves before the panel drops the call's running entry: that change draws
    // the window, and the agent need not wait for it.
    const after: { step: () => void; project?: string }[] = [];
    const finish = () => {
      for (const { step, project } of after.splice(0)) {
        if (project === undefined) step();
        else hold(project, step);
      }
      // The agent's next call comes soon after this answer: the drawing waits for it.
      if (passed) {
        passed.running -= 1;
        waitOn(passed);
        passed = null;
      }
    };
    void handleCall(payload, window, (step, project) => after.push({ step, project }))
      .then((reply) => {
        const sent = invokeCommand("control_reply", { reply });
        finish();
        return sent;
      })
      .catch(() => undefined)
      .finally(finish);
    // The waiting drawing comes in a task of its own, once what the call does first is done.
    if (first === "meanwhile") setTimeout(drawHeld, 0);
  };
  const stops = [
    await events.listen<CallPayload>("control:call", (event) => take(event.payload)),
    await events.listen<{ callId: string }>("control:cancel", (event) => cancelCall(event.payload.callId)),
    await events.listen<AuditRecord>("control:audit", (event) => queueAudit(event.payload)),
    await events.listen<Record<string, unknown>>("control:config", (event) => store.getState().pushConfig(event.payload ?? {})),
    await events.listen<{ paused?: unknown }>("control:paused", (event) => store.getState().pushPaused((event.payload?.paused as never) ?? null)),
    await events.listen<{ token?: string }>("control:undo-kept", (event) => {
      if (typeof event.payload?.token === "string") store.getState().keep(event.payload.token);
    }),
    await events.listen<{ token?: string }>("control:undo-forgotten", (event) => {
      if (typeof event.payload?.token === "string") store.getState().unkeep(event.payload.token);
    }),
    await events.listen("control:activity-cleared", () => {
      // What was queued was filed before the clearing.
      auditQueue = [];
      store.getState().clearAudit();
    }),
  ];
  // Each start-up read may fail on its own: the store then keeps its defaults for that part.
  const read = async (name: CommandName, args?: Record<string, unknown>): Promise<unknown> => {
    try {
      return await invokeCommand(name, args);
    } catch {
      return undefined;
    }
  };
  void (async () => {
    // The answer may come after a change announced meanwhile: it never puts the older policy back.
    const mark = store.getState().statusMark();
    const status = (await read("control_status")) as { config?: Record<string, unknown>; paused?: unknown } | null | undefined;
    if (status) store.getState().applyStatus(mark, { config: status.config, paused: (status.paused as never) ?? null });
    const audit = await read("control_audit", { limit: 2000 });
    if (Array.isArray(audit)) {
      // Entries announced after the read was answered are newer than any it holds.
      const read = audit as AuditRecord[];
      const newest = read.reduce((most, e) => Math.max(most, e.id), -1);
      store.getState().setAudit([...read, ...store.getState().audit.filter((e) => e.id > newest)]);
    }
    const tokens = await read("control_undo_tokens");
    if (Array.isArray(tokens)) store.getState().setKept(tokens.filter((t): t is string => typeof t === "string"));
  })();
  // Changes are announced from the catalogue's first load on: that load itself changes nothing
  // an agent has seen, since every listing waits for it.
  let changeTimer: ReturnType<typeof setTimeout> | undefined;
  let stopChanges = () => {};
  const forgetCatalog = afterCatalog(() => {
    stopChanges = onActionsChanged(() => {
      clearTimeout(changeTimer);
      changeTimer = setTimeout(() => void invokeCommand("control_actions_changed").catch(() => undefined), 200);
    });
  });
  const attach = (front: boolean) => invokeCommand("control_attach", { front }).catch(() => undefined);
  const attachAgain = () => void attach(true);
  globalThis.addEventListener?.("focus", attachAgain);
  // The calls that waited for this window come as it attaches. A window that starts without the
  // keyboard (one reopened or opened without focus, any window when headless) goes behind the
  // windows attached before it: the one the user had keeps being the first, until this one
  // gains focus.
  void attach(typeof document === "undefined" || document.hasFocus());
  return () => {
    drawHeld();
    forgetCatalog();
    for (const stop of stops) stop();
    clearTimeout(auditTimer);
    auditQueue = [];
    stopChanges();
    clearTimeout(changeTimer);
    globalThis.removeEventListener?.("focus", attachAgain);
    for (const controller of running.values()) controller.abort();
  };
}
