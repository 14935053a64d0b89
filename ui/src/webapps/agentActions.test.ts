import { describe, expect, it } from "vitest";
import { loadBrowserArgumentRules } from "../agents";
import { BROWSER_ACTION_RECORDS, refusedOr } from "../agents/browserActions";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { validateArgs, type ActionDescriptor } from "../agents/registry";
import { browserActionOf, checksOf, webAppActions, webAppFailure } from "./agentActions";

const APP = { type: "string", description: "Web app id or name (from `list`)" };
const SESSION = { type: "object", description: '{"kind":"own"} or {"kind":"profile","id":"<browser profile id>"}' };
const LOGIN = { type: "object", description: '{"tab":"<browser tab id>"} or {"profile":"<browser profile id>"}' };

/** A page action's entry as the back end lists it: the browser action's schema with `app` for `tab`. */
function pageEntry(action: string) {
  const record = BROWSER_ACTION_RECORDS.find((r) => r.action === browserActionOf(action));
  if (!record) throw new Error(`no browser action behind ${action}`);
  const input = structuredClone(record.inputSchema) as { properties?: Record<string, unknown>; required?: string[] };
  if (input.properties) {
    delete input.properties.tab;
    input.properties.app = APP;
  }
  input.required = ["app", ...(input.required ?? []).filter((r) => r !== "tab")];
  return { action, description: record.description, inputSchema: input as Record<string, unknown> };
}

const OWN = [
  { action: "install", description: "", inputSchema: { type: "object", properties: { url: { type: "string" }, name: { type: "string" }, session: SESSION, loginFrom: LOGIN }, required: [] } },
  { action: "update", description: "", inputSchema: { type: "object", properties: { app: APP, name: { type: "string" }, notifications: { type: "boolean" }, session: SESSION, loginFrom: LOGIN, zoomPercent: { type: "number", minimum: 25, maximum: 500 } }, required: ["app"] } },
  { action: "reload", description: "", inputSchema: { type: "object", properties: { app: APP, hard: { type: "boolean" } }, required: ["app"] } },
  // As the catalogue lists it: the app and the length only.
  { action: "read", description: "", inputSchema: { type: "object", properties: { app: APP, maxChars: { type: "integer" } }, required: ["app"] } },
];

async function problemOf(action: string, args: Record<string, unknown>): Promise<string | undefined> {
  const rules = await loadBrowserArgumentRules();
  const entry = OWN.find((e) => e.action === action) ?? pageEntry(action);
  const descriptor = { id: `webapps.${action}`, params: entry.inputSchema, checks: checksOf(entry, rules) } as unknown as ActionDescriptor;
  return validateArgs(descriptor, args);
}

describe("web-app action argument checks", () => {
  it("names the browser action behind each page action, and none behind the web apps' own", () => {
    expect([browserActionOf("read"), browserActionOf("readText"), browserActionOf("home"), browserActionOf("click"), browserActionOf("reload")]).toEqual(["snapshot", "read", "navigate", "click", "reload"]);
    for (const own of ["list", "catalog", "install", "update", "clearData", "open", "close", "state", "stop"]) expect(browserActionOf(own), own).toBeNull();
  });

  it.each([
    // A page action is the browser's on the app's page: the values the browser answers itself reach it.
    ["click", { app: "mail", selector: "#a", input: "DOM" }, undefined],
    ["type", { app: "mail", value: "x", mode: "Keys" }, undefined],
    ["audit", { app: "mail", impact: "Serious" }, undefined],
    ["eval", { app: "mail", expression: "1", world: "Page" }, undefined],
    ["screenshot", { app: "mail", format: "gif" }, undefined],
    ["pdf", { app: "mail", paper: "b5" }, undefined],
    ["cookies", { app: "mail", op: "LIST" }, undefined],
    ["drag", { app: "mail", from: "e12" }, undefined],
    ["network", { app: "mail", status: 404 }, undefined],
    // Their types, required and unknown arguments and the other lists are still checked.
    ["click", { app: "mail", selector: "#a", input: 1 }, "input must be string or null, got integer"],
    ["network", { app: "mail", status: 4.5 }, "status must be string or integer, got number"],
    ["read", { app: "mail", mode: "Full" }, 'mode must be one of "full", "interactive", "text"'],
    // The page model's options are the browser's, though the catalogue lists only the length.
    ["read", { app: "mail", mode: "interactive", scope: "e3", viewportOnly: true, diff: true, maxChars: 500 }, undefined],
    ["read", { app: "mail", viewportOnly: "yes" }, "viewportOnly must be boolean, got string"],
    ["read", { app: "mail", tab: "bt1" }, "unknown argument tab"],
    ["read", { app: "mail", depth: 2 }, "unknown argument depth"],
    // The app is looked up by the back end, which names a missing one in the action's words.
    ["click", { selector: "#a" }, undefined],
    ["click", { app: "mail", tab: "bt1", selector: "#a" }, "unknown argument tab"],
    // Install and update: a session or sign-in source of another shape meets the back end's
    // refusal with the forms it takes; the other arguments keep their types.
    ["install", { url: "https://x.example/", session: "own" }, undefined],
    ["install", { url: "https://x.example/", loginFrom: "bt1" }, undefined],
    ["install", { url: "https://x.example/", name: 5 }, "name must be string, got integer"],
    ["update", { app: "mail", session: ["own"], loginFrom: 1 }, undefined],
    ["update", { app: "mail", zoomPercent: 600, name: null }, undefined],
    ["update", { app: "mail", notifications: "yes" }, "notifications must be boolean, got string"],
    ["update", { session: { kind: "own" } }, undefined],
    // Only the value true bypasses the cache; any other is a plain reload.
    ["reload", { app: "mail", hard: "true" }, undefined],
  ])("%s %j", async (action, args, problem) => {
    const answer = await problemOf(action, args);
    if (problem === undefined) expect(answer).toBeUndefined();
    else expect(answer).toContain(problem);
  });
});

