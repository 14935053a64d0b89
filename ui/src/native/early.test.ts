import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "./testing/fakeShell";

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
  it("are asked at once, in one go, and each is taken once", async () => {
    const shell = installFakeShell({ answer: (cmd) => ANSWERS[cmd] ?? null });
    const { askEarly, takeEarly, EARLY_ASKS } = await early();
    askEarly();
    askEarly();
    expect(shell.calls.map((c) => c.cmd)).toEqual(Object.keys(EARLY_ASKS));
    for (const [name, answer] of Object.entries(ANSWERS)) {
      await expect(takeEarly(name as keyof typeof EARLY_ASKS)).resolves.toEqual(answer);
      expect(takeEarly(name as keyof typeof EARLY_ASKS)).toBeNull();
    }
    // Taken, they listen for nothing any more.
    expect(shell.listenerCount()).toBe(0);
  });

  it.each([
    ["settings_load", "settings:changed"],
    ["ws_load", "workspaces:changed"],
  ] as const)("drop %s once %s was announced after the ask", async (name, event) => {
    const shell = installFakeShell({ answer: (cmd) => ANSWERS[cmd] ?? null });
    const { askEarly, takeEarly } = await early();
    askEarly();
    shell.deliver(event, {});
    expect(takeEarly(name)).toBeNull();
    // The others stay good.
    await expect(takeEarly("path_home")).resolves.toBe("/home/u");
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
