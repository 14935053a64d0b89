import { beforeEach, describe, expect, it } from "vitest";
import type { TabInfo } from "./api";
import { sameSession } from "./sessions";
import { applyTab, forgetTab, resetBrowserStoreForTests, showLoading, useBrowser } from "./store";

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

  it("a sent navigation shows the tab loading at once, until the back end's next record, which is stored as it came", () => {
    applyTab(tab({ loadError: "refused" }));
    const settle = showLoading(tab().id);
    let shown = useBrowser.getState().tabs[tab().id];
    expect(shown.loading).toBe(true);
    expect(shown.loadError).toBeUndefined();
    // The last page's title, sent before the back end took the navigation: the store holds it
    // as the back end gave it.
    applyTab(tab({ title: "A, late", loadError: "refused" }));
    shown = useBrowser.getState().tabs[tab().id];
    expect(shown).toEqual(tab({ title: "A, late", loadError: "refused" }));
    // The load's own record, then its end.
    applyTab(tab({ url: "http://127.0.0.1:1/b", loading: true }));
    expect(useBrowser.getState().tabs[tab().id]).toMatchObject({ loading: true, url: "http://127.0.0.1:1/b" });
    settle(false);
    applyTab(tab({ url: "http://127.0.0.1:1/b", title: "B" }));
    expect(useBrowser.getState().tabs[tab().id]).toMatchObject({ loading: false, title: "B" });
  });

  it("a refused navigation shows the back end's latest record again; a tab already loading or gone is left alone", () => {
    applyTab(tab());
    const settle = showLoading(tab().id);
    applyTab(tab({ title: "A, late" }));
    settle(true);
    expect(useBrowser.getState().tabs[tab().id]).toMatchObject({ loading: false, title: "A, late" });
    settle(true);
    expect(useBrowser.getState().tabs[tab().id].loading).toBe(false);
    // Refused before any record came: the record from before the navigation.
    const unanswered = showLoading(tab().id);
    expect(useBrowser.getState().tabs[tab().id].loading).toBe(true);
    unanswered(true);
    expect(useBrowser.getState().tabs[tab().id]).toEqual(tab({ title: "A, late" }));

    applyTab(tab({ loading: true }));
    const before = useBrowser.getState().tabs;
    showLoading(tab().id)(true);
    expect(useBrowser.getState().tabs).toBe(before);

    applyTab(tab());
    useBrowser.getState().setThumb(tab().id, "data:image/jpeg;base64,AA==");
    const gone = showLoading(tab().id);
    forgetTab(tab().id);
    gone(true);
    expect(useBrowser.getState().tabs[tab().id]).toBeUndefined();
    expect(useBrowser.getState().thumbs[tab().id]).toBeUndefined();
    applyTab(tab());
    expect(useBrowser.getState().tabs[tab().id].loading).toBe(false);
  });
});
