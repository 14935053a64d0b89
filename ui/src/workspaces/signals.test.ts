import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Presence, WorkspaceDef } from "./store";
import {
  activityOf,
  aggregateSignals,
  capLines,
  chipBadge,
  createReporter,
  moreUrgent,
  REPORT_MS,
  signalsOfTabs,
  signalWords,
  type Signal,
  type TerminalTab,
} from "./signals";
import { fakeSessions } from "../testing/fakeSessions";

// The terminal area's judgement as the tests' sessions give it: claude is an agent.
const terminals = fakeSessions();
const def = (id: string, name = id): WorkspaceDef => ({ id, name, color: "#19b5b0", projects: [], webApps: [] });
const sig = (look: number, tone: Signal["tone"], agents = 0): Signal => ({ look, tone, agents });

describe("tones", () => {
  it.each([
    ["warning", "danger", "warning"],
    ["danger", "warning", "warning"],
    ["info", "danger", "danger"],
    [null, "info", "info"],
    ["danger", null, "danger"],
    [null, null, null],
  ] as const)("moreUrgent(%s, %s) is %s", (a, b, want) => {
    expect(moreUrgent(a, b)).toBe(want);
  });
});

describe("signal words", () => {
  it.each([
    [null, ""],
    [sig(0, null), ""],
    [sig(1, "warning"), "1 terminal needs input"],
    [sig(1, "danger"), "1 terminal failed"],
    [sig(1, "info"), "1 terminal finished, not viewed"],
    [sig(3, "info"), "3 terminals finished, not viewed"],
    [sig(3, "danger"), "3 terminals need a look — at least one failed"],
    [sig(2, "warning"), "2 terminals need a look — at least one needs input"],
    [sig(0, null, 1), "an agent working"],
    [sig(0, null, 4), "4 agents working"],
    [sig(1, "info", 4), "1 terminal finished, not viewed"],
  ])("%j reads %j", (s, words) => {
    expect(signalWords(s)).toBe(words);
  });

  it("asks the terminal area which statuses need a look, their tone and which programs are agents", () => {
    const tabs: TerminalTab[] = [
      { id: "1", workspace: "a", status: "running", activity: "unseen" },
      { id: "2", workspace: "a", status: "running", activity: "error" },
      { id: "3", workspace: "a", status: "running", activity: "working", program: "vim" },
      { id: "4", workspace: "b", status: "running", activity: "error" },
    ];
    const seen: (string | null | undefined)[][] = [];
    const judge = fakeSessions({
      needsLook: (a) => a === "error",
      lookTone: (as) => (seen.push([...as]), "warning"),
      isAgent: (p) => p === "vim",
    });
    expect(signalsOfTabs(tabs, judge)).toEqual({ a: { look: 1, tone: "warning", agents: 1 }, b: { look: 1, tone: "warning", agents: 0 } });
    expect(seen).toEqual([["error"], ["error"]]);
  });

  it("one failed and two unseen terminals read as three needing a look, at least one failed", () => {
    const tabs: TerminalTab[] = [
      { id: "1", workspace: "a", status: "running", activity: "error" },
      { id: "2", workspace: "a", status: "running", activity: "unseen" },
      { id: "3", workspace: "a", status: "running", activity: "unseen" },
    ];
    expect(signalWords(signalsOfTabs(tabs, terminals).a)).toBe("3 terminals need a look — at least one failed");
  });
});

describe("capLines and plurals", () => {
  it.each([
    [["a", "b"], ["a", "b"]],
    [["a", "b", "c", "d"], ["a", "b", "c", "d"]],
    [["a", "b", "c", "d", "e"], ["a", "b", "c", "and 2 more workspaces"]],
    [["1", "2", "3", "4", "5", "6"], ["1", "2", "3", "and 3 more workspaces"]],
  ])("%j -> %j", (lines, want) => {
    expect(capLines(lines)).toEqual(want);
  });

  it.each([
    [2, ["a", "b", "c"], ["a", "and 2 more workspaces"]],
    [1, ["a", "b"], ["and 2 more workspaces"]],
    [5, ["1", "2", "3", "4", "5", "6"], ["1", "2", "3", "4", "and 2 more workspaces"]],
    [3, ["a", "b", "c"], ["a", "b", "c"]],
  ])("with at most %i lines, %j -> %j", (max, lines, want) => {
    expect(capLines(lines, max)).toEqual(want);
  });
});

