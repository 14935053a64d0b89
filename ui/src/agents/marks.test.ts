import { describe, expect, it } from "vitest";
import type { ActivityTarget } from "../shell/stores/activity";
import type { AuditEntry } from "./activity";
import { MARK_MS, PRESENCE_MS, presenceList, viewMarks } from "./marks";
import { registerActions } from "./registry";
import type { RunningCall } from "./store";

const NOW = 1_000_000;

const call = (caller: string, at: number, target: ActivityTarget | null, title = "Edit notes.md", client: string | null = null): RunningCall => ({
  callId: `${caller}-${at}`,
  caller,
  client,
  action: "files.edit",
  title,
  at,
  effect: "change",
  target,
});

let nextId = 1;
const entry = (caller: string, ago: number, target: ActivityTarget | null, more: Partial<AuditEntry> = {}): AuditEntry => ({
  id: nextId++,
  at: NOW - ago,
  caller,
  action: "files.write",
  args: "{}",
  ok: true,
  ms: 3,
  summary: "Write a.txt",
  effect: "change",
  target: target ?? undefined,
  ...more,
});

const fileA: ActivityTarget = { kind: "file", id: "a.txt", app: "files" };
const fileB: ActivityTarget = { kind: "file", id: "b.txt", app: "files" };
// The files view shows a.txt and the files#2 view b.txt; the terminal view shows no file.
const shows = (view: string, t: ActivityTarget) => (view === "files" && t.id === "a.txt") || (view === "files#2" && t.id === "b.txt");
const views = ["files", "files#2", "terminal"];
const marks = (calls: RunningCall[], audit: AuditEntry[], window = "main") => viewMarks({ calls, audit, now: NOW, window, views, shows });

describe("the presence list of agents", () => {
  it("takes running calls newest first, then changes of the last 10 s, one entry per caller", () => {
    const list = presenceList(
      [call("claude (pid 7)", NOW - 50, fileA), call("codex", NOW - 10, fileB, "Open b.txt", "Codex CLI")],
      [
        entry("claude (pid 7)", 100, fileA),
        entry("gemini", 200, fileA, { summary: "Rename a.txt" }),
        entry("reader", 100, fileA, { effect: "read" }),
        entry("me", 100, fileA, { actor: "user" }),
        entry("old", PRESENCE_MS + 1, fileA),
      ].sort((a, b) => a.at - b.at),
      NOW,
    );
    expect(list.map((p) => [p.caller, p.name, p.verb, p.running])).toEqual([
      ["codex", "Codex CLI", "Open", true],
      ["claude (pid 7)", "claude", "Edit", true],
      ["gemini", "gemini", "Rename", false],
    ]);
    expect(list[0].color).toMatch(/^#[0-9a-f]{6}$/);
  });
});

describe("which views carry an agent's mark", () => {
  const cases: { name: string; calls: RunningCall[]; audit: AuditEntry[]; window?: string; want: Record<string, string> }[] = [
    { name: "a running call marks the view showing its target", calls: [call("claude", NOW - 5, fileA)], audit: [], want: { files: "Claude · Edit" } },
    { name: "a change of the last 5 s marks its view", calls: [], audit: [entry("claude", MARK_MS - 100, fileB)], want: { "files#2": "Claude · Write" } },
    { name: "an older change marks nothing", calls: [], audit: [entry("claude", MARK_MS + 100, fileB)], want: {} },
    { name: "reads and the user's own acts mark nothing", calls: [], audit: [entry("claude", 10, fileA, { effect: "read" }), entry("me", 10, fileB, { actor: "user" })], want: {} },
    { name: "a change made for another window marks nothing here", calls: [], audit: [entry("claude", 10, fileA, { window: "window-2" })], want: {} },
    { name: "a change made for this window marks", calls: [], audit: [entry("claude", 10, fileA, { window: "main" })], want: { files: "Claude · Write" } },
    {
      name: "the first agent of the presence list wins a view two agents work on",
      calls: [call("claude", NOW - 50, fileA), call("codex", NOW - 5, fileA, "Open a.txt")],
      audit: [],
      want: { files: "Codex · Open" },
    },
    {
      name: "an agent running elsewhere still marks the view it changed a moment ago",
      calls: [call("claude", NOW - 5, fileB, "Open b.txt")],
      audit: [entry("claude", 1000, fileA)],
      want: { files: "Claude · Open", "files#2": "Claude · Open" },
    },
    { name: "a call without a target marks nothing", calls: [call("claude", NOW - 5, null)], audit: [], want: {} },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const got = marks(c.calls, c.audit, c.window);
      expect(Object.fromEntries(Object.entries(got).map(([id, m]) => [id, `${m.short} · ${m.verb}`]))).toEqual(c.want);
    });
  }
});

describe("the verb on the pill", () => {
  it("is the first word of the action's own title when the action is registered here, else of its summary", () => {
    const off = registerActions([{ id: "stage.open", title: "Open a view", run: () => null }]);
    try {
      const list = presenceList(
        [],
        [entry("claude", 20, fileA, { action: "stage.open", summary: "open a files view and show it to you" }), entry("codex", 10, fileA, { action: "files.write", summary: "write a.txt" })],
        NOW,
      );
      expect(list.map((p) => p.verb)).toEqual(["write", "Open"]);
    } finally {
      off();
    }
  });
});
