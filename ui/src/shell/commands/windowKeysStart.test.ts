import { afterEach, describe, expect, it, vi } from "vitest";

const sent: { name: string; args: unknown }[] = [];
vi.mock("../../native", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../native")>()),
  inDesktopShell: true,
  invokeCommand: (name: string, args: unknown) => {
    sent.push({ name, args });
    return Promise.resolve(null);
  },
  loadShellWindow: () => Promise.resolve({ listenWindow: () => Promise.resolve(() => {}) }),
  loadShellEvents: () => Promise.resolve({ listen: () => Promise.resolve(() => {}) }),
}));

import { useStage } from "../stage";
import { installNativeKeysAndMenu, resetKeyTableForTests } from "./windowKeys";

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};
const tables = () => sent.filter((c) => c.name === "browser_window_keys");

describe("the window's key table", () => {
  afterEach(() => {
    resetKeyTableForTests();
    sent.length = 0;
  });

  it("goes to the back end at start-up, with no wait for the window to declare itself ready", async () => {
    const stop = installNativeKeysAndMenu();
    await settle();
    expect(sent.map((c) => c.name)).toContain("window_stage_mode");
    expect(tables()).toHaveLength(1);
    stop();
  });

  it("is sent again after a change of the stage mode that changes it, and no more once removed", async () => {
    useStage.getState().setMode("fit");
    const stop = installNativeKeysAndMenu();
    await settle();
    expect(tables()).toHaveLength(1);
    // Free layout gives its own keys: the table differs, so it is sent again.
    useStage.getState().setMode("canvas");
    await settle();
    expect(tables()).toHaveLength(2);
    // Scroll and fit give the same table as each other, which differs from the free layout's.
    useStage.getState().setMode("scroll");
    await settle();
    expect(tables()).toHaveLength(3);
    useStage.getState().setMode("fit");
    await settle();
    expect(tables()).toHaveLength(3);
    stop();
    useStage.getState().setMode("canvas");
    await settle();
    expect(tables()).toHaveLength(3);
  });
});
