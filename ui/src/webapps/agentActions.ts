// The web apps' agent actions: one per entry of the back end's web-app action catalogue, each
// run by its `webapps_agent` command, and four that the interface answers itself — adding an
// app to a workspace or taking it out, moving its page to another window, and a batch.
import { inDesktopShell, invokeCommand } from "../native";
import { agreeToHandOver, describeAction, loadBrowserArgumentRules, runAction, type ActionDescriptor, type Args } from "../agents";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { webAppsAgent } from "./api";
import { MOVE_REFUSED } from "./moveRefusal";

interface SchemaEntry {
  action: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

const invalid = (text: string) => new ActionError(text, ACTION_CODES.INVALID_PARAMS);

const READ_ONLY = new Set(["list", "catalog", "state", "read", "readText", "find", "findInPage", "inspect", "frames", "links", "console", "network", "har", "perf", "storage", "cookies", "accessibility", "audit", "screenshot", "pdf", "wait"]);
const APP = { type: "string", description: "Web app id or name (from `list`)" };

type Caller = Parameters<ActionDescriptor["run"]>[1]["caller"];

function actingName(caller: Caller): string {
  return caller?.client || caller?.label || "Agent";
}

function appArg(args: Args): string | null {
  return typeof args.app === "string" && args.app.trim() ? args.app.trim() : null;
}

async function resolveApp(args: Args): Promise<{ id: string; label: string }> {
  const key = appArg(args);
  if (!key) throw new Error('"app" (id or name) is required');
  const { apps } = (await webAppsAgent({ action: "list" }, "Agent")) as { apps: { id: string; name: string }[] };
  const lower = key.toLowerCase();
  const hit = apps.find((a) => a.id === key) ?? apps.find((a) => a.name.toLowerCase() === lower) ?? apps.find((a) => `web:${a.id}` === key);
  if (!hit) throw new Error(`no web app “${key}” — list them with webapps.list`);
  return { id: hit.id, label: hit.name };
}

/**
 * Arguments the back end reads itself, each with its own answer, go to it unchecked: update's
 * texts (a value of another type, null included, leaves the field as it is) and its zoom
 * (refused there with the range it takes), the session and sign-in source of install and
 * update, whose refusals show the forms they take, and a reload's `hard` (only the value true
 * bypasses the cache; any other is a plain reload).
 */
const READ_BY_THE_BACK_END: Record<string, readonly string[]> = {
  install: ["session", "loginFrom"],
  update: ["name", "account", "startUrl", "scope", "zoomPercent", "session", "loginFrom"],
  reload: ["hard"],
};

/**
 * The back end's answers about the call as sent: an action object or arguments the browser
 * cannot read ("bad action: …"), a missing app, an action name it does not know, an install's or
 * a change's argument it refuses in its own words ("scope: …", "nothing to change — …"). They
 * are the agent's to mend, as the same answers of the browser's own actions are.
 */
const INVALID_CALL: readonly RegExp[] = [
  /^bad action: /,
  /^"app" is required$/,
  /^"app" \(id or name\) is required$/,
  /^unknown web app action /,
  /^(session|loginFrom|scope|zoomPercent|restartAboveMb|icon): /,
  /^nothing to change — pass one of /,
  /^loginFrom copies a sign-in into the app's own environment, but /,
];

/**
 * A failure of a web-app action as the agent meets it: a refusal for the user or a hard limit
 * stays refused, an answer about the call as sent is invalid arguments, every other failure
 * is the run's.
 */
export function webAppFailure(failure: unknown, refusedOr: (failure: unknown) => unknown): unknown {
  const out = refusedOr(failure);
  if (out instanceof ActionError) return out;
  const message = out instanceof Error ? out.message : String(out);
  return INVALID_CALL.some((r) => r.test(message)) ? invalid(message) : out;
}

/** The actions the web apps answer themselves; every other one is a browser action on the app's page. */
const OWN_ACTIONS = new Set(["list", "catalog", "install", "update", "clearData", "open", "close", "state", "stop"]);

/** The browser action a page action runs, where its name is not the browser's. */
const BROWSER_NAMES: Record<string, string> = { read: "snapshot", readText: "read", home: "navigate" };

/** The browser action behind a web-app action, or null for one the web apps answer themselves. */
export function browserActionOf(action: string): string | null {
  return OWN_ACTIONS.has(action) ? null : (BROWSER_NAMES[action] ?? action);
}

type ArgumentRules = Awaited<ReturnType<typeof loadBrowserArgumentRules>>;

/**
 * `read` is the browser's page model on the app's page, and every argument but the app goes to
 * it as given: its options (mode, scope, viewportOnly, diff…) are taken as the browser takes
 * them, though the catalogue lists only the length.
 */
function withPageModelOptions(entry: SchemaEntry, rules: ArgumentRules): Record<string, unknown> {
  const own = entry.inputSchema;
  const model = entry.action === "read" ? (rules.schemaOf("snapshot")?.properties as Record<string, unknown> | undefined) : undefined;
  if (!model) return own;
  const { tab: _tab, ...options } = model;
  return { ...own, properties: { ...options, ...(own.properties as Record<string, unknown> | undefined) } };
}

/** The schema the interface checks before the call: the catalogue's, with what the back end answers itself let through. */
export function checksOf(entry: SchemaEntry, rules: ArgumentRules): Record<string, unknown> | undefined {
  const browser = browserActionOf(entry.action);
  const own = withPageModelOptions(entry, rules);
  const base = browser ? rules.checksOf(browser, own) : undefined;
  const schema = base ?? own;
  const properties = schema.properties as Record<string, unknown> | undefined;
  if (!properties) return base;
  // The app an action names is looked up by the back end, which tells a missing one in the
  // words of the action ("\"app\" is required", "\"app\" (id or name) is required").
  const names = [...(READ_BY_THE_BACK_END[entry.action] ?? []), ...("app" in properties ? ["app"] : [])];
  if (!names.length) return base;
  const loosened = { ...properties };
  for (const name of names) if (name in loosened) loosened[name] = {};
  const required = Array.isArray(schema.required) ? (schema.required as unknown[]).filter((n) => n !== "app") : schema.required;
  return { ...schema, properties: loosened, required };
}

// The catalogue of the back end's page actions; the preview has no back end to run them, so it
// lists none and keeps the interface's own four.
function actionSchema(): Promise<SchemaEntry[]> {
  return inDesktopShell ? invokeCommand<SchemaEntry[]>("webapps_agent_schema") : Promise.resolve([]);
}

export async function webAppActions(): Promise<ActionDescriptor[]> {
  const [schema, rules] = await Promise.all([actionSchema(), loadBrowserArgumentRules()]);
  const fromSchema: ActionDescriptor[] = schema.map((entry) => ({
    id: `webapps.${entry.action}`,
    title: `webapps ${entry.action}`,
    group: "Web apps",
    description: entry.description,
    readOnly: READ_ONLY.has(entry.action),
    destructive: entry.action === "clearData" || entry.action === "close",
    params: entry.inputSchema,
    checks: checksOf(entry, rules),
    run: async (args: Args, context) => {
      const agreed = await agreeToHandOver(entry.action, args, context, `webapps.${entry.action}`);
      const browser = browserActionOf(entry.action);
      const sent = browser ? rules.numbersAsText(browser, args) : args;
      try {
        return await webAppsAgent({ ...sent, action: entry.action }, actingName(context.caller), agreed);
      } catch (failure) {
        throw webAppFailure(failure, rules.refusedOr);
      }
    },
  }));
  const own: ActionDescriptor[] = [
    {
      id: "webapps.addToWorkspace",
      title: "webapps addToWorkspace",
      group: "Web apps",
      description: "Add an installed web app to the current workspace (its dock shows it there).",
      params: { type: "object", properties: { app: APP }, required: ["app"] },
      run: async (args: Args) => {
        const app = await resolveApp(args);
        const { currentWorkspace, addWebAppToWorkspace } = await import("../workspaces");
        const ws = currentWorkspace();
        if (!ws) throw new Error("this window shows no workspace");
        await addWebAppToWorkspace(app.id, ws.id);
        return { app: app.id, workspace: ws.id };
      },
    },
    {
      id: "webapps.removeFromWorkspace",
      title: "webapps removeFromWorkspace",
      group: "Web apps",
      description: "Take a web app out of the current workspace; it stays installed with its login.",
      destructive: true,
      params: { type: "object", properties: { app: APP }, required: ["app"] },
      run: async (args: Args) => {
        const app = await resolveApp(args);
        const { currentWorkspace, removeWebAppFromWorkspace } = await import("../workspaces");
        const ws = currentWorkspace();
        if (!ws) throw new Error("this window shows no workspace");
        await removeWebAppFromWorkspace(app.id, ws.id);
        return { app: app.id, workspace: ws.id, removed: true };
      },
    },
    {
      id: "webapps.move",
      title: "webapps move",
      group: "Web apps",
      description: "Move a web app's page to another kivo window.",
      params: { type: "object", properties: { app: APP, window: { type: "string" } }, required: ["app", "window"] },
      run: () => {
        throw new Error(MOVE_REFUSED);
      },
    },
    {
      id: "webapps.batch",
      title: "webapps batch",
      group: "Web apps",
      description: "Run several web-app actions in order on one app (`steps` [{action: \"click\", ref: \"e4\"}, …]); stops at the first failure. Not for actions the user confirms every time.",
      params: { type: "object", properties: { app: APP, steps: { type: "array", items: { type: "object" } } }, required: ["app", "steps"] },
      wholeCatalogue: true,
      run: async (args: Args, context) => {
        const steps = Array.isArray(args.steps) ? (args.steps as Args[]) : [];
        // Every step is an action of its own, checked before the first runs: its arguments
        // against its schema, its files through the user's agreement, and one the user is
        // asked about every time (a sign-out, a script, a change of sign-in) is not hidden in
        // a batch, where no question would be asked.
        const plan: { id: string; args: Args }[] = [];
        for (const [i, step] of steps.entries()) {
          const name = String(step?.action ?? "").replace(/^webapps\./, "");
          const id = `webapps.${name}`;
          const descriptor = await describeAction(id);
          if (!descriptor || descriptor.planned) throw invalid(`steps[${i}]: no web-app action ${name || "(none)"}`);
          if (name === "batch") throw invalid(`steps[${i}]: a batch does not hold another batch`);
          if (descriptor.askEveryTime) throw invalid(`steps[${i}]: ${id} asks the user every time — call it on its own`);
          const { action: _name, ...rest } = step;
          const takesApp = !!(descriptor.params as { properties?: Record<string, unknown> } | undefined)?.properties?.app;
          plan.push({ id, args: takesApp ? { app: args.app, ...rest } : rest });
        }
        const results: unknown[] = [];
        for (const step of plan) results.push(await runAction(step.id, step.args, context));
        return { results };
      },
    },
  ];
  return [...fromSchema, ...own];
}
