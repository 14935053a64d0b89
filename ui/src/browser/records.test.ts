import { beforeEach, describe, expect, it } from "vitest";
import type { TabInfo } from "./api";
import { sameSession } from "./sessions";
import { applyTab, resetBrowserStoreForTests, useBrowser } from "./store";

const tab = (over: Partial<TabInfo> = {}): TabInfo => ({
  id: "bt0000000000000a",
  window: "main",
  session: { kind: "profile", id: "default" },
  url: "http://127.0.0.1:1/a",
  title: "A",
  loading: false,
  canGoBack: false,
  canGoForward: false,
  zoom: 1,
  openedBy: "user",
  crashed: false,
  agent: { active: false, paused: false, by: "", last: "", log: [], handoff: null } as unknown as TabInfo["agent"],
  asleep: false,
  ...over,
});

describe("tab records in the window", () => {
  beforeEach(() => resetBrowserStoreForTests());

  it("a record that says nothing new leaves the store as it is; a changed one replaces it", () => {
    applyTab(tab());
    const first = useBrowser.getState().tabs;
    applyTab(tab());
    expect(useBrowser.getState().tabs).toBe(first);
    applyTab(tab({ agent: { active: false, paused: false, by: "", last: "", log: [], handoff: null } as unknown as TabInfo["agent"] }));
    expect(useBrowser.getState().tabs).toBe(first);
    for (const change of [{ loading: true }, { title: "B" }, { dialog: { id: 1, kind: "alert" } }, { favicon: "https://x/icon.png" }] as Partial<TabInfo>[]) {
      const before = useBrowser.getState().tabs;
      applyTab(tab(change));
      expect(useBrowser.getState().tabs, JSON.stringify(change)).not.toBe(before);
      applyTab(tab());
    }
  });

  it("two sessions are the same whatever order their keys come in", () => {
    expect(sameSession({ id: "default", kind: "profile" } as never, { kind: "profile", id: "default" })).toBe(true);
    expect(sameSession({ kind: "profile", id: "work" }, { kind: "profile", id: "default" })).toBe(false);
    expect(sameSession({ kind: "clean" }, { kind: "clean" })).toBe(true);
  });
});
