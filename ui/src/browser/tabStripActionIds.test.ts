import { describe, expect, it } from "vitest";
import { agentTabActions } from "./agentTabActions";
import { TAB_STRIP_ACTION_IDS } from "./tabStripActionIds";
import { catalogPartFor, contributedActions } from "../agents";
import { registerBrowserSections } from "./area";

describe("the tab strip's agent actions as the catalogue knows them before they load", () => {
  it("are named exactly as the module makes them", () => {
    expect([...TAB_STRIP_ACTION_IDS].sort()).toEqual(agentTabActions().map((a) => a.id).sort());
  });

  it.each([
    { id: "browser.pin", loads: true },
    { id: "browser.batch", loads: true },
    { id: "browser.open", loads: false },
    { id: "browser.tabs", loads: false },
  ])("a call of $id loads the tab strip's actions: $loads", async ({ id, loads }) => {
    const off = registerBrowserSections();
    await catalogPartFor(id);
    const ids = contributedActions().flatMap(({ actions }) => actions.map((a) => a.id));
    expect(ids.includes("browser.pin")).toBe(loads);
    off();
  });
});
