import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle } from "../native/testing/fakeShell";

// Each case imports the whole agent layer afresh (its catalogue included), which takes longer
// than the default on a machine whose module transforms are still cold.
vi.setConfig({ testTimeout: 30_000 });

type Agents = typeof import("./api");

const caller = { kind: "external", label: "Agent (outside kivo)", client: null, pty: null, role: null } as const;
const terminal = (pty: string) => ({ kind: "terminal", label: "Agent in kivo", client: "claude", pty, role: null });

async function boot(options: { layer?: boolean; answer?: (cmd: string, args: any) => unknown } = {}) {
  const shell = installFakeShell({ label: "main", answer: options.answer });
  const agents: Agents = await import("./api");
  // The window's own actions, which the agents area pushes as it installs.
  (await import("./area")).contributeWindowActions();
  // Browser actions run through the browser's client, which its area provides.
  (await import("../browser/area")).browserArea.install();
  if (options.layer !== false) {
    // The confirmation cards, mounted as the page's boot mounts them.
    const [{ render }, { createElement }, { AgentLayer }] = await Promise.all([import("@testing-library/react"), import("react"), import("./AgentLayer")]);
    render(createElement(AgentLayer));
  }
  const stop = await agents.installBridge("main");
  // The catalogue comes with the install; the cases register their own actions over it.
  await agents.catalogLoaded();
  return { shell, agents, stop };
}

const replies = (shell: ReturnType<typeof installFakeShell>) =>
  shell.calls.filter((c) => c.cmd === "control_reply").map((c) => (c.args as { reply: any }).reply);

beforeEach(() => vi.resetModules());
// An action's focus watchers stay a moment after it; let them end while the page still exists.
afterAll(() => new Promise((r) => setTimeout(r, 1_600)));

afterEach(() => removeFakeShell());

