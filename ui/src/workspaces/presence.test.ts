import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerApp, unregisterApp } from "../shell/apps/registry";
import { provide } from "../shell/slots";
import { previewWorkspaces } from "../testing/previewWorkspaces";
import { freshStage } from "../shell/stage/fixtures";
import { fakeSessions } from "../testing/fakeSessions";
import { resetWorkspacesForTests, setWorkspacesApi, useWorkspaces } from "./store";
import { startReporting, stopReportingForTests } from "./presence";
import { REPORT_MS, sessionsIfLoaded, setSessionsSource, type SessionsSource, type TerminalTab } from "./signals";

let reports: unknown[];
let offSessions: (() => void) | null = null;

beforeEach(() => {
  resetWorkspacesForTests();
  freshStage();
  const api = previewWorkspaces({ catalog: { items: { a: { name: "A" } }, order: ["a"], rev: 1, webAppsBackfilled: true } }).api("main");
  reports = [];
  setWorkspacesApi({ ...api, report: async (mounted, activity) => void reports.push({ mounted, activity }) });
  useWorkspaces.setState({ current: "a", mounted: ["a"] });
});
afterEach(() => {
  vi.useRealTimers();
  stopReportingForTests();
  offSessions?.();
  offSessions = null;
  setSessionsSource(null);
  unregisterApp("terminal");
});

const oneTab: SessionsSource = fakeSessions({
  getState: () => ({ tabs: { t1: { id: "t1", workspace: "a", root: "/p", status: "running" } }, order: ["t1"] }),
});

describe("presence reports and the terminal area", () => {
  it("the loop loads the terminal sessions as it starts, with no terminal view on the stage, and reports their terminals", async () => {
    registerApp({ id: "terminal", title: "Terminal", multi: true, component: () => null });
    offSessions = provide("terminalSessions", async () => oneTab);
    startReporting();
    await new Promise((r) => setTimeout(r, 10));
    expect(sessionsIfLoaded()).toBe(oneTab);
    await new Promise((r) => setTimeout(r, REPORT_MS + 50));
    expect(reports).toEqual([{ mounted: ["a"], activity: { a: { running: 1, roots: { "/p": 1 } } } }]);
  });

  it("without a sessions source nothing is reported and the loop does not start", async () => {
    startReporting();
    await new Promise((r) => setTimeout(r, REPORT_MS + 50));
    expect(sessionsIfLoaded()).toBeNull();
    // A later change of the mounted workspaces finds no loop to report it.
    useWorkspaces.setState({ mounted: ["a", "b"] });
    await new Promise((r) => setTimeout(r, REPORT_MS + 50));
    expect(reports).toEqual([]);
  });

  it("the first report goes out one REPORT_MS after the start, not at once", async () => {
    vi.useFakeTimers();
    offSessions = provide("terminalSessions", async () => oneTab);
    startReporting();
    await vi.advanceTimersByTimeAsync(0);
    expect(sessionsIfLoaded()).toBe(oneTab);
    expect(reports).toEqual([]);
    await vi.advanceTimersByTimeAsync(REPORT_MS - 1);
    expect(reports).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reports).toEqual([{ mounted: ["a"], activity: { a: { running: 1, roots: { "/p": 1 } } } }]);
  });

  it("a mounted change or a status change waits REPORT_MS, a terminal that comes reports at once; nothing else schedules", async () => {
    vi.useFakeTimers();
    let state = { tabs: { t1: { id: "t1", workspace: "a", root: "/p", status: "running" } } as Record<string, TerminalTab>, order: ["t1"] };
    const listeners = new Set<() => void>();
    const source: SessionsSource = { ...oneTab, getState: () => state, subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) };
    const change = (next: typeof state) => {
      state = next;
      for (const l of listeners) l();
    };
    offSessions = provide("terminalSessions", async () => source);
    startReporting();
    await vi.advanceTimersByTimeAsync(REPORT_MS);
    expect(reports).toHaveLength(1);

    useWorkspaces.setState({ mounted: ["a", "b"] });
    await vi.advanceTimersByTimeAsync(REPORT_MS - 1);
    expect(reports).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reports.at(-1)).toEqual({ mounted: ["a", "b"], activity: { a: { running: 1, roots: { "/p": 1 } }, b: { running: 0, roots: {} } } });

    change({ ...state, tabs: { t1: { ...state.tabs.t1!, activity: "error" } } });
    await vi.advanceTimersByTimeAsync(REPORT_MS - 1);
    expect(reports).toHaveLength(2);
    // A terminal that comes cancels the waiting report and reports at once.
    change({ tabs: { ...state.tabs, t2: { id: "t2", workspace: "b", root: "/q", status: "running" } }, order: ["t1", "t2"] });
    await vi.advanceTimersByTimeAsync(0);
    expect(reports).toHaveLength(3);
    expect(reports.at(-1)).toEqual({
      mounted: ["a", "b"],
      activity: { a: { running: 1, roots: { "/p": 1 }, look: 1, tone: "danger" }, b: { running: 1, roots: { "/q": 1 } } },
    });
    await vi.advanceTimersByTimeAsync(REPORT_MS * 2);
    expect(reports).toHaveLength(3);

    // Neither a satellite change nor another source put in place later schedules a report.
    useWorkspaces.setState({ satellite: { workspace: "b" } as never });
    setSessionsSource({ ...oneTab, getState: () => ({ tabs: {}, order: [] }) });
    await vi.advanceTimersByTimeAsync(REPORT_MS * 2);
    expect(reports).toHaveLength(3);
  });
});
