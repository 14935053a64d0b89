import { describe, expect, it, vi } from "vitest";
import { contributeAgentActions, contributedActions, loadContributedActions } from "./contributions";
import type { ActionDescriptor } from "./registry";

const action = (id: string) => ({ id, title: id, group: "Test", description: id, run: async () => null }) as unknown as ActionDescriptor;

describe("loading the areas' agent actions", () => {
  it("runs one load for callers that ask while it is under way, and none once it is in", async () => {
    let finish: (actions: ActionDescriptor[]) => void = () => {};
    const load = vi.fn(() => new Promise<ActionDescriptor[]>((resolve) => (finish = resolve)));
    const off = contributeAgentActions("agents", load);
    const first = loadContributedActions();
    const second = loadContributedActions();
    finish([action("test.one")]);
    await Promise.all([first, second]);
    await loadContributedActions();
    expect(load).toHaveBeenCalledTimes(1);
    expect(contributedActions().flatMap((c) => c.actions.map((a) => a.id))).toContain("test.one");
    off();
  });

  it("tries a failed load again on the next ask", async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error("not built")).mockResolvedValueOnce([action("test.two")]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const off = contributeAgentActions("agents", load);
    await loadContributedActions();
    expect(contributedActions().some((c) => c.actions.some((a) => a.id === "test.two"))).toBe(false);
    await loadContributedActions();
    expect(load).toHaveBeenCalledTimes(2);
    expect(contributedActions().some((c) => c.actions.some((a) => a.id === "test.two"))).toBe(true);
    expect(warn).toHaveBeenCalled();
    off();
  });
});
