import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { SignalTab } from "../commands/dockSignals";
import { browserBadge, browserHeaderTitle, browserViewTitle, setActivityBadge, TERMINAL_SOURCE_DELAY_MS, useActivityBadge, useTerminalBadge } from "./badges";
import { provide } from "../slots";
import { terminalBadgeSource } from "../../terminal/area";
import { terminalStoreLoaded } from "../../terminal/loaded";

let offSource: (() => void) | null = null;

afterEach(() => {
  cleanup();
  offSource?.();
  offSource = null;
  vi.useRealTimers();
});

describe("the Activity badge", () => {
  function ActivityProbe() {
    const badge = useActivityBadge();
    return <span data-testid="activity">{badge ? `${badge.value ?? ""}|${badge.tone}|${badge.label}` : "none"}</span>;
  }

  test("a button painted before the agent area loaded follows the badge it pushes later", () => {
    render(<ActivityProbe />);
    expect(screen.getByTestId("activity").textContent).toBe("none");
    act(() => setActivityBadge({ value: 2, tone: "accent", label: "two running" }));
    expect(screen.getByTestId("activity").textContent).toBe("2|accent|two running");
    act(() => setActivityBadge({ value: 1, tone: "danger", label: "1 failed agent action" }));
    expect(screen.getByTestId("activity").textContent).toBe("1|danger|1 failed agent action");
    act(() => setActivityBadge(null));
    expect(screen.getByTestId("activity").textContent).toBe("none");
  });
});

function Probe() {
  const badge = useTerminalBadge();
  return <span data-testid="badge">{badge ? `${badge.value ?? ""}|${badge.tone}|${badge.label}` : "none"}</span>;
}

describe("the Terminal badge", () => {
  test("reads the terminal store only after the delay, then follows it", async () => {
    vi.useFakeTimers();
    let push: ((tabs: readonly SignalTab[]) => void) | null = null;
    const loader = vi.fn(async () => (p: (tabs: readonly SignalTab[]) => void) => {
      push = p;
      p([{ activity: "working", status: "running" }]);
    });
    offSource = provide("terminalBadgeSource", loader);
    render(<Probe />);
    expect(screen.getByTestId("badge").textContent).toBe("none");
    await act(async () => vi.advanceTimersByTime(TERMINAL_SOURCE_DELAY_MS - 1));
    expect(loader).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(loader).toHaveBeenCalledOnce();
    expect(screen.getByTestId("badge").textContent).toBe("|muted|1 working · 1 terminal open");
    await act(async () => push!([{ activity: "working", status: "running" }, { activity: "blocked", status: "running" }]));
    expect(screen.getByTestId("badge").textContent).toBe("1|warning|1 working · 1 waiting for you · 2 terminals open");
    // A second subscriber does not load it again.
    render(<Probe />);
    await act(async () => vi.advanceTimersByTimeAsync(TERMINAL_SOURCE_DELAY_MS * 2));
    expect(loader).toHaveBeenCalledOnce();
  });

  test("the real terminal store feeds it once a terminal loads it; the badge does not load it itself", async () => {
    vi.useFakeTimers();
    offSource = provide("terminalBadgeSource", terminalBadgeSource);
    render(<Probe />);
    await act(async () => vi.advanceTimersByTimeAsync(TERMINAL_SOURCE_DELAY_MS * 2));
    await act(async () => {
      await vi.dynamicImportSettled();
    });
    expect(terminalStoreLoaded()).toBe(false);
    // The window's first terminal loads the store; the badge follows it from then on.
    const { useTerminals } = await import("../../terminal/store");
    await act(async () => {
      await vi.dynamicImportSettled();
    });
    act(() => {
      useTerminals.setState({
        tabs: { t1: { id: "t1", status: "running", activity: "working" } as never },
        order: ["t1"],
      });
    });
    expect(screen.getByTestId("badge").textContent).toBe("|muted|1 working · 1 terminal open");
  });

  test("the real terminal store feeds it", async () => {
    vi.useFakeTimers();
    offSource = provide("terminalBadgeSource", terminalBadgeSource);
    const { useTerminals } = await import("../../terminal/store");
    render(<Probe />);
    await act(async () => vi.advanceTimersByTimeAsync(TERMINAL_SOURCE_DELAY_MS + 10));
    await act(async () => {
      await vi.dynamicImportSettled();
    });
    act(() => {
      useTerminals.setState({
        tabs: { t1: { id: "t1", status: "exited", activity: "error", exitCode: 2 } as never },
        order: ["t1"],
      });
    });
    expect(screen.getByTestId("badge").textContent).toBe("1|danger|1 failed · no terminals open");
  });
});

