// The browser's agent actions: one descriptor per record of the back end's action catalogue
// (a copy kept beside this file, which a back-end test holds equal to the catalogue byte for
// byte), each run by the back end's `browser_agent` command.
import { invokeCommand } from "../native";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import type { ActionDescriptor, Args, CallerInfo } from "./registry";
import records from "./browser-schema.json";

export interface BrowserActionRecord {
  action: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

export const BROWSER_ACTION_RECORDS: readonly BrowserActionRecord[] = records as BrowserActionRecord[];

/** The name the back end records as the one driving the tab: the agent's client, else its label. */
export function actingName(caller: CallerInfo | undefined): string {
  const name = caller?.client || caller?.label;
  return name ? name : "Agent";
}

/**
 * The action object the back end decodes: the call's arguments with the action's own name set
 * last, so an "action" among the arguments never replaces it.
 */
export function actionObject(name: string, args: Args): Args {
  return { ...args, action: name };
}

/** A refusal of the action as sent is the agent's to mend; every other failure is the run's. */
function asActionError(failure: unknown): ActionError {
  const message = failure instanceof Error ? failure.message : String(failure);
  const code = message.startsWith("bad action: ") ? ACTION_CODES.INVALID_PARAMS : ACTION_CODES.FAILED;
  return new ActionError(message, code);
}

export function browserActions(readOnly: (name: string) => boolean, group: string): ActionDescriptor[] {
  return BROWSER_ACTION_RECORDS.map((record) => ({
    id: `browser.${record.action}`,
    title: `browser ${record.action}`,
    group,
    description: record.description,
    readOnly: readOnly(record.action),
    params: record.inputSchema,
    run: async (args: Args, context) => {
      try {
        return await invokeCommand("browser_agent", {
          args: { action: actionObject(record.action, args), by: actingName(context.caller) },
        });
      } catch (failure) {
        throw asActionError(failure);
      }
    },
  }));
}
