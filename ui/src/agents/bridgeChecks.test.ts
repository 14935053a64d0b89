// The checks the bridge makes before and around running an agent's call: paths that
// name a secret store, the spelling of a project root, the user who is typing, the
// focus the action must not take, undo records and the caller's own terminal.
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle } from "../native/testing/fakeShell";

// Each case imports the whole agent layer afresh (its catalogue included), which takes longer
// than the default on a machine whose module transforms are still cold.
vi.setConfig({ testTimeout: 30_000 });

const outside = { kind: "external", label: "Agent (outside kivo)", client: null, pty: null, role: null } as const;
const inTerminal = (pty: string) => ({ kind: "terminal", label: "claude (kivo terminal)", client: "claude", pty, role: null });

async function boot(answer?: (cmd: string, args: any) => unknown) {
  const shell = installFakeShell({ label: "main", answer });
  const agents = await import("./api");
  const activity = await import("./activity");
  const projects = await import("../shell/stores/projects");
  const focus = await import("../shell/stage/focus");
  const context = await import("../shell/commands/actionContext");
  const slots = await import("../shell/slots");
  // The window's workspaces, as the workspaces area provides them at install.
  (await import("../testing/windowWorkspaces")).provideWindowWorkspaces();
  // The user's steps reach the log through the recorder the agents area provides at install.
  slots.provide("userActionRecorder", (await import("./area")).recordUserStep);
  await agents.installBridge("main");
  await agents.catalogLoaded();
  await settle();
  const open = (...roots: string[]) =>
    projects.useProjects.setState({
      items: Object.fromEntries(roots.map((r) => [r, { root: r, name: r.split("/").pop() }])) as never,
      order: roots,
      activeRoot: roots[0] ?? null,
    });
  return { shell, agents, activity, open, focus, context, slots };
}

const sent = (shell: ReturnType<typeof installFakeShell>, cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args as any);

beforeEach(() => vi.resetModules());
// An action's focus watchers stay a moment after it; let them end while the page still exists.
afterAll(() => new Promise((r) => setTimeout(r, 1_600)));

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

describe("paths of files calls that leave their project", () => {
  const params = { type: "object", properties: { path: { type: "string" }, from: { type: "string" }, to: { type: "string" }, root: { type: "string" } } };

  // The bridge has no check of its own for where a path leads: such a call takes the steps
  // every call takes (the secret-store check, then the question), and the action refuses it.
  it.each([
    { id: "files.write", args: { path: "../x" }, paths: ["/home/u/proj/../x"] },
    { id: "files.rename", args: { from: "a", to: "b/../../c" }, paths: ["/home/u/proj/a", "/home/u/proj/b/../../c"] },
    { id: "files.read", args: { path: "/etc/passwd" }, paths: ["/etc/passwd"] },
    { id: "untitled.save", args: { path: "/tmp/a.md" }, paths: ["/tmp/a.md"] },
  ])("$id $args goes on to the secret-store check and the question", async ({ id, args, paths }) => {
    const { shell, agents, open } = await boot((cmd, a) => (cmd === "fs_secret_stores" ? [...a.paths, ...a.deep].map(() => null) : null));
    open("/home/u/proj");
    agents.registerActions([{ id, title: "Files", params, run: () => "ran" }]);
    agents.useAgentUi.setState({ config: { enabled: true, external: false, confirm: "changes" } });
    const pending = agents.handleCall({ action: id, args, callId: "c1", caller: outside, timeoutMs: 10_000 });
    await settle();
    await settle();
    expect(sent(shell, "fs_secret_stores")).toEqual([{ paths, deep: [] }]);
    expect(agents.useAgentUi.getState().confirmations).toHaveLength(1);
    agents.useAgentUi.getState().answer(agents.useAgentUi.getState().confirmations[0].id, "deny");
    expect((await pending).error?.code).toBe(-32003);
  });

  it.each([
    { id: "files.write", args: { path: "../x", content: "x" }, message: "../x is outside the project /home/u/proj; kivo only works with files of open projects." },
    { id: "files.read", args: { path: "/etc/passwd" }, message: "/etc/passwd is outside the project /home/u/proj; kivo only works with files of open projects." },
    { id: "files.rename", args: { from: "a.md", to: "b/../../c.md" }, message: "b/../../c.md is outside the project /home/u/proj; kivo only works with files of open projects." },
    { id: "files.copy", args: { from: "a.md", to: "../c.md" }, message: "../c.md is outside the project /home/u/proj; kivo only works with files of open projects." },
    { id: "files.trash", args: { path: "/home/u/project2/a" }, message: "/home/u/project2/a is outside the project /home/u/proj; kivo only works with files of open projects." },
    { id: "files.write", args: { path: "/home/u/proj", content: "x" }, message: 'files.write: path "/home/u/proj" names the project\'s root /home/u/proj, not a file or folder in it' },
    { id: "files.read", args: { path: "  " }, message: "files.read: path is required" },
    { id: "untitled.save", args: { path: "/tmp/a.md" }, message: "/tmp/a.md is outside the project /home/u/proj; kivo only works with files of open projects." },
    { id: "untitled.save", args: { path: "./" }, message: 'untitled.save: path "./" names the project\'s root /home/u/proj, not a file in it' },
  ])("the action itself refuses $id $args, and nothing reaches a file command", async ({ id, args, message }) => {
    const { shell, agents, open } = await boot((cmd, a) => (cmd === "fs_secret_stores" ? [...a.paths, ...a.deep].map(() => null) : null));
    open("/home/u/proj");
    agents.registerActions([...(await import("../files/agentActions")).fileActions(), ...(await import("../files/untitledActions")).untitledActions()]);
    const made = await agents.handleCall({ action: "untitled.create", args: { text: "draft", open: false }, callId: "c0", caller: outside });
    expect(made.ok).toBe(true);
    const buffer = (made.result as { id: string }).id;
    const reply = await agents.handleCall({ action: id, args: id === "untitled.save" ? { ...args, id: buffer } : args, callId: "c1", caller: outside, timeoutMs: 10_000 });
    expect(reply.error).toEqual({ code: -32602, message });
    expect(shell.calls.map((c) => c.cmd).filter((c) => c.startsWith("fs_") && c !== "fs_secret_stores")).toEqual([]);
  });
});

