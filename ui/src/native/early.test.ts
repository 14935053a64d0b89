import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle } from "./testing/fakeShell";

beforeEach(() => {
  vi.resetModules();
});

afterEach(() => {
  removeFakeShell();
});

// What a desktop back end answers to the early commands.
const ANSWERS: Record<string, unknown> = {
  path_home: "/home/u",
  settings_load: { theme: "dark" },
  window_init: { projects: ["/p"] },
  ws_load: { catalog: null, session: null },
};

async function early() {
  return import("./early");
}

describe("the boot's early answers", () => {
  it("are asked in one go once the shell's modules are in, and each is taken once", async () => {
    const shell = installFakeShell({ answer: (cmd) => ANSWERS[cmd] ?? null });
    const { askEarly, takeEarly, EARLY_ASKS } = await early();
    askEarly();
    askEarly();
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toEqual(Object.keys(EARLY_ASKS)));
    for (const [name, answer] of Object.entries(ANSWERS)) {
      await expect(takeEarly(name as keyof typeof EARLY_ASKS)).resolves.toEqual(answer);
      expect(takeEarly(name as keyof typeof EARLY_ASKS)).toBeNull();
    }
    // Taken, they listen for nothing any more.
    await settle();
    expect(shell.listenerCount()).toBe(0);
    await settle();
    expect(shell.calls).toHaveLength(Object.keys(EARLY_ASKS).length);
  });

  it("taken before the command left, still answer and leave nothing listening", async () => {
    const shell = installFakeShell({ answer: (cmd) => ANSWERS[cmd] ?? null });
    const { askEarly, takeEarly } = await early();
    askEarly();
    const taken = takeEarly("settings_load");
    expect(shell.calls).toEqual([]);
    await expect(taken).resolves.toEqual(ANSWERS.settings_load);
    await expect(takeEarly("ws_load")).resolves.toEqual(ANSWERS.ws_load);
    await settle();
    expect(shell.listenerCount()).toBe(0);
  });

  it.each([
    ["settings_load", "settings:changed"],
    ["ws_load", "workspaces:changed"],
  ] as const)("drop %s once %s was announced after the ask", async (name, event) => {
    const shell = installFakeShell({ answer: (cmd) => ANSWERS[cmd] ?? null });
    const { askEarly, takeEarly } = await early();
    askEarly();
    // Listening starts before the command leaves.
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toContain(name));
    shell.deliver(event, {});
    expect(takeEarly(name)).toBeNull();
    // The others stay good.
    await expect(takeEarly("path_home")).resolves.toBe("/home/u");
  });

  it("drop an answer whose changes could not be listened for, and keep the ones that have none", async () => {
    const shell = installFakeShell({ answer: (cmd) => ANSWERS[cmd] ?? null });
    window.__KIVO_INTERNALS__ = {
      ...shell.internals,
      listen: () => {
        throw new Error("no events on this page");
      },
    };
    const { askEarly, takeEarly, EARLY_ASKS } = await early();
    askEarly();
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toEqual(Object.keys(EARLY_ASKS)));
    await settle();
    expect(takeEarly("settings_load")).toBeNull();
    expect(takeEarly("ws_load")).toBeNull();
    await expect(takeEarly("path_home")).resolves.toBe("/home/u");
    await expect(takeEarly("window_init")).resolves.toEqual(ANSWERS.window_init);
  });

  it("hand a failure to the taker as the command's error", async () => {
    installFakeShell({
      answer: (cmd) => {
        if (cmd === "settings_load") throw "settings.json is corrupt";
        return null;
      },
    });
    const { askEarly, takeEarly } = await early();
    askEarly();
    await expect(takeEarly("settings_load")).rejects.toThrow("settings.json is corrupt");
  });

  it("ask nothing outside the desktop shell", async () => {
    const { askEarly, takeEarly } = await early();
    askEarly();
    expect(takeEarly("path_home")).toBeNull();
  });
});