describe("activity and aggregation", () => {
  it("reports every listed workspace, with running counts per root and signal fields only when non-zero", () => {
    const tabs: TerminalTab[] = [
      { id: "1", workspace: "a", root: "/p", status: "running", activity: "working", program: "claude" },
      { id: "2", workspace: "a", root: "/p", status: "exited" },
      { id: "3", workspace: "a", root: "/q", status: "running", activity: "needs-input" },
      { id: "4", workspace: "z", root: "/q", status: "running" },
    ];
    expect(activityOf(tabs, ["a", "b"], terminals)).toEqual({
      a: { running: 2, roots: { "/p": 1, "/q": 1 }, look: 1, tone: "warning", agents: 1 },
      b: { running: 0, roots: {} },
    });
    expect(activityOf([], ["a"], terminals)).toEqual({ a: { running: 0, roots: {} } });
  });

  it("adds other windows' reports to its own, skipping its own label and malformed entries", () => {
    const presence = {
      main: { shown: "a", mounted: ["a"], activity: { a: { look: 5, tone: "danger" } }, satellite: false },
      "2": { shown: "b", mounted: ["b"], activity: { a: { look: 1.7, tone: "odd" }, b: { agents: 2 }, c: "x", d: { look: -1 } }, satellite: false },
      "3": null,
    } as unknown as Record<string, Presence>;
    const own = { a: sig(1, "info") };
    expect(aggregateSignals(own, presence, "main")).toEqual({ a: { look: 2, tone: "info", agents: 0 }, b: { look: 0, tone: null, agents: 2 } });
  });

  it("badges the other workspaces: a count in the most urgent tone, or busy for agents only", () => {
    const defs = { a: def("a", "Alpha"), b: def("b", "Beta"), c: def("c", "Gamma") };
    const order = ["a", "b", "c"];
    expect(chipBadge({ a: sig(3, "danger") }, "a", defs, order)).toBeNull();
    expect(chipBadge({ b: sig(1, "info"), c: sig(2, "warning") }, "a", defs, order)).toEqual({
      value: 3,
      tone: "warning",
      label: "Other workspaces — Beta: 1 terminal finished, not viewed · Gamma: 2 terminals need a look — at least one needs input",
    });
    expect(chipBadge({ b: sig(0, null, 2) }, "a", defs, order)).toEqual({ value: null, busy: true, label: "Other workspaces — Beta: 2 agents working" });
  });
});