describe("web-app action failures", () => {
  it.each([
    // What the back end says about the call as sent is the agent's to mend, as for the browser's actions.
    ["bad action: invalid value: integer `-5`, expected u64", ACTION_CODES.INVALID_PARAMS],
    ['"app" is required', ACTION_CODES.INVALID_PARAMS],
    ['"app" (id or name) is required', ACTION_CODES.INVALID_PARAMS],
    ["unknown web app action “Open” — see webapps_agent_schema", ACTION_CODES.INVALID_PARAMS],
    ['session: must be {"kind":"own"} or {"kind":"profile","id":"<browser profile id from browser.profiles>"}', ACTION_CODES.INVALID_PARAMS],
    ["loginFrom: no browser tab “bt9” — browser.tabs lists them", ACTION_CODES.INVALID_PARAMS],
    ["scope: must contain the start address (https://x.example/)", ACTION_CODES.INVALID_PARAMS],
    ["zoomPercent: a number from 25 to 500 is expected", ACTION_CODES.INVALID_PARAMS],
    ['restartAboveMb: MB (0: never) or "auto"', ACTION_CODES.INVALID_PARAMS],
    ["icon: give an http(s) image address or a data:image/…;base64 URL", ACTION_CODES.INVALID_PARAMS],
    ["nothing to change — pass one of name, account", ACTION_CODES.INVALID_PARAMS],
    ['loginFrom copies a sign-in into the app\'s own environment, but this app uses a browser profile\'s sign-ins already — pass session {"kind":"own"} to switch it first', ACTION_CODES.INVALID_PARAMS],
    // Refusals for the user or a hard limit stay refused.
    ["the user does not share the web app “Mail” with agents — ask them to share it in Settings › Browser › Agents", ACTION_CODES.DENIED],
    ['field 1 (#p): textbox “Password” is a password field: kivo does not let agents type passwords (only in clean sessions, for testing) — ask the user to sign in with browser.handoff {message: "Sign in, then press Done"}', ACTION_CODES.DENIED],
    // Everything else is the run's, a text that only mentions a required app included.
    ["no web app “nope” — list them with webapps.list", undefined],
    ["the user took over this app — ask them to hand it back (“Let agent continue”)", undefined],
    ['the page said "app" is required', undefined],
    ["only http(s) sites can be installed", undefined],
    ["copying a sign-in is not available on Linux in this version of kivo", undefined],
  ])("%s", (text, code) => {
    const out = webAppFailure(new Error(text), refusedOr);
    if (code === undefined) {
      expect(out).not.toBeInstanceOf(ActionError);
      expect((out as Error).message).toBe(text);
    } else {
      expect(out).toBeInstanceOf(ActionError);
      expect((out as ActionError).code).toBe(code);
      expect((out as ActionError).message).toBe(text);
    }
  });

  it("keeps an action error as it came", () => {
    const given = new ActionError("slow", ACTION_CODES.TIMEOUT);
    expect(webAppFailure(given, refusedOr)).toBe(given);
  });
});

describe("web-app actions in the preview", () => {
  it("list the interface's own actions without asking the absent back end for its catalogue", async () => {
    const ids = (await webAppActions()).map((a) => a.id);
    expect(ids).toEqual(["webapps.addToWorkspace", "webapps.removeFromWorkspace", "webapps.move", "webapps.batch"]);
  });
});
