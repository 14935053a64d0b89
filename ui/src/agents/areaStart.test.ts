import { describe, expect, it, vi } from "vitest";

const booted = vi.fn();
const catalogue = vi.fn(() => Promise.resolve());
let headless = false;
vi.mock("../native", async (importOriginal) => {
  const native = await importOriginal<typeof import("../native")>();
  return { ...native, inDesktopShell: true, isHeadlessRun: () => headless };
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
    // A window somebody looks at loads the action catalogue with the first agent call only.
    expect(catalogue).not.toHaveBeenCalled();
    off();
  });

  // Marks are set once per page: each case below is a page of its own.
  it("loads the action catalogue while the window boots in a headless instance", async () => {
    vi.resetModules();
    headless = true;
    const { mark: markAgain } = await import("../shell/perf");
    const { agentsArea: area } = await import("./area");
    const off = area.install();
    await settle();
    expect(catalogue).not.toHaveBeenCalled();
    // The back end is there: the window's boot begins.
    markAgain("home");
    await settle();
    expect(catalogue).toHaveBeenCalledTimes(1);
    markAgain("quit-ready");
    await settle();
    expect(catalogue).toHaveBeenCalledTimes(1);
    off();
  });
});
