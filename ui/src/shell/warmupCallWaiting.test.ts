import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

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

const settle = () => new Promise<void>((r) => queueMicrotask(r));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  caps.waiting = true;
});

describe("work started ahead in a window an agent's call already waits for", () => {
  test("waits for the call's answer", async () => {
    const { unlessCallWaits, mark, AGENT_ANSWERED_MARK } = await fresh();
    const load = vi.fn();
    unlessCallWaits(load);
    mark("quit-ready");
    await settle();
    expect(load).not.toHaveBeenCalled();
    mark(AGENT_ANSWERED_MARK);
    await settle();
    expect(load).toHaveBeenCalledOnce();
  });

  test("still runs when no answer comes, after the fallback", async () => {
    const { unlessCallWaits, mark, WARMUP_FALLBACK_MS } = await fresh();
    const load = vi.fn();
    unlessCallWaits(load);
    mark("quit-ready");
    await settle();
    vi.advanceTimersByTime(WARMUP_FALLBACK_MS - 1);
    expect(load).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(load).toHaveBeenCalledOnce();
  });

  test("runs at once when no call waits", async () => {
    caps.waiting = false;
    const { unlessCallWaits } = await fresh();
    const load = vi.fn();
    unlessCallWaits(load);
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
