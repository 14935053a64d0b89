import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerApp, unregisterApp } from "../shell/apps/registry";
import { provide } from "../shell/slots";
import { previewWorkspaces } from "../testing/previewWorkspaces";
import { useStage } from "../shell/stage";
import { freshStage } from "../shell/stage/fixtures";
import { resetWorkspacesForTests, setWorkspacesApi, useWorkspaces } from "./store";
import { startReporting, stopReportingForTests } from "./presence";
import { REPORT_MS, sessionsIfLoaded, setSessionsSource, type SessionsSource } from "./signals";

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

describe("presence reports and the terminal area", () => {
  it("the terminal sessions join the reports once a terminal view is on the stage", async () => {
    const source: SessionsSource = {
      getState: () => ({ tabs: { t1: { id: "t1", workspace: "a", root: "/p", status: "running" } }, order: ["t1"] }),
      subscribe: () => () => {},
    };
    registerApp({ id: "terminal", title: "Terminal", multi: true, component: () => null });
    offSessions = provide("terminalSessions", async () => source);
    startReporting();
    await new Promise((r) => setTimeout(r, REPORT_MS + 50));
    expect(sessionsIfLoaded()).toBeNull();
    expect(reports.at(-1)).toEqual({ mounted: ["a"], activity: { a: { running: 0, roots: {} } } });
    useStage.getState().addView("terminal");
    await new Promise((r) => setTimeout(r, 10));
    expect(sessionsIfLoaded()).toBe(source);
    expect(reports.at(-1)).toEqual({ mounted: ["a"], activity: { a: { running: 1, roots: { "/p": 1 } } } });
  });

  it("the first report goes out one REPORT_MS after the start, not at once", async () => {
    vi.useFakeTimers();
    startReporting();
    await vi.advanceTimersByTimeAsync(0);
    expect(reports).toEqual([]);
    await vi.advanceTimersByTimeAsync(REPORT_MS - 1);
    expect(reports).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reports).toEqual([{ mounted: ["a"], activity: { a: { running: 0, roots: {} } } }]);
  });
});
