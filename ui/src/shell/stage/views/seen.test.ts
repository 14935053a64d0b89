import { beforeEach, describe, expect, it, vi } from "vitest";

// The desktop shell's window focus events, as a test can send them.
const shell = vi.hoisted(() => ({ handlers: [] as ((focused: boolean) => void)[] }));
vi.mock("../../../native", async (original) => ({
  ...(await original<typeof import("../../../native")>()),
  inDesktopShell: true,
  loadShellWindow: () =>
    Promise.resolve({
      onFocusChanged: (fn: (focused: boolean) => void) => {
        shell.handlers.push(fn);
        return Promise.resolve(() => {});
      },
    }),
}));

import { setFocusOwner } from "../focus";
import { installSeenTracking, isSeen, lastSeen, onSeenChange, resetSeenForTests, watchSeen } from "./seen";

const shellSays = (focused: boolean) => shell.handlers.forEach((fn) => fn(focused));
const owner = (windowFocused: boolean) => setFocusOwner({ windowFocused, area: "none", viewId: null, kind: null });

describe("seen registry and the desktop shell's window focus", () => {
  beforeEach(async () => {
    resetSeenForTests();
    owner(true);
    installSeenTracking();
    await vi.waitFor(() => expect(shell.handlers.length).toBe(1));
  });

  it("a window the shell calls inactive sees nothing, though the focus store still says focused", () => {
    const heard: boolean[] = [];
    onSeenChange((_, s) => heard.push(s));
    watchSeen("pty:9", "terminal").update({ onScreen: true });
    expect(isSeen("pty:9")).toBe(true);
    // A browser page held the keyboard: the store ignored the window's blur and stays true.
    shellSays(false);
    expect(isSeen("pty:9")).toBe(false);
    shellSays(false);
    shellSays(true);
    expect(isSeen("pty:9")).toBe(true);
    expect(heard).toEqual([true, false, true]);
  });

  it.each([
    { name: "both focused", shell: true, store: true, seen: true },
    { name: "shell inactive", shell: false, store: true, seen: false },
    { name: "store unfocused after the shell's focus", shell: true, store: false, seen: false },
  ])("$name: seen $seen", ({ shell: s, store, seen }) => {
    watchSeen("pty:10", "terminal").update({ onScreen: true });
    shellSays(s);
    owner(store);
    expect(isSeen("pty:10")).toBe(seen);
    owner(true);
    shellSays(true);
    expect(isSeen("pty:10")).toBe(true);
  });
});

describe("the times the registry gives", () => {
  it("are wall-clock milliseconds: now while seen, then the moment the key stopped being seen", () => {
    vi.useFakeTimers();
    try {
      resetSeenForTests();
      vi.setSystemTime(1_700_000_000_000);
      const w = watchSeen("pr:h/o/r#1", "pulls@v1");
      w.update({ onScreen: true });
      vi.setSystemTime(1_700_000_005_000);
      expect(lastSeen("pr:h/o/r#1")).toBe(1_700_000_005_000);
      w.update({ onScreen: false });
      vi.setSystemTime(1_700_000_060_000);
      expect(lastSeen("pr:h/o/r#1")).toBe(1_700_000_005_000);
    } finally {
      vi.useRealTimers();
    }
  });
});
