import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createStore } from "zustand/vanilla";

// The page's marks are set once per page: every case gets its own copy of the modules.
async function fresh() {
  vi.resetModules();
  const perf = await import("./perf");
  const warmup = await import("./warmup");
  return { ...perf, ...warmup };
}

const opened = () => createStore<{ items: string[] }>(() => ({ items: [] }));
const needOf = (store: ReturnType<typeof opened>) => ({ subscribe: store.subscribe, holds: () => store.getState().items.length > 0 });
const settle = () => new Promise<void>((r) => queueMicrotask(r));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("warming up code before the window needs it", () => {
  test("a window that opens with something that needs the code loads it at once, and only once", async () => {
    const { warmUpBeforeNeeded, mark } = await fresh();
    const projects = opened();
    projects.setState({ items: ["/p"] });
    const load = vi.fn();
    warmUpBeforeNeeded(load, [needOf(opened()), needOf(projects)]);
    expect(load).toHaveBeenCalledOnce();
    mark("interactive");
    await settle();
    vi.runAllTimers();
    expect(load).toHaveBeenCalledOnce();
  });

  test("something opened during the boot loads it then, and the stores are no longer followed", async () => {
    const { warmUpBeforeNeeded, mark } = await fresh();
    const projects = opened();
    const files = opened();
    const load = vi.fn();
    warmUpBeforeNeeded(load, [needOf(projects), needOf(files)]);
    projects.setState({ items: [] });
    expect(load).not.toHaveBeenCalled();
    files.setState({ items: ["/f.md"] });
    expect(load).toHaveBeenCalledOnce();
    projects.setState({ items: ["/p"] });
    mark("interactive");
    await settle();
    expect(load).toHaveBeenCalledOnce();
  });

  test("a window that opens to the welcome screen loads it only once its first screen is ready", async () => {
    const { warmUpBeforeNeeded, mark } = await fresh();
    const load = vi.fn();
    warmUpBeforeNeeded(load, [needOf(opened())]);
    mark("first-frame");
    await settle();
    expect(load).not.toHaveBeenCalled();
    mark("interactive");
    await settle();
    expect(load).toHaveBeenCalledOnce();
  });

  test("a boot that never gets ready still loads it, after the fallback", async () => {
    const { warmUpBeforeNeeded, WARMUP_FALLBACK_MS } = await fresh();
    const load = vi.fn();
    warmUpBeforeNeeded(load, [needOf(opened())]);
    vi.advanceTimersByTime(WARMUP_FALLBACK_MS - 1);
    expect(load).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(load).toHaveBeenCalledOnce();
  });
});