describe("paths that name a secret store", () => {
  const params = { type: "object", properties: { path: { type: "string" }, from: { type: "string" }, to: { type: "string" }, files: { type: "array", items: { type: "string" } }, root: { type: "string" } } };

  it.each([
    { name: "a relative path is joined to the caller's project", id: "test.write", args: { path: "notes/a.md" }, paths: ["/home/u/proj/notes/a.md"], deep: [] },
    { name: "an absolute path is checked as it is, trimmed", id: "test.write", args: { path: "  /etc/x " }, paths: ["/etc/x"], deep: [] },
    { name: "a copy's source is checked with its whole tree", id: "files.copy", args: { from: "/home/u/.ssh", to: "b" }, paths: ["/home/u/proj/b"], deep: ["/home/u/.ssh"] },
    { name: "absolute entries of a file list are checked deeply", id: "test.write", args: { files: ["/a", "rel"] }, paths: [], deep: ["/a"] },
  ])("$name", async ({ id, args, paths, deep }) => {
    const { shell, agents, open } = await boot((cmd, a) => (cmd === "fs_secret_stores" ? [...a.paths, ...a.deep].map(() => null) : null));
    open("/home/u/proj");
    agents.registerActions([{ id, title: "Write", params, run: () => "ran" }]);
    const reply = await agents.handleCall({ action: id, args, callId: "c1", caller: outside });
    expect(reply.ok).toBe(true);
    expect(sent(shell, "fs_secret_stores")).toEqual([{ paths, deep }]);
  });

  it("asks nothing for a call that names no path, and skips a relative path when no project resolves", async () => {
    const { shell, agents } = await boot();
    agents.registerActions([{ id: "test.write", title: "Write", params, run: () => "ran" }]);
    expect((await agents.handleCall({ action: "test.write", args: { path: "a.md" }, callId: "c1", caller: outside })).ok).toBe(true);
    expect(sent(shell, "fs_secret_stores")).toEqual([]);
  });

  it("refuses a path into a secret store before any question is shown, with the back end's text", async () => {
    const refusal = "~/.ssh holds keys; kivo never lets agents read or change it";
    const { agents, open } = await boot((cmd, a) => (cmd === "fs_secret_stores" ? a.paths.map((p: string) => (p.includes(".ssh") ? refusal : null)) : null));
    open("/home/u");
    agents.useAgentUi.setState({ config: { enabled: true, external: false, confirm: "changes" } });
    let ran = false;
    agents.registerActions([{ id: "test.write", title: "Write", params, run: () => { ran = true; } }]);
    const reply = await agents.handleCall({ action: "test.write", args: { path: ".ssh/id_ed25519" }, callId: "c1", caller: outside });
    expect(reply.error).toEqual({ code: -32003, message: refusal });
    expect(reply.meta?.summary).toBe("write");
    expect(agents.useAgentUi.getState().confirmations).toHaveLength(0);
    expect(ran).toBe(false);
  });

  it.each([
    { name: "asking nothing", confirm: "none", asks: false },
    { name: "asking a question", confirm: "changes", asks: true },
  ])("an action's paths are checked with fs_secret_stores before it runs: $name", async ({ confirm, asks }) => {
    const { shell, agents, open } = await boot((cmd, a) => (cmd === "fs_secret_stores" ? [...a.paths, ...a.deep].map(() => null) : null));
    open("/home/u/proj");
    agents.useAgentUi.setState({ config: { enabled: true, external: false, confirm } });
    let checkedBeforeRun: unknown = "not run";
    agents.registerActions([{ id: "test.write", title: "Write", params, run: () => { checkedBeforeRun = sent(shell, "fs_secret_stores"); return "ran"; } }]);
    const pending = agents.handleCall({ action: "test.write", args: { path: "notes/a.md" }, callId: "c1", caller: outside });
    await settle();
    await settle();
    if (asks) {
      // Checked before the question shows.
      expect(sent(shell, "fs_secret_stores")).toEqual([{ paths: ["/home/u/proj/notes/a.md"], deep: [] }]);
      const { confirmations, answer } = agents.useAgentUi.getState();
      expect(confirmations).toHaveLength(1);
      answer(confirmations[0].id, "allow");
    }
    expect((await pending).ok).toBe(true);
    expect(checkedBeforeRun).toEqual([{ paths: ["/home/u/proj/notes/a.md"], deep: [] }]);
  });

  // The agent actions that read, write or create a file, and project.open: a secret store is
  // refused by the check before the action touches it, and what they send the back end is
  // the plain command, without paths of their own to check.
  const refusal = "/home/u/proj/.git-credentials: git's stored credentials; kivo never lets agents read or change it";
  const secretAware = (extra: (cmd: string, a: any) => unknown) => (cmd: string, a: any) => {
    if (cmd === "fs_secret_stores") return [...a.paths, ...a.deep].map((p: string) => (p.includes(".git-credentials") ? refusal : null));
    return extra(cmd, a);
  };

  it("files.read reads only after the check, and a secret store is never read", async () => {
    const { shell, agents, open } = await boot(secretAware((cmd) => (cmd === "fs_read_text_view" ? { text: "hi\n", encoding: "utf-8", truncated: false, totalBytes: 3, editable: true } : null)));
    open("/home/u/proj");
    const read = (args: Record<string, unknown>) => agents.handleCall({ action: "files.read", args, callId: "c1", caller: outside });
    agents.registerActions((await import("../files/agentActions")).fileActions().filter((a) => a.id === "files.read"));
    expect(await read({ path: "README.md" })).toMatchObject({ ok: true, result: "hi\n" });
    expect(sent(shell, "fs_read_text_view")).toEqual([{ root: "/home/u/proj", path: "README.md", maxBytes: expect.any(Number), noDownload: null }]);
    expect((await read({ path: ".git-credentials" })).error).toEqual({ code: -32003, message: refusal });
    expect((await read({ path: "x//.git-credentials" })).error).toEqual({ code: -32003, message: refusal });
    expect(sent(shell, "fs_secret_stores")).toHaveLength(3);
    expect(sent(shell, "fs_read_text_view")).toHaveLength(1);
  });

  it("files.write says back only what the agent did not give: a new file, a path in another form", async () => {
    const { agents, open } = await boot((cmd, a) => {
      if (cmd === "fs_secret_stores") return [...a.paths, ...a.deep].map(() => null);
      if (cmd === "fs_read_text_view") {
        if (a.path !== "old.md") throw new Error(`${a.path}: No such file or directory`);
        return { text: "before\n", truncated: false, editable: true, totalBytes: 7, encoding: "utf-8" };
      }
      if (cmd === "fs_exists") return a.path === "old.md";
      return null;
    });
    open("/home/u/proj");
    agents.useAgentUi.setState({ config: { enabled: true, external: true, confirm: "none" } });
    agents.registerActions((await import("../files/agentActions")).fileActions().filter((a) => a.id === "files.write"));
    const write = async (path: string) => (await agents.handleCall({ action: "files.write", args: { path, content: "x\n" }, callId: "c1", caller: outside })).result;
    for (const [path, answer] of [
      ["old.md", null],
      ["new.md", { created: true }],
      ["/home/u/proj/old.md", { path: "old.md" }],
      ["/home/u/proj/other.md", { path: "other.md", created: true }],
    ] as const) expect(await write(path), path).toEqual(answer);
  });

  it("files.write refuses a secret store before reading its old text, and nothing is written", async () => {
    const { shell, agents, open } = await boot(secretAware((cmd, a) => {
      if (cmd === "fs_read_text_view") throw new Error(`${a.path}: No such file or directory`);
      if (cmd === "fs_exists") return false;
      return null;
    }));
    open("/home/u/proj");
    agents.useAgentUi.setState({ config: { enabled: true, external: true, confirm: "none" } });
    const write = (path: string) => agents.handleCall({ action: "files.write", args: { path, content: "x\n" }, callId: "c1", caller: outside });
    agents.registerActions((await import("../files/agentActions")).fileActions().filter((a) => a.id === "files.write"));
    expect(await write("notes.md")).toMatchObject({ ok: true, result: { created: true } });
    expect(sent(shell, "fs_read_text_view").at(-1)).toEqual({ root: "/home/u/proj", path: "notes.md", maxBytes: expect.any(Number), noDownload: null });
    expect(sent(shell, "fs_create_file")).toEqual([{ root: "/home/u/proj", path: "notes.md", content: "x\n" }]);
    expect((await write(".git-credentials")).error).toEqual({ code: -32003, message: refusal });
    expect((await write("x//.git-credentials")).error).toEqual({ code: -32003, message: refusal });
    expect(sent(shell, "fs_read_text_view")).toHaveLength(1);
    expect(sent(shell, "fs_create_file")).toHaveLength(1);
    expect(sent(shell, "fs_write_text")).toEqual([]);
  });

  it("board.create refuses a secret store before creating anything", async () => {
    const { shell, agents, open } = await boot(secretAware(() => null));
    open("/home/u/proj");
    agents.useAgentUi.setState({ config: { enabled: true, external: true, confirm: "none" } });
    const create = (path: string) => agents.handleCall({ action: "board.create", args: { path }, callId: "c1", caller: outside });
    agents.registerActions((await import("../boards/view/actions")).boardViewActions().filter((a) => a.id === "board.create"));
    expect(await create("map.canvas")).toMatchObject({ ok: true, result: { root: "/home/u/proj" } });
    expect(sent(shell, "fs_create_file")).toEqual([{ root: "/home/u/proj", path: "map.canvas", content: expect.any(String) }]);
    expect((await create(".git-credentials.canvas")).error).toEqual({ code: -32003, message: refusal });
    expect((await create("../.git-credentials.canvas")).error?.code).toBe(-32003);
    expect(sent(shell, "fs_create_file")).toHaveLength(1);
  });

  it("project.open refuses a folder in a secret store before looking it up", async () => {
    const ssh = "/home/u/.ssh holds keys; kivo never lets agents read or change it";
    const { shell, agents } = await boot((cmd, a) =>
      cmd === "project_canonical" ? a.path : cmd === "fs_secret_stores" ? a.paths.map((p: string) => (p.includes(".ssh") ? ssh : null)) : null,
    );
    agents.registerActions((await import("../workspaces/agentActions")).projectActions().filter((a) => a.id === "project.open"));
    const reply = await agents.handleCall({ action: "project.open", args: { path: "/home/u/.ssh" }, callId: "c1", caller: outside });
    expect(reply.error).toEqual({ code: -32003, message: ssh });
    expect(sent(shell, "fs_secret_stores")).toEqual([{ paths: ["/home/u/.ssh"], deep: [] }]);
    expect(sent(shell, "project_canonical")).toEqual([]);
    expect(sent(shell, "project_open")).toEqual([]);
  });

  it("a path argument that is a choice (an enum) is not a path", async () => {
    const { shell, agents, open } = await boot(() => []);
    open("/p");
    agents.registerActions([{ id: "test.pick", title: "Pick", params: { type: "object", properties: { path: { type: "string", enum: ["a", "b"] } } }, run: () => 1 }]);
    await agents.handleCall({ action: "test.pick", args: { path: "a" }, callId: "c1", caller: outside });
    expect(sent(shell, "fs_secret_stores")).toEqual([]);
  });
});