describe("the Browser badge", () => {
  const none = { current: [], elsewhere: [], used: [], agentOpened: [] };
  test.each([
    ["no tabs", none, null],
    ["tabs only elsewhere", { ...none, elsewhere: ["a"] }, null],
    ["two tabs here", { ...none, current: ["a", "b"] }, { value: 2, tone: "muted", label: "2 tabs open" }],
    [
      "an agent's tab in no view counts as open",
      { ...none, current: ["a"], used: [{ id: "x", by: "Claude" }], agentOpened: ["x"] },
      { value: 2, tone: "muted", label: "Claude is using 1 tab · 2 tabs open", secondary: { value: 1, tone: "accent" } },
    ],
    [
      "every open tab used by agents: no main value",
      { ...none, current: ["a", "b"], used: [{ id: "a", by: "Claude" }, { id: "b", by: "Claude" }] },
      { value: null, tone: "muted", label: "Claude is using 2 tabs · 2 tabs open", secondary: { value: 2, tone: "accent" } },
    ],
    [
      "two agents",
      { ...none, current: ["a", "b", "c"], used: [{ id: "a", by: "Claude" }, { id: "b", by: "Codex" }] },
      { value: 3, tone: "muted", label: "Claude and Codex are using 2 tabs · 3 tabs open", secondary: { value: 2, tone: "accent" } },
    ],
    [
      "each agent named once, in the order of their tabs",
      { ...none, current: ["a", "b", "c"], used: [{ id: "a", by: "Codex" }, { id: "b", by: "Claude" }, { id: "c", by: "Codex" }] },
      { value: null, tone: "muted", label: "Codex and Claude are using 3 tabs · 3 tabs open", secondary: { value: 3, tone: "accent" } },
    ],
    [
      "three agents",
      { ...none, current: ["a", "b", "c"], used: [{ id: "a", by: "A" }, { id: "b", by: "B" }, { id: "c", by: "C" }] },
      { value: null, tone: "muted", label: "3 agents are using 3 tabs · 3 tabs open", secondary: { value: 3, tone: "accent" } },
    ],
    [
      "an agent's tab in another workspace's view is not counted",
      { ...none, current: ["a"], elsewhere: ["x"], used: [{ id: "x", by: "Claude" }], agentOpened: ["x"] },
      { value: 1, tone: "muted", label: "1 tab open" },
    ],
  ])("%s", (_name, input, badge) => {
    expect(browserBadge(input)).toEqual(badge);
  });
});

describe("the Browser view title and header title", () => {
  const tab = (id: string, url: string, title = "") => ({ id, url, title });
  test.each([
    ["no tabs", { tabs: [], active: null }, "", ""],
    ["a blank tab and no further tab", { tabs: [tab("a", "about:blank")], active: "a" }, "New tab", "New tab"],
    ["an untitled page with one further tab", { tabs: [tab("a", "https://x.test/p"), tab("b", "about:blank")], active: "a" }, "https://x.test/p", "https://x.test/p (+1 tab)"],
    ["a titled page with two further tabs", { tabs: [tab("a", "https://x.test/", "Docs"), tab("b", "about:blank"), tab("c", "https://y.test/")], active: "a" }, "Docs", "Docs (+2 tabs)"],
    ["a blank tab in front of a page", { tabs: [tab("a", "https://x.test/", "Docs"), tab("b", "about:blank")], active: "b" }, "New tab", "New tab (+1 tab)"],
  ])("%s", (_name, state, title, header) => {
    expect(browserViewTitle(state)).toBe(title);
    expect(browserHeaderTitle(state)).toBe(header);
  });
});
