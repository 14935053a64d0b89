// The browser's agent actions: one descriptor per record of the back end's action catalogue
// (a copy kept beside this file, which a back-end test holds equal to the catalogue byte for
// byte), each run by the back end's `browser_agent` command; files from outside the open
// projects go with an upload or a drop only once the user agreed.
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { missingAreaText, peek } from "../shell/slots";
import type { ActionDescriptor, Args, CallerInfo } from "./registry";
import { browserTarget, scopeOf } from "./browserTarget";
import { agreedFiles } from "./handOver";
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

/**
 * The back end's answers that refuse the call for the user or for one of kivo's own limits: the
 * user does not share the session, app or tab with agents, kivo never lets an agent type a
 * password, never opens an address in its browser, and the refusals that name themselves a hard
 * limit (a storage state is never saved, cookies are written only for the tab's own site). They
 * come back refused, as the tab-strip actions' own consent refusal does, so the agent asks the
 * user rather than retrying.
 */
const REFUSALS: readonly RegExp[] = [/^the user does not share /, /kivo does not let agents /, /kivo does not open this address/, /\(a hard limit\)/];

/** Whether the back end's failure text is one of its refusals for the user or a hard limit. */
export function isRefusal(message: string): boolean {
  return REFUSALS.some((r) => r.test(message));
}

/** A refusal of the action as sent is the agent's to mend; every other failure is the run's. */
function asActionError(failure: unknown): ActionError {
  const message = failure instanceof Error ? failure.message : String(failure);
  const code = message.startsWith("bad action: ")
    ? ACTION_CODES.INVALID_PARAMS
    : isRefusal(message)
      ? ACTION_CODES.DENIED
      : ACTION_CODES.FAILED;
  return new ActionError(message, code);
}

/** The failure as it is, unless the back end refused the call: that one is raised as refused. */
export function refusedOr(failure: unknown): unknown {
  if (failure instanceof ActionError) return failure;
  const message = failure instanceof Error ? failure.message : String(failure);
  return isRefusal(message) ? new ActionError(message, ACTION_CODES.DENIED) : failure;
}

/**
 * Arguments whose value the back end checks itself when the action runs, answering which values
 * it takes and the one it got. The catalogue still lists their values; before the run they are
 * only checked to be text, so the agent reads the back end's answer.
 */
const CHECKED_WHEN_RUN: Readonly<Record<string, readonly string[]>> = {
  // The input choice answers "input must be auto, native or dom (got …)", the typing mode
  // "mode must be auto, keys, insert, paste or dom (got …)", an evaluation's world "world is
  // page or isolated (got …)", and an audit's impact is read without regard to letter case.
  // A click's button of another name presses the main button, as "left" does (a link out of
  // a web app's scope is then clicked in the page).
  click: ["input", "button"],
  press: ["input"],
  selectOption: ["input"],
  check: ["input"],
  scroll: ["input"],
  drag: ["input"],
  upload: ["input"],
  type: ["mode"],
  audit: ["impact"],
  eval: ["world"],
  screenshot: ["format"],
  emulate: ["colorScheme", "reducedMotion", "media"],
  route: ["answer"],
  storage: ["area", "op"],
  cookies: ["op", "sameSite"],
  storageState: ["op"],
  savePage: ["format"],
  pdf: ["paper"],
  // A link's target other than "builtin" and "system" leaves the choice to the user's link
  // settings, as "default" does.
  openLink: ["target"],
};

/**
 * Arguments whose shape the back end checks itself: any JSON value reaches it, and it answers
 * "from and to are elements: {ref} / {role, name} / {text} / {selector}" for one that is not an
 * element (a null `to` is no end and is passed on as it is). A storage state may also come as
 * the text of one; anything else is answered "pass state: {cookies: [...], origins: [...]} …",
 * and text that is no JSON "state is not JSON (…)".
 */