describe("the project root argument", () => {
  it.each([
    { name: "an open root with a trailing slash is left to the action's resolver", given: "/w/proj/", open: ["/w/proj"], canonical: "/other", want: "/w/proj/" },
    { name: "another Unicode form of an open root becomes that root", given: "/w/cafe\u0301", open: ["/w/caf\u00e9"], canonical: null, want: "/w/caf\u00e9" },
    { name: "a link to an open root becomes the root", given: "/links/proj", open: ["/w/proj"], canonical: "/w/proj", want: "/w/proj" },
    { name: "a path whose canonical form is not open stays as given", given: "/elsewhere", open: ["/w/proj"], canonical: "/elsewhere", want: "/elsewhere" },
    { name: "a project name is left to the action", given: "proj", open: ["/w/proj"], canonical: null, want: "proj" },
  ])("$name", async ({ given, open: roots, canonical, want }) => {
    const { agents, open } = await boot((cmd) => (cmd === "project_canonical" ? canonical : cmd === "fs_secret_stores" ? [] : null));
    open(...roots);
    let seen: unknown;
    agents.registerActions([{ id: "test.root", title: "Root", readOnly: true, params: { type: "object", properties: { root: { type: "string" } } }, run: (a) => { seen = a.root; return null; } }]);
    const reply = await agents.handleCall({ action: "test.root", args: { root: given }, callId: "c1", caller: outside });
    expect(reply.ok).toBe(true);
    expect(seen).toBe(want);
  });
});

