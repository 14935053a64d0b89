import { describe, expect, it } from "vitest";
import {
  aggregateSignals,
  capLines,
  chipBadge,
  moreUrgent,
  signalOf,
  signalsOfTabs,
  signalWords,
  terminalBadge,
  terminalStatusText,
  type SignalTab,
} from "./dockSignals";

const tab = (activity: string, extra: Partial<SignalTab> = {}): SignalTab => ({ activity, status: "running", ...extra });

describe("terminal signals", () => {
  it.each([
    [tab("error"), "error", "Failed"],
    [tab("error", { status: "exited", exitCode: 2 }), "error", "Failed — exited with code 2"],
    [tab("blocked", { blockKind: "permission" }), "needs-input", "Needs your permission"],
    [tab("blocked", { blockKind: "question" }), "needs-input", "Waiting for your answer"],
    [tab("blocked", { blockKind: "auth" }), "needs-input", "Needs you to sign in"],
    [tab("blocked"), "needs-input", "Needs your attention"],
    [tab("done"), "unseen", "Finished — not viewed yet"],
    [tab("working"), "working", "Working"],
    [tab("working", { status: "exited", exitCode: 0 }), "idle", "Exited with code 0"],
    [tab("waiting", { message: "tests run" }), "waiting", "In background — tests run"],
    [tab("waiting"), "waiting", "In background — the agent waits for its background work"],
    [tab("quiet"), "quiet", "Quiet — may be done"],
    [tab("idle"), "idle", "Idle"],
    [tab("idle", { status: "exited" }), "idle", "Exited"],
  ])("%j is %s: %s", (t, signal, text) => {
    expect(signalOf(t)).toBe(signal);
    expect(terminalStatusText(t)).toBe(text);
  });

  it("the Terminal badge counts what needs a look, in the most urgent tone", () => {
    expect(terminalBadge([])).toBeNull();
    expect(terminalBadge([tab("working"), tab("working")])).toEqual({ value: null, tone: "muted", label: "2 working · 2 terminals open" });
    expect(terminalBadge([tab("idle")])).toEqual({ value: 1, tone: "muted", label: "1 terminal open" });
    expect(terminalBadge([tab("done"), tab("error"), tab("working")])).toEqual({
      value: 2,
      tone: "danger",
      label: "1 working · 1 failed · 1 finished, not viewed · 3 terminals open",
    });
    expect(terminalBadge([tab("error", { status: "exited", exitCode: 1 })])).toEqual({ value: 1, tone: "danger", label: "1 failed · no terminals open" });
  });

  it.each([
    ["warning", "danger", "warning"],
    ["info", "danger", "danger"],
    [null, "info", "info"],
    ["info", undefined, "info"],
  ] as const)("moreUrgent(%s, %s) is %s", (a, b, out) => {
    expect(moreUrgent(a, b)).toBe(out);
  });
});

describe("other workspaces", () => {
  const names = { a: "A", b: "B", c: "C", d: "D", e: "E", f: "F", g: "G" };

  it("two other workspaces with one failed terminal each", () => {
    const local = signalsOfTabs(
      [tab("error", { workspace: "a" }), tab("error", { workspace: "b" }), tab("working", { workspace: "main", program: "claude" })],
      (p) => p === "claude",
    );
    expect(local.main).toEqual({ look: 0, tone: null, agents: 1 });
    expect(chipBadge(local, ["main", "a", "b"], { ...names, main: "Main" }, "main")).toEqual({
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
    const got = aggregateSignals(
      { a: { look: 1, tone: "info", agents: 0 } },
      {
        main: { activity: { a: { look: 5 } } },
        w2: { activity: { a: { look: 2.7, tone: "warning" }, b: { look: -1, agents: "x" }, c: { agents: 2, tone: "purple" } } },
      },
      "main",
    );
    expect(got).toEqual({ a: { look: 3, tone: "warning", agents: 0 }, c: { look: 0, tone: null, agents: 2 } });
  });

  it.each([
    [{ look: 1, tone: "warning", agents: 0 }, "1 terminal needs input"],
    [{ look: 3, tone: "info", agents: 0 }, "3 terminals finished, not viewed"],
    [{ look: 2, tone: "danger", agents: 0 }, "2 terminals need a look — at least one failed"],
    [{ look: 0, tone: null, agents: 1 }, "an agent working"],
    [{ look: 0, tone: null, agents: 4 }, "4 agents working"],
    [{ look: 0, tone: null, agents: 0 }, ""],
  ] as const)("signalWords %j", (r, words) => {
    expect(signalWords(r)).toBe(words);
  });

  it("only working agents make a busy chip", () => {
    expect(chipBadge({ a: { look: 0, tone: null, agents: 2 } }, ["a", "b"], names, "b")).toEqual({ busy: true, label: "Other workspaces — A: 2 agents working" });
    expect(chipBadge({}, ["a"], names, null)).toBeNull();
  });
});
