import { afterEach, describe, expect, it, vi } from "vitest";

// The controller stands in for itself here, so that the test sees when its code is loaded.
const loaded = vi.fn();
const calls: string[] = [];
vi.mock("./controller", () => {
  loaded();
  return {
    startDictation: (via: string) => calls.push(`start ${via}`),
    stopDictation: () => calls.push("stop"),
    toggleDictation: (via: string) => calls.push(`toggle ${via}`),
    cancelDictation: () => calls.push("cancel"),
    openDictationSettings: () => calls.push("settings"),
  };
});

afterEach(() => {
  calls.length = 0;
});

describe("dictation before its first use", () => {
  it("installs the shortcut and the dock button without the controller, which comes in with the first call", async () => {
    const { installDictation } = await import("./dictation");
    const { dockMicMenu } = await import("./DictateButton");
    const controls = await import("./controls");
    const off = installDictation();
    dockMicMenu("idle", "Ctrl+Alt+D", () => {});
    // Escape with no dictation running has nothing to cancel.
    controls.cancelDictation();
    await new Promise((r) => setTimeout(r, 0));
    expect(loaded).not.toHaveBeenCalled();

    controls.toggleDictation("button");
    await controls.loadController();
    await new Promise((r) => setTimeout(r, 0));
    expect(loaded).toHaveBeenCalledTimes(1);
    expect(calls).toEqual(["toggle button"]);

    // Once in, calls are made at once, in the order they were asked.
    controls.startDictation("key");
    controls.stopDictation();
    controls.cancelDictation();
    expect(calls).toEqual(["toggle button", "start key", "stop", "cancel"]);
    expect(loaded).toHaveBeenCalledTimes(1);
    off();
  });
});