describe("a user who is typing", () => {
  it("an action that would show a view is offered in the Activity panel instead, and nothing moves", async () => {
    const { agents, focus } = await boot();
    let runs = 0;
    agents.registerActions([{ id: "test.show", title: "Show it", reveals: true, summary: () => "show https://u:pw@h/x?token=1;2", run: () => ++runs }]);
    focus.noteInput();
    const reply = await agents.handleCall({ action: "test.show", args: {}, callId: "c1", caller: { ...outside, client: "codex" } });
    expect(reply.ok).toBe(true);
    expect(reply.result).toEqual({
      shown: false,
      offered: true,
      reason: 'the user is typing in kivo, so nothing moved; kivo offered "show https://u:pw@h/x?token=1;2" in its Activity panel (the offer lasts 60 s). Go on without it, or ask the user to look.',
    });
    expect(runs).toBe(0);
    const offers = agents.useAgentUi.getState().offers;
    expect(offers).toHaveLength(1);
    expect(offers[0]).toMatchObject({ caller: "Agent (outside kivo)", client: "codex", title: "show https://(redacted)@h/x?token=(redacted)" });
    await offers[0].run();
    expect(runs).toBe(1);
  });

  it("the title of a call in progress hides a query value whole", async () => {
    const { agents } = await boot();
    let seen: unknown;
    agents.registerActions([{
      id: "test.fetch", title: "Fetch", summary: () => "fetch https://u:pw@h/x?token=1;2&q=a?b",
      run: () => { seen = agents.useAgentUi.getState().activity.map((a) => a.title); return null; },
    }]);
    expect((await agents.handleCall({ action: "test.fetch", args: {}, callId: "c1", caller: outside })).ok).toBe(true);
    expect(seen).toEqual(["fetch https://(redacted)@h/x?token=(redacted)&q=(redacted)"]);
  });

  it("an action whose open argument only shows its result runs without showing it", async () => {
    const { agents, focus } = await boot();
    let seen: unknown;
    agents.registerActions([{
      id: "test.make", title: "Make", reveals: (a) => a.open === true,
      params: { type: "object", properties: { open: { type: "boolean" } } },
      run: (a) => { seen = a.open; return { made: 1 }; },
    }]);
    focus.noteInput();
    const reply = await agents.handleCall({ action: "test.make", args: { open: true }, callId: "c1", caller: outside });
    expect(seen).toBe(false);
    expect(reply.result).toEqual({ made: 1, shown: false, notShown: "the user is typing in kivo, so this ran in the background and nothing was shown to them; ask the user to look, or show it later" });
  });

  it("an action whose effect is a view but which shows nothing with its arguments runs quietly rather than being offered", async () => {
    const { agents, focus } = await boot();
    const seen: unknown[] = [];
    agents.registerActions([{
      id: "test.look", title: "Look", effect: () => "view", reveals: (a) => a.open === true,
      params: { type: "object", properties: { open: { type: "boolean" }, name: { type: "string" } } },
      run: (a) => { seen.push(a); return { looked: true }; },
    }]);
    const { quietArgs } = await import("./bridge");
    const look = agents.getAction("test.look")!;
    const cases = [
      { args: {}, ran: {} },
      { args: { name: "x", open: false }, ran: { name: "x", open: false } },
      { args: { name: "x", open: true }, ran: { name: "x", open: false } },
    ];
    focus.noteInput();
    for (const [i, c] of cases.entries()) {
      expect(quietArgs(look, c.args)).toEqual(c.ran);
      const reply = await agents.handleCall({ action: "test.look", args: c.args, callId: `c${i}`, caller: outside });
      expect(reply.result).toEqual({ looked: true, shown: false, notShown: "the user is typing in kivo, so this ran in the background and nothing was shown to them; ask the user to look, or show it later" });
      expect(seen[i]).toEqual(c.ran);
    }
    expect(agents.useAgentUi.getState().offers).toHaveLength(0);
  });

  it("an open argument the agent left out is not set to false: an action that shows by default is offered", async () => {
    const { agents, focus } = await boot();
    let runs = 0;
    agents.registerActions([{
      id: "test.create", title: "Create", reveals: (a) => a.open !== false,
      params: { type: "object", properties: { open: { type: "boolean" }, show: { type: "boolean" }, activate: { type: "boolean" } } },
      run: () => ({ made: ++runs }),
    }]);
    const { quietArgs } = await import("./bridge");
    const create = agents.getAction("test.create")!;
    expect(quietArgs(create, {})).toBeNull();
    expect(quietArgs(create, { show: false })).toBeNull();
    expect(quietArgs(create, { open: true, show: false })).toEqual({ open: false, show: false });
    focus.noteInput();
    const reply = await agents.handleCall({ action: "test.create", args: {}, callId: "c1", caller: outside });
    expect(reply.result).toMatchObject({ shown: false, offered: true });
    expect(runs).toBe(0);
    expect(agents.useAgentUi.getState().offers).toHaveLength(1);
  });

  it("nothing is held back once the user stopped typing, or when the window has no focus", async () => {
    const { agents, focus } = await boot();
    let runs = 0;
    agents.registerActions([{ id: "test.show", title: "Show it", reveals: true, run: () => ++runs }]);
    focus.noteInput();
    focus.useFocusOwner.setState({ windowFocused: false });
    expect((await agents.handleCall({ action: "test.show", args: {}, callId: "c1", caller: outside })).result).toBe(1);
    focus.useFocusOwner.setState({ windowFocused: true });
    vi.spyOn(performance, "now").mockReturnValue(performance.now() + 3_500);
    expect((await agents.handleCall({ action: "test.show", args: {}, callId: "c2", caller: outside })).result).toBe(2);
  });
});

describe("the focus guard", () => {
  it("gives the keyboard back to where the user was after an action took it", async () => {
    // The guards of the calls in the tests above watch the same document for a while after their action.
    await new Promise((r) => setTimeout(r, 1_600));
    const { agents } = await boot();
    document.body.innerHTML = '<input id="mine"><button id="theirs">x</button>';
    const mine = document.getElementById("mine") as HTMLInputElement;
    mine.focus();
    agents.registerActions([{ id: "test.grab", title: "Grab", run: () => { (document.getElementById("theirs") as HTMLElement).focus(); return 1; } }]);
    const reply = await agents.handleCall({ action: "test.grab", args: {}, callId: "c1", caller: outside });
    expect(reply.ok).toBe(true);
    expect(document.activeElement).toBe(mine);
    document.body.innerHTML = "";
  });
});