const SHAPE_WHEN_RUN: Readonly<Record<string, readonly string[]>> = {
  drag: ["from", "to"],
  storageState: ["state"],
};

/**
 * Arguments that reach the back end whatever they hold: the page reads a click's point `at`
 * with its own number reading (numeric text counts) and answers "at is {x, y}: CSS px of the
 * visible page" for a point it cannot read; a read's `maxChars` is no field of the action, so
 * the page takes it as given (numeric text counts, anything else is the default length).
 */
const ANY_WHEN_RUN: Readonly<Record<string, readonly string[]>> = {
  click: ["at"],
  read: ["maxChars"],
  // A session is read by the back end's own reader, which also takes the array form and a
  // kind's number (0 "profile" to 4 "app") and names what it refuses ("unknown variant …",
  // "missing field `label`"); which kinds an action takes it decides when the action runs (a web
  // app's data is cleared with webapps.clearData).
  open: ["session"],
  clearData: ["session"],
  sitePermissions: ["session"],
  sitePermissionsReset: ["session"],
  // A screenshot's region is read by the back end as well: it also takes the array [x, y, w, h],
  // counts null as no region, and names what it refuses ("missing field `h`", "invalid length 3,
  // expected struct Box4 with 4 elements").
  screenshot: ["region"],
};

/**
 * List arguments whose items' shape the back end checks itself: a form field that is no object
 * reaches it and is answered "field {n} (?): name the field: ref, role + name, selector or text".
 */
const ITEM_SHAPE_WHEN_RUN: Readonly<Record<string, readonly string[]>> = {
  fill: ["fields"],
};

/**
 * Arguments that the back end reads as absent when given as null: the input choice takes a null
 * `input` for in-page simulation, a null `to` leaves a scroll by dx / dy a wheel scroll, a wait
 * takes any of its conditions and limits given as null for not given, a null typing mode is the
 * automatic one, a key press with a null `key` and `keys` is answered "pass key (…) or keys
 * (…)", a scroll's, a drag's and a drop's other fields given as null are not given (a scroll by
 * dy with a null container is a wheel scroll; a drop of null data and files has nothing to drop).
 */
const NULL_AS_ABSENT: Readonly<Record<string, readonly string[]>> = {
  wait: ["dialog", "download", "frames", "gone", "networkIdle", "popup", "request", "selector", "stable", "state", "target", "text", "timeoutMs", "url"],
  click: ["input"],
  press: ["input", "key", "keys"],
  type: ["mode"],
  selectOption: ["input"],
  check: ["input"],
  scroll: ["input", "to", "container", "until", "dx", "dy"],
  drag: ["input", "x", "y"],
  upload: ["input"],
  drop: ["files", "data", "html"],
};

/**
 * Text arguments that an agent may also give as a whole number: the number reaches the back end
 * as its decimal text (a status filter of 404 reads as "404").
 */
const NUMBER_AS_TEXT: Readonly<Record<string, readonly string[]>> = {
  network: ["status"],
};

/**
 * The record's input schema with the arguments checked when the action runs loosened to text
 * (or, for a shape the back end checks, to any value), and the text arguments that take a number
 * loosened to take one.
 */
export function checksOf(record: BrowserActionRecord): Record<string, unknown> | undefined {
  return browserChecksOf(record.action, record.inputSchema);
}

/**
 * The same loosening for an input schema built on the browser action `action`'s (a web app's
 * page action is that action on the app's page, and meets the same answers).
 */
