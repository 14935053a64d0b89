/**
 * What the agents area offers other areas: running and describing actions, the activity log,
 * the hand-over of outside files, and the list where an area pushes its own agent actions.
 * The agent layer itself loads on first use.
 */
import { loadContributedActions, mayProvide } from "./contributions";
import type { ActionDescriptor } from "./registry";

export { contributeAgentActions, contributedActions, loadContributedActions, onContributedActions, type ActionContribution } from "./contributions";

export type { ActionDescriptor, Args, CallerInfo, RunContext } from "./registry";
export type { AuditRecord, StatusMark } from "./store";

/** Runs an agent action as the user; the agent layer loads on first use. */
export async function runAction(...args: Parameters<typeof import("./registry").runAction>) {
  return (await import("./registry")).runAction(...args);
}

/** The descriptor of an action of the catalogue, or none; the agent layer loads on first use. */
export async function describeAction(id: string): Promise<ActionDescriptor | undefined> {
  return (await import("./registry")).getAction(id);
}

/**
 * How the browser's agent actions read their arguments before the back end does: which ones reach
 * it unchecked and which numbers go as text, and which of its failures are refusals. A web app's
 * page action is a browser action on the app's page, so it reads them the same way.
 */
export async function loadBrowserArgumentRules() {
  const m = await import("./browserActions");
  const schemaOf = (action: string) => m.BROWSER_ACTION_RECORDS.find((r) => r.action === action)?.inputSchema;
  return { checksOf: m.browserChecksOf, numbersAsText: m.numbersAsText, schemaOf, refusedOr: m.refusedOr };
}

/** The agent layer's parts the agent-control settings page shows; they load with that page. */
export const loadAgentSettingsParts = () => import("./settingsParts");
export type AgentSettingsParts = Awaited<ReturnType<typeof loadAgentSettingsParts>>;

/** Writes a user's own step into the activity log; the log loads on first use. */
export async function recordUserAction(...args: Parameters<typeof import("./activity").recordUserAction>) {
  return (await import("./activity")).recordUserAction(...args);
}

/**
 * The files outside the open projects the user agreed to let a page have in this call (an
 * upload or a drop); empty when the call names none. Asks on the agent layer's cards and
 * fails the call when the user says no.
 */
export async function agreeToHandOver(name: string, args: import("./registry").Args, context: import("./registry").RunContext, action: string): Promise<string[]> {
  return (await import("./handOver")).agreedFiles(name, args, context, action);
}

/**
 * Runs `ask`, work of the call `action` that puts one of kivo's own questions to the user, with a
 * signal that takes the question back: when the call is cancelled (its reason), and when the
 * answer may wait no longer, with the failure that nobody answered (nothing ran). A question the
 * user does not see or leaves open so fails the call before its time limit instead of holding it
 * there to the end.
 */
export async function askingForCall<T>(context: import("./registry").RunContext, action: string, ask: (withdraw: AbortSignal) => Promise<T>): Promise<T> {
  const { answerDeadline, noAnswer } = await import("./bridge");
  const startedAt = context.startedAt ?? Date.now();
  const deadline = context.deadline ?? answerDeadline(startedAt, undefined);
  const withdraw = new AbortController();
  const cancelled = () => withdraw.abort(context.signal.reason);
  if (context.signal.aborted) cancelled();
  else context.signal.addEventListener("abort", cancelled, { once: true });
  const timer = setTimeout(() => withdraw.abort(noAnswer(action, Date.now() - startedAt)), Math.max(0, deadline - Date.now()));
  try {
    return await ask(withdraw.signal);
  } finally {
    clearTimeout(timer);
    context.signal.removeEventListener("abort", cancelled);
  }
}

/** The whole catalogue, the areas' actions merged: for callers that run actions outside the bridge. */
export async function catalogReady(): Promise<void> {
  await Promise.all([loadContributedActions(), catalogBase()]);
}

/**
 * The catalogue's own entries (palette commands, redirects, limits, the browser's actions) with
 * the areas' actions loaded so far; the others join it as they load.
 */
export async function catalogBase(): Promise<void> {
  (await import("./catalog")).loadFullCatalog();
}

/**
 * The part of the catalogue a call of `id` stands on: the contributions that may hold `id` (see
 * `ActionContribution.provides`); when none of them holds it, the browser's records for a
 * browser action, else the catalogue's own entries.
 */
export async function catalogPartFor(id: string): Promise<void> {
  const [part] = await Promise.all([import("./catalogPart"), loadContributedActions((c) => mayProvide(c, id))]);
  if (part.areaHolds(id)) return;
  if (id.startsWith("browser.")) {
    (await import("./catalog")).loadBrowserActions();
    if (part.browserHolds(id)) return;
  }
  await catalogBase();
}