describe("undo records", () => {
  it("a kept record goes to the back end under the token the activity entry carries", async () => {
    const { shell, agents } = await boot();
    agents.registerActions([{
      id: "test.write", title: "Write",
      run: (_a, context) => { context.undoable?.({ label: "Restore a.md", keep: { kind: "write", root: "/p", path: "a.md", before: "old", written: "new" } }); return 1; },
    }]);
    const reply = await agents.handleCall({ action: "test.write", args: {}, callId: "c1", caller: outside });
    const token = reply.meta?.undo?.token as string;
    expect(reply.meta?.undo).toEqual({ token, label: "Restore a.md" });
    expect(token).toMatch(/^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$/);
    expect(sent(shell, "control_undo_put")).toEqual([{ record: { kind: "write", root: "/p", path: "a.md", before: "old", written: "new", token, label: "Restore a.md" } }]);
    expect(agents.useAgentUi.getState().kept.has(token)).toBe(true);
    expect(agents.useAgentUi.getState().undo.get(token)?.label).toBe("Restore a.md");
  });

  it("follows the kept and forgotten events, and a cleared log forgets every kept token", async () => {
    const { shell, agents } = await boot((cmd) => (cmd === "control_undo_tokens" ? ["t1", "t2"] : null));
    await settle();
    expect([...agents.useAgentUi.getState().kept]).toEqual(["t1", "t2"]);
    shell.deliver("control:undo-kept", { token: "t3" });
    shell.deliver("control:undo-forgotten", { token: "t1" });
    expect([...agents.useAgentUi.getState().kept]).toEqual(["t2", "t3"]);
    shell.deliver("control:activity-cleared", {});
    expect(agents.useAgentUi.getState().kept.size).toBe(0);
  });

  const entry = (token: string) => ({ id: 5, at: Date.now(), caller: "claude", action: "files.write", args: "{}", ok: true, ms: 1, undo: { token, label: "Restore a.md" }, target: { kind: "file", id: "a.md", root: "/p" } });

  it("undoing with this window's step runs it and records the user's undo", async () => {
    const { shell, agents, activity } = await boot();
    let undone = 0;
    const token = agents.useAgentUi.getState().addUndo({ label: "Restore a.md", run: () => { undone++; } });
    expect(activity.canUndo(entry(token))).toBe(true);
    expect(await activity.undoEntry(entry(token))).toBe(true);
    expect(undone).toBe(1);
    expect(activity.canUndo(entry(token))).toBe(false);
    expect(sent(shell, "control_activity_push")).toEqual([
      { entry: { action: "activity.undo", summary: "undo: restore a.md", target: { kind: "file", id: "a.md", root: "/p" }, effect: "change" } },
    ]);
    expect(sent(shell, "control_undo_forget")).toEqual([]);
  });

  // One byte over the 5 MiB an undo keeps of a file's previous text.
  const BIG = "x".repeat(5 * 1024 * 1024 + 1);
  const record = (extra: object) => ({ kind: "write", label: "Restore a.md", root: "/p", path: "a.md", before: "old", created: false, unchanged: false, at: 1, ...extra });

  it.each([
    { name: "a write whose file is as the agent left it is written back", files: { "a.md": "new" }, get: (a: any) => record({ unchanged: a.current === "new" }),
      done: true, want: [["fs_write_text", { root: "/p", path: "a.md", content: "old", expected: null }]] },
    { name: "a write that created the file moves it to the Trash", files: { "a.md": "new" }, get: (a: any) => record({ before: null, created: true, unchanged: a.current === "new" }),
      done: true, want: [["fs_trash", { root: "/p", path: "a.md" }]] },
    { name: "a file changed since the write is left alone", files: { "a.md": "edited" }, get: (a: any) => record({ unchanged: a.current === "new" }),
      done: false, toast: "Couldn't undo: a.md changed after the agent wrote it, so nothing was restored", want: [] },
    { name: "a write the agent made over 5 MiB, as it left it, is written back", files: { "a.md": BIG }, get: (a: any) => record({ unchanged: a.current === BIG }),
      done: true, want: [["fs_write_text", { root: "/p", path: "a.md", content: "old", expected: null }]] },
    { name: "a rename is moved back", files: {}, get: () => ({ kind: "rename", label: "Rename back", root: "/p", before: null, created: false, from: "a.md", to: "b.md", unchanged: true, at: 1 }),
      done: true, want: [["fs_rename", { root: "/p", from: "b.md", to: "a.md" }]] },
    { name: "a rename whose old name exists again is left alone", files: { "a.md": "x" }, get: () => ({ kind: "rename", label: "Rename back", root: "/p", before: null, created: false, from: "a.md", to: "b.md", unchanged: true, at: 1 }),
      done: false, toast: "Couldn't undo: a.md exists again, so b.md was not moved back", want: [] },
    { name: "a record no longer kept says so", files: {}, get: () => null,
      done: false, toast: "Couldn't undo: it is no longer kept (Undo lasts 7 days)", want: [] },
  ])("from the record on disk: $name", async ({ files, get, done, toast, want }) => {
    const changes: [string, unknown][] = [];
    const { shell, agents, activity } = await boot((cmd, a) => {
      if (cmd === "control_undo_get") return get(a);
      if (cmd === "fs_read_text") return (files as Record<string, string>)[a.path] ?? null;
      if (cmd === "fs_exists") return a.path in files;
      if (["fs_write_text", "fs_trash", "fs_rename"].includes(cmd)) changes.push([cmd, a]);
      return null;
    });
    const ui = await import("../shell/stores/ui");
    agents.useAgentUi.getState().keep("k1");
    expect(await activity.undoEntry(entry("k1"))).toBe(done);
    expect(changes).toEqual(want);
    expect(sent(shell, "control_undo_forget")).toEqual([{ token: "k1" }]);
    expect(agents.useAgentUi.getState().kept.has("k1")).toBe(false);
    if (toast) expect(JSON.stringify(ui.useUi.getState())).toContain(toast);
    expect(sent(shell, "control_activity_push").length).toBe(done ? 1 : 0);
  });

  it("an Undo clicked while the record is still being written waits for it, then moves the rename back", async () => {
    const changes: [string, unknown][] = [];
    let stored = false;
    const { agents, activity } = await boot((cmd, a) => {
      if (cmd === "control_undo_get") return stored ? { kind: "rename", label: "Rename back", root: "/p", before: null, created: false, from: "a.md", to: "b.md", unchanged: true, at: 1 } : null;
      if (cmd === "fs_exists") return false;
      if (cmd === "fs_rename") changes.push([cmd, a]);
      return null;
    });
    let written!: () => void;
    const token = agents.useAgentUi.getState().addUndo({ label: "Rename back", written: new Promise<void>((r) => (written = r)) });
    const undoing = activity.undoEntry(entry(token));
    await settle();
    expect(changes).toEqual([]);
    stored = true;
    agents.useAgentUi.getState().keep(token);
    written();
    expect(await undoing).toBe(true);
    expect(changes).toEqual([["fs_rename", { root: "/p", from: "b.md", to: "a.md" }]]);
  });

  // What the window shows of the file follows the undo: the cache that previews and editors
  // read from takes the restored text, and a file the agent made leaves the open project.
  it("undoing a write from its record puts the text from before it into the window's file cache", async () => {
    const files: Record<string, string> = { "a.md": "new" };
    const { activity, agents } = await boot((cmd, a) => {
      if (cmd === "control_undo_get") return record({ unchanged: a.current === files["a.md"] });
      if (cmd === "fs_read_text" || cmd === "fs_read_text_view") return files[a.path] ?? null;
      if (cmd === "fs_write_text") files[a.path] = a.content;
      return null;
    });
    const cache = await import("../shell/stores/fileText");
    expect(await cache.readTextCached("/p", "a.md")).toBe("new");
    let reloads = 0;
    cache.watchExternal("/p", "a.md", () => reloads++);
    agents.useAgentUi.getState().keep("k1");
    expect(await activity.undoEntry(entry("k1"))).toBe(true);
    await settle();
    expect(files["a.md"]).toBe("old");
    expect(await cache.readTextCached("/p", "a.md")).toBe("old");
    expect(reloads).toBeGreaterThan(0);
  });

  it("undoing a write that created a file in a project open here removes it through the project", async () => {
    const trashed: unknown[] = [];
    const { activity, agents, open } = await boot((cmd, a) => {
      if (cmd === "control_undo_get") return record({ before: null, created: true, unchanged: a.current === "new" });
      if (cmd === "fs_read_text") return "new";
      if (cmd === "fs_trash") trashed.push(a);
      if (cmd === "project_list") return { entries: [] };
      return null;
    });
    open("/p");
    const projects = await import("../shell/stores/projects");
    // As listed: the file the agent made is in the tree.
    projects.useProjects.setState((s) => ({ items: { "/p": { ...s.items["/p"], files: [{ path: "a.md", name: "a.md", isDir: false, kind: "file", size: 3 }] } } as never }));
    const changes: unknown[] = [];
    projects.onPathChange((c) => changes.push(c));
    agents.useAgentUi.getState().keep("k1");
    const done = await activity.undoEntry(entry("k1"));
    expect(done).toBe(true);
    expect(trashed).toEqual([{ root: "/p", path: "a.md" }]);
    expect(changes).toEqual([{ kind: "removed", root: "/p", path: "a.md" }]);
  });

  // The files as the back end holds them: a read view is cut at its byte limit and says so.
  const filesShell = (files: Record<string, { text: string; editable?: boolean }>) => (cmd: string, a: any) => {
    if (cmd === "fs_secret_stores") return [...a.paths, ...a.deep].map(() => null);
    if (cmd === "fs_exists") return a.path in files;
    if (cmd === "fs_read_text_view" || cmd === "fs_read_text") {
      const file = files[a.path];
      if (!file) throw new Error(`${a.path}: No such file or directory`);
      if (cmd === "fs_read_text") return file.text;
      const size = new TextEncoder().encode(file.text).length;
      const cut = typeof a.maxBytes === "number" && size > a.maxBytes;
      return { text: cut ? file.text.slice(0, a.maxBytes) : file.text, encoding: "utf-8", truncated: cut, totalBytes: size, editable: file.editable ?? true };
    }
    if (cmd === "fs_create_file" || cmd === "fs_write_text") files[a.path] = { text: a.content ?? "" };
    if (cmd === "project_list") return { entries: [] };
    return null;
  };
  const FIVE_MIB = "y".repeat(5 * 1024 * 1024);

  it.each([
    { name: "untitled.save over a file of exactly 5 MiB keeps its text", action: "untitled.save", args: { path: "a.md", replace: true }, files: { "a.md": { text: FIVE_MIB } },
      kept: { path: "a.md", before: FIVE_MIB, written: "draft" } },
    { name: "untitled.save over a file of one byte more offers no step", action: "untitled.save", args: { path: "a.md", replace: true }, files: { "a.md": { text: BIG } }, kept: null },
    { name: "untitled.save over a file that is not text offers no step", action: "untitled.save", args: { path: "a.bin", replace: true }, files: { "a.bin": { text: "\u0000\u0001", editable: false } }, kept: null },
    { name: "untitled.save as a new file keeps a step with no previous text", action: "untitled.save", args: { path: "new.md" }, files: {},
      kept: { path: "new.md", before: null, written: "draft" } },
    { name: "files.create of content over 5 MiB keeps a step", action: "files.create", args: { path: "big.txt", content: BIG, open: false }, files: {},
      kept: { path: "big.txt", before: null, written: BIG } },
    { name: "files.create of a board keeps its template as what was written", action: "files.create", args: { path: "plan.canvas", open: false }, files: {},
      kept: { path: "plan.canvas", before: null, written: '{\n  "nodes": [],\n  "edges": []\n}\n' } },
    { name: "files.write over a file of one byte more than 5 MiB offers no step", action: "files.write", args: { path: "a.md", content: "z" }, files: { "a.md": { text: BIG } }, kept: null },
  ])("the undo step of an agent's write: $name", async ({ action, args, files, kept }) => {
    const { shell, agents } = await boot(filesShell(structuredClone(files) as Record<string, { text: string; editable?: boolean }>));
    const projects = await import("../shell/stores/projects");
    projects.useProjects.setState({ items: { "/home/u/proj": { root: "/home/u/proj", name: "proj", color: "", files: [], loading: false, expanded: {} } }, order: ["/home/u/proj"], activeRoot: "/home/u/proj" });
    agents.useAgentUi.setState({ config: { enabled: true, external: true, confirm: "none" } });
    agents.registerActions([...(await import("../files/agentActions")).fileActions(), ...(await import("../files/untitledActions")).untitledActions()]);
    const made = await agents.handleCall({ action: "untitled.create", args: { text: "draft", open: false }, callId: "c0", caller: outside });
    const buffer = (made.result as { id: string }).id;
    const reply = await agents.handleCall({ action, args: action === "untitled.save" ? { ...args, id: buffer } : args, callId: "c1", caller: outside, timeoutMs: 10_000 });
    expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
    const puts = sent(shell, "control_undo_put").map((p) => p.record);
    if (kept === null) {
      expect(puts).toEqual([]);
      expect(reply.meta?.undo).toBeUndefined();
    } else {
      expect(puts).toEqual([{ kind: "write", root: "/home/u/proj", ...kept, token: reply.meta?.undo?.token, label: expect.any(String) }]);
    }
  });

  it("an entry this window cannot undo says so", async () => {
    const { agents, activity } = await boot();
    const ui = await import("../shell/stores/ui");
    expect(await activity.undoEntry(entry("gone"))).toBe(false);
    expect(JSON.stringify(ui.useUi.getState())).toContain("This can no longer be undone here");
    expect(agents.useAgentUi.getState().undo.size).toBe(0);
  });
});

