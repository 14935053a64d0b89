import { describe, expect, it } from "vitest";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { BROWSER_ACTION_RECORDS, browserActions, numbersAsText, refusedOr } from "./browserActions";
import { validateArgs } from "./registry";

const actions = new Map(browserActions(() => false, "browser").map((a) => [a.id, a]));
const action = (id: string) => {
  const found = actions.get(id);
  if (!found) throw new Error(`no ${id}`);
  return found;
};

describe("browser action argument checks", () => {
  it.each([
    // Values the back end answers itself reach it as long as they are text.
    ["browser.emulate", { colorScheme: "Dark" }, undefined],
    ["browser.emulate", { media: "paper", reducedMotion: "less" }, undefined],
    ["browser.route", { url: "*", answer: "Fulfill" }, undefined],
    ["browser.savePage", { format: "pdf" }, undefined],
    ["browser.pdf", { paper: "b5" }, undefined],
    ["browser.cookies", { op: "LIST", sameSite: "lax" }, undefined],
    // A status filter may be a whole number; it is sent as its decimal text.
    ["browser.network", { status: 404 }, undefined],
    ["browser.network", { status: "failed" }, undefined],
    ["browser.network", { status: 4.5 }, "status must be string or integer, got number"],
    ["browser.network", { status: true }, "status must be string or integer, got boolean"],
    // A drag's ends reach the back end whatever they are; it answers the ones that are no element.
    ["browser.drag", { from: "e1" }, undefined],
    ["browser.drag", { from: { ref: "e1" }, to: "e14" }, undefined],
    ["browser.drag", { to: { ref: "e1" } }, "from is required"],
    // A click's point is the page's to read: numeric text counts as numbers there, and a point it
    // cannot read is answered "at is {x, y}: CSS px of the visible page".
    ["browser.click", { at: { x: "120", y: "48" } }, undefined],
    ["browser.click", { at: { x: "left" } }, undefined],
    ["browser.click", { at: { x: 1, y: 2 }, double: "yes" }, "double must be boolean, got string"],
    // A read's length is the page's to read as well; a snapshot's is a field of the action, typed.
    ["browser.read", { maxChars: "5000" }, undefined],
    ["browser.snapshot", { maxChars: "5000" }, "maxChars must be integer, got string"],
    // Their type, required arguments, unknown arguments and every other list are still checked.
    ["browser.emulate", { colorScheme: 1 }, "colorScheme must be string, got integer"],
    ["browser.route", { answer: "block" }, "url is required"],
    ["browser.route", { url: "*", verb: "GET" }, "unknown argument verb"],
    // The input choice, the typing mode and an audit's impact are answered by the back end in
    // its own words ("input must be auto, native or dom (got “DOM”)").
    ["browser.click", { selector: "#a", input: "DOM" }, undefined],
    ["browser.drag", { from: { text: "a" }, input: "Native" }, undefined],
    ["browser.type", { value: "x", mode: "Keys" }, undefined],
    ["browser.audit", { impact: "Serious" }, undefined],
    ["browser.eval", { expression: "1", world: "Page" }, undefined],
    ["browser.eval", { expression: "1", world: 1 }, "world must be string, got integer"],
    ["browser.screenshot", { format: "gif" }, undefined],
    ["browser.click", { selector: "#a", input: 1 }, "input must be string or null, got integer"],
    // A button of another name is the page's to press (as the main button); it is still text.
    ["browser.click", { selector: "#a", button: "Left" }, undefined],
    ["browser.click", { selector: "#a", button: 0 }, "button must be string, got integer"],
    // A null input choice, and a null `to` of a scroll, are absent to the back end.
    ["browser.click", { selector: "#a", input: null }, undefined],
    ["browser.upload", { files: ["/a"], input: null }, undefined],
    ["browser.scroll", { dy: 600, to: null, input: null }, undefined],
    ["browser.wait", { selector: "#a", dialog: null, popup: null, timeoutMs: null }, undefined],
    // A key press whose key and keys are null names no key (the back end says so); a null typing
    // mode is the automatic one. Their types are still checked.
    ["browser.press", { key: null, keys: null }, undefined],
    ["browser.press", { key: null, keys: ["a"] }, undefined],
    ["browser.press", { keys: "Enter" }, "keys must be array or null, got string"],
    ["browser.type", { value: "x", mode: null }, undefined],
    ["browser.scroll", { dy: 100, dx: null, container: null, until: null }, undefined],
    ["browser.scroll", { dy: 100, container: 5 }, "container must be string or null, got integer"],
    ["browser.drag", { from: { ref: "e1" }, x: null, y: null }, undefined],
    ["browser.drop", { selector: "#a", files: null, data: null, html: null }, undefined],
    ["browser.drop", { selector: "#a", data: 1 }, "data must be string or null, got integer"],
    ["browser.wait", { selector: 1 }, "selector must be string or null, got integer"],
    ["browser.scroll", { to: "middle" }, 'to must be one of "top", "bottom", "page-down", "page-up"'],
    ["browser.hover", { selector: "#a", text: null }, "text must be string, got null"],
    ["browser.type", { value: "x", mode: false }, "mode must be string or null, got boolean"],
    ["browser.snapshot", { mode: "Full" }, 'mode must be one of "full", "interactive", "text"'],
    // A session of any shape reaches the back end's reader, which takes a kind's number and the
    // array form and words its own refusals (clearData names webapps.clearData for a web app's);
    // the session itself is still required where the action needs one.
    ["browser.clearData", { session: { kind: "app", id: "mail" } }, undefined],
    ["browser.clearData", { session: { kind: 5 } }, undefined],
    ["browser.clearData", { session: { id: "mail" } }, undefined],
    ["browser.clearData", {}, "session is required"],
    ["browser.sitePermissions", { session: { kind: "app", id: "mail" } }, undefined],
    ["browser.sitePermissionsReset", { session: ["window", "main"] }, undefined],
    ["browser.open", { url: "https://a.test/", session: { kind: 3 } }, undefined],
    ["browser.open", { url: "https://a.test/", session: "clean" }, undefined],
    ["browser.open", { url: 5, session: { kind: "clean" } }, "url must be string, got integer"],
    // A link's target of any other text is the user's link settings' choice; it is still text.
    ["browser.openLink", { url: "https://a.test/", target: "Elsewhere" }, undefined],
    ["browser.openLink", { url: "https://a.test/", target: 1 }, "target must be string, got integer"],
    // A drag's ends of another shape meet the back end's "from and to are elements: …"; a null
    // `to` is no end; a member of an element is still typed.
    ["browser.drag", { from: "e12" }, undefined],
    ["browser.drag", { from: { ref: "e1" }, to: null, x: 5, y: 6 }, undefined],
    ["browser.drag", { from: { ref: 12 } }, "from.ref must be string, got integer"],
    ["browser.drag", { to: { ref: "e2" } }, "from is required"],
    // A storage state given as its text, or as no object at all, is the back end's to read.
    ["browser.storageState", { op: "load", state: '{"cookies":[]}' }, undefined],
    ["browser.storageState", { op: "load", state: [1] }, undefined],
    ["browser.storageState", { state: {} }, "op is required"],
    // A screenshot's region of any shape is the back end's to read: the array form, null for no
    // region, and a missing side it names itself.
    ["browser.screenshot", { region: [10, 20, 300, 200] }, undefined],
    ["browser.screenshot", { region: null }, undefined],
    ["browser.screenshot", { region: { x: 1, y: 2, w: 3 } }, undefined],
    ["browser.screenshot", { region: { x: 1, y: 2, w: 3, h: 4 }, fullPage: "yes" }, "fullPage must be boolean, got string"],
    // A form field that is no object is the back end's to name ("field 1 (?): name the field: …");
    // the list itself is still a list.
    ["browser.fill", { fields: ["bare"] }, undefined],
    ["browser.fill", { fields: "bare" }, "fields must be array, got string"],
  ])("%s %j", (id, args, problem) => {
    const answer = validateArgs(action(id), args);
    if (problem === undefined) expect(answer).toBeUndefined();
    else expect(answer).toContain(problem);
  });

  it("writes a number given for a text argument as its decimal text", () => {
    expect(numbersAsText("network", { status: 404, url: "api" })).toEqual({ status: "404", url: "api" });
    expect(numbersAsText("network", { status: "5xx" })).toEqual({ status: "5xx" });
    // Other actions' numbers are theirs: route's status is a number.
    expect(numbersAsText("route", { url: "*", status: 404 })).toEqual({ url: "*", status: 404 });
  });

  it("lists the catalogue's schemas unchanged", () => {
    for (const record of BROWSER_ACTION_RECORDS) expect(action(`browser.${record.action}`).params).toBe(record.inputSchema);
    const listed = action("browser.emulate").params as { properties: Record<string, unknown> };
    expect(listed.properties.colorScheme).toEqual({ enum: ["light", "dark", "system"] });
  });
});

