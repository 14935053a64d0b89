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
    const { warmUpWhenNeeded, mark } = await fresh();
    const projects = opened();
    projects.setState({ items: ["/p"] });
    const load = vi.fn();
    warmUpWhenNeeded(load, [needOf(opened()), needOf(projects)]);
    expect(load).toHaveBeenCalledOnce();
    mark("interactive");
    await settle();
    vi.runAllTimers();
    expect(load).toHaveBeenCalledOnce();
  });

  test("something opened during the boot loads it then, and the stores are no longer followed", async () => {
    const { warmUpWhenNeeded, mark } = await fresh();
    const projects = opened();
    const files = opened();
    const load = vi.fn();
    warmUpWhenNeeded(load, [needOf(projects), needOf(files)]);
    projects.setState({ items: [] });
    expect(load).not.toHaveBeenCalled();
    files.setState({ items: ["/f.md"] });
    expect(load).toHaveBeenCalledOnce();
    projects.setState({ items: ["/p"] });
    mark("interactive");
    await settle();
    expect(load).toHaveBeenCalledOnce();
  });

  test("a window that stays on the welcome screen loads nothing, ready or not, however long it waits", async () => {
    const { warmUpWhenNeeded, mark, WARMUP_FALLBACK_MS } = await fresh();
    const load = vi.fn();
    warmUpWhenNeeded(load, [needOf(opened())]);
    mark("first-frame");
    mark("interactive");
    mark("quit-ready");
    await settle();
    vi.advanceTimersByTime(10 * WARMUP_FALLBACK_MS);
    expect(load).not.toHaveBeenCalled();
  });

  test("the first thing opened from the welcome screen loads it then, once", async () => {
    const { warmUpWhenNeeded, mark } = await fresh();
    const projects = opened();
    const load = vi.fn();
    warmUpWhenNeeded(load, [needOf(projects)]);
    mark("interactive");
    await settle();
    vi.runAllTimers();
    expect(load).not.toHaveBeenCalled();
    projects.setState({ items: ["/p"] });
    expect(load).toHaveBeenCalledOnce();
    projects.setState({ items: ["/p", "/q"] });
    expect(load).toHaveBeenCalledOnce();
  });
});
