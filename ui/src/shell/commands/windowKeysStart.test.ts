import { afterEach, describe, expect, it, vi } from "vitest";

const sent: string[] = [];
vi.mock("../../native", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../native")>()),
  inDesktopShell: true,
  invokeCommand: (name: string) => {
    sent.push(name);
    return Promise.resolve(null);
  },
  loadShellWindow: () => Promise.resolve({ listenWindow: () => Promise.resolve(() => {}) }),
  loadShellEvents: () => Promise.resolve({ listen: () => Promise.resolve(() => {}) }),
}));

import { mark } from "../perf";
import { useStage } from "../stage";
import { installNativeKeysAndMenu, KEY_TABLE_FALLBACK_MS, resetKeyTableForTests } from "./windowKeys";

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe("the window's key table at start", () => {
  afterEach(() => {
    vi.useRealTimers();
    resetKeyTableForTests();
  });

  it("goes to the back end once the window has declared itself ready, with the mode it has then", async () => {
    const stop = installNativeKeysAndMenu();
    await settle();
    expect(sent).toContain("window_stage_mode");
    // A mode the boot restores before the first screen is no reason to send it early.
    useStage.getState().setMode(useStage.getState().mode === "scroll" ? "fit" : "scroll");
    await settle();
    expect(sent).not.toContain("browser_window_keys");
    mark("interactive");
    await settle();
    expect(sent).not.toContain("browser_window_keys");
    mark("quit-ready");
    await settle();
    expect(sent.filter((n) => n === "browser_window_keys")).toHaveLength(1);
    stop();
  });

  it("is sent all the same when the window never declares itself ready", async () => {
    sent.length = 0;
    vi.useFakeTimers();
    vi.resetModules();
    // A fresh copy of the page's modules: no mark has been set in it.
    const keys = await import("./windowKeys");
    const stop = keys.installNativeKeysAndMenu();
    await vi.advanceTimersByTimeAsync(KEY_TABLE_FALLBACK_MS - 1);
    expect(sent).not.toContain("browser_window_keys");
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toContain("browser_window_keys");
    stop();
  });
});
