import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle, type FakeShellOptions } from "./testing/fakeShell";

type Facade = typeof import("./index");

async function desktop(options: FakeShellOptions = {}) {
  const shell = installFakeShell(options);
  const facade: Facade = await import("./index");
  return { shell, facade };
}

beforeEach(() => {
  vi.resetModules();
});

afterEach(() => {
  removeFakeShell();
});

describe("error conversion", () => {
  const cases: { name: string; failure: unknown; message: string }[] = [
    { name: "a string", failure: "Command nope not found", message: "Command nope not found" },
    { name: "an object", failure: { code: 7, detail: "x" }, message: '{"code":7,"detail":"x"}' },
    { name: "a number", failure: 42, message: "42" },
    { name: "undefined", failure: undefined, message: "undefined" },
  ];

  it.each(cases)("turns $name into a CommandError carrying the text alone", async ({ failure, message }) => {
    const { facade } = await desktop({ answer: () => Promise.reject(failure) });
    const error = await facade.invokeCommand("app_perf").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(facade.CommandError);
    expect((error as Error).message).toBe(message);
    expect(String(error)).toBe(message);
  });

  it("passes an Error from the shell on unchanged", async () => {
    const original = new TypeError("bridge gone");
    const { facade } = await desktop({ answer: () => Promise.reject(original) });
    await expect(facade.invokeCommand("app_perf")).rejects.toBe(original);
  });

  it("converts failures of backend operations the same way", async () => {
    const { facade } = await desktop({ answer: () => Promise.reject("project path must be absolute") });
    const error = await facade.backend.projectOpen("rel").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(facade.CommandError);
    expect(`${error}`).toBe("project path must be absolute");
  });

  it("recognises dataless failures by their prefix", async () => {
    const { facade } = await desktop();
    expect(facade.isDatalessError(new facade.CommandError("dataless: a.txt"))).toBe(true);
    expect(facade.isDatalessError("dataless")).toBe(true);
    expect(facade.isDatalessError(new Error("no such file"))).toBe(false);
  });

  it("fails outside the shell", async () => {
    const facade: Facade = await import("./index");
    expect(facade.inDesktopShell).toBe(false);
    await expect(facade.invokeCommand("app_perf")).rejects.toBeInstanceOf(Error);
  });
});

describe("when a call leaves", () => {
  it("sends a call made once the shell's module is in during the caller's own turn, in the order made", async () => {
    const { shell, facade } = await desktop();
    // The first calls wait for the module; one made meanwhile still leaves after them.
    const first = facade.invokeCommand("app_perf");
    const second = facade.invokeCommand("pty_list");
    await Promise.resolve();
    const third = facade.invokeCommand("control_status");
    await Promise.all([first, second, third]);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["app_perf", "pty_list", "control_status"]);
    // Now it is in: a call is on its way before the caller awaits anything, so whatever was
    // queued for later in this turn (a render) cannot go before it.
    let queuedRan = false;
    queueMicrotask(() => {
      queuedRan = true;
    });
    const fourth = facade.invokeCommand("pty_list");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["app_perf", "pty_list", "control_status", "pty_list"]);
    expect(queuedRan).toBe(false);
    await fourth;
  });

  it("still turns a failure of a call sent at once into the back end's text", async () => {
    const { facade } = await desktop({ answer: (cmd) => (cmd === "pty_list" ? Promise.reject("no sessions") : null) });
    await facade.invokeCommand("app_perf");
    const error = await facade.invokeCommand("pty_list").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(facade.CommandError);
    expect(String(error)).toBe("no sessions");
  });
});

