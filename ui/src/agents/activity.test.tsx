import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AgentLayer } from "./AgentLayer";
import ActivityApp from "./ActivityApp";
import { followAgent, nowList, openActivity, type AuditEntry } from "./activity";
import { useAgentUi } from "./store";

const NOW = new Date(2026, 5, 1, 15, 0, 0).getTime();
const entry = (id: number, extra: Partial<AuditEntry> = {}): AuditEntry => ({
  id, at: NOW - (10 - id) * 60_000, caller: "claude (kivo terminal t1)", action: "files.write", args: "{}", ok: true, ms: 1, effect: "change", actor: "agent", ...extra,
});

afterEach(() => {
  cleanup();
  followAgent(null);
  useAgentUi.setState({ audit: [], activity: [], paused: null, confirmations: [], offers: [], undo: new Map(), kept: new Set(), unseenFailures: 0, focusEntry: null });
});

describe("activity entries", () => {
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

  it.each([
    ["a call id", { callId: "c3" }, "3"],
    ["a target id", { targetId: "notes/old.md" }, "4"],
  ])("openActivity with %s brings the entry into view, opening the filter that hid it", (_name, focus, id) => {
    const day = 86_400_000;
    act(() => useAgentUi.setState({
      audit: [
        entry(3, { at: Date.now() - 3 * day, callId: "c3", effect: "read", action: "files.read" }),
        entry(4, { at: Date.now() - 2 * day, callId: "c4", target: { kind: "file", id: "notes/old.md" } }),
        entry(9, { at: Date.now(), callId: "c9", summary: "today" }),
      ],
    }));
    render(<ActivityApp visible />);
    expect(document.querySelector(`[data-entry="${id}"]`)).toBeNull();
    act(() => openActivity(focus));
    const row = document.querySelector(`[data-entry="${id}"]`);
    expect(row?.hasAttribute("data-focused")).toBe(true);
    expect(document.querySelectorAll("[data-focused]")).toHaveLength(1);
    expect((screen.getByLabelText("Time") as HTMLSelectElement).value).toBe("all");
    expect((screen.getByLabelText("Reads") as HTMLInputElement).checked).toBe(true);
    // The same focus asked again is a new request.
    const first = useAgentUi.getState().focusEntry!.at;
    act(() => openActivity(focus));
    expect(useAgentUi.getState().focusEntry!.at).toBeGreaterThan(first);
  });

  it("the search takes the words typed, not the spaces around them, and Copy copies the lines listed", async () => {
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void copied.push(t) } });
    act(() => useAgentUi.setState({ audit: [
      entry(8, { at: Date.now() - 1000, summary: "write todo.md" }),
      entry(9, { at: Date.now(), summary: "write notes.md", target: { kind: "terminal", label: "build" } }),
    ] }));
    render(<ActivityApp visible />);
    fireEvent.change(screen.getByPlaceholderText("Search"), { target: { value: "  NOTES.md " } });
    expect([...document.querySelectorAll(".kivo-activity-row")].map((r) => r.getAttribute("data-entry"))).toEqual(["9"]);
    await act(async () => { fireEvent.click(screen.getByText("Copy the entries shown")); });
    expect(copied.at(-1)).toMatch(/^\d\d:\d\d:\d\d claude \(kivo terminal t1\) — write notes\.md · terminal build$/);
  });

  it("keeps the filter the user chose while the panel lives, closed and shown again included, and a panel made anew starts from the default", () => {
    act(() => useAgentUi.setState({ audit: [entry(1, { at: Date.now(), summary: "looked", effect: "read" }), entry(2, { at: Date.now(), summary: "changed" })] }));
    const first = render(<ActivityApp visible />);
    const reads = () => screen.getByRole("checkbox", { name: "Reads" }) as HTMLInputElement;
    const time = () => (screen.getByLabelText("Time") as HTMLSelectElement).value;
    const shown = () => [...document.querySelectorAll(".kivo-activity-row")].map((r) => r.getAttribute("data-entry"));
    expect([reads().checked, time(), shown()]).toEqual([false, "today", ["2"]]);
    fireEvent.click(reads());
    fireEvent.change(screen.getByLabelText("Time"), { target: { value: "all" } });
    // While it shows, the panel keeps what the user chose.
    first.rerender(<ActivityApp visible />);
    expect([reads().checked, time(), shown()]).toEqual([true, "all", ["2", "1"]]);
    // Closed, its body stays drawn; shown again, it has what the user chose.
    first.rerender(<ActivityApp visible={false} />);
    first.rerender(<ActivityApp visible />);
    expect([reads().checked, time(), shown()]).toEqual([true, "all", ["2", "1"]]);
    first.unmount();
    render(<ActivityApp visible />);
    expect([reads().checked, time(), shown()]).toEqual([false, "today", ["2"]]);
  });

  it("pages 300 rows at a time, keeps the page while the panel lives and goes back to 300 when a filter changes", () => {
    const at = Date.now();
    act(() => useAgentUi.setState({ audit: Array.from({ length: 650 }, (_, i) => entry(i + 1, { at: at - (650 - i) })) }));
    const panel = render(<ActivityApp visible />);
    const rows = () => document.querySelectorAll(".kivo-activity-row").length;
    const more = () => screen.queryByRole("button", { name: /^Show \d+ more$/ })?.textContent ?? null;
    expect([rows(), more()]).toEqual([300, "Show 300 more"]);
    fireEvent.click(screen.getByText("Show 300 more"));
    expect([rows(), more()]).toEqual([600, "Show 50 more"]);
    panel.rerender(<ActivityApp visible={false} />);
    panel.rerender(<ActivityApp visible />);
    expect([rows(), more()]).toEqual([600, "Show 50 more"]);
    fireEvent.click(screen.getByText("Show 50 more"));
    expect([rows(), more()]).toEqual([650, null]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Reads" }));
    expect([rows(), more()]).toEqual([300, "Show 300 more"]);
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

describe("undo, offers and following in the panel", () => {
  it("shows Undo only for entries this window can undo, and Undo runs the step", async () => {
    let undone = 0;
    const token = useAgentUi.getState().addUndo({ label: "Restore notes.md", run: () => { undone++; } });
    useAgentUi.getState().keep("kept-1");
    act(() => useAgentUi.setState({ audit: [
      entry(1, { at: Date.now() - 3000, undo: { token: "gone", label: "x" } }),
      entry(2, { at: Date.now() - 2000, undo: { token: "kept-1", label: "Rename back" } }),
      entry(3, { at: Date.now() - 1000, undo: { token, label: "Restore notes.md" } }),
    ] }));
    render(<ActivityApp visible />);
    const undoOf = (id: number) => document.querySelector(`[data-entry="${id}"]`)!.querySelectorAll("button");
    const labels = (id: number) => [...undoOf(id)].map((b) => b.textContent);
    expect(labels(1)).toEqual(["Copy"]);
    expect(labels(2)).toEqual(["Undo", "Copy"]);
    expect(labels(3)).toEqual(["Undo", "Copy"]);
    expect(screen.getAllByText("Undo")[0].getAttribute("title")).toBe("Restore notes.md");
    await act(async () => { fireEvent.click(undoOf(3)[0]); });
    expect(undone).toBe(1);
    expect(labels(3)).toEqual(["Copy"]);
  });

  it("an offer can be shown or dismissed", async () => {
    let shown = 0;
    render(<ActivityApp visible />);
    act(() => { useAgentUi.getState().offer({ caller: "claude (kivo terminal t1)", client: null, title: "open a git view", run: () => { shown++; } }); });
    expect(screen.getByText("claude wants to open a git view")).toBeTruthy();
    await act(async () => { fireEvent.click(screen.getByText("Show")); });
    expect(shown).toBe(1);
    expect(useAgentUi.getState().offers).toHaveLength(0);
    act(() => { useAgentUi.getState().offer({ caller: "codex", client: "Codex", title: "open a settings view", run: () => { shown++; } }); });
    fireEvent.click(screen.getByText("Dismiss"));
    expect(useAgentUi.getState().offers).toHaveLength(0);
    expect(shown).toBe(1);
  });

  it("Follow on an agent acting now shows the banner; Stop and Escape end it", () => {
    act(() => useAgentUi.setState({ activity: [{ callId: "c1", caller: "claude (kivo terminal t1)", client: null, action: "terminal.run", title: "run tests", at: Date.now(), effect: "change", target: null }] }));
    render(<ActivityApp visible />);
    fireEvent.click(screen.getByText("Follow"));
    expect(useAgentUi.getState().follow).toBe("claude (kivo terminal t1)");
    expect(screen.getByTestId("activity-following").textContent).toMatch(/^Following claude: each place it changes is shown, never taking your keyboard\./);
    expect(screen.getByText("Following").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByText("Stop"));
    expect(useAgentUi.getState().follow).toBeNull();
    fireEvent.click(screen.getByText("Follow"));
    fireEvent.keyDown(screen.getByTestId("activity"), { key: "Escape" });
    expect(useAgentUi.getState().follow).toBeNull();
    // Escape anywhere else keeps following; in the app panel it stops.
    followAgent("claude (kivo terminal t1)");
    const panel = document.createElement("div");
    panel.setAttribute("data-app-panel", "");
    panel.innerHTML = "<input>";
    document.body.appendChild(panel);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(useAgentUi.getState().follow).toBe("claude (kivo terminal t1)");
    fireEvent.keyDown(panel.querySelector("input")!, { key: "Escape" });
    expect(useAgentUi.getState().follow).toBeNull();
    panel.remove();
  });

  it("a failed agent change counts until the panel is shown; a failed read does not", () => {
    const store = useAgentUi.getState();
    store.pushAudit(entry(1, { ok: false, effect: "read" }));
    store.pushAudit(entry(2, { ok: false }));
    store.pushAudit(entry(3, { ok: false, actor: "user" }));
    expect(useAgentUi.getState().unseenFailures).toBe(1);
    render(<ActivityApp visible />);
    expect(useAgentUi.getState().unseenFailures).toBe(0);
  });
});