describe("the caller's terminal", () => {
  it("an agent in a kivo terminal works in that terminal's project", async () => {
    const { agents, open, slots } = await boot(() => []);
    open("/w/a", "/w/b");
    slots.provide("callerTerminal", (pty) => (pty === "7" ? { id: "term-2", root: "/w/b", workspace: null } : null));
    let tab: unknown;
    agents.registerActions([{ id: "test.where", title: "Where", readOnly: true, params: { type: "object", properties: { path: { type: "string" } } },
      target: (a) => ({ kind: "file", id: String(a.path) }), run: (_a, c) => { tab = c.caller.tab; return 1; } }]);
    const reply = await agents.handleCall({ action: "test.where", args: { path: "x.md" }, callId: "c1", caller: inTerminal("7") });
    expect(tab).toEqual({ id: "term-2", root: "/w/b", workspace: null });
    expect(reply.meta?.target).toEqual({ kind: "file", id: "x.md", root: "/w/b" });
    const other = await agents.handleCall({ action: "test.where", args: { path: "x.md" }, callId: "c2", caller: inTerminal("8") });
    expect(other.meta?.target).toEqual({ kind: "file", id: "x.md", root: "/w/a" });
  });

  it.each([
    { name: "a call from a kivo terminal names it", caller: inTerminal("7"), terminal: "term-2" },
    { name: "a call from a terminal kivo does not know names none", caller: inTerminal("8"), terminal: null },
    { name: "a call from outside kivo names none", caller: outside, terminal: null },
  ])("the snapshot names the caller's terminal: $name", async ({ caller, terminal }) => {
    const { agents, open, slots } = await boot(() => []);
    open("/w/a", "/w/b");
    agents.registerActions((await import("./coreActions")).coreActions().filter((a) => a.id === "state.snapshot"));
    slots.provide("callerTerminal", (pty) => (pty === "7" ? { id: "term-2", root: "/w/b", workspace: null } : null));
    const reply = await agents.handleCall({ action: "state.snapshot", args: {}, callId: "c1", caller });
    expect(reply.ok, JSON.stringify(reply)).toBe(true);
    expect((reply.result as Record<string, unknown>).callerTerminal).toBe(terminal);
  });
});

