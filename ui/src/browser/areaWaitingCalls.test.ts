import { beforeEach, describe, expect, it, vi } from "vitest";

const clientLoaded = vi.fn();
const partAsked = vi.fn(async (_id: string) => {});

vi.mock("../agents", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../agents")>()),
  catalogPartFor: (id: string) => partAsked(id),
}));

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

describe("the browser's side of the agent calls a window nobody sees boots for", () => {
  beforeEach(() => {
    vi.resetModules();
    // Made anew for every case, so each case sees whether its own run loaded the client.
    vi.doMock("./api", () => {
      clientLoaded();
      return {};
    });
    clientLoaded.mockClear();
    partAsked.mockClear();
  });

  it.each([
    { what: "a tab opened", waiting: ["browser.open"], client: true, parts: ["browser.open"] },
    { what: "a status (the snapshot and the tab list)", waiting: ["browser.tabs", "state.snapshot"], client: true, parts: [] },
    { what: "the tab list beside other browser actions", waiting: ["browser.navigate", "browser.pin", "browser.tabs"], client: true, parts: ["browser.navigate", "browser.pin"] },
    { what: "a file listing", waiting: ["files.list"], client: false, parts: [] },
    { what: "a web app's action, which its own area runs", waiting: ["webapps.open"], client: false, parts: [] },
    { what: "nothing named", waiting: [], client: false, parts: [] },
  ])("$what", async ({ waiting, client, parts }) => {
    const { loadForWaitingAgentCalls } = await import("./area");
    loadForWaitingAgentCalls(waiting);
    await settle();
    expect(clientLoaded).toHaveBeenCalledTimes(client ? 1 : 0);
    expect(partAsked.mock.calls.map(([id]) => id)).toEqual(parts);
  });

  it("never fails when the part does not load", async () => {
    partAsked.mockRejectedValueOnce(new Error("gone"));
    const { loadForWaitingAgentCalls } = await import("./area");
    expect(() => loadForWaitingAgentCalls(["browser.open"])).not.toThrow();
    await settle();
    expect(partAsked).toHaveBeenCalledOnce();
  });
});
