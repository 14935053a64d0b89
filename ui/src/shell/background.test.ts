import { afterEach, describe, expect, test, vi } from "vitest";
import { BACKGROUND_START_ORDER, backgroundStartNames, IDLE_FALLBACK_MS, registerBackgroundStart, resetBackgroundStartsForTests, runBackgroundStarts, scheduleBackgroundStarts } from "./background";

afterEach(() => {
  resetBackgroundStartsForTests();
  vi.useRealTimers();
});

describe("background starts", () => {
  test("each start runs on its own: a throwing, a rejecting and a hanging start keep none of the others back", async () => {
    const ran: string[] = [];
    registerBackgroundStart("throws", () => {
      throw new Error("no");
    });
    registerBackgroundStart("rejects", () => Promise.reject(new Error("no")));
    registerBackgroundStart("slow", () => new Promise((r) => setTimeout(() => r(ran.push("slow")), 20)));
    registerBackgroundStart("fine", () => void ran.push("fine"));
    vi.spyOn(console, "debug").mockImplementation(() => {});
    const failed = await runBackgroundStarts();
    expect(failed).toEqual(["throws", "rejects"]);
    expect(ran).toEqual(["fine", "slow"]);
  });

  test("a second registration of a name replaces the first, in its place", () => {
    registerBackgroundStart("a", () => 1);
    registerBackgroundStart("b", () => 2);
    registerBackgroundStart("a", () => 3);
    expect(backgroundStartNames()).toEqual(["a", "b"]);
  });

  test("the window's own starts begin in their order whatever order they were registered in, others after them", async () => {
    const began: string[] = [];
    const names = ["other", ...[...BACKGROUND_START_ORDER].reverse(), "last"];
    for (const name of names) registerBackgroundStart(name, () => void began.push(name));
    await runBackgroundStarts();
    expect(began).toEqual([...BACKGROUND_START_ORDER, "other", "last"]);
    expect(backgroundStartNames()).toEqual(began);
  });

  test("the window's own starts are the preloads, then the services, the agent-bridge check last", () => {
    expect([...BACKGROUND_START_ORDER]).toEqual(["palette", "free-layout", "pull-requests", "browser", "web-apps", "updates", "opened-files", "agent-bridge"]);
  });

  test("a start registered after the window's starts ran begins at once", async () => {
    await runBackgroundStarts();
    const late = vi.fn();
    registerBackgroundStart("late", late);
    await Promise.resolve();
    expect(late).toHaveBeenCalledOnce();
  });

  test("nothing starts before the page is idle; cancelling before then starts nothing", () => {
    const pending: (() => void)[] = [];
    const host = { requestIdleCallback: (fn: () => void) => pending.push(fn), cancelIdleCallback: vi.fn() };
    const start = vi.fn();
    registerBackgroundStart("s", start);
    const cancel = scheduleBackgroundStarts(host);
    expect(start).not.toHaveBeenCalled();
    pending[0]!();
    expect(start).toHaveBeenCalledOnce();

    const again = vi.fn();
    resetBackgroundStartsForTests();
    registerBackgroundStart("again", again);
    scheduleBackgroundStarts(host)();
    pending[1]!();
    expect(again).not.toHaveBeenCalled();
    expect(host.cancelIdleCallback).toHaveBeenCalled();
    cancel();
  });

  test("without idle callbacks the starts wait the fallback delay", () => {
    vi.useFakeTimers();
    const start = vi.fn();
    registerBackgroundStart("s", start);
    scheduleBackgroundStarts({});
    vi.advanceTimersByTime(IDLE_FALLBACK_MS - 1);
    expect(start).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(start).toHaveBeenCalledOnce();
  });
});