type ActionErrorClass = typeof import("../shell/commands/actionErrors").ActionError;

describe("how a failure reaches the agent", () => {
  const secret = "/home/u/.ssh/id_rsa: an SSH private key — secret stores are a hard limit, not for agents; ask the user to handle it themselves";
  // The code is the action's ActionError code, else -32000, whatever the text says.
  it.each([
    { name: "an ActionError's code", thrown: (E: ActionErrorClass) => new E(secret, -32000), code: -32000 },
    { name: "a refusal thrown as one", thrown: (E: ActionErrorClass) => new E(secret, -32003), code: -32003 },
    { name: "bad input", thrown: (E: ActionErrorClass) => new E(secret, -32602), code: -32602 },
    { name: "a plain error", thrown: () => new Error(secret), code: -32000 },
    { name: "a text", thrown: () => secret, code: -32000 },
  ])("$name", async ({ thrown, code }) => {
    const { agents } = await boot();
    // The class of the modules the bridge was loaded with.
    const { ActionError } = await import("../shell/commands/actionErrors");
    agents.registerActions([{ id: "test.fail", title: "Fail", readOnly: true, run: () => { throw thrown(ActionError); } }]);
    expect((await agents.handleCall({ action: "test.fail", args: {}, callId: "c1", caller: outside })).error).toEqual({ code, message: secret });
  });

  // files.copy from outside the project: the back end's refusals of hidden folders and secret
  // stores are refusals; its other texts are failures.
  it.each([
    { name: "a hidden folder", failure: "x.txt is in a hidden or system folder", code: -32003 },
    { name: "a secret store", failure: secret, code: -32003 },
    { name: "a broad folder", failure: "u is too broad to copy into a project", code: -32000 },
    { name: "too many files", failure: "big has too many files to copy (more than 20000)", code: -32000 },
  ])("files.copy from outside: $name", async ({ failure, code }) => {
    const booted = await boot((cmd) => {
      if (cmd === "fs_secret_stores") return [null];
      if (cmd === "fs_import_external") return Promise.reject(failure);
      return null;
    });
    booted.open("/home/u/proj");
    booted.agents.registerActions((await import("../files/agentActions")).fileActions().filter((a) => a.id === "files.copy"));
    const reply = await booted.agents.handleCall({ action: "files.copy", args: { from: "/tmp/x", to: "" }, callId: "c1", caller: outside });
    expect(reply.error).toEqual({ code, message: failure });
  });
});

