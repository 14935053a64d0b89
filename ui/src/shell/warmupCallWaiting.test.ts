import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createStore } from "zustand/vanilla";

const caps = { waiting: true };
vi.mock("../native", async (importOriginal) => {
  const native = await importOriginal<typeof import("../native")>();
  return { ...native, inDesktopShell: true, platformCaps: () => ({ ...native.platformCaps(), agentCallWaiting: caps.waiting }) };
});

// The page's marks are set once per page: every case gets its own copy of the modules.
async function fresh() {
  vi.resetModules();
  const perf = await import("./perf");
  const warmup = await import("./warmup");
  const background = await import("./background");
  return { ...perf, ...warmup, ...background };
}

const opened = (items: string[] = []) => createStore<{ items: string[] }>(() => ({ items }));
const needOf = (store: ReturnType<typeof opened>) => ({ subscribe: store.subscribe, holds: () => store.getState().items.length > 0 });
const settle = () => new Promise<void>((r) => queueMicrotask(r));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  caps.waiting = true;
});

describe("code loaded ahead in a window an agent's call already waits for", () => {
  test.each([
    { what: "opened with a project", items: ["/p"], later: [] },
    { what: "opened to the welcome screen, a project opened once ready", items: [], later: ["/p"] },
  ])("waits for the call's answer: $what", async ({ items, later }) => {
    const { warmUpWhenNeeded, mark, AGENT_ANSWERED_MARK } = await fresh();
    const load = vi.fn();
    const projects = opened(items);
    warmUpWhenNeeded(load, [needOf(projects)]);
    mark("quit-ready");
    await settle();
    if (later.length) projects.setState({ items: later });
    expect(load).not.toHaveBeenCalled();
    mark(AGENT_ANSWERED_MARK);
    await settle();
    expect(load).toHaveBeenCalledOnce();
  });

  test("still loads when no answer comes, after the fallback", async () => {
    const { warmUpWhenNeeded, mark, WARMUP_FALLBACK_MS } = await fresh();
    const load = vi.fn();
    warmUpWhenNeeded(load, [needOf(opened(["/p"]))]);
    mark("quit-ready");
    await settle();
    vi.advanceTimersByTime(WARMUP_FALLBACK_MS - 1);
    expect(load).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(load).toHaveBeenCalledOnce();
  });

  test("loads as before when no call waits", async () => {
    caps.waiting = false;
    const { warmUpWhenNeeded } = await fresh();
    const load = vi.fn();
    warmUpWhenNeeded(load, [needOf(opened(["/p"]))]);
    expect(load).toHaveBeenCalledOnce();
  });

  test("the background starts wait for the answer too", async () => {
    const { registerBackgroundStart, scheduleBackgroundStarts, mark, AGENT_ANSWERED_MARK, resetBackgroundStartsForTests } = await fresh();
    resetBackgroundStartsForTests();
    const start = vi.fn();
    registerBackgroundStart("test", start);
    let idle: () => void = () => {};
    scheduleBackgroundStarts({ requestIdleCallback: (fn: () => void) => ((idle = fn), 1), cancelIdleCallback: () => {} } as never);
    idle();
    await settle();
    expect(start).not.toHaveBeenCalled();
    mark(AGENT_ANSWERED_MARK);
    await settle();
    expect(start).toHaveBeenCalledOnce();
  });
});
