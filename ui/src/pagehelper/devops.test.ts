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

describe("the emulate operation", () => {
  // This suite is the helper's own world: its navigator tells the engine's state, as the
  // helper's does while the page's world answers for the emulation.
  it.each<[Record<string, unknown>, boolean, Record<string, unknown>]>([
    [{ offline: true }, true, { offline: true, media: "screen", print: false, onLine: false }],
    [{ offline: false, media: "print" }, true, { offline: false, media: "print", print: true, onLine: true }],
    [{}, true, { offline: false, media: "screen", print: false, onLine: true }],
    [{}, false, { offline: false, media: "screen", print: false, onLine: false }],
  ])("answers %j with the engine online %s as the page sees it", (args, engineOnline, want) => {
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(engineOnline);
    const seen: unknown[] = [];
    const listen = (e: Event) => seen.push(JSON.parse((e as CustomEvent).detail));
    document.addEventListener("kivo-dev-settings", listen);
    try {
      expect(devOps.emulate(args)).toEqual(want);
    } finally {
      document.removeEventListener("kivo-dev-settings", listen);
      vi.restoreAllMocks();
    }
    expect(seen).toEqual([{ op: "emulate", args: { offline: want.offline, reducedMotion: null, colorScheme: null, media: args.media ?? null } }]);
  });
});

describe("the storage read", () => {
  afterEach(() => {
    localStorage.clear();
    sessionStorage.clear();
  });
  const read = (args: Record<string, unknown>) => Promise.resolve(devOps.storage(args)) as Promise<Record<string, { items: { key: string }[] } | unknown>>;
  const keysOf = (area: unknown) => (area as { items: { key: string }[] }).items.map((i) => i.key);

  it("keeps the limit within 1 to 1,000 and takes the default only when none is given", async () => {
    for (let i = 0; i < 205; i++) localStorage.setItem(`k${String(i).padStart(3, "0")}`, "v");
    const cases: [unknown, number][] = [
      [undefined, 200],
      [null, 200],
      [0, 1],
      [-5, 1],
      [2, 2],
      ["3", 3],
      [2.7, 2],
      [5000, 205],
      ["many", 200],
    ];
    for (const [limit, count] of cases) {
      const got = await read({ area: "local", ...(limit === undefined ? {} : { limit }) });
      expect(keysOf(got.local), `limit ${String(limit)}`).toHaveLength(count);
    }
  });

  it("lists the names and versions of the origin's IndexedDB databases where the engine lists them", async () => {
    localStorage.setItem("a", "1");
    vi.stubGlobal("indexedDB", { databases: async () => [{ name: "mydb", version: 3 }, { name: "cache", version: 1 }] });
    expect((await read({})).indexedDB).toEqual([
      { name: "mydb", version: 3 },
      { name: "cache", version: 1 },
    ]);
    // An engine without the listing, or whose listing fails, answers the web storage alone.
    for (const factory of [{}, { databases: async () => Promise.reject(new Error("denied")) }, undefined]) {
      vi.stubGlobal("indexedDB", factory);
      const got = await read({});
      expect(got).not.toHaveProperty("indexedDB");
      expect(keysOf(got.local)).toEqual(["a"]);
    }
  });

  it("waits for the engine's listing of the databases, however long it takes", async () => {
    vi.useFakeTimers();
    try {
      vi.stubGlobal("indexedDB", {
        databases: () => new Promise((resolve) => setTimeout(() => resolve([{ name: "slow", version: 2 }]), 5000)),
      });
      let answered = false;
      const pending = read({ area: "local" }).then((r) => {
        answered = true;
        return r;
      });
      await vi.advanceTimersByTimeAsync(4000);
      expect(answered).toBe(false);
      await vi.advanceTimersByTimeAsync(1500);
      expect((await pending).indexedDB).toEqual([{ name: "slow", version: 2 }]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the cookie write", () => {
  afterEach(() => vi.unstubAllGlobals());
  // The cookie text the page's document is handed, by the page's scheme and the secure asked for.
  const written = (protocol: string, secure: unknown) => {
    const texts: string[] = [];
    vi.stubGlobal("location", { protocol, hostname: "a.example" });
    vi.stubGlobal("document", {
      get cookie() {
        return "";
      },
      set cookie(v: string) {
        texts.push(v);
      },
    });
    devOps.cookieWrite({ op: "set", name: "n", value: "v", ...(secure === undefined ? {} : { secure }) });
    return texts[0];
  };

  it("writes a secure cookie when asked and on every https page", () => {
    const cases: [string, unknown, boolean][] = [
      ["https:", undefined, true],
      ["https:", null, true],
      ["https:", false, true],
      ["https:", true, true],
      ["http:", true, true],
      ["http:", false, false],
      ["http:", undefined, false],
    ];
    for (const [protocol, secure, yes] of cases)
      expect(written(protocol, secure).endsWith("; secure"), `${protocol} secure ${String(secure)}`).toBe(yes);
  });
});
