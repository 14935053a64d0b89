import { describe, expect, it, vi } from "vitest";

const booted = vi.fn();
vi.mock("../native", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../native")>()),
  inDesktopShell: true,
}));
vi.mock("./boot", () => {
  booted();
  return {};
});

import { mark } from "../shell/perf";
import { agentsArea } from "./area";

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

describe("the agent layer at start in the desktop window", () => {
  it("loads once the window has declared itself ready, not when its first screen is up", async () => {
    const off = agentsArea.install();
    mark("interactive");
    await settle();
    expect(booted).not.toHaveBeenCalled();
    mark("quit-ready");
    await settle();
    expect(booted).toHaveBeenCalledTimes(1);
    off();
  });
});