export function browserChecksOf(action: string, inputSchema: Record<string, unknown>): Record<string, unknown> | undefined {
  const names = CHECKED_WHEN_RUN[action];
  const numbers = NUMBER_AS_TEXT[action];
  const shapes = SHAPE_WHEN_RUN[action];
  const nulls = NULL_AS_ABSENT[action];
  const itemShapes = ITEM_SHAPE_WHEN_RUN[action];
  const anything = ANY_WHEN_RUN[action];
  const properties = inputSchema.properties as Record<string, Record<string, unknown>> | undefined;
  if ((!names && !numbers && !shapes && !nulls && !itemShapes && !anything) || !properties) return undefined;
  const loosened = { ...properties };
  for (const name of anything ?? []) {
    const property = properties[name];
    if (!property) continue;
    loosened[name] = typeof property.description === "string" ? { description: property.description } : {};
  }
  for (const name of shapes ?? []) {
    const property = properties[name];
    if (!property) continue;
    const { type: _type, ...rest } = property;
    loosened[name] = rest;
  }
  for (const name of itemShapes ?? []) {
    const property = properties[name];
    const items = property?.items as Record<string, unknown> | undefined;
    if (!property || !items) continue;
    const { type: _type, ...rest } = items;
    loosened[name] = { ...property, items: rest };
  }
  for (const name of names ?? []) {
    const property = properties[name];
    if (!property || !Array.isArray(property.enum)) continue;
    const { enum: _values, ...rest } = property;
    loosened[name] = { ...rest, type: "string" };
  }
  for (const name of numbers ?? []) {
    const property = properties[name];
    if (property?.type === "string") loosened[name] = { ...property, type: ["string", "integer"] };
  }
  for (const name of nulls ?? []) {
    const property = loosened[name];
    if (!property) continue;
    const withNull = { ...property };
    if (withNull.type !== undefined) withNull.type = [...(Array.isArray(withNull.type) ? withNull.type : [withNull.type]), "null"];
    if (Array.isArray(withNull.enum)) withNull.enum = [...withNull.enum, null];
    loosened[name] = withNull;
  }
  return { ...inputSchema, properties: loosened };
}

/** The arguments with every number given for a text argument written as its decimal text. */
export function numbersAsText(action: string, args: Args): Args {
  const names = NUMBER_AS_TEXT[action];
  if (!names?.some((name) => typeof args[name] === "number")) return args;
  const out: Args = { ...args };
  for (const name of names) if (typeof out[name] === "number") out[name] = String(out[name]);
  return out;
}

export function browserActions(readOnly: (name: string) => boolean, group: string): ActionDescriptor[] {
  return BROWSER_ACTION_RECORDS.map((record) => ({
    id: `browser.${record.action}`,
    title: `browser ${record.action}`,
    group,
    description: record.description,
    readOnly: readOnly(record.action),
    params: record.inputSchema,
    checks: checksOf(record),
    sessionScope: async (args: Args) => scopeOf(await browserTarget(actionObject(record.action, args))),
    run: async (args: Args, context) => {
      const agreed = await agreedFiles(record.action, args, context, `browser.${record.action}`);
      // A tab an agent closes joins this window's closed list where it stood, and its saved
      // record keeps that place; a close that fails takes the entry out again.
      // A close that names no tab closes the one the back end would choose; it is named here so
      // that the closed entry and the close are about the same tab.
      let named = numbersAsText(record.action, args);
      if (record.action === "close" && typeof args.tab !== "string") {
        const target = await browserTarget(actionObject(record.action, args));
        if (target?.tab) named = { ...args, tab: target.tab };
      }
      const closing = record.action === "close" && typeof named.tab === "string" ? await peek("browserAgentClosing")?.(named.tab).catch(() => null) : null;
      const sent = closing?.place && named.place === undefined ? { ...named, place: closing.place } : named;
      try {
        // The browser's own client runs the action (outside the desktop app its preview answers);
        // without the browser area there is nothing to run it.
        const run = peek("browserAgentRun");
        if (!run) throw new Error(missingAreaText("browserAgentRun"));
        return await run(actionObject(record.action, sent), actingName(context.caller), { user: context.caller?.kind === "ui", agreed });
      } catch (failure) {
        closing?.undo();
        throw asActionError(failure);
      }
    },
  }));
}