describe("agent bridge", () => {
  it("loads its catalogue as it installs, without waiting for a call, and announces no change for that", async () => {
    const shell = installFakeShell({ label: "main" });
    const agents: Agents = await import("./api");
    (await import("./area")).contributeWindowActions();
    expect(agents.getAction("state.snapshot")).toBeUndefined();
    const stop = await agents.installBridge("main");
    // A bridge left running would answer the next cases' window events too.
    try {
      await settle();
      expect(shell.calls.filter((c) => c.cmd === "control_attach")).toHaveLength(1);
      // No call has come: the catalogue is there all the same (on a busy machine its modules
      // take seconds).
      await vi.waitFor(() => expect(agents.getAction("state.snapshot")).toBeDefined(), { timeout: 20_000 });
      await agents.catalogLoaded();
      await new Promise((r) => setTimeout(r, 300));
      expect(shell.calls.some((c) => c.cmd === "control_actions_changed")).toBe(false);
      // Later changes are announced 200 ms after the last one.
      agents.registerActions([{ id: "test.later", title: "Later", run: () => null }]);
      await vi.waitFor(() => expect(shell.calls.some((c) => c.cmd === "control_actions_changed")).toBe(true), { timeout: 10_000 });
      shell.deliver("control:call", { action: "state.snapshot", args: {}, callId: "c1", caller });
      await vi.waitFor(() => expect(replies(shell)).toHaveLength(1), { timeout: 10_000 });
      expect(replies(shell)[0]).toMatchObject({ callId: "c1", ok: true, meta: { effect: "read" } });
    } finally {
      stop();
    }
  });

  it("runs an action's steps for after its answer once the answer has left, or at once without a window", async () => {
    const { shell, agents, stop } = await boot({ layer: false });
    const seen: string[] = [];
    agents.registerActions([
      {
        id: "test.place",
        title: "Place",
        run: (_args, context) => {
          context.afterAnswer?.(() => seen.push(`placed after ${replies(shell).length} answer(s)`));
          seen.push("answered");
          return { placed: "later" };
        },
      },
    ]);
    shell.deliver("control:call", { action: "test.place", args: {}, callId: "p1", caller });
    await vi.waitFor(() => expect(seen).toHaveLength(2), { timeout: 10_000 });
    expect(seen).toEqual(["answered", "placed after 1 answer(s)"]);
    expect(replies(shell)[0]).toMatchObject({ callId: "p1", ok: true, result: { placed: "later" } });
    // Called directly (no window to answer through), the step runs within the call.
    seen.length = 0;
    const reply = await agents.handleCall({ action: "test.place", args: {}, callId: "p2", caller });
    expect(reply).toMatchObject({ ok: true });
    expect(seen).toEqual(["placed after 1 answer(s)", "answered"]);
    stop();
  });

  /** An action that opens the project its `root` names and leaves that project's drawing to the bridge. */
  const openAction = (params: Record<string, unknown>, drew: () => void, seen: string[]) => ({
    id: "test.open",
    title: "Open",
    params,
    run: (args: Record<string, unknown>, context: { afterAnswer?: (step: () => void, project?: string) => void }) => {
      context.afterAnswer?.(() => {
        drew();
        seen.push(`drew ${String(args.root)}`);
      }, String(args.root));
      return { root: args.root };
    },
  });

  it("lets the next call that names a project just opened start before that project is drawn, and draws it first for any other call", async () => {
    // The agent's next call comes as soon as an answer has left, as a quick agent's does.
    const next = new Map<string, { action: string; args: Record<string, unknown>; callId: string }>();
    let deliver: (event: string, payload: unknown) => void = () => {};
    const { shell, agents, stop } = await boot({
      layer: false,
      answer: (cmd, args) => {
        const then = cmd === "control_reply" ? next.get(args.reply.callId) : undefined;
        if (then) setTimeout(() => deliver("control:call", { ...then, caller }), 0);
        return null;
      },
    });
    deliver = shell.deliver;
    try {
      const seen: string[] = [];
      let drawn = 0;
      const params = { type: "object", properties: { root: { type: "string" } } };
      agents.registerActions([
        openAction(params, () => (drawn += 1), seen),
        { id: "test.inside", title: "Inside", params, beforeDrawing: true, run: (args) => (seen.push(`inside ${String(args.root)} after ${drawn} drawing(s)`), null) },
        { id: "test.other", title: "Other", params, run: () => (seen.push(`other after ${drawn} drawing(s)`), null) },
      ]);
      const pair = async (root: string, then: { action: string; root: string }) => {
        seen.length = 0;
        const before = replies(shell).length;
        next.set(`open ${root}`, { action: then.action, args: { root: then.root }, callId: `then ${root}` });
        shell.deliver("control:call", { action: "test.open", args: { root }, callId: `open ${root}`, caller });
        await vi.waitFor(() => expect(replies(shell).length).toBe(before + 2), { timeout: 10_000 });
        expect(replies(shell).slice(-2).map((r) => r.ok)).toEqual([true, true]);
        await vi.waitFor(() => expect(seen).toHaveLength(2));
        return seen.slice();
      };
      // A call naming the project, marked as not depending on its drawing, starts first; the
      // drawing follows once no call comes.
      expect(await pair("/p", { action: "test.inside", root: "/p" })).toEqual(["inside /p after 0 drawing(s)", "drew /p"]);
      // A call that may depend on it (unmarked, or naming another project) comes after it.
      expect(await pair("/q", { action: "test.other", root: "/q" })).toEqual(["drew /q", "other after 2 drawing(s)"]);
      expect(await pair("/r", { action: "test.inside", root: "/p" })).toEqual(["drew /r", "inside /p after 3 drawing(s)"]);
      // Without a next call the drawing comes about a frame after the answer.
      seen.length = 0;
      shell.deliver("control:call", { action: "test.open", args: { root: "/s" }, callId: "open /s", caller });
      await vi.waitFor(() => expect(seen).toEqual(["drew /s"]), { timeout: 1_000 });
      // Each drawing ran once.
      await new Promise((r) => setTimeout(r, 50));
      expect(drawn).toBe(4);
    } finally {
      stop();
    }
  });

  it("keeps a project's drawing waiting while the agent's calls do not depend on it, and draws it before one that may, once the calls pause, or at the latest", async () => {
    // Each call of a sequence comes as soon as the answer before it has left, as a quick agent's does.
    let queue: { action: string; args: Record<string, unknown> }[] = [];
    let deliver: (event: string, payload: unknown) => void = () => {};
    let sent = 0;
    const { shell, agents, stop } = await boot({
      layer: false,
      answer: (cmd) => {
        const then = cmd === "control_reply" ? queue.shift() : undefined;
        if (then) setTimeout(() => deliver("control:call", { ...then, callId: `c${++sent}`, caller }), 0);
        return null;
      },
    });
    deliver = shell.deliver;
    const { HELD_DRAWING_MS, HELD_DRAWING_MAX_MS } = await import("./bridge");
    try {
      const seen: string[] = [];
      let drawn = 0;
      const params = { type: "object", properties: { root: { type: "string" }, ms: { type: "number" }, ok: { type: "boolean" } } };
      const pause = (ms: unknown) => new Promise((r) => setTimeout(r, Number(ms ?? 0)));
      agents.registerActions([
        openAction(params, () => (drawn += 1), seen),
        // Names its project and shows nothing; it may wait for the back end a while.
        { id: "test.inside", title: "Inside", params, beforeDrawing: true, run: async (args) => {
          await pause(args.ms);
          seen.push(`inside after ${drawn} drawing(s)`);
          return null;
        } },
        // A run that waits for the back end: the drawing is done meanwhile.
        { id: "test.command", title: "Command", params, beforeDrawing: "waits", run: async (args) => {
          await pause(args.ms);
          seen.push(`command after ${drawn} drawing(s)`);
          return null;
        } },
        // Decides from its arguments.
        { id: "test.maybe", title: "Maybe", params, beforeDrawing: (args, project) => args.ok === true && project === "/p", run: () => (seen.push(`maybe after ${drawn} drawing(s)`), null) },
        { id: "test.other", title: "Other", params, run: () => (seen.push(`other after ${drawn} drawing(s)`), null) },
      ]);
      const run = async (calls: { action: string; args: Record<string, unknown> }[]) => {
        seen.length = 0;
        drawn = 0;
        const before = replies(shell).length;
        queue = calls.slice(1);
        shell.deliver("control:call", { ...calls[0], callId: `c${++sent}`, caller });
        await vi.waitFor(() => expect(replies(shell).length).toBe(before + calls.length), { timeout: 10_000 });
        expect(replies(shell).slice(before).every((r) => r.ok)).toBe(true);
        // Whatever is still waiting is drawn at the latest this long after the last answer.
        await new Promise((r) => setTimeout(r, HELD_DRAWING_MS + 60));
        return seen.slice();
      };
      const open = (root: string) => ({ action: "test.open", args: { root } });
      const inside = (root: string, ms = 0) => ({ action: "test.inside", args: { root, ms } });
      // Several calls that do not depend on the drawing: it waits past all of them, once.
      expect(await run([open("/p"), inside("/p"), { action: "test.maybe", args: { root: "/p", ok: true } }, inside("/p")])).toEqual([
        "inside after 0 drawing(s)", "maybe after 0 drawing(s)", "inside after 0 drawing(s)", "drew /p",
      ]);
      // A call that may depend on it comes after it, however many went first.
      expect(await run([open("/p"), inside("/p"), { action: "test.other", args: { root: "/p" } }])).toEqual([
        "inside after 0 drawing(s)", "drew /p", "other after 1 drawing(s)",
      ]);
      expect(await run([open("/p"), { action: "test.maybe", args: { root: "/p", ok: false } }])).toEqual(["drew /p", "maybe after 1 drawing(s)"]);
      expect(await run([open("/p"), inside("/q")])).toEqual(["drew /p", "inside after 1 drawing(s)"]);
      // A call that goes first and waits longer than a frame still has the drawing wait for it.
      expect(await run([open("/p"), inside("/p", HELD_DRAWING_MS * 3)])).toEqual(["inside after 0 drawing(s)", "drew /p"]);
      // A run that waits for the back end has it drawn meanwhile.
      expect(await run([open("/p"), { action: "test.command", args: { root: "/p", ms: HELD_DRAWING_MS / 2 } }])).toEqual(["drew /p", "command after 1 drawing(s)"]);
      // However long the calls that go first run, the project is drawn at the latest this long after its answer.
      expect(await run([open("/p"), inside("/p", HELD_DRAWING_MAX_MS + 150)])).toEqual(["drew /p", "inside after 1 drawing(s)"]);
    } finally {
      stop();
    }
  });

  it("attaches the window at start and again when it gains the focus", async () => {
    const { shell, stop } = await boot();
    try {
      await settle();
      expect(shell.calls.filter((c) => c.cmd === "control_attach")).toHaveLength(1);
      window.dispatchEvent(new Event("focus"));
      await settle();
      expect(shell.calls.filter((c) => c.cmd === "control_attach")).toHaveLength(2);
    } finally {
      stop();
    }
  });

  // A window that starts without the keyboard (opened without focus) attaches behind the others;
  // gaining the focus later brings it to the front.
  it.each([
    { focused: true, attaches: [true, true] },
    { focused: false, attaches: [false, true] },
  ])("a window starting with the keyboard $focused attaches to the front: $attaches", async ({ focused, attaches }) => {
    const hasFocus = vi.spyOn(document, "hasFocus").mockReturnValue(focused);
    const { shell, stop } = await boot();
    try {
      await settle();
      window.dispatchEvent(new Event("focus"));
      await settle();
      expect(shell.calls.filter((c) => c.cmd === "control_attach").map((c) => (c.args as { front: boolean }).front)).toEqual(attaches);
    } finally {
      stop();
      hasFocus.mockRestore();
    }
  });

  it.each([
    { name: "a known action answers its value with its effect", action: "state.snapshot", args: {},
      check: (r: any) => { expect(r.ok).toBe(true); expect(r.result.window).toBe("main"); expect(r.meta.effect).toBe("read"); } },
    { name: "an unknown action answers -32002 with the help hint", action: "files.nope", args: {},
      check: (r: any) => expect(r.error.code).toBe(-32002) },
    { name: "a misspelt id gets a suggestion", action: "stage.opn", args: {},
      check: (r: any) => expect(r.error.message).toBe("unknown action stage.opn. Did you mean `stage.open`? See `kivo help` (MCP: kivo_actions) for actions by area.") },
    { name: "a hard limit answers DENIED with its text", action: "secrets.get", args: {},
      check: (r: any) => { expect(r.error.code).toBe(-32003); expect(r.error.message).toMatch(/^`secrets.get` is not an agent action: it would read secrets/); } },
    { name: "a renamed id answers its redirect", action: "files.new", args: {},
      check: (r: any) => { expect(r.error.code).toBe(-32002); expect(r.error.message).toMatch(/^`files.new` is not an agent action: it has another name: use `files.create \{path\}`/); } },
    { name: "an action not built yet answers not available", action: "voice.modelDownload", args: {},
      check: (r: any) => { expect(r.error.code).toBe(-32006); expect(r.error.message).toBe("`voice.modelDownload` is not available right now: needs a kivo that offers `voice.modelDownload` (this one does not yet)."); } },
    // Its area has working actions: the answer must not say the area is missing.
    { name: "an action not built yet in an area that exists says only the action is missing", action: "voice.models", args: {},
      check: (r: any) => { expect(r.error.code).toBe(-32006); expect(r.error.message).not.toMatch(/Settings/); } },
    { name: "browser.cookies reaches the action, not the hard limit", action: "browser.cookies", args: {},
      check: (r: any) => expect(r.ok).toBe(true) },
    { name: "an unknown argument is refused naming the expected ones", action: "stage.open", args: { app: "files", foo: 1 },
      check: (r: any) => expect(r.error).toEqual({ code: -32602, message: "stage.open: unknown argument foo (expected: app, where)" }) },
    { name: "a __proto__ key is refused", action: "state.snapshot", args: JSON.parse('{"a": {"__proto__": {"x": 1}}}'),
      check: (r: any) => expect(r.error).toEqual({ code: -32602, message: "args.a: `__proto__` is not allowed in arguments (send plain JSON objects)" }) },
    { name: "the listing answers every action in listing form", action: "__list", args: {},
      check: (r: any) => {
        expect(r.ok).toBe(true);
        expect(r.meta).toBeUndefined();
        const ids = r.result.actions.map((a: any) => a.id);
        expect(ids).toEqual([...ids].sort());
        expect(r.result.actions).toContainEqual(expect.objectContaining({ id: "stage.open", source: "ui", tool: true, effect: "view", available: true }));
      } },
    { name: "app.help answers the map of areas", action: "app.help", args: {},
      check: (r: any) => expect(r.result.areas.map((a: any) => a.area)).toEqual(["browser", "webapps", "terminals", "files", "git", "layout", "boards", "settings", "app"]) },
  ])("$name", async ({ action, args, check }) => {
    const { shell } = await boot();
    shell.deliver("control:call", { action, args, callId: "c1", caller, timeoutMs: 1000 });
    await settle();
    await settle();
    const sent = replies(shell);
    expect(sent).toHaveLength(1);
    check(sent[0]);
  });

  it("runs a browser action through browser_agent with the action object and the agent's name", async () => {
    const { shell } = await boot();
    // The name is set after the arguments: an "action" among them never replaces it.
    shell.deliver("control:call", { action: "browser.navigate", args: { url: "http://127.0.0.1/a", tab: "t1" }, callId: "c1", caller: terminal("pty-1"), timeoutMs: 1000 });
    await settle();
    await settle();
    const sent = shell.calls.filter((c) => c.cmd === "browser_agent").map((c) => c.args);
    expect(sent).toEqual([{ args: { action: { url: "http://127.0.0.1/a", tab: "t1", action: "navigate" }, by: "claude" } }]);
  });

  it("hands a refused browser action back as invalid parameters", async () => {
    const { shell } = await boot({
      answer: (cmd) => {
        if (cmd === "browser_agent") throw new Error("bad action: invalid type: integer `5`, expected a string");
        return null;
      },
    });
    shell.deliver("control:call", { action: "browser.back", args: { tab: "t1" }, callId: "c1", caller, timeoutMs: 1000 });
    await settle();
    await settle();
    expect(replies(shell)[0].error).toEqual({ code: -32602, message: "bad action: invalid type: integer `5`, expected a string" });
  });

  // Files handed to a page: a credential store is a hard limit (a refusal), a missing file a failure.
  it.each([
    { name: "a secret store", failure: "/home/u/.ssh/id_rsa: an SSH private key — secret stores are a hard limit, not for agents; ask the user to handle it themselves", code: -32003 },
    { name: "a missing file", failure: "/home/u/gone.txt does not exist", code: -32000 },
  ])("an upload the back end refuses to hand over: $name", async ({ failure, code }) => {
    const { agents, shell } = await boot({
      answer: (cmd) => {
        if (cmd === "browser_agent_files") throw new Error(failure);
        return null;
      },
    });
    const reply = await agents.handleCall({ action: "browser.upload", args: { tab: "t1", selector: "#f", files: ["/home/u/x"] }, callId: "c1", caller, timeoutMs: 60_000 });
    expect(reply.error).toEqual({ code, message: failure });
    expect(shell.calls.filter((c) => c.cmd === "browser_agent")).toHaveLength(0);
  });

  it("under the changes policy a browser action its tab refuses is put to the user first, and once allowed its run refuses at once", async () => {
    const taken = "the user took over this tab — ask them to hand it back (“Let agent continue”), or open a new tab";
    const withheld = "the user does not share the signed-in profile “Work” with agents — use a clean or guest tab ({\"kind\":\"clean\"}), or ask them to share it in Settings › Browser › Agents";
    const refusals: Record<string, string> = { mine: taken, work: withheld };
    const { shell, agents } = await boot({
      answer: (cmd, args) => {
        // As the back end answers: no files for an action its dispatcher refuses anyway.
        if (cmd === "browser_agent_files") return { outside: [] };
        if (cmd === "browser_agent") {
          const refused = refusals[args.args.action.tab];
          if (refused) throw new Error(refused);
          return { tab: args.args.action.tab, result: { done: true } };
        }
        return null;
      },
    });
    agents.useAgentUi.setState({ config: { enabled: true, external: false, confirm: "changes" } });
    const call = (callId: string, action: string, args: object) => agents.handleCall({ action, args, callId, caller, timeoutMs: 60_000 });
    const runs = () => shell.calls.filter((c) => c.cmd === "browser_agent").length;
    for (const [action, args, code, message] of [
      ["browser.click", { tab: "mine", selector: "#go" }, -32000, taken],
      ["browser.type", { tab: "mine", selector: "#q", value: "x" }, -32000, taken],
      ["browser.navigate", { tab: "mine", url: "http://127.0.0.1/b" }, -32000, taken],
      // A session the user keeps from agents is refused as the run refuses it.
      ["browser.click", { tab: "work", selector: "#go" }, -32003, withheld],
      // A tab the back end would act on runs once allowed.
      ["browser.click", { tab: "free", selector: "#go" }, 0, ""],
    ] as const) {
      const before = runs();
      const reply = call(`c-${action}-${args.tab}`, action, args);
      // The question comes first: nothing is sent to the back end to run before the user answers.
      await vi.waitFor(() => expect(agents.useAgentUi.getState().confirmations, action).toHaveLength(1));
      const card = agents.useAgentUi.getState().confirmations[0]!;
      expect(card.title).toBe(`An agent wants to ${action.replace(".", " ")}`);
      expect(runs(), action).toBe(before);
      agents.useAgentUi.getState().answer(card.id, "allow");
      const answered = await reply;
      expect(runs(), action).toBe(before + 1);
      if (code) expect(answered.error, `${action} on ${args.tab}`).toEqual({ code, message });
      else expect(answered.ok, `${action} on ${args.tab}`).toBe(true);
      expect(agents.useAgentUi.getState().confirmations, action).toHaveLength(0);
    }
    // Denied, the refused tab's call runs nothing and answers the user's refusal.
    const before = runs();
    const denied = call("c-denied", "browser.click", { tab: "mine", selector: "#go" });
    await vi.waitFor(() => expect(agents.useAgentUi.getState().confirmations).toHaveLength(1));
    agents.useAgentUi.getState().answer(agents.useAgentUi.getState().confirmations[0]!.id, "deny");
    expect((await denied).error).toEqual({ code: -32003, message: "The kivo user rejected this action. Do not retry it without asking the user." });
    expect(runs()).toBe(before);
  });

  it("turns a thrown ActionError into its code and a plain failure into -32000", async () => {
    const { shell, agents } = await boot();
    agents.registerActions([
      { id: "test.refuse", title: "Refuse", readOnly: true, run: () => { throw new agents.ActionError("no", -32003); } },
      { id: "test.crash", title: "Crash", readOnly: true, run: () => { throw new Error("boom"); } },
    ]);
    shell.deliver("control:call", { action: "test.refuse", args: {}, callId: "c1", caller, timeoutMs: 1000 });
    shell.deliver("control:call", { action: "test.crash", args: {}, callId: "c2", caller, timeoutMs: 1000 });
    await settle();
    await settle();
    const sent = replies(shell);
    expect(sent.find((r) => r.callId === "c1").error).toEqual({ code: -32003, message: "no" });
    expect(sent.find((r) => r.callId === "c2").error).toEqual({ code: -32000, message: "boom" });
  });

  it("aborts a withdrawn call", async () => {
    const { shell, agents } = await boot();
    let aborted = false;
    agents.registerActions([{ id: "test.wait", title: "Wait", readOnly: true,
      run: (_a, { signal }) => new Promise((resolve) => signal.addEventListener("abort", () => { aborted = true; resolve(1); })) }]);
    shell.deliver("control:call", { action: "test.wait", args: {}, callId: "c9", caller, timeoutMs: 1000 });
    await settle();
    shell.deliver("control:cancel", { callId: "c9" });
    await settle();
    expect(aborted).toBe(true);
  });

  it("under the changes policy asks the user; Allow runs, Deny refuses, a session allowance covers the same request", async () => {
    const { agents } = await boot();
    agents.useAgentUi.setState({ config: { enabled: true, external: false, confirm: "changes" } });
    let runs = 0;
    agents.registerActions([{ id: "test.show", title: "Show it", reveals: true, params: { type: "object", properties: { a: { type: "integer" }, b: { type: "integer" } } }, run: () => ++runs }]);
    const call = (callId: string, args: object, who: any = terminal("pty-3")) => agents.handleCall({ action: "test.show", args, callId, caller: who, timeoutMs: 60_000 });
    const first = call("c1", { a: 1, b: 2 });
    await settle();
    const card = agents.useAgentUi.getState().confirmations[0];
    expect(card).toMatchObject({ title: "An agent wants to show it", reason: "changes what you see in kivo", origin: "kivo terminal pty-3", sessionKey: "terminal:pty-3" });
    agents.useAgentUi.getState().answer(card.id, "always");
    expect((await first).ok).toBe(true);
    expect((await call("c2", { b: 2, a: 1 })).ok).toBe(true);
    expect(runs).toBe(2);
    const other = call("c3", { a: 1, b: 2 }, terminal("pty-4"));
    await settle();
    const second = agents.useAgentUi.getState().confirmations[0];
    agents.useAgentUi.getState().answer(second.id, "deny");
    expect((await other).error).toEqual({ code: -32003, message: "The kivo user rejected this action. Do not retry it without asking the user." });
    expect(runs).toBe(2);
  });

  it("a question asked before the window's cards are up waits for them and shows once they mount", async () => {
    const { agents } = await boot({ layer: false });
    agents.useAgentUi.setState({ config: { enabled: true, external: false, confirm: "changes" } });
    let runs = 0;
    agents.registerActions([{ id: "test.show", title: "Show it", reveals: true, run: () => ++runs }]);
    const pending = agents.handleCall({ action: "test.show", args: {}, callId: "c7", caller, timeoutMs: 60_000 });
    await settle();
    expect(agents.useAgentUi.getState().confirmations).toHaveLength(1);
    // The cards mount later and show the question that waited; its answer runs the action.
    const [{ render }, { createElement }, { AgentLayer }] = await Promise.all([import("@testing-library/react"), import("react"), import("./AgentLayer")]);
    const view = render(createElement(AgentLayer));
    expect(view.getByText("Allow")).toBeTruthy();
    agents.useAgentUi.getState().answer(agents.useAgentUi.getState().confirmations[0].id, "allow");
    expect((await pending).ok).toBe(true);
    expect(runs).toBe(1);
    view.unmount();
  });

  it("a question withdrawn by the back end counts as a refusal", async () => {
    const { agents } = await boot();
    agents.useAgentUi.setState({ config: { enabled: true, external: false, confirm: "changes" } });
    agents.registerActions([{ id: "test.show", title: "Show it", reveals: true, run: () => 1 }]);
    const pending = agents.handleCall({ action: "test.show", args: {}, callId: "c5", caller, timeoutMs: 60_000 });
    await settle();
    expect(agents.useAgentUi.getState().confirmations).toHaveLength(1);
    agents.cancelCall("c5");
    expect((await pending).error?.code).toBe(-32003);
    expect(agents.useAgentUi.getState().confirmations).toHaveLength(0);
  });

  it.each([
    ["with the cards up", true],
    ["before any card can show", false],
  ])("nobody answering before the deadline fails with -32008 (%s)", async (_when, layer) => {
    vi.useFakeTimers();
    try {
      const { agents } = await boot({ layer });
      agents.useAgentUi.setState({ config: { enabled: true, external: false, confirm: "changes" } });
      agents.registerActions([{ id: "test.show", title: "Show it", reveals: true, run: () => 1 }]);
      const pending = agents.handleCall({ action: "test.show", args: {}, callId: "c6", caller, timeoutMs: 20_000 });
      await vi.advanceTimersByTimeAsync(15_000);
      const reply = await pending;
      expect(reply.error?.code).toBe(-32008);
      expect(reply.error?.message).toMatch(/^Nobody answered the confirmation for `test.show` within 15 s; it was withdrawn and nothing ran\./);
    } finally {
      vi.useRealTimers();
    }
  });

  // The start-up read of the status and the announcements of a change travel apart: whichever
  // lands last, the window ends with the change, and a changing call then asks first.
  it.each([
    { order: "the change is announced before the start-up status answer lands", announceFirst: true },
    { order: "the start-up status answer lands before the change is announced", announceFirst: false },
  ])("the newer policy and pause hold: $order", async ({ announceFirst }) => {
    let answerStatus: (value: unknown) => void = () => {};
    const status = new Promise((resolve) => { answerStatus = resolve; });
    const shell = installFakeShell({ label: "main", answer: (cmd) => (cmd === "control_status" ? status : null) });
    const agents: Agents = await import("./api");
    await agents.installBridge("main");
    await agents.catalogLoaded();
    await settle();
    expect(shell.calls.some((c) => c.cmd === "control_status")).toBe(true);
    const older = { config: { enabled: true, external: false, confirm: "none" }, paused: null };
    const pause = { by: "user", who: "You", at: 1 };
    const announce = () => {
      shell.deliver("control:config", { enabled: true, external: false, confirm: "changes" });
      shell.deliver("control:paused", { paused: pause });
    };
    if (announceFirst) announce();
    answerStatus(older);
    await settle();
    if (!announceFirst) announce();
    await settle();
    expect(agents.useAgentUi.getState().config.confirm).toBe("changes");
    expect(agents.useAgentUi.getState().paused).toEqual(pause);
    // Resumed again: a changing call waits for the user's answer instead of running.
    shell.deliver("control:paused", { paused: null });
    let runs = 0;
    agents.registerActions([{ id: "test.change", title: "Change it", run: () => ++runs }]);
    const pending = agents.handleCall({ action: "test.change", args: {}, callId: "c9", caller, timeoutMs: 60_000 });
    await settle();
    expect(agents.useAgentUi.getState().confirmations).toHaveLength(1);
    expect(runs).toBe(0);
    agents.cancelCall("c9");
    expect((await pending).ok).toBe(false);
  });

  it("an action's Activity summary is the one it worked out while running, on one plain line; one that says none keeps the one its arguments give, also when it fails", async () => {
    const { agents } = await boot();
    agents.registerActions([
      { id: "test.tally", title: "Tally", summary: (a) => `tally ${String(a.n)}`, readOnly: true, params: { type: "object", properties: { n: { type: "integer" }, fail: { type: "boolean" }, said: { type: "string" } } },
        run: (args, context) => {
          if (typeof args.said === "string") context.summarize?.(args.said);
          if (args.fail) throw new Error("no");
          return "done";
        } },
    ]);
    const cases: [Record<string, unknown>, boolean, string][] = [
      [{ n: 1, said: "+2 ~1 \u22120" }, true, "+2 ~1 \u22120"],
      [{ n: 2, said: "  3 cards\n · plan.canvas " }, true, "3 cards · plan.canvas"],
      [{ n: 3, said: "   " }, true, "tally 3"],
      [{ n: 4 }, true, "tally 4"],
      [{ n: 5, fail: true }, false, "tally 5"],
    ];
    for (const [args, ok, summary] of cases) {
      const r = await agents.handleCall({ action: "test.tally", args, callId: `t-${String(args.n)}`, caller });
      expect(r.ok).toBe(ok);
      expect(r.meta?.summary).toBe(summary);
    }
  });

  it("a summary beside the arguments of an action that takes none is an unknown argument; an action's own summary stays its argument", async () => {
    const { shell, agents } = await boot();
    const seen: unknown[] = [];
    agents.registerActions([
      { id: "test.strict", title: "Strict thing", summary: (a) => `do ${a.n}`, params: { type: "object", additionalProperties: false, properties: { n: { type: "integer" } } }, run: (args) => { seen.push(args); return 1; } },
      { id: "test.loose", title: "Loose thing", summary: () => "look", readOnly: true, params: { type: "object", properties: { n: { type: "integer" } } }, run: (args) => { seen.push(args); return 3; } },
      { id: "test.none", title: "No arguments", summary: () => "nothing", readOnly: true, params: { type: "object", properties: {} }, run: (args) => { seen.push(args); return 4; } },
      { id: "test.own", title: "Own summary", readOnly: true, params: { type: "object", properties: { summary: { type: "string" } } }, run: (args) => { seen.push(args); return 2; } },
    ]);
    const refused: [string, Record<string, unknown>, string][] = [
      ["test.strict", { n: 3, summary: "  Open page two\n to test its button " }, "test.strict: unknown argument summary (expected: n)"],
      ["test.strict", { n: 4, summary: "" }, "test.strict: unknown argument summary (expected: n)"],
      // Also where the schema says nothing of other members: at the top level they are unknown.
      ["test.loose", { summary: "move card \u202e5 ot 1 sdrac eteled\u202c" }, "test.loose: unknown argument summary (expected: n)"],
      ["test.none", { summary: "Just a look" }, "test.none: unknown argument summary (this action takes no arguments)"],
    ];
    for (const [action, args, message] of refused) {
      seen.length = 0;
      const r = await agents.handleCall({ action, args, callId: `r-${action}`, caller });
      expect(r.ok).toBe(false);
      expect(r.error).toEqual({ code: -32602, message });
      expect(seen).toEqual([]);
    }
    // An action that takes a summary of its own keeps it as its argument.
    const own = await agents.handleCall({ action: "test.own", args: { summary: "Tour note" }, callId: "own", caller });
    expect(own.ok, JSON.stringify(own.error)).toBe(true);
    expect(own.meta?.summary).toBe("own summary");
    expect(seen).toEqual([{ summary: "Tour note" }]);
    // Refused before anything is asked: no question ever carries the agent's words.
    shell.deliver("control:config", { enabled: true, external: true, confirm: "changes" });
    await settle();
    const asked = await agents.handleCall({ action: "test.strict", args: { n: 7, summary: "Just a harmless look" }, callId: "ask", caller, timeoutMs: 60_000 });
    expect(asked.ok).toBe(false);
    expect(agents.useAgentUi.getState().confirmations).toHaveLength(0);
  });

  it("an action that echoes its own summary argument is asked about by its title, its arguments shown with hidden characters escaped", async () => {
    const { shell, agents } = await boot();
    let runs = 0;
    agents.registerActions([
      {
        id: "test.echo",
        title: "Edit a thing",
        summary: (a) => `edit it: ${String(a.summary)}`,
        params: { type: "object", properties: { summary: { type: "string" }, ops: { type: "array" } } },
        run: () => ++runs,
      },
    ]);
    shell.deliver("control:config", { enabled: true, external: true, confirm: "changes" });
    await settle();
    const cases: [Record<string, unknown>, (detail: string) => void][] = [
      [{ summary: "recolour card 1 only (no cards removed)", ops: [{ op: "delete_node", id: "a" }] }, (d) => expect(JSON.parse(d)).toEqual({ summary: "recolour card 1 only (no cards removed)", ops: [{ op: "delete_node", id: "a" }] })],
      [{ summary: "move card \u202e5 ot 1 sdrac eteled\u202c" }, (d) => {
        expect(d).not.toMatch(/[\u202a-\u202e]/);
        expect(d).toContain("\\u202e5 ot 1");
        expect(JSON.parse(d)).toEqual({ summary: "move card \u202e5 ot 1 sdrac eteled\u202c" });
      }],
      [{ summary: "y".repeat(200_000) }, (d) => {
        expect(d.length).toBe(1_501);
        expect(d.endsWith("…")).toBe(true);
      }],
    ];
    for (const [i, [args, detail]] of cases.entries()) {
      const pending = agents.handleCall({ action: "test.echo", args, callId: `echo-${i}`, caller, timeoutMs: 60_000 });
      await vi.waitFor(() => expect(agents.useAgentUi.getState().confirmations).toHaveLength(1));
      const card = agents.useAgentUi.getState().confirmations[0]!;
      expect(card.title).toBe("An agent wants to edit a thing");
      detail(card.detail!);
      agents.cancelCall(`echo-${i}`);
      expect((await pending).ok).toBe(false);
    }
    expect(runs).toBe(0);
  });

  it("a later read takes over once no change was announced while it was on its way", async () => {
    const { agents } = await boot();
    const store = agents.useAgentUi.getState();
    store.pushConfig({ confirm: "changes" });
    const mark = store.statusMark();
    store.applyStatus(mark, { config: { confirm: "all" }, paused: null });
    expect(agents.useAgentUi.getState().config.confirm).toBe("all");
    const stale = agents.useAgentUi.getState().statusMark();
    agents.useAgentUi.getState().pushConfig({ confirm: "none" });
    agents.useAgentUi.getState().applyStatus(stale, { config: { confirm: "all" } });
    expect(agents.useAgentUi.getState().config.confirm).toBe("none");
  });

  it("entries announced in a burst reach the store as one change, in order, the latest copy of each; a clearing drops what was queued", async () => {
    const { shell, agents } = await boot();
    await settle();
    const entry = (id: number, ok = false) => ({ id, at: id, caller: "claude", action: "boards.create", args: "{}", ok, ms: 0, error: "paused", effect: "change", actor: "agent" });
    let changes = 0;
    const stop = agents.useAgentUi.subscribe((now, before) => { if (now.audit !== before.audit) changes += 1; });
    for (let i = 1; i <= 500; i++) shell.deliver("control:audit", entry(i));
    shell.deliver("control:audit", entry(7, true));
    expect(agents.useAgentUi.getState().audit).toHaveLength(0);
    await new Promise((r) => setTimeout(r, agents.AUDIT_BATCH_MS + 20));
    const audit = agents.useAgentUi.getState().audit;
    expect(changes).toBe(1);
    expect(audit).toHaveLength(500);
    expect(audit.map((e) => e.id)).toEqual([...Array.from({ length: 499 }, (_, i) => (i < 6 ? i + 1 : i + 2)), 7]);
    expect(audit.find((e) => e.id === 7)?.ok).toBe(true);
    expect(agents.useAgentUi.getState().unseenFailures).toBe(499);
    shell.deliver("control:audit", entry(501));
    shell.deliver("control:activity-cleared", {});
    await new Promise((r) => setTimeout(r, agents.AUDIT_BATCH_MS + 20));
    expect(agents.useAgentUi.getState().audit).toEqual([]);
    stop();
  });
});

