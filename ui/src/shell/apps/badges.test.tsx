import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { SignalTab } from "../commands/dockSignals";
import { activityBadge, setTerminalLoaderForTests, TERMINAL_SOURCE_DELAY_MS, useTerminalBadge, type AgentSignal } from "./badges";

afterEach(() => {
  cleanup();
  setTerminalLoaderForTests(null);
  vi.useRealTimers();
});

const none: AgentSignal = { paused: false, running: 0, offers: 0, failures: 0 };

describe("the Activity badge", () => {
  test.each([
    ["nothing going on", none, null],
    ["one call running", { ...none, running: 1 }, { value: null, tone: "muted", label: "1 action running", secondary: { value: 1, tone: "accent" } }],
    ["paused", { ...none, paused: true, running: 2 }, { value: "II", tone: "warning", label: "Agents are paused · 2 actions running", secondary: { value: 2, tone: "accent" } }],
    ["two questions", { ...none, offers: 2 }, { value: 2, tone: "accent", label: "2 questions wait for you", secondary: undefined }],
    ["a failure", { ...none, failures: 1 }, { value: 1, tone: "danger", label: "1 agent action failed", secondary: undefined }],
    ["paused outranks questions", { ...none, paused: true, offers: 3 }, { value: "II", tone: "warning", label: "Agents are paused", secondary: undefined }],
  ] as const)("%s", (_n, signal, want) => {
    expect(activityBadge(signal)).toEqual(want);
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
    setTerminalLoaderForTests(loader);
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

  test("the real terminal store feeds it", async () => {
    vi.useFakeTimers();
    setTerminalLoaderForTests(null);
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
