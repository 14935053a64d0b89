import { afterEach, describe, expect, it, vi } from "vitest";
import { devOps } from "./devops";

// An observer with the standard's shape, holding buffered entries of the types an engine
// records. The engine this suite runs in records none of these, so they are given here.
function engineWith(entries: Record<string, object[]>) {
  class Observer {
    static supportedEntryTypes = Object.keys(entries);
    constructor(private readonly callback: (list: { getEntries: () => object[] }) => void) {}
    observe(init: { type: string; buffered?: boolean }) {
      if (!Observer.supportedEntryTypes.includes(init.type)) throw new TypeError(`no ${init.type}`);
      const got = entries[init.type];
      queueMicrotask(() => this.callback({ getEntries: () => got }));
    }
    takeRecords() {
      return [];
    }
    disconnect() {}
  }
  vi.stubGlobal("PerformanceObserver", Observer);
}

afterEach(() => vi.unstubAllGlobals());

describe("the perf operation", () => {
  it("reports the last largest paint, the shift sum without recent input, the slowest interaction and long tasks", async () => {
    engineWith({
      "largest-contentful-paint": [{ startTime: 120.04 }, { startTime: 480.26 }],
      "layout-shift": [
        { value: 0.1234, hadRecentInput: false },
        { value: 0.5, hadRecentInput: true },
        { value: 0.0011, hadRecentInput: false },
      ],
      event: [
        { duration: 300, interactionId: 0 },
        { duration: 96, interactionId: 4 },
        { duration: 40, interactionId: 5 },
      ],
      longtask: [{ duration: 61.25 }, { duration: 150 }],
    });
    const out = (await devOps.perf({})) as Record<string, unknown>;
    expect(out.lcpMs).toBe(480.3);
    expect(out.cls).toBe(0.125);
    expect(out.inpMs).toBe(96);
    expect(out.longTasks).toEqual({ source: "longtask", tasks: [61.3, 150] });
  });

  it("leaves out each figure whose entries the engine does not record", async () => {
    engineWith({ "layout-shift": [] });
    const out = (await devOps.perf({})) as Record<string, unknown>;
    expect(out).not.toHaveProperty("lcpMs");
    expect(out).not.toHaveProperty("inpMs");
    expect(out.cls).toBe(0);
    expect(out.longTasks).toEqual({ source: "unsupported — pass sampleMs to watch the main thread", tasks: [] });
  });
});
