import { afterEach, describe, expect, it, vi } from "vitest";

// The web apps' actions come from the back end's schema: one entry stands in for it here.
vi.mock("../native", async (importOriginal) => {
  const native = await importOriginal<typeof import("../native")>();
  return {
    ...native,
    invokeCommand: (cmd: string, args?: Record<string, unknown>) =>
      cmd === "webapps_agent_schema" ? Promise.resolve([{ action: "read", description: "Read a web app", inputSchema: { type: "object" } }]) : native.invokeCommand(cmd as never, args),
  };
});

import { installAreas } from "../areas";
import { contributedActions, loadContributedActions, mayProvide } from "./contributions";

let uninstall: (() => void) | null = null;
afterEach(() => {
  uninstall?.();
  uninstall = null;
});

describe("what the areas' contributions say they hold", () => {
  it.each([
    { provides: undefined, id: "files.list", may: true },
    { provides: ["files."], id: "files.list", may: true },
    { provides: ["files."], id: "filesx.list", may: false },
    { provides: ["files."], id: "file.save", may: false },
    { provides: ["board.", "files.search"], id: "files.search", may: true },
    { provides: ["board.", "files.search"], id: "files.searchAll", may: false },
    { provides: [], id: "files.list", may: false },
  ])("$provides may hold $id: $may", ({ provides, id, may }) => {
    expect(mayProvide({ provides }, id)).toBe(may);
  });

  // A call waits only for the contributions that may hold its action: one that loads an action
  // it does not name would let a call run on an older descriptor, and an id loaded by two would
  // go to whichever loads last.
  it("are each named, cover every action they load, and no action is loaded by two", async () => {
    uninstall = installAreas();
    await loadContributedActions();
    const loaded = contributedActions();
    expect(loaded.length).toBeGreaterThan(10);
    const unnamed = loaded.filter(({ contribution }) => !contribution.provides).map(({ contribution }) => contribution.area);
    expect(unnamed).toEqual([]);
    const uncovered = loaded.flatMap(({ contribution, actions }) =>
      actions.filter((a) => !mayProvide(contribution, a.id)).map((a) => `${contribution.area}: ${a.id}`),
    );
    expect(uncovered).toEqual([]);
    const seen = new Map<string, string>();
    const twice: string[] = [];
    for (const { contribution, actions } of loaded)
      for (const a of actions) {
        if (seen.has(a.id)) twice.push(`${a.id}: ${seen.get(a.id)} and ${contribution.area}`);
        seen.set(a.id, contribution.area);
      }
    expect(twice).toEqual([]);
    // The web apps' contribution is among them: outside the desktop shell with its own four
    // actions only, since the back end's catalogue is asked for inside the shell alone.
    expect(seen.get("webapps.addToWorkspace")).toBe("webapps");
    expect(seen.has("webapps.read")).toBe(false);
  });
});