describe("report rate", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function harness() {
    const sent: string[] = [];
    let tabs: TerminalTab[] = [];
    let mounted = ["a"];
    const r = createReporter({
      send: async (m, a) => void sent.push(JSON.stringify([m, a])),
      mounted: () => mounted,
      reported: () => mounted,
      tabs: () => tabs,
      terminals,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
    return { r, sent, set: (t: TerminalTab[]) => void (tabs = t), mount: (m: string[]) => void (mounted = m) };
  }

  it.each([
    ["ten status changes inside a second give one report", 10, 100, 1],
    ["status changes every 100 ms for three seconds give one report a second", 30, 100, 3],
    ["status changes every 400 ms for four seconds give one report a second", 10, 400, 4],
    ["a single change gives one report a second later", 1, 0, 1],
  ])("%s", (_what, changes, gapMs, reports) => {
    const h = harness();
    const at: number[] = [];
    const sentBefore = () => h.sent.length;
    for (let i = 0; i < changes; i++) {
      // Every change differs (another root), so only the rate limits the reports.
      h.set([{ id: "t", workspace: "a", root: `/r${i}`, status: "running", activity: "working" }]);
      const n = sentBefore();
      h.r.changed("status");
      vi.advanceTimersByTime(gapMs);
      if (h.sent.length > n) at.push(Date.now());
    }
    const n = sentBefore();
    vi.advanceTimersByTime(REPORT_MS);
    if (h.sent.length > n) at.push(Date.now());
    expect(h.sent).toHaveLength(reports);
    for (let i = 1; i < at.length; i++) expect(at[i]! - at[i - 1]!).toBeGreaterThanOrEqual(REPORT_MS);
  });

  it("a terminal coming or going is reported at once; an unchanged report is not sent again", () => {
    const h = harness();
    h.r.changed("tabs");
    expect(h.sent).toHaveLength(1);
    h.r.changed("tabs");
    expect(h.sent).toHaveLength(1);
    h.set([{ id: "t", workspace: "a", status: "running" }]);
    h.r.changed("status");
    expect(h.sent).toHaveLength(1);
    h.r.changed("tabs");
    expect(h.sent).toHaveLength(2);
    vi.advanceTimersByTime(REPORT_MS * 2);
    expect(h.sent).toHaveLength(2);
    h.mount(["a", "b"]);
    h.r.changed("status");
    vi.advanceTimersByTime(REPORT_MS - 1);
    expect(h.sent).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(h.sent).toHaveLength(3);
    expect(JSON.parse(h.sent[2]!)[1]).toEqual({ a: { running: 1, roots: {} }, b: { running: 0, roots: {} } });
  });
});

describe("other workspaces on the chip", () => {
  const defs = Object.fromEntries(["a", "b", "c", "d", "e", "f", "g"].map((id) => [id, def(id, id.toUpperCase())]));
  const tab = (id: string, activity: string, extra: Partial<TerminalTab> = {}): TerminalTab => ({ id, activity, status: "running", ...extra });

  it.each([
    ["warning", "danger", "warning"],
    ["info", "danger", "danger"],
    [null, "info", "info"],
    ["info", undefined, "info"],
  ] as const)("moreUrgent(%s, %s) is %s", (a, b, out) => {
    expect(moreUrgent(a, b)).toBe(out);
  });

  it("two other workspaces with one failed terminal each", () => {
    const local = signalsOfTabs(
      [tab("1", "error", { workspace: "a" }), tab("2", "error", { workspace: "b" }), tab("3", "working", { workspace: "main", program: "claude" })],
      terminals,
    );
    expect(local.main).toEqual({ look: 0, tone: null, agents: 1 });
    expect(chipBadge(local, "main", { ...defs, main: def("main", "Main") }, ["main", "a", "b"])).toEqual({
      value: 2,
      tone: "danger",
      label: "Other workspaces — A: 1 terminal failed · B: 1 terminal failed",
    });
  });

  it("six workspaces with signals make three lines and a count of the rest", () => {
    const lines = ["a", "b", "c", "d", "e", "f"].map((w) => `${w}: x`);
    expect(capLines(lines)).toEqual(["a: x", "b: x", "c: x", "and 3 more workspaces"]);
    expect(capLines(lines.slice(0, 4))).toHaveLength(4);
  });

  it("other windows' reports are added; odd numbers and tones are read safely", () => {
    const presence = {
      main: { activity: { a: { look: 5 } } },
      w2: { activity: { a: { look: 2.7, tone: "warning" }, b: { look: -1, agents: "x" }, c: { agents: 2, tone: "purple" } } },
    } as unknown as Record<string, Presence>;
    expect(aggregateSignals({ a: sig(1, "info") }, presence, "main")).toEqual({ a: { look: 3, tone: "warning", agents: 0 }, c: { look: 0, tone: null, agents: 2 } });
  });

  it.each([
    [sig(1, "warning"), "1 terminal needs input"],
    [sig(3, "info"), "3 terminals finished, not viewed"],
    [sig(2, "danger"), "2 terminals need a look — at least one failed"],
    [sig(0, null, 1), "an agent working"],
    [sig(0, null, 4), "4 agents working"],
    [sig(0, null), ""],
  ])("signalWords %j", (r, words) => {
    expect(signalWords(r)).toBe(words);
  });

  it("only working agents make a busy chip", () => {
    expect(chipBadge({ a: sig(0, null, 2) }, "b", defs, ["a", "b"])).toEqual({ value: null, busy: true, label: "Other workspaces — A: 2 agents working" });
    expect(chipBadge({}, null, defs, ["a"])).toBeNull();
  });
});