describe("browser actions run through the browser's client", () => {
  const context = (kind = "terminal") => ({ caller: { kind, label: "codex", client: "Codex" }, window: "main", signal: new AbortController().signal });

  it("answers from the client the browser area provides, and its refusals reach the agent", async () => {
    const { browserArea } = await import("../browser/area");
    const { browserApi, setBrowserApi } = await import("../browser/api");
    setBrowserApi(null);
    const uninstall = browserArea.install();
    try {
      // Outside the desktop app the client is its preview: it lists tabs and refuses page access.
      await browserApi().open("http://localhost:3000/x", null, "user");
      const listed = (await action("browser.tabs").run({}, context())) as { tabs: { id: string; url: string }[] };
      expect(listed.tabs).toEqual([expect.objectContaining({ id: "bt1", url: "http://localhost:3000/x" })]);
      await expect(action("browser.click").run({ selector: "#go" }, context())).rejects.toMatchObject({
        message: "Agent control needs the desktop app (browser preview has no page access)",
      });
    } finally {
      if (typeof uninstall === "function") uninstall();
      setBrowserApi(null);
    }
  });

  it("names the missing area when no browser runs it", async () => {
    await expect(action("browser.tabs").run({}, context())).rejects.toMatchObject({ message: "Browser is not available in this version yet" });
  });
});

