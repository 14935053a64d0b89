import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle } from "./testing/fakeShell";

// Which of the shell's page-side modules have been imported, in the order they were.
let imported: string[] = [];

const MODULES = ["core", "event", "window", "dialog", "opener"] as const;

beforeEach(() => {
  vi.resetModules();
  imported = [];
  for (const name of MODULES) {
    vi.doMock(`./shell/${name}`, async (importOriginal) => {
      imported.push(name);
      return importOriginal();
    });
  }
});

afterEach(() => {
  for (const name of MODULES) vi.doUnmock(`./shell/${name}`);
  removeFakeShell();
});

describe("the shell's modules", () => {
  it("are each imported on first use only, and the same module is reused after", async () => {
    installFakeShell({ answer: (cmd) => (cmd === "plugin:dialog|open" ? "/home/u/p" : null) });
    const facade = await import("./index");
    // Evaluating the facade and choosing the back end load none of them.
    expect(facade.backend.windowLabel()).toBe("main");
    expect(imported).toEqual([]);

    await facade.invokeCommand("app_perf");
    expect(imported).toEqual(["core"]);
    await facade.broadcast("untitled:changed", {});
    expect(imported).toEqual(["core", "event"]);
    await facade.backend.onNotificationClicked(() => {});
    expect(imported).toEqual(["core", "event", "window"]);
    await facade.backend.pickFolder();
    expect(imported).toEqual(["core", "event", "window", "dialog"]);
    await facade.backend.openUrl("https://example.org/");
    expect(imported).toEqual(MODULES);

    const { loadCore, loadDialog, loadEvent, loadOpener, loadWindow } = await import("./modules");
    for (const load of [loadCore, loadEvent, loadWindow, loadDialog, loadOpener]) expect(await load()).toBe(await load());
    await facade.invokeCommand("app_perf");
    await facade.backend.onFsChanged(() => {});
    await facade.backend.pickFolder();
    expect(imported).toEqual(MODULES);
  });

  it("start loading with the boot's first asks in the shell, the event module bringing the command module", async () => {
    const shell = installFakeShell();
    const facade = await import("./index");
    facade.askEarly();
    expect(imported).toEqual([]);
    // Every ask leaves, each one after its listening started, before the shell goes away.
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd).sort()).toEqual(["path_home", "settings_load", "window_init", "ws_load"]));
    expect([...imported].sort()).toEqual(["core", "event"]);
    expect(shell.listenerCount()).toBe(2);
  });

  it("are never imported by a page in the preview", async () => {
    const facade = await import("./index");
    facade.platformCaps();
    facade.askEarly();
    await facade.broadcast("untitled:changed", {});
    await (await facade.onBroadcast("untitled:changed", () => {}))();
    await expect(facade.systemTempDir()).resolves.toBeNull();
    await settle();
    expect(imported).toEqual([]);
  });
});
