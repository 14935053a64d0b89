// Inside the shell the workspaces client listens to the shell's change event. Its stop is answered
// at once, while the listen is still being set up, and a stop that comes first still ends it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Listener = (e: { payload: unknown }) => void;
const shell = vi.hoisted(() => ({
  listeners: new Set<(e: { payload: unknown }) => void>(),
  unlistened: 0,
  pending: [] as (() => void)[],
  fail: false,
}));

vi.mock("../native", async (original) => ({
  ...(await original<typeof import("../native")>()),
  inDesktopShell: true,
  loadShellEvents: async () => ({
    listen: (name: string, handler: Listener) =>
      new Promise<() => void>((resolve, reject) => {
        expect(name).toBe("workspaces:changed");
        // Events may reach the handler before the listen answers its stop, which it does only
        // when the test lets it.
        if (!shell.fail) shell.listeners.add(handler);
        shell.pending.push(() => {
          if (shell.fail) return reject(new Error("no events"));
          resolve(() => {
            shell.unlistened++;
            shell.listeners.delete(handler);
          });
        });
      }),
  }),
}));

import { resetWorkspacesForTests, workspacesApi, type ChangedPayload } from "./store";

const emit = (payload: unknown) => shell.listeners.forEach((l) => l({ payload }));
const asked = () => vi.waitFor(() => expect(shell.pending.length).toBeGreaterThan(0));
async function answer() {
  shell.pending.splice(0).forEach((go) => go());
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

beforeEach(() => {
  resetWorkspacesForTests();
  shell.listeners.clear();
  shell.unlistened = 0;
  shell.pending.length = 0;
  shell.fail = false;
});
afterEach(() => vi.restoreAllMocks());

describe("the command client's change listen", () => {
  const cases: [string, { stopFirst: boolean; fail?: boolean }, [ChangedPayload, string][], number][] = [
    ["hands on changes until stopped, also before the listen answers, the origin defaulting to empty", { stopFirst: false }, [[{ rev: 3 }, ""], [{ rev: 4, origin: "w2" }, "w2"]], 1],
    ["a stop before the listen is in place ends it once it is, with nothing handed on", { stopFirst: true }, [], 1],
    ["a listen that cannot be set up stops quietly", { stopFirst: false, fail: true }, [], 0],
  ];
  it.each(cases)("%s", async (_n, { stopFirst, fail }, want, unlistened) => {
    shell.fail = !!fail;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const got: [ChangedPayload, string][] = [];
    const stop = workspacesApi().onChanged((payload, origin) => got.push([payload, origin]));
    expect(typeof stop).toBe("function");
    if (stopFirst) stop();
    await asked();
    emit({ rev: 3 });
    await answer();
    emit({ rev: 4, origin: "w2" });
    stop();
    stop();
    emit({ rev: 5 });
    expect(got).toEqual(want);
    expect(shell.unlistened).toBe(unlistened);
    expect(shell.listeners.size).toBe(0);
    expect(warn).toHaveBeenCalledTimes(fail ? 1 : 0);
  });
});