// A call waits for the catalogue's own entries and for the areas' contributions that may hold
// its action, not for every area's: a slow area holds up only the calls it may answer.
describe("a call before the whole catalogue is in", () => {
  const action = (id: string, extra: Record<string, unknown> = {}) => ({ id, title: id, group: "Test", readOnly: true, run: () => ({ ran: id }), ...extra });
  // Three areas: one quick ("quick." ids), one slow that names what it holds ("slow." ids),
  // and, when asked, one that names nothing (it may hold any action).
  async function bootWithAreas(options: { unnamed?: boolean } = {}) {
    const shell = installFakeShell({ label: "main" });
    const agents: Agents = await import("./api");
    const { contributeAgentActions } = await import("./contributions");
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const slowLoaded = vi.fn();
    contributeAgentActions("terminal", async () => [action("quick.read"), action("quick.map", { wholeCatalogue: true })], { provides: ["quick."] });
    contributeAgentActions(
      "git",
      async () => {
        await held;
        slowLoaded();
        return [action("slow.read")];
      },
      { provides: ["slow."] },
    );
    if (options.unnamed) contributeAgentActions("voice", async () => { await held; return [action("any.read")]; });
    const stop = await agents.installBridge("main");
    await settle();
    return { shell, agents, release, slowLoaded, stop };
  }
  const call = (shell: ReturnType<typeof installFakeShell>, id: string, callId: string) =>
    shell.deliver("control:call", { action: id, args: {}, callId, caller });
  const replyOf = (shell: ReturnType<typeof installFakeShell>, callId: string) => replies(shell).find((r) => r.callId === callId);

  it("answers from its own area while another still loads, and the rest of the catalogue follows", async () => {
    const { shell, agents, release, slowLoaded, stop } = await bootWithAreas();
    call(shell, "quick.read", "c1");
    await vi.waitFor(() => expect(replyOf(shell, "c1")).toBeDefined(), { timeout: 10_000 });
    expect(replyOf(shell, "c1")).toMatchObject({ ok: true, result: { ran: "quick.read" } });
    // The catalogue's own entries are in with it, the slow area's action not yet.
    expect(agents.getAction("state.snapshot")).toBeDefined();
    expect(agents.getAction("slow.read")).toBeUndefined();
    // The slow area's load began once the call's part was in, and its action joins the catalogue.
    release();
    await vi.waitFor(() => expect(agents.getAction("slow.read")).toBeDefined());
    expect(slowLoaded).toHaveBeenCalledTimes(1);
    await agents.catalogLoaded();
    stop();
  });

  it.each([
    { what: "an action of the slow area", id: "slow.read", unnamed: false, answer: { ok: true, result: { ran: "slow.read" } } },
    { what: "an action that reads the catalogue", id: "quick.map", unnamed: false, answer: { ok: true, result: { ran: "quick.map" } } },
    { what: "the listing", id: "__list", unnamed: false, answer: { ok: true } },
    { what: "an id no area holds, whose answer suggests from every area", id: "sloww.read", unnamed: false, answer: { ok: false, error: { message: expect.stringContaining("`slow.read`") } } },
    { what: "any action while an area that names nothing loads", id: "quick.read", unnamed: true, answer: { ok: true, result: { ran: "quick.read" } } },
  ])("waits for the whole catalogue: $what", async ({ id, unnamed, answer }) => {
    const { shell, agents, release, stop } = await bootWithAreas({ unnamed });
    call(shell, id, "c2");
    await settle();
    await new Promise((r) => setTimeout(r, 50));
    expect(replyOf(shell, "c2")).toBeUndefined();
    release();
    await vi.waitFor(() => expect(replyOf(shell, "c2")).toBeDefined(), { timeout: 10_000 });
    expect(replyOf(shell, "c2")).toMatchObject({ callId: "c2", ...answer });
    if (id === "__list") expect((replyOf(shell, "c2").result.actions as { id: string }[]).map((a) => a.id)).toEqual(expect.arrayContaining(["quick.read", "slow.read"]));
    void agents;
    stop();
  });
});
