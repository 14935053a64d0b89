import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";

// Whether the opener's module was evaluated: it brings the viewers' registry and the language table.
const opener = vi.hoisted(() => ({ loaded: false }));
vi.mock("./client", async (importOriginal) => {
  opener.loaded = true;
  return importOriginal<typeof import("./client")>();
});

beforeEach(() => {
  vi.resetModules();
  opener.loaded = false;
});
afterEach(() => removeFakeShell());

describe("the intake's code", () => {
  it("follows the queue without the opener, and loads it with the first file that comes", async () => {
    let waiting: { path: string; dir: boolean }[] = [];
    const shell = installFakeShell({
      answer: (cmd, args) => {
        if (cmd === "openfile_take") return waiting.splice(0);
        if (cmd === "openfile_resolve") return { root: "/dl", path: args.path.slice(4), loose: true };
        return null;
      },
    });
    const { takeOpenedFiles } = await import("./intake");
    await takeOpenedFiles();
    expect(shell.calls.filter((c) => c.cmd === "openfile_take")).toHaveLength(1);
    expect(opener.loaded).toBe(false);

    waiting = [{ path: "/dl/a.txt", dir: false }];
    await takeOpenedFiles();
    expect(opener.loaded).toBe(true);
    const { useOpenedFiles } = await import("./store");
    expect(useOpenedFiles.getState().shown).toBe("/dl/a.txt");
  });
});
