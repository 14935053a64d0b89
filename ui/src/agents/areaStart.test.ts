import { describe, expect, it, vi } from "vitest";

const booted = vi.fn();
const catalogue = vi.fn(() => Promise.resolve());
vi.mock("../native", async (importOriginal) => {
  const native = await importOriginal<typeof import("../native")>();
  return { ...native, inDesktopShell: true };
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

describe("the agent layer at start in the desktop window", () => {
  it("loads once the window has declared itself ready, not when its first screen is up", async () => {
    const off = agentsArea.install();
    mark("home");
    mark("interactive");
    await settle();
    expect(booted).not.toHaveBeenCalled();
    mark("quit-ready");
    await settle();
    expect(booted).toHaveBeenCalledTimes(1);
    // The action catalogue loads with the first agent call only.
    expect(catalogue).not.toHaveBeenCalled();
    off();
  });
});
