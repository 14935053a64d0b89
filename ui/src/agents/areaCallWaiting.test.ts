import { describe, expect, it, vi } from "vitest";

const booted = vi.fn();
const bridgeLoaded = vi.fn();
const catalogueEntries = vi.fn();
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
vi.mock("./bridge", () => {
  bridgeLoaded();
  return {};
});
vi.mock("./catalog", () => ({ loadFullCatalog: catalogueEntries }));

import { mark } from "../shell/perf";
import { agentsArea } from "./area";
import { contributeAgentActions } from "./contributions";

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

describe("the agent layer of a window an agent's call already waits for", () => {
  it("loads the catalogue's own entries with the bridge once the window is ready, not during its boot, and leaves the areas' actions to the call", async () => {
    const areaActions = vi.fn(async () => []);
    const offArea = contributeAgentActions("files", areaActions, { provides: ["files."] });
    const off = agentsArea.install();
    mark("home");
    mark("interactive");
    await settle();
    expect(catalogueEntries).not.toHaveBeenCalled();
    expect(booted).not.toHaveBeenCalled();
    mark("quit-ready");
    await settle();
    expect(booted).toHaveBeenCalledTimes(1);
    expect(bridgeLoaded).toHaveBeenCalledTimes(1);
    // Not left for the call to start when it reaches the bridge.
    expect(catalogueEntries).toHaveBeenCalledTimes(1);
    // The call loads its own area first once it arrives.
    expect(areaActions).not.toHaveBeenCalled();
    off();
    offArea();
  });
});