describe("arguments sent", () => {
  it("sends every argument the caller leaves out as null", async () => {
    const { shell, facade } = await desktop();
    const b = facade.backend;
    await b.readText("/r", "a.md");
    await b.readTextView("/r", "a.md");
    await b.readSheet("/r", "s.xlsx", { maxRows: 10 });
    await b.notify("Title", "Body");
    await b.pathOpen("/r/a");
    await b.importExternal("/r", "", "/tmp/x");
    await b.dropOpenTarget("/d/x");
    await b.stashBytes("a.png", new Uint8Array([104, 105]));
    await b.stashPaths(["/d/x"]);
    await facade.invokeCommand("pty_spawn", { root: "/r", cols: 80 });
    expect(shell.calls).toEqual([
      { cmd: "fs_read_text", args: { root: "/r", path: "a.md", noDownload: null } },
      { cmd: "fs_read_text_view", args: { root: "/r", path: "a.md", maxBytes: null, noDownload: null } },
      {
        cmd: "fs_read_sheet",
        args: { root: "/r", path: "s.xlsx", sheet: null, startRow: null, maxRows: 10, maxCols: null, requestId: null },
      },
      { cmd: "notify_user", args: { title: "Title", body: "Body", key: null, terminalId: null } },
      { cmd: "path_open", args: { abs: "/r/a", reveal: null } },
      { cmd: "fs_import_external", args: { root: "/r", dir: "", abs: "/tmp/x", agent: null } },
      { cmd: "drop_open_target", args: { path: "/d/x" } },
      { cmd: "drop_stash_bytes", args: { name: "a.png", data: "aGk=" } },
      { cmd: "drop_stash_paths", args: { sources: ["/d/x"] } },
      {
        cmd: "pty_spawn",
        args: { root: "/r", cwd: null, cols: 80, rows: null, workspace: null, mark: null, onData: null },
      },
    ]);
  });

  it("sends no argument record for commands that take none", async () => {
    const { shell, facade } = await desktop({ answer: () => "/home/u" });
    await facade.backend.pathHome();
    await facade.backend.secretList();
    expect(shell.calls).toEqual([
      { cmd: "path_home", args: undefined },
      { cmd: "secret_list", args: undefined },
    ]);
  });

  it.each([
    { call: (f: Facade) => f.backend.kvSave("k"), args: { key: "k", value: null } },
    { call: (f: Facade) => f.backend.kvSave("k", { a: 1 }), args: { key: "k", value: { a: 1 } } },
    { call: (f: Facade) => f.backend.kvSave("k", false), args: { key: "k", value: false } },
    { call: (f: Facade) => f.backend.secretSet("openai", ""), args: { provider: "openai", value: null } },
    { call: (f: Facade) => f.backend.secretSet("openai", "sk"), args: { provider: "openai", value: "sk" } },
    { call: (f: Facade) => f.backend.openInEditor("/r", "a", "auto"), args: { root: "/r", path: "a", editor: null } },
    { call: (f: Facade) => f.backend.openInEditor("/r", "a"), args: { root: "/r", path: "a", editor: null } },
    { call: (f: Facade) => f.backend.openInEditor("/r", "a", "zed"), args: { root: "/r", path: "a", editor: "zed" } },
  ])("removal and default values: %#", async ({ call, args }) => {
    const { shell, facade } = await desktop();
    await call(facade);
    expect(shell.calls[0]?.args).toEqual(args);
  });

  it("sends written bytes as base64", async () => {
    const { shell, facade } = await desktop({ answer: () => "img/a.png" });
    await expect(facade.backend.writeBytes("/r", "img", "a.png", new Uint8Array([104, 105]), true)).resolves.toBe(
      "img/a.png",
    );
    expect(shell.calls[0]?.args).toEqual({ root: "/r", dir: "img", name: "a.png", data: "aGk=", replace: true });
  });

  it("passes a per-call channel as its reference and delivers its messages in order", async () => {
    const { shell, facade } = await desktop({ answer: () => "pty-1" });
    const { Channel } = await import("./shell/core");
    const got: unknown[] = [];
    const channel = new Channel<string>((m) => got.push(m));
    await facade.invokeCommand("pty_spawn", { root: "/r", onData: channel });
    const sent = shell.calls[0]?.args as { onData: unknown };
    expect(sent.onData).toEqual({ __channel: channel.id });
    shell.send(channel.id, "a");
    shell.send(channel.id, "b");
    expect(got).toEqual(["a", "b"]);
    channel.close();
    expect(shell.channelCount()).toBe(0);
  });
});

