import { describe, expect, it, vi } from "vitest";

const booted = vi.fn();
const catalogue = vi.fn(() => Promise.resolve());
const layer = vi.fn();
const caps = { waiting: true };
vi.mock("../native", async (importOriginal) => {
  const native = await importOriginal<typeof import("../native")>();
  return {
    ...native,
    inDesktopShell: true,
    platformCaps: () => ({ ...native.platformCaps(), agentCallWaiting: caps.waiting }),
    afterPlatformCaps: (listener: () => void) => {
      queueMicrotask(listener);
      return () => {};
    },
  };
});
vi.mock("./boot", () => {
  booted();
  return {};
});
vi.mock("./bridge", () => ({ catalogLoaded: catalogue }));
vi.mock("./AgentLayer", () => {
  layer();
  return { AgentLayer: () => null };
});

import { mark } from "../shell/perf";
import { agentsArea } from "./area";

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

describe("the agent layer of a window an agent's call already waits for", () => {
  it("loads the catalogue and the layer beside the boot, and starts the bridge only once the window is ready", async () => {
    const off = agentsArea.install();
    await settle();
    expect(catalogue).toHaveBeenCalledTimes(1);
    expect(layer).toHaveBeenCalledTimes(1);
    mark("home");
    mark("interactive");
    await settle();
    // The bridge attaches with the window's state in place, never before its ready mark.
    expect(booted).not.toHaveBeenCalled();
    mark("quit-ready");
    await settle();
    expect(booted).toHaveBeenCalledTimes(1);
    off();
  });
});
