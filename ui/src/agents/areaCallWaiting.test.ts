import { describe, expect, it, vi } from "vitest";

const booted = vi.fn();
const catalogue = vi.fn(() => Promise.resolve());
const caps = { waiting: true };
vi.mock("../native", async (importOriginal) => {
  const native = await importOriginal<typeof import("../native")>();
  return {
    ...native,
    inDesktopShell: true,
    platformCaps: () => ({ ...native.platformCaps(), agentCallWaiting: caps.waiting }),
  };
});
vi.mock("./boot", () => {
  booted();
  return {};
});
vi.mock("./bridge", () => ({ catalogLoaded: catalogue }));

import { mark } from "../shell/perf";
import { agentsArea } from "./area";

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

describe("the agent layer of a window an agent's call already waits for", () => {
  it("loads the catalogue with the bridge once the window is ready, not during its boot", async () => {
    const off = agentsArea.install();
    mark("home");
    mark("interactive");
    await settle();
    expect(catalogue).not.toHaveBeenCalled();
    expect(booted).not.toHaveBeenCalled();
    mark("quit-ready");
    await settle();
    expect(booted).toHaveBeenCalledTimes(1);
    // Not left for the call to start when it reaches the bridge.
    expect(catalogue).toHaveBeenCalledTimes(1);
    off();
  });
});
