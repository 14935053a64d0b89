import { afterEach, describe, expect, it, vi } from "vitest";
import { agentColor } from "../shell/stores/activity";
import type { AuditEntry } from "./activity";
import { activityBadge, followActivityBadge } from "./badge";
import { useAgentUi } from "./store";

const NOW = 1_800_000_000_000;
const entry = (id: number, extra: Partial<AuditEntry> = {}): AuditEntry => ({
  id, at: NOW - 2_000, caller: "claude-code (kivo terminal 3)", action: "files.write", args: "{}", ok: true, ms: 1, effect: "change", actor: "agent",
  summary: "write notes/a.md", target: { kind: "file", id: "notes/a.md" }, ...extra,
});
const call = (caller: string, title = "run tests") => ({ callId: caller, caller, client: null, action: "terminal.run", title, at: NOW - 500, effect: "change" as const, target: { kind: "terminal", id: "t1", label: "build" } });
const offer = (caller: string, title: string) => ({ id: 1, caller, client: null, title, run: () => {}, at: NOW - 1000, expires: NOW + 59_000 });
const base = { paused: null, activity: [], audit: [], offers: [], unseenFailures: 0 };

describe("the Activity badge", () => {
  it("is absent when nothing happens", () => expect(activityBadge(base, NOW)).toBeNull());

  it.each([
    [{ by: "user", who: "You", at: NOW }, "Agents paused by you · Resume in Activity or Ctrl+Alt+."],
    [{ by: "agent", who: "codex (outside kivo)", at: NOW }, "Agents paused by codex"],
  ])("shows the pause %j", (paused, label) => {
    expect(activityBadge({ ...base, paused, activity: [call("a")] }, NOW)).toEqual({ value: "‖", tone: "warning", label });
  });

  it("one agent acting shows its face and no count; several show their count and what more there is", () => {
    const one = activityBadge({ ...base, activity: [call("claude-code (kivo terminal 3)")] }, NOW)!;
    expect(one).toMatchObject({ value: null, tone: "accent", label: "claude-code · terminal build · run tests" });
    expect(one.chip).toEqual({ name: "Claude", verb: "run", target: "build", color: agentColor("claude-code (kivo terminal 3)"), more: 0 });
    const many = activityBadge({
      ...base,
      activity: ["a", "b", "c", "d"].map((c) => call(c)),
      offers: [offer("e", "open a git view")],
      unseenFailures: 2,
    }, NOW)!;
    expect(many.value).toBe(4);
    expect(many.secondary).toEqual({ value: 1, tone: "accent" });
    expect(many.label).toMatch(/ · \+1 more · e wants to open a git view · 2 failed agent actions$/);
  });

  it.each([
    [
      "a row from the log names its own entry's target, not a later read's",
      {
        audit: [
          entry(1, { at: NOW - 3_000, action: "files.trash", summary: "move nope2.txt to the Trash", target: { kind: "file", id: "nope2.txt" } }),
          entry(2, { at: NOW - 1_000, action: "files.read", effect: "read", ok: false, summary: "read nope3", target: { kind: "file", id: "nope3" } }),
        ],
      },
      { verb: "move", target: "nope2.txt" },
      "move nope2.txt to the Trash",
    ],
    [
      "a row from calls in progress names the newest call's target",
      {
        activity: [
          { ...call("claude-code (kivo terminal 3)", "run old"), at: NOW - 900, target: { kind: "terminal", id: "t0", label: "old" } },
          { ...call("claude-code (kivo terminal 3)", "run new"), at: NOW - 100, target: { kind: "terminal", id: "t2", label: "new" } },
        ],
      },
      { verb: "run", target: "new" },
      "run new",
    ],
  ])("the chip shows the first Now row with its own target: %s", (_name, state, face, title) => {
    const badge = activityBadge({ ...base, ...state }, NOW)!;
    expect(badge.chip).toMatchObject(face);
    expect(badge.label?.split(" · ").at(-1)).toBe(title);
  });

  it("failures with nobody acting show their count in danger, after the last agent's row", () => {
    const badge = activityBadge({ ...base, audit: [entry(1, { ok: false, at: NOW - 20_000 })], unseenFailures: 1 }, NOW)!;
    expect(badge).toMatchObject({ value: 1, tone: "danger", label: "last: claude-code · Files · write notes/a.md · 1 failed agent action" });
    expect(badge.chip).toEqual({ name: "Claude", verb: "write", target: "a.md", color: agentColor("claude-code (kivo terminal 3)"), more: 0, dim: true });
  });

  it("only an offer shows a dot; an agent older than a minute is no longer shown", () => {
    expect(activityBadge({ ...base, offers: [offer("codex", "open a git view")], audit: [entry(1, { at: NOW - 61_000 })] }, NOW)).toEqual({
      value: "•", tone: "accent", label: "codex wants to open a git view",
    });
  });
});

describe("following the badge", () => {
  afterEach(() => vi.useRealTimers());

  it("recomputes on store changes, when an agent stops counting as acting, and when its minute is over", () => {
    vi.useFakeTimers({ now: NOW });
    const seen: (string | null)[] = [];
    const stop = followActivityBadge((b) => seen.push(b?.label ?? null));
    useAgentUi.setState({ audit: [entry(1, { at: NOW - 2_000 })] });
    expect(seen.at(-1)).toBe("claude-code · Files · write notes/a.md");
    vi.advanceTimersByTime(9_000);
    expect(seen.at(-1)).toBe("last: claude-code · Files · write notes/a.md");
    vi.advanceTimersByTime(50_000);
    expect(seen.at(-1)).toBeNull();
    stop();
    useAgentUi.setState({ audit: [] });
    expect(seen.at(-1)).toBeNull();
  });
});