describe("answer handling", () => {
  it.each([
    { px: 99.6, sent: 100, answer: new Uint8Array([1, 2, 3]).buffer, length: 3 },
    { px: 64.4, sent: 64, answer: new ArrayBuffer(0), length: null },
    { px: 128, sent: 128, answer: new Uint8Array(0), length: null },
  ])("thumbnail at $px px sends $sent and yields $length bytes", async ({ px, sent, answer, length }) => {
    const { shell, facade } = await desktop({ answer: () => answer });
    const got = await facade.backend.thumbnail("/r", "a.png", px);
    expect(shell.calls[0]).toEqual({ cmd: "fs_thumbnail", args: { root: "/r", path: "a.png", maxPx: sent } });
    expect(got === null ? null : got.length).toBe(length);
  });

  it("answers byte commands with a Uint8Array", async () => {
    const { facade } = await desktop({ answer: () => new Uint8Array([7, 8]).buffer });
    const got = await facade.backend.readRange("/r", "a.bin", 0, 2);
    expect(got).toBeInstanceOf(Uint8Array);
    expect([...got]).toEqual([7, 8]);
  });

  const entry = { path: "a", name: "a", isDir: false, kind: "text", size: 1 };
  it.each([
    { listing: { entries: [entry], truncated: true }, truncated: true },
    { listing: { entries: [entry], truncated: false }, truncated: false },
    { listing: { entries: [entry] }, truncated: false },
  ])("listing with truncated=$listing.truncated", async ({ listing, truncated }) => {
    const { facade } = await desktop({ answer: () => listing });
    for (const list of [await facade.backend.projectList("/r"), await facade.backend.listDir("/r", "src")]) {
      expect([...list]).toEqual([entry]);
      expect(Array.isArray(list)).toBe(true);
      expect("truncated" in list).toBe(truncated);
      if (truncated) expect(list.truncated).toBe(true);
    }
  });

  it("opens the folder dialog for one directory titled \"Open folder\"", async () => {
    const answers = ["/home/u/p", null];
    const { shell, facade } = await desktop({ answer: () => answers.shift() });
    await expect(facade.backend.pickFolder()).resolves.toBe("/home/u/p");
    await expect(facade.backend.pickFolder()).resolves.toBeNull();
    expect(shell.calls[0]).toEqual({
      cmd: "plugin:dialog|open",
      args: { options: { directory: true, multiple: false, title: "Open folder" } },
    });
  });
});

describe("window label", () => {
  it.each([
    { name: "the shell's label", options: { label: "w2" }, label: "w2" },
    { name: "\"main\" without metadata", options: { label: null }, label: "main" },
  ])("reports $name", async ({ options, label }) => {
    const { facade } = await desktop(options);
    expect(facade.backend.windowLabel()).toBe(label);
    expect(facade.currentWindowLabel()).toBe(label);
  });

  it("reports \"main\" when reading the metadata throws", async () => {
    window.__KIVO_INTERNALS__ = {
      get metadata(): never {
        throw new Error("no window");
      },
    } as never;
    const facade: Facade = await import("./index");
    expect(facade.backend.windowLabel()).toBe("main");
  });
});

describe("events", () => {
  it("hands settings changes to the callback until unsubscribed", async () => {
    const { shell, facade } = await desktop();
    const cb = vi.fn();
    const stop = await facade.backend.onSettingsChanged(cb);
    shell.deliver("settings:changed", { settings: { theme: "dark" }, origin: "w2", recovered: null });
    stop();
    shell.deliver("settings:changed", { settings: {}, origin: "main", recovered: null });
    expect(cb.mock.calls).toEqual([[{ theme: "dark" }, "w2", null]]);
    expect(shell.listenerCount()).toBe(0);
  });

  it("unpacks the payloads of the other common events", async () => {
    const { shell, facade } = await desktop();
    const seen: unknown[] = [];
    await facade.backend.onGitChanged((root) => seen.push(["git", root]));
    await facade.backend.onNotificationClicked((id) => seen.push(["click", id]));
    await facade.backend.onSecretsChanged(() => seen.push(["secrets"]));
    await facade.backend.onFsChanged((c) => seen.push(["fs", c.root, c.paths]));
    shell.deliver("git:changed", { root: "/r" });
    shell.deliver("notification-clicked", { terminalId: "t1" });
    shell.deliver("notification-clicked", { terminalId: null });
    shell.deliver("secrets:changed", null);
    shell.deliver("fs:changed", { root: "/r", paths: ["a"] });
    expect(seen).toEqual([["git", "/r"], ["click", "t1"], ["click", null], ["secrets"], ["fs", "/r", ["a"]]]);
  });
});

describe("openUrl", () => {
  it("opens through the shell's opener", async () => {
    const { shell, facade } = await desktop();
    await facade.backend.openUrl("https://example.org/");
    expect(shell.calls).toEqual([{ cmd: "plugin:opener|open_url", args: { url: "https://example.org/" } }]);
  });

  it("opens nothing in a headless run and says so on the console", async () => {
    const { shell, facade } = await desktop();
    window.__KIVO_HEADLESS__ = true;
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    await facade.backend.openUrl("https://example.org/");
    expect(shell.calls).toEqual([]);
    expect(log).toHaveBeenCalledWith("[kivo headless] not opening", "https://example.org/");
  });
});

