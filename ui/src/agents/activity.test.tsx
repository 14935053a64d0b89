import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AgentLayer } from "./AgentLayer";
import ActivityApp from "./ActivityApp";
import { activityArea, agentColor, agentName, DEFAULT_FILTER, entryLine, filterEntries, nowList, type ActivityFilter, type AuditEntry } from "./activity";
import { useAgentUi } from "./store";

const NOW = new Date(2026, 5, 1, 15, 0, 0).getTime();
const entry = (id: number, extra: Partial<AuditEntry> = {}): AuditEntry => ({
  id, at: NOW - (10 - id) * 60_000, caller: "claude (kivo terminal t1)", action: "files.write", args: "{}", ok: true, ms: 1, effect: "change", actor: "agent", ...extra,
});

afterEach(() => {
  cleanup();
  useAgentUi.setState({ audit: [], activity: [], paused: null, confirmations: [] });
});

describe("activity entries", () => {
  it.each([
    ["ai.run", "terminal"], ["untitled.write", "files"], ["settings.set", "kivo"], ["stage.open", "views"], ["browser", "browser"], ["workspace.switch", "workspace"],
  ])("%s belongs to the area %s", (action, area) => expect(activityArea(action)).toBe(area));

  it.each([
    ["claude (kivo terminal t1)", "claude"], [" (odd)", " (odd)"], ["codex", "codex"],
  ])("the agent name of %j is %j", (label, name) => expect(agentName(label)).toBe(name));

  it("gives one agent one of six colours, the same every time", () => {
    expect(agentColor("claude")).toBe(agentColor("claude"));
    expect(["#4f8cff", "#2fb67c", "#e8833a", "#b06ee8", "#e85d75", "#22a6b3"]).toContain(agentColor("x".repeat(200)));
  });

  it("writes one line per entry, with the failure", () => {
    const line = entryLine(entry(9, { summary: "write notes.md", ok: false, error: "disk full", target: { kind: "terminal", label: "build" } }));
    expect(line).toMatch(/^\d\d:\d\d:\d\d claude \(kivo terminal t1\) — write notes\.md · terminal build — failed: disk full$/);
    expect(entryLine(entry(9, { actor: "user", caller: "You", action: "stage.open" }))).toMatch(/ You — stage\.open · Views$/);
  });

  it.each([
    [{}, [9, 8]],
    [{ reads: true }, [9, 8, 7]],
    [{ actor: "user" }, [8]],
    [{ actor: "agents", reads: true }, [9, 7]],
    [{ actor: "agent:codex", reads: true }, [7]],
    [{ area: "views" }, [8]],
    [{ text: "NOTES" }, [9]],
    [{ time: "hour", reads: true }, [9, 8, 7]],
  ] as [Partial<ActivityFilter>, number[]][])("filter %j lists %j", (patch, ids) => {
    const entries = [
      entry(1, { at: NOW - 2 * 86_400_000 }),
      entry(7, { caller: "codex", effect: "read", action: "files.read" }),
      entry(8, { actor: "user", caller: "You", action: "stage.open", effect: "view" }),
      entry(9, { summary: "write notes.md" }),
    ];
    expect(filterEntries(entries, { ...DEFAULT_FILTER, ...patch }, NOW).map((e) => e.id)).toEqual(ids);
  });

  it("lists who acts now: calls in progress first, then the last ten seconds without reads or users", () => {
    const rows = nowList(
      [{ callId: "c1", caller: "codex", client: "codex", action: "terminal.run", title: "run tests", at: NOW, effect: "change", target: null }],
      [entry(1, { at: NOW - 60_000, caller: "old" }), entry(2, { at: NOW - 5_000, caller: "claude" }), entry(3, { at: NOW - 4_000, caller: "reader", effect: "read" })],
      NOW,
    );
    expect(rows.map((r) => [r.name, r.where, r.title])).toEqual([["codex", "Terminal", "run tests"], ["claude", "Files", "files.write"]]);
  });
});

describe("the panel and the cards", () => {
  it("shows the empty state, then entries newest first, and the pause line", () => {
    render(<ActivityApp visible />);
    expect(screen.getByText("No activity yet. What agents do in kivo shows here.")).toBeTruthy();
    act(() => useAgentUi.setState({ audit: [entry(8, { at: Date.now() - 1000, summary: "first" }), entry(9, { at: Date.now(), summary: "second" })] }));
    const rows = document.querySelectorAll(".kivo-activity-row");
    expect([...rows].map((r) => r.getAttribute("data-entry"))).toEqual(["9", "8"]);
    act(() => useAgentUi.setState({ paused: { by: "agent", who: "codex (outside kivo)", at: Date.now() } }));
    expect(screen.getByTestId("activity-paused").textContent).toMatch(/^Agents are paused by codex since \d\d:\d\d:\d\d\. Their calls are refused until you resume\./);
    expect(screen.getByText("Resume agents")).toBeTruthy();
  });

  it("a card answers only by a click, and its buttons take no focus", async () => {
    render(<AgentLayer />);
    const answer = useAgentUi.getState().ask(
      { caller: "claude (kivo terminal t1)", client: "claude", origin: "kivo terminal t1", action: "stage.open", title: "An agent wants to open a view", reason: "changes what you see in kivo", sessionKey: "terminal:t1", allowKey: "stage.open#{}", allowHint: "Allow exactly this request" },
      new AbortController().signal,
    );
    await act(async () => {});
    expect(screen.getByRole("alertdialog").textContent).toContain("Asked because it changes what you see in kivo.");
    expect(screen.getByText("Allow for session (this exact request)")).toBeTruthy();
    for (const b of screen.getAllByRole("button")) expect(b.tabIndex).toBe(-1);
    fireEvent.keyDown(document.body, { key: "Enter" });
    expect(useAgentUi.getState().confirmations).toHaveLength(1);
    fireEvent.click(screen.getByText("Allow"));
    await expect(answer).resolves.toBe("allow");
    expect(useAgentUi.getState().confirmations).toHaveLength(0);
  });
});
