// Files an agent hands to a page (an upload or a drop) go only from the open projects unless
// the user agrees. The back end says which of the named files lie outside every open project
// (hidden files and credential stores it refuses outright, without a question); for those the
// user is asked on a card of the agent layer, and only what they allowed travels with the call.
import { invokeCommand } from "../native";
import { ACTION_CODES, ActionError, NOT_FOR_AGENTS, refusedWhen } from "../shell/commands/actionErrors";
import { answerDeadline, noAnswer } from "./bridge";
import { originOf, type Args, type RunContext } from "./registry";
import { askBefore } from "./store";

/** The actions that read files an agent names and hand them to a page. */
const HANDS_FILES = new Set(["upload", "drop"]);

export const HAND_OVER_TITLE = "An agent wants to give a page files from outside your projects";
export const HAND_OVER_REASON = "names files outside every project open in kivo";

export function handOverDenied(files: readonly string[]): string {
  return `the user did not let the page have ${files.join(", ")} — ask them to upload it themselves, or to open its project in kivo`;
}

/**
 * The file paths of the call, when it is one that hands files to a page. An upload whose input
 * choice the back end refuses (native input, or a word other than auto and dom) reads no file:
 * it is refused before its files are looked at, so there is nothing to ask the user about.
 */
export function namedFiles(name: string, args: Args): string[] {
  if (!HANDS_FILES.has(name) || !Array.isArray(args.files)) return [];
  if (name === "upload" && typeof args.input === "string" && args.input !== "auto" && args.input !== "dom") return [];
  return args.files.filter((f): f is string => typeof f === "string");
}

/**
 * The files the user agreed to hand over in this call: empty when none lies outside the
 * projects. A refusal, a question nobody could see or one nobody answered in time fails the call.
 */
export async function agreedFiles(name: string, args: Args, context: RunContext, action: string): Promise<string[]> {
  const files = namedFiles(name, args);
  if (files.length === 0) return [];
  // A browser action goes with the files, so that a call its tab refuses anyway (an unknown or
  // closed tab, one the user took over or does not share) asks nothing and is answered at once.
  // A web app's action acts on the app's page, which the back end finds when it runs.
  const check = action.startsWith("browser.") ? { files, action: { ...args, action: name } } : { files };
  // A credential store is refused outright, as a hard limit.
  const { outside } = (await invokeCommand("browser_agent_files", check).catch((failure) => {
    throw refusedWhen(failure, [NOT_FOR_AGENTS]);
  })) as { outside: string[] };
  if (!Array.isArray(outside) || outside.length === 0) return [];
  const caller = context.caller;
  // The card lasts no longer than the call's own answer may wait, as every question does.
  const startedAt = context.startedAt ?? Date.now();
  const answer = await askBefore(
    {
      caller: caller.label,
      client: caller.client ?? null,
      origin: originOf(caller),
      action,
      title: HAND_OVER_TITLE,
      reason: HAND_OVER_REASON,
      detail: outside.join("\n"),
    },
    context.signal,
    context.deadline ?? answerDeadline(startedAt, undefined),
  );
  if (answer === "late") throw noAnswer(action, Date.now() - startedAt);
  if (answer === "deny") throw new ActionError(handOverDenied(outside), ACTION_CODES.DENIED);
  return outside;
}
