/**
 * The window's side of agent control: takes the calls the back end forwards
 * ("control:call"), checks them against the registry, asks the user when the
 * confirmation policy says so, runs them and answers each exactly once with
 * `control_reply`. A withdrawn call ("control:cancel") is aborted. The window
 * attaches as an action host at start and whenever it gains the focus, so
 * agents reach the window the user works in.
 */
import { inDesktopShell, invokeCommand, loadShellEvents } from "../native";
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
  loadCatalog,
  notAvailable,
  onActionsChanged,
  setPolicySource,
  unknownAction,
  validateArgs,
  type ActionDescriptor,
  type Args,
  type CallerInfo,
  type ConfirmPolicy,
  type Target,
} from "./registry";
import { useAgentUi, type AuditRecord, type ConfirmRequest } from "./store";
import "./catalog";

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
  meta?: { summary?: string; effect?: string; target?: Target | null };
}

export const ANSWER_SLACK_MS = 5_000;
export const MIN_ANSWER_MS = 10_000;
export const DEFAULT_CALL_MS = 120_000;
const DETAIL_MAX = 1_500;

export const DENIED_TEXT = "The kivo user rejected this action. Do not retry it without asking the user.";
export const CANCELLED_TEXT = "The call was cancelled before it ran.";

setPolicySource(() => useAgentUi.getState().config.confirm);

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
  return action.title.charAt(0).toLowerCase() + action.title.slice(1);
}

const str = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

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
      return { kind: "terminal", id, label: str(args.title) ?? id, app: "terminal" };
    }
    case "browser": {
      const tab = r.tab && typeof r.tab === "object" ? (r.tab as Args).id : r.tab;
      const id = str(args.tab) ?? (action.id === "browser.eval" ? undefined : str(tab)) ?? "browser";
      return { kind: "tab", id, label: str(args.url) ?? id, app: "browser" };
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

export function originOf(caller: CallerInfo): string {
  if (caller.kind === "terminal") return caller.pty ? `kivo terminal ${caller.pty}` : "a kivo terminal";
  if (caller.kind === "external") return "outside kivo";
  return "kivo";
}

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
  const text = JSON.stringify(args, null, 2);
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
  if (failure instanceof ActionError) return { code: failure.code, message: failure.message };
  const message = failure instanceof Error ? failure.message : String(failure);
  return { code: ACTION_CODES.FAILED, message };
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
    title: `An agent wants to ${summary}`,
    detail: detailOf(args),
    allowKey: allow.key,
    allowHint: allow.hint,
    sessionKey,
  };
  if (typeof reason === "string") request.reason = reason;
  const withdraw = new AbortController();
  const forward = () => withdraw.abort();
  signal.addEventListener("abort", forward, { once: true });
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    withdraw.abort();
  }, Math.max(0, deadline - Date.now()));
  try {
    const answer = await store.ask(request, withdraw.signal);
    if (timedOut && !signal.aborted) throw noAnswer(action.id, Date.now() - startedAt);
    if (answer === "deny" || signal.aborted) throw new ActionError(DENIED_TEXT, ACTION_CODES.DENIED);
    return true;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener("abort", forward);
  }
}

/** Runs one forwarded call; never throws. */
export async function handleCall(request: CallPayload, window = ""): Promise<Reply> {
  const { callId } = request;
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
    const action = getAction(request.action);
    if (!action) throw unknownAction(request.action);
    const args = plainArgs(action.id, request.args);
    const refusal = action.refuse?.(args, caller);
    if (refusal) throw new ActionError(refusal, ACTION_CODES.DENIED);
    const problem = validateArgs(action, args);
    if (problem) throw new ActionError(`${action.id}: ${problem}`, ACTION_CODES.INVALID_PARAMS);
    meta.summary = summaryOf(action, args);
    meta.effect = await effectOf(action, args, caller);
    meta.target = targetOf(action, args);
    if (!isAvailable(action)) throw notAvailable(action);
    const policy = useAgentUi.getState().config.confirm;
    const reason = await confirmReason(action, args, policy, caller);
    if (reason !== false) await askUser(action, args, caller, reason, meta.summary, controller.signal, deadline, startedAt);
    if (controller.signal.aborted) throw new ActionError(CANCELLED_TEXT, ACTION_CODES.FAILED);
    if (!action.readOnly) {
      announced = true;
      useAgentUi.getState().start({ callId, caller: caller.label, client: caller.client ?? null, action: action.id, title: meta.summary, at: Date.now(), effect: meta.effect as never, target: meta.target });
    }
    const result = await action.run(args, { caller, window, signal: controller.signal });
    meta.target = targetOf(action, args, result) ?? meta.target;
    return { callId, ok: true, result: jsonCopy(result), meta };
  } catch (failure) {
    return { callId, ok: false, error: errorOf(failure), meta };
  } finally {
    if (announced) useAgentUi.getState().finish(callId);
    running.delete(callId);
  }
}

export function cancelCall(callId: string): void {
  running.get(callId)?.abort();
}

let started: Promise<() => void> | null = null;

/** Starts the bridge once per page; answers the function that stops it. */
export function installBridge(window: string): Promise<() => void> {
  started ??= start(window);
  return started;
}

async function start(window: string): Promise<() => void> {
  loadCatalog();
  if (!inDesktopShell) {
    (globalThis as Record<string, unknown>).__kivoActions = {
      list: describeAll,
      call: (action: string, args: Args = {}, client = "preview") =>
        handleCall({ action, args, callId: `p${Date.now()}`, caller: { kind: "external", label: `${client} (preview)`, client } }, window),
    };
    return () => {};
  }
  const events = await loadShellEvents();
  const store = useAgentUi;
  const stops = [
    await events.listen<CallPayload>("control:call", (event) => {
      void handleCall(event.payload, window)
        .then((reply) => invokeCommand("control_reply", { reply }))
        .catch(() => undefined);
    }),
    await events.listen<{ callId: string }>("control:cancel", (event) => cancelCall(event.payload.callId)),
    await events.listen<AuditRecord>("control:audit", (event) => store.getState().addAudit(event.payload)),
    await events.listen<Record<string, unknown>>("control:config", (event) => store.setState({ config: { ...store.getState().config, ...event.payload } })),
    await events.listen<{ paused?: unknown }>("control:paused", (event) => store.setState({ paused: (event.payload?.paused as never) ?? null })),
    await events.listen("control:activity-cleared", () => store.setState({ audit: [] })),
  ];
  void (async () => {
    try {
      const status = (await invokeCommand("control_status")) as { config?: Record<string, unknown>; paused?: unknown } | null;
      if (status?.config) store.setState({ config: { ...store.getState().config, ...status.config } });
      store.setState({ paused: (status?.paused as never) ?? null });
      const audit = (await invokeCommand("control_audit", { limit: 2000 })) as AuditRecord[] | null;
      if (Array.isArray(audit)) store.setState({ audit });
    } catch {
      // The store keeps its defaults.
    }
  })();
  let changeTimer: ReturnType<typeof setTimeout> | undefined;
  const stopChanges = onActionsChanged(() => {
    clearTimeout(changeTimer);
    changeTimer = setTimeout(() => void invokeCommand("control_actions_changed").catch(() => undefined), 200);
  });
  const attach = () => void invokeCommand("control_attach").catch(() => undefined);
  globalThis.addEventListener?.("focus", attach);
  attach();
  return () => {
    for (const stop of stops) stop();
    stopChanges();
    clearTimeout(changeTimer);
    globalThis.removeEventListener?.("focus", attach);
    for (const controller of running.values()) controller.abort();
  };
}
