import { afterEach, describe, expect, it, vi } from "vitest";
import { resetSeenForTests, setSeenPageForTests } from "../shell/stage/views/seen";
import { DWELL, eventSeen, isLooking, onViewed, resetLookingForTests, seenIn, watchTerminal } from "./looking";
import { combinedBody } from "./notify";
import { notifyTitle, resetTerminalsForTests, useTerminals, type TerminalTab } from "./store";
import { useWorkspaces } from "../workspaces/store";

afterEach(() => {
  vi.useRealTimers();
  resetLookingForTests();
  resetSeenForTests();
  onViewed(() => {});
});

describe("seen events", () => {
  it.each<[string, { start: number; end: number | null }[], number, number, boolean]>([
    ["looked at from before the event for the dwell time after it", [{ start: 0, end: 1000 }], 200, 2000, true],
    ["looked away too soon after the event", [{ start: 0, end: 800 }], 200, 2000, false],
    ["began looking after the event", [{ start: 300, end: 5000 }], 200, 6000, false],
    ["still looking, long enough", [{ start: 0, end: null }], 200, 900, true],
    ["still looking, not yet long enough", [{ start: 0, end: null }], 200, 899, false],
    ["an earlier interval does not count for a later event", [{ start: 0, end: 1000 }, { start: 5000, end: null }], 2000, 9000, false],
  ])("%s", (_name, intervals, at, now, seen) => {
    expect(seenIn(intervals, at, now)).toBe(seen);
  });

  it("records looking from the seen registry (the views' watches and the window's state), and views after the dwell time", () => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000);
    resetSeenForTests();
    const viewed: string[] = [];
    onViewed((id) => viewed.push(id));
    const watch = watchTerminal("term-a", "v1");
    expect(isLooking("term-a")).toBe(false);
    watch.update({ onScreen: true });
    expect(isLooking("term-a")).toBe(true);
    vi.advanceTimersByTime(DWELL);
    expect(viewed).toEqual(["term-a"]);
    // An event while looking, then the window goes to the back before the dwell time passed.
    vi.setSystemTime(20_000);
    setSeenPageForTests({ focused: false });
    expect(isLooking("term-a")).toBe(false);
    expect(eventSeen("term-a", 19_000, 30_000)).toBe(true);
    expect(eventSeen("term-a", 19_500, 30_000)).toBe(false);
    // A hidden page, and then a view no longer visible, are no look; nor is a look cut short.
    setSeenPageForTests({ focused: true, hidden: true });
    expect(isLooking("term-a")).toBe(false);
    setSeenPageForTests({ hidden: false });
    expect(isLooking("term-a")).toBe(true);
    vi.advanceTimersByTime(DWELL - 1);
    watch.update({ onScreen: false });
    vi.advanceTimersByTime(10);
    expect(isLooking("term-a")).toBe(false);
    expect(viewed).toEqual(["term-a"]);
    // A second view on screen keeps the look while the first goes.
    const other = watchTerminal("term-a", "v2");
    other.update({ onScreen: true });
    watch.dispose();
    expect(isLooking("term-a")).toBe(true);
    other.dispose();
    expect(isLooking("term-a")).toBe(false);
  });
});

describe("notification texts", () => {
  it("groups a combined notification by workspace and project", () => {
    expect(
      combinedBody([
        { group: "Work · api", tabTitle: "build" },
        { group: "Work · web", tabTitle: "dev" },
        { group: "Work · api", tabTitle: "tests" },
      ]),
    ).toBe("Work · api: build, tests · Work · web: dev");
  });

  it("names another workspace by its name, and leaves the shown one out", () => {
    resetTerminalsForTests();
    useWorkspaces.setState({
      defs: {
        "w-1": { id: "w-1", name: "Client work", color: "blue", projects: [], webApps: [] },
        "w-2": { id: "w-2", name: "Home", color: "red", projects: [], webApps: [] },
      },
    });
    useTerminals.setState({ workspace: "w-2" });
    const tab = { root: "/src/api", workspace: "w-1", customTitle: "server", oscTitle: null, cwd: "/src/api", shell: "" } as unknown as TerminalTab;
    expect(notifyTitle(tab)).toBe("Client work · api · server");
    expect(notifyTitle({ ...tab, workspace: "w-2" })).toBe("api · server");
    resetTerminalsForTests();
  });
});
