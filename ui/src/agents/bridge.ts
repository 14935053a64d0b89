/**
 * The window's side of agent control: takes the calls the back end forwards
 * ("control:call"), runs them through the registry and answers each exactly
 * once with `control_reply`; a withdrawn call ("control:cancel") is aborted
 * and not answered. The window attaches as an action host at start and
 * whenever it gains the focus, so agents reach the window the user works in.
 */
import { inDesktopShell, invokeCommand, loadShellEvents } from "../native";
import { ActionError, describe, ErrorCode, getAction, listActions, type CallerInfo } from "./registry";

/** The payload of "control:call". */
export interface CallPayload {
  action: string;
  args: Record<string, unknown>;
  callId: string;
  caller: CallerInfo;
  timeoutMs: number;
}

export interface Reply {
  callId: string;
  ok: boolean;
  result?: unknown;
  error?: { code: number; message: string; data?: unknown };
  meta?: { summary?: string; effect?: string };
}

/** Runs one forwarded call; answers the reply to send, or null when the call was withdrawn. */
export async function runCall(payload: CallPayload, window: string, signal: AbortSignal): Promise<Reply | null> {
  const { action: id, callId } = payload;
  if (id === "__list") return { callId, ok: true, result: { actions: listActions().map(describe) } };
  const action = getAction(id);
  const args = payload.args ?? {};
  const meta = action ? { effect: action.effect, summary: action.summary?.(args) } : undefined;
  let reply: Reply;
  try {
    if (!action) throw new ActionError(ErrorCode.unknownAction, `unknown action ${id}`);
    const result = await action.run({ args, caller: payload.caller, window, signal });
    reply = { callId, ok: true, result: result === undefined ? null : result, meta };
  } catch (failure) {
    reply = { callId, ok: false, error: toRpcError(failure), meta };
  }
  return signal.aborted ? null : reply;
}

function toRpcError(failure: unknown): NonNullable<Reply["error"]> {
  if (failure instanceof ActionError) {
    return failure.data === undefined
      ? { code: failure.code, message: failure.message }
      : { code: failure.code, message: failure.message, data: failure.data };
  }
  const message = failure instanceof Error ? failure.message : String(failure);
  return { code: ErrorCode.failed, message };
}

let started: Promise<() => void> | null = null;

/** Starts the bridge once per page; answers the function that stops it. */
export function startAgentBridge(window: string): Promise<() => void> {
  started ??= start(window);
  return started;
}

async function start(window: string): Promise<() => void> {
  if (!inDesktopShell) return () => {};
  const events = await loadShellEvents();
  const running = new Map<string, AbortController>();
  const stopCall = await events.listen<CallPayload>("control:call", (event) => {
    const payload = event.payload;
    const controller = new AbortController();
    running.set(payload.callId, controller);
    void runCall(payload, window, controller.signal)
      .then((reply) => (reply ? invokeCommand("control_reply", { reply }) : undefined))
      .catch(() => undefined)
      .finally(() => running.delete(payload.callId));
  });
  const stopCancel = await events.listen<{ callId: string }>("control:cancel", (event) => {
    running.get(event.payload.callId)?.abort();
  });
  const attach = () => void invokeCommand("control_attach").catch(() => undefined);
  globalThis.addEventListener?.("focus", attach);
  attach();
  return () => {
    stopCall();
    stopCancel();
    globalThis.removeEventListener?.("focus", attach);
    for (const controller of running.values()) controller.abort();
  };
}