describe("files named by absolute path outside the projects", () => {
  const hidden = "/home/u/.config/x.txt is in a hidden or system folder (keys, passwords and app data are not for agents); ask the user to open it themselves";
  const folderText = "only files open in the viewer (open a folder as a project with project.open)";
  const backEnd = (agentAnswer: (path: string) => unknown) => (cmd: string, a: any) => {
    if (cmd === "fs_secret_stores") return [...a.paths, ...a.deep].map(() => null);
    if (cmd === "openfile_agent") return agentAnswer(a.path);
    if (cmd === "fs_exists") return false;
    return null;
  };
  const withFiles = async (answer: (path: string) => unknown, roots: string[]) => {
    const booted = await boot(backEnd(answer));
    booted.open(...roots);
    booted.agents.registerActions((await import("../files/agentActions")).fileActions().filter((a) => a.id === "files.open" || a.id === "files.close"));
    const call = (action: string, args: Record<string, unknown>) => booted.agents.handleCall({ action, args, callId: "c1", caller: outside });
    return { ...booted, call, opened: (await import("../openfile/store")).useOpenedFiles };
  };

  it.each([
    { name: "with no project open", roots: [] as string[] },
    { name: "beside an open project", roots: ["/home/u/proj"] },
  ])("files.open goes through openfile_agent, shows the file on its own and answers it loose; files.close closes it: $name", async ({ roots }) => {
    const { shell, call, opened } = await withFiles(() => ({ root: "/tmp/out", path: "report.txt", loose: true }), roots);
    expect(await call("files.open", { path: "/tmp/out/report.txt" })).toMatchObject({ ok: true, result: { root: "/tmp/out", path: "report.txt", loose: true } });
    expect(sent(shell, "fs_secret_stores")).toEqual([{ paths: ["/tmp/out/report.txt"], deep: [] }]);
    expect(sent(shell, "openfile_agent")).toEqual([{ path: "/tmp/out/report.txt" }]);
    expect(opened.getState()).toMatchObject({ shown: "/tmp/out/report.txt", files: [{ root: "/tmp/out", path: "report.txt", abs: "/tmp/out/report.txt" }] });
    expect(await call("files.close", { path: "/tmp/out/other.txt" })).toMatchObject({ ok: true, result: { closed: 0 } });
    expect(await call("files.close", { path: "/tmp/out/report.txt/" })).toMatchObject({ ok: true, result: { closed: 1 } });
    expect(opened.getState()).toMatchObject({ shown: null, files: [] });
  });

  // The back end's refusals come back with its text; one that says its subject is not for
  // agents is a refusal, not a failure the agent would mend and send again.
  it.each([
    { name: "a hidden folder", failure: hidden, code: -32003 },
    { name: "a secret store", failure: "/home/u/.ssh/id_rsa: an SSH private key — secret stores are a hard limit, not for agents; ask the user to handle it themselves", code: -32003 },
    { name: "a folder", failure: folderText, code: -32000 },
    { name: "a missing file", failure: "can't open /tmp/gone.txt: No such file or directory", code: -32000 },
  ])("the back end's refusal of $name", async ({ failure, code }) => {
    const { call, opened } = await withFiles(() => Promise.reject(failure), ["/home/u/proj"]);
    expect((await call("files.open", { path: "/tmp/x" })).error).toEqual({ code, message: failure });
    expect(opened.getState().files).toEqual([]);
  });

  it("a file inside the call's project stays the project's, and a relative path still needs a project", async () => {
    const { shell, call } = await withFiles(() => ({ root: "/tmp", path: "x", loose: true }), ["/home/u/proj"]);
    expect((await call("files.open", { path: "/home/u/proj/src/a.md" })).error).toEqual({ code: -32000, message: "src/a.md does not exist" });
    expect(sent(shell, "fs_exists")).toEqual([{ root: "/home/u/proj", path: "src/a.md" }]);
    // A root the agent names must be open, whatever the path.
    expect((await call("files.open", { path: "/tmp/x", root: "/nowhere" })).error?.code).toBe(-32602);
    expect(sent(shell, "openfile_agent")).toEqual([]);
    const none = await withFiles(() => null, []);
    expect((await none.call("files.open", { path: "a.md" })).error).toEqual({ code: -32006, message: "No project is open. Open one with project.open." });
  });

  it("the back end's answer of a file in a project this window holds shows it there", async () => {
    const { shell, call, opened } = await withFiles(() => ({ root: "/home/u/other", path: "b.md", loose: false }), ["/home/u/proj", "/home/u/other"]);
    // Nothing is shown for a file that is gone meanwhile; the project's own check says so.
    expect((await call("files.open", { path: "/home/u/link/b.md" })).error).toEqual({ code: -32000, message: "b.md does not exist" });
    expect(sent(shell, "fs_exists")).toEqual([{ root: "/home/u/other", path: "b.md" }]);
    expect(opened.getState().files).toEqual([]);
  });
});

describe("following an agent", () => {
  const audit = (id: number, extra: object) => ({ id, at: Date.now(), caller: "claude (kivo terminal 3)", action: "terminal.run", args: "{}", ok: true, ms: 1, effect: "change", ...extra });

  it("shows the newest place it changed, quietly, and nothing while the user types", async () => {
    const { agents, activity, focus } = await boot();
    const shown: [string, unknown][] = [];
    activity.setTargetShowers({ run: async (id, args) => { shown.push([id, args]); }, visible: () => true, show: () => {} });
    const store = agents.useAgentUi.getState();
    store.pushAudit(audit(1, { target: { kind: "terminal", id: "t0" } }) as never);
    activity.followAgent("claude (kivo terminal 3)");
    store.pushAudit(audit(2, { target: { kind: "terminal", id: "t1" } }) as never);
    store.pushAudit(audit(3, { caller: "codex", target: { kind: "terminal", id: "t9" } }) as never);
    store.pushAudit(audit(4, { effect: "read", target: { kind: "terminal", id: "t8" } }) as never);
    store.pushAudit(audit(5, { target: { kind: "terminal", id: "t1" } }) as never);
    await settle();
    expect(shown).toEqual([["terminal.show", { id: "t1" }]]);
    focus.noteInput();
    store.pushAudit(audit(6, { target: { kind: "file", id: "n.md", root: "/p" } }) as never);
    await settle();
    expect(shown).toHaveLength(1);
    vi.spyOn(performance, "now").mockReturnValue(performance.now() + 3_500);
    store.pushAudit(audit(7, { target: { kind: "file", id: "n.md", root: "/p" } }) as never);
    await settle();
    expect(shown.at(-1)).toEqual(["files.open", { path: "n.md", root: "/p", where: "panel" }]);
    // A call this window ran names it; one sent to another window is left to that window.
    store.pushAudit(audit(8, { window: "other", target: { kind: "file", id: "x.md", root: "/p" } }) as never);
    await settle();
    expect(shown).toHaveLength(2);
    store.pushAudit(audit(9, { window: "main", target: { kind: "file", id: "y.md", root: "/p" } }) as never);
    await settle();
    expect(shown.at(-1)).toEqual(["files.open", { path: "y.md", root: "/p", where: "panel" }]);
    activity.followAgent(null);
    store.pushAudit(audit(10, { target: { kind: "terminal", id: "t5" } }) as never);
    await settle();
    expect(shown).toHaveLength(3);
    expect(agents.useAgentUi.getState().follow).toBeNull();
  });
});

describe("what the user does", () => {
  it("the apps' log of user actions reaches the activity log, except in an area where an agent is acting", async () => {
    const { shell, agents } = await boot();
    const log = await import("../shell/stores/activity");
    log.logUser("files.rename", { summary: "rename a.md to b.md", target: { kind: "file", id: "b.md" } });
    await settle();
    expect(sent(shell, "control_activity_push")).toEqual([
      { entry: { action: "files.rename", summary: "rename a.md to b.md", target: { kind: "file", id: "b.md" }, effect: "change" } },
    ]);
    let release!: () => void;
    agents.registerActions([{ id: "files.touch", title: "Touch", run: () => new Promise<void>((r) => { release = r; }) }]);
    const call = agents.handleCall({ action: "files.touch", args: {}, callId: "c1", caller: outside });
    await settle();
    log.logUser("files.write", { summary: "write a.md" });
    log.logUser("terminal.create", { summary: "open a terminal" });
    release();
    await call;
    log.logUser("files.trash", { summary: "trash a.md", undo: { label: "Put a.md back", run: () => undefined } });
    await settle();
    const pushed = sent(shell, "control_activity_push").map((a) => a.entry);
    expect(pushed.map((e) => e.action)).toEqual(["files.rename", "terminal.create", "files.trash"]);
    const token = pushed[2].undo.token;
    expect(pushed[2].undo).toEqual({ token, label: "Put a.md back" });
    expect(agents.useAgentUi.getState().undo.get(token)?.label).toBe("Put a.md back");
  });
});
