import { describe, expect, it } from "vitest";
import { signalOf, terminalBadge, terminalStatusText, type SignalTab } from "./dockSignals";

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
});