describe("the back end's refusals for the user and for hard limits", () => {
  it.each([
    ["the user does not share the signed-in profile “Default” with agents — use a clean or guest tab", ACTION_CODES.DENIED],
    ["the user does not share the web app “Mail” with agents — ask them to share it in Settings › Browser › Agents", ACTION_CODES.DENIED],
    ["the user does not share this tab's signed-in session with agents — pass the site instead", ACTION_CODES.DENIED],
    ["textbox “Password” is a password field: kivo does not let agents type passwords (only in clean sessions, for testing)", ACTION_CODES.DENIED],
    ["kivo does not open this address in its browser", ACTION_CODES.DENIED],
    ["storageState save is refused: kivo never exports a site's cookies or storage as a sign-in session (a hard limit) — work in the session the user shares with agents, or load a state you made yourself into a clean tab", ACTION_CODES.DENIED],
    ["example.com is not this tab's site (127.0.0.1): kivo writes cookies only for the tab's own site (a hard limit) — open a page of example.com and write them there", ACTION_CODES.DENIED],
    // Words about the user elsewhere in the text are no refusal.
    ["no tab bt1 — list them with browser.tabs (the user does not share it)", null],
    ["the user took over this tab — ask them to hand it back", null],
    ["writing HttpOnly cookies is not available on Linux in this version of kivo", null],
  ])("%s", (message, code) => {
    const raised = refusedOr(new Error(message));
    if (code === null) {
      expect(raised).not.toBeInstanceOf(ActionError);
      expect((raised as Error).message).toBe(message);
    } else {
      expect(raised).toBeInstanceOf(ActionError);
      expect((raised as ActionError).code).toBe(code);
      expect((raised as ActionError).message).toBe(message);
    }
  });

  it("keeps an action's own error and its code", () => {
    const own = new ActionError("the user does not share x", ACTION_CODES.INVALID_PARAMS);
    expect(refusedOr(own)).toBe(own);
  });
});
