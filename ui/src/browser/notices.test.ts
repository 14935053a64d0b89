import { describe, expect, it } from "vitest";
import { deviceText, emulationText } from "./AddressChips";
import { AGENT_USE_MS, agentUse, blockedText, markAgentUsed, memoryActedWords, memoryStuckWords } from "./background";
import type { TabInfo } from "./api";

const MB = 1_048_576;

describe("the memory saver's notices", () => {
  it("say how many tabs slept, what that freed, and that they come back", () => {
    const cases: [{ slept?: number; freed?: number }, string][] = [
      [{ slept: 1, freed: 300 * MB }, "This computer is low on memory: kivo put 1 tab to sleep (300 MB). It reopens where you left it."],
      [{ slept: 3, freed: 3 * 1024 * MB }, "This computer is low on memory: kivo put 3 tabs to sleep (3.0 GB). They reopen where you left them."],
      [{ slept: 2, freed: 0 }, "This computer is low on memory: kivo put 2 tabs to sleep. They reopen where you left them."],
    ];
    for (const [report, text] of cases) expect(memoryActedWords(report)).toBe(text);
  });

  it("say how many tabs stay awake and the first three reasons", () => {
    const cases: [{ kept?: number; reasons?: string[] }, string][] = [
      [{ kept: 1, reasons: [] }, "Memory is low and 1 tab is kept awake."],
      [{ kept: 2, reasons: ["playing audio"] }, "Memory is low and 2 tabs are kept awake (playing audio)."],
      [{ kept: 5, reasons: ["a", "b", "c", "d"] }, "Memory is low and 5 tabs are kept awake (a, b, c)."],
    ];
    for (const [report, text] of cases) expect(memoryStuckWords(report)).toBe(text);
  });
});

describe("a link a page was not let open", () => {
  it("is named by its scheme, and web links and unreadable ones say nothing", () => {
    const own = "pages can't open kivo or local files";
    const cases: [string, boolean, string | null][] = [
      ["https://example.com/", false, null],
      ["http://example.com/", true, null],
      ["about:blank", false, null],
      ["not a url", false, null],
      ["kivo://open/x", false, `Blocked a kivo: link — ${own}`],
      ["kivoasset://x", false, `Blocked a kivoasset: link — ${own}`],
      ["kivoproto://x", false, `Blocked a kivoproto: link — ${own}`],
      ["kivo-app://localhost/index.html", false, `Blocked a kivo-app: link — ${own}`],
      ["ipc://localhost/x", false, `Blocked a ipc: link — ${own}`],
      ["file:///etc/passwd", true, `Blocked a file: link — ${own}`],
      ["javascript:alert(1)", false, `Blocked a javascript: link — ${own}`],
      ["zoommtg://meet", false, "Blocked a zoommtg: link — pages can't open it"],
      ["zoommtg://meet", true, "Blocked a zoommtg: link — the link is too long to open"],
    ];
    for (const [url, tooLong, text] of cases) expect(blockedText(url, tooLong), url).toBe(text);
  });
});

