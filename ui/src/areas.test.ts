import { afterEach, describe, expect, it } from "vitest";
import { AREAS, installAreas, type AreaEntry } from "./areas";
import { SLOTS, isProvided, peek, provide, resetSlots, unprovidedSlots, use, type SlotName } from "./shell/slots";
import { useUi } from "./shell/stores/ui";

/** What is wrong with the slot table once `entries` are installed: one line per slot. */
function slotProblems(entries: readonly AreaEntry[]): string[] {
  const installed = new Set(entries.filter((e) => e.module).map((e) => e.id));
  const planned = new Set(entries.filter((e) => e.planned).map((e) => e.id));
  const problems: string[] = [];
  for (const slot of Object.keys(SLOTS) as SlotName[]) {
    const { owner } = SLOTS[slot];
    if (!installed.has(owner) && !planned.has(owner)) problems.push(`${slot}: its owner ${owner} is neither installed nor planned`);
    else if (installed.has(owner) && !planned.has(owner) && !isProvided(slot)) problems.push(`${slot}: ${owner} is installed and leaves it unprovided`);
  }
  return problems;
}

let uninstall: (() => void) | null = null;
afterEach(() => {
  uninstall?.();
  uninstall = null;
  resetSlots();
  useUi.setState({ toasts: [] });
});

describe("the areas of the window", () => {
  it("provide nothing when their modules load, only when installed", () => {
    expect(unprovidedSlots()).toEqual(Object.keys(SLOTS));
  });

  it("leave no slot of an installed owner empty, and every owner is an area of the list", () => {
    uninstall = installAreas();
    expect(slotProblems(AREAS)).toEqual([]);
  });

  it("take out what they provided when removed", () => {
    installAreas()();
    expect(unprovidedSlots()).toEqual(Object.keys(SLOTS));
  });

  it("are each listed once, and every one is built", () => {
    const ids = AREAS.map((a) => a.id);
    expect(new Set(ids).size).toBe(ids.length);
    // A built area marked planned would have its empty slots passed over.
    expect(AREAS.filter((a) => a.planned || !a.module).map((a) => a.id)).toEqual([]);
  });

  it("are found out when one is left out", () => {
    const without = AREAS.filter((a) => a.id !== "terminal");
    uninstall = installAreas(without);
    expect(slotProblems(without)).toEqual(expect.arrayContaining(["terminalClose: its owner terminal is neither installed nor planned"]));
  });
});

describe("slots", () => {
  it("answer the last provider, and the earlier one again once it is taken out", () => {
    const first = provide("viewTitle", () => "first");
    const second = provide("viewTitle", () => "second");
    expect(peek("viewTitle")?.()).toBe("second");
    second();
    expect(peek("viewTitle")?.()).toBe("first");
    first();
    expect(peek("viewTitle")).toBeUndefined();
  });

  it("tell the user which area is missing when one is used without a provider", () => {
    expect(use("gitOperation")).toBeUndefined();
    expect(useUi.getState().toasts.at(-1)?.message).toContain("Source control is not available in this version yet");
    expect(peek("browserHistory")).toBeUndefined();
  });
});
