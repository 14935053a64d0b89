import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";

// Pending promise callbacks run on the real clock while the page's timers are faked, so that
// the fallback runs only when a test says so.
const realTimeout = globalThis.setTimeout;
const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => realTimeout(resolve, 0));
};

const installBridge = vi.fn(() => Promise.resolve(() => {}));
vi.mock("./bridge", () => ({ installBridge }));
vi.mock("./AgentLayer", () => ({ AgentLayer: () => null }));
vi.mock("./layer", () => ({ agentLayerRoot: () => ({ render: () => {} }) }));

afterEach(() => {
  vi.useRealTimers();
  vi.resetModules();
  installBridge.mockClear();
  removeFakeShell();
});

describe("the agent bridge's start", () => {
  // The layer loads once the window has declared itself ready, long after the capabilities'
  // answer came in: the bridge starts then, not when the fallback for a missing answer runs out.
  it("starts at once when the capabilities' answer is already in", async () => {
    installFakeShell({ answer: (cmd) => (cmd === "platform_caps" ? { os: "linux" } : null) });
    const native = await import("../native");
    const final = new Promise<void>((r) => native.afterPlatformCaps(r));
    await final;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await import("./boot");
    await settle();
    expect(installBridge).toHaveBeenCalledTimes(1);
    vi.runAllTimers();
    expect(installBridge).toHaveBeenCalledTimes(1);
  });

  it("waits for an answer still on its way, and starts once on it", async () => {
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    installFakeShell({ answer: async (cmd) => (cmd === "platform_caps" ? (await held, { os: "linux" }) : null) });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await import("./boot");
    await settle();
    expect(installBridge).not.toHaveBeenCalled();
    release();
    await settle();
    expect(installBridge).toHaveBeenCalledTimes(1);
    vi.runAllTimers();
    expect(installBridge).toHaveBeenCalledTimes(1);
  });

  it("starts after the fallback when no answer comes", async () => {
    installFakeShell({ answer: (cmd) => (cmd === "platform_caps" ? new Promise(() => {}) : null) });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await import("./boot");
    await settle();
    expect(installBridge).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(installBridge).toHaveBeenCalledTimes(1);
  });
});
