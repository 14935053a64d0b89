import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// What the start did, in order: the layer's render and the bridge's install.
const steps = vi.hoisted(() => ({ order: [] as string[], bridge: null as null | (() => Promise<() => void>), render: null as null | (() => void) }));
vi.mock("./bridge", () => ({
  installBridge: () => {
    steps.order.push("bridge");
    return steps.bridge ? steps.bridge() : Promise.resolve(() => {});
  },
}));
vi.mock("./layer", () => ({
  agentLayerRoot: () => ({
    render: () => {
      steps.render?.();
      steps.order.push("render");
    },
  }),
}));
vi.mock("./AgentLayer", () => ({ AgentLayer: () => null }));

// Module loads and promise callbacks run on the real clock while the page's timers are faked.
const realTimeout = globalThis.setTimeout;
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => realTimeout(resolve, 0));
};

beforeEach(() => {
  vi.resetModules();
  steps.order = [];
  steps.bridge = null;
  steps.render = null;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the agent layer's start", () => {
  it("waits for its zero-delay timer, then renders the layer and installs the bridge after it, once", async () => {
    const { startAgentLayer } = await import("./start");
    startAgentLayer();
    // Loaded here too, the layer's module is in by now: only the timer holds the start.
    await import("./boot");
    await settle();
    expect(steps.order).toEqual([]);
    vi.runOnlyPendingTimers();
    await vi.waitFor(() => expect(steps.order).toEqual(["render", "bridge"]));
    startAgentLayer();
    vi.runOnlyPendingTimers();
    await settle();
    expect(steps.order).toEqual(["render", "bridge"]);
  });

  it("warns and leaves the window to work without agent control when a step fails", async () => {
    const cases: { name: string; fail: () => void; order: string[] }[] = [
      { name: "the layer", fail: () => (steps.render = () => { throw new Error("no layer"); }), order: [] },
      { name: "the bridge", fail: () => (steps.bridge = () => Promise.reject(new Error("no bridge"))), order: ["render", "bridge"] },
    ];
    for (const c of cases) {
      vi.resetModules();
      steps.order = [];
      steps.bridge = null;
      steps.render = null;
      c.fail();
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      const { startAgentLayer } = await import("./start");
      startAgentLayer();
      vi.runOnlyPendingTimers();
      await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(1));
      expect(warn.mock.calls[0]![0], c.name).toBe("kivo agent control did not start");
      expect(warn.mock.calls[0]![1]).toBeInstanceOf(Error);
      expect(steps.order, c.name).toEqual(c.order);
      warn.mockRestore();
    }
  });
});