describe("the tabs an agent uses", () => {
  const tab = (id: string, agent: { active: boolean; paused?: boolean; by?: string }, kind = "profile") =>
    ({ id, session: { kind, id: "default" }, agent: { paused: false, by: "", last: "", log: [], ...agent } }) as unknown as TabInfo;
  it("count for two minutes from the first sight, never paused or a web app's", () => {
    const seen = new Map<string, number>();
    const t0 = 1_000_000;
    const tabs = [tab("a", { active: true, by: "Claude" }), tab("b", { active: true }), tab("c", { active: true, paused: true }), tab("d", { active: true }, "app"), tab("e", { active: false })];
    expect(agentUse(tabs, seen, t0)).toEqual({ used: [{ id: "a", by: "Claude" }, { id: "b", by: "Agent" }], next: t0 + AGENT_USE_MS });
    expect(agentUse(tabs, seen, t0 + AGENT_USE_MS - 1).used.map((u) => u.id)).toEqual(["a", "b"]);
    expect(agentUse(tabs, seen, t0 + AGENT_USE_MS)).toEqual({ used: [], next: null });
  });
  it("forget only tabs that left the store: an agent taking a tab up again goes on from its first sight", () => {
    const seen = new Map<string, number>();
    const t0 = 1_000_000;
    agentUse([tab("a", { active: true }), tab("b", { active: true }), tab("c", { active: true, paused: true })], seen, t0);
    // "a" is let go, "c" stays paused, "b" leaves the store.
    agentUse([tab("a", { active: false }), tab("c", { active: true, paused: true })], seen, t0 + 1_000);
    expect([...seen.keys()].sort()).toEqual(["a", "c"]);
    // Taken up again a minute later: the minute already spent counts.
    const later = [tab("a", { active: true }), tab("b", { active: true }), tab("c", { active: true })];
    expect(agentUse(later, seen, t0 + 60_000)).toEqual({ used: [{ id: "a", by: "Agent" }, { id: "b", by: "Agent" }, { id: "c", by: "Agent" }], next: t0 + AGENT_USE_MS });
    expect(agentUse(later, seen, t0 + AGENT_USE_MS).used.map((u) => u.id)).toEqual(["b"]);
    // A tab first seen paused starts its two minutes then, not when the pause ends.
    const paused = new Map<string, number>();
    agentUse([tab("p", { active: true, paused: true })], paused, t0);
    expect(agentUse([tab("p", { active: true })], paused, t0 + AGENT_USE_MS).used).toEqual([]);
  });
  it("count only the window's own tabs, and keep a tab that moved to another window", () => {
    const seen = new Map<string, number>();
    const t0 = 1_000_000;
    const here = (t: TabInfo) => t.window === "main";
    const at = (window: string) => ({ ...tab("a", { active: true }), window }) as TabInfo;
    expect(agentUse([at("other")], seen, t0, here)).toEqual({ used: [], next: null });
    expect(seen.size).toBe(0);
    agentUse([at("main")], seen, t0, here);
    agentUse([at("other")], seen, t0 + 1_000, here);
    expect(agentUse([at("main")], seen, t0 + 2_000, here)).toEqual({ used: [{ id: "a", by: "Agent" }], next: t0 + AGENT_USE_MS });
  });
  it("start again when an agent opens the tab, however long ago it was first seen", () => {
    const seen = new Map<string, number>();
    const t0 = 1_000_000;
    const tabs = [tab("a", { active: true })];
    agentUse(tabs, seen, t0);
    expect(agentUse(tabs, seen, t0 + AGENT_USE_MS).used).toEqual([]);
    markAgentUsed(seen, "a", t0 + AGENT_USE_MS + 5);
    expect(agentUse(tabs, seen, t0 + AGENT_USE_MS + 10)).toEqual({ used: [{ id: "a", by: "Agent" }], next: t0 + 2 * AGENT_USE_MS + 5 });
  });
});

describe("the address box's chips", () => {
  it("name each emulated thing in order", () => {
    const cases: [Record<string, unknown> | null, string | null][] = [
      [null, null],
      [{}, null],
      [{ colorScheme: "dark", offline: true }, "Offline · Dark"],
      [{ colorScheme: "light", reducedMotion: "no-preference" }, "Light · Full motion"],
      [{ reducedMotion: "reduce", media: "print", userAgent: "iphone-safari", deviceScaleFactor: 3 }, "Reduced motion · Print media · iPhone Safari · 3×"],
      [{ userAgent: "Mozilla/5.0 (Something)" }, "Custom user agent"],
      [{ media: "screen", colorScheme: "system" }, null],
    ];
    for (const [e, text] of cases) expect(emulationText(e)).toBe(text);
  });

  it("name the device and its size", () => {
    expect(deviceText("iphone-15")).toBe("iPhone 15 · 393×852");
    expect(deviceText(null)).toBeNull();
    expect(deviceText("gone")).toBeNull();
  });
});