describe("broadcast", () => {
  it("inside the shell, sends {payload, origin} to every window and unwraps it for handlers", async () => {
    const { shell, facade } = await desktop({ label: "w3" });
    const got: unknown[] = [];
    const stop = await facade.onBroadcast("untitled:changed", (payload, origin) => got.push([payload, origin]));
    await facade.broadcast("untitled:changed", { id: 1 });
    shell.deliver("untitled:changed", { payload: "other", origin: "main" });
    stop();
    await facade.broadcast("untitled:changed", { id: 2 });
    expect(shell.emitted[0]).toEqual({ label: null, event: "untitled:changed", payload: { payload: { id: 1 }, origin: "w3" } });
    expect(got).toEqual([
      [{ id: 1 }, "w3"],
      ["other", "main"],
    ]);
  });

  it("in the preview, calls the page's own handlers at once", async () => {
    const facade: Facade = await import("./index");
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await facade.onBroadcast("x", a);
    await facade.onBroadcast("x", b);
    await facade.onBroadcast("y", a);
    await facade.broadcast("x", 1);
    stopA();
    await facade.broadcast("x", 2);
    expect(a.mock.calls).toEqual([[1, "main"]]);
    expect(b.mock.calls).toEqual([
      [1, "main"],
      [2, "main"],
    ]);
  });
});

describe("the preview's window label", () => {
  it("is the preview back end's, in broadcasts and wherever the page names its window", async () => {
    const facade: Facade = await import("./index");
    facade.setPreviewFactory(() => ({ windowLabel: () => "preview" }) as never);
    const got = vi.fn();
    await facade.onBroadcast("untitled:changed", got);
    await facade.broadcast("untitled:changed", { id: 1 });
    expect(got.mock.calls).toEqual([[{ id: 1 }, "preview"]]);
    expect(facade.currentWindowLabel()).toBe("preview");
  });
});

describe("backend choice and boot", () => {
  it("fails to read the preview back end before its factory is loaded", async () => {
    const facade: Facade = await import("./index");
    expect(() => facade.backend.pathHome).toThrow("Browser preview backend is not loaded yet");
    await expect(facade.ensureBackend()).rejects.toThrow("Browser preview backend is not loaded yet");
  });

  it("uses the preview factory outside the shell, made once", async () => {
    const facade: Facade = await import("./index");
    const factory = vi.fn(() => ({ pathHome: async () => "/Users/demo/", windowLabel: () => "main" }) as never);
    facade.setPreviewFactory(factory);
    await expect(facade.ensureBackend()).resolves.toBe("/Users/demo/");
    expect(facade.backend.windowLabel()).toBe("main");
    expect(factory).toHaveBeenCalledTimes(1);
  });

  it("loads the preview factory through the registered loader at boot", async () => {
    const facade: Facade = await import("./index");
    facade.setPreviewLoader(async () => () => ({ pathHome: async () => "/home/p" }) as never);
    await expect(facade.ensureBackend()).resolves.toBe("/home/p");
  });

  it.each([
    { answer: "/home/u///", home: "/home/u" },
    { answer: "/home/u", home: "/home/u" },
    { answer: "/", home: "/" },
    { answer: "//", home: "/" },
  ])("keeps $answer as the home folder $home", async ({ answer, home }) => {
    const { facade } = await desktop({ answer: () => answer });
    const { homeDir } = await import("../lib/home");
    await expect(facade.ensureBackend()).resolves.toBe(answer);
    expect(homeDir()).toBe(home);
  });

  it.each(["", null])("fails on the home answer %j", async (answer) => {
    const { facade } = await desktop({ answer: () => answer });
    await expect(facade.ensureBackend()).rejects.toThrow("The system reports no home folder");
  });
});

describe("command table", () => {
  it("lists each command once, with its area", async () => {
    const { COMMAND_TABLE, COMMAND_AREA } = await import("./commands");
    const names = Object.values(COMMAND_TABLE).flatMap((area) => Object.keys(area));
    expect(new Set(names).size).toBe(names.length);
    expect(COMMAND_AREA.project_open).toBe("coreBackend");
    expect(COMMAND_AREA.pty_spawn).toBe("terminal");
  });

  it("covers every command the desktop back end sends", async () => {
    const { shell } = await desktop({ answer: () => "" });
    const { isCommandName } = await import("./commands");
    const { createDesktopBackend } = await import("./desktop");
    const b = createDesktopBackend() as unknown as Record<string, (...args: unknown[]) => unknown>;
    for (const op of Object.keys(b)) {
      if (op.startsWith("on") || op === "windowLabel") continue;
      await Promise.resolve(b[op]!("/r", "p", 1, {})).catch(() => {});
    }
    await settle();
    const sent = shell.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));
    expect(sent.length).toBeGreaterThan(30);
    expect(sent.filter((c) => !isCommandName(c))).toEqual([]);
  });
});
