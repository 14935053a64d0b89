import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { targetLabel, targetShort } from "../shell/stores/activity";
import { createPreviewApi, setBrowserApi, type BrowserApi, type SessionSpec, type TabInfo } from "./api";
import { coverDue } from "./surface";
import {
  applyTab,
  closeTab,
  forgetTab,
  initBrowserViewState,
  lastClosedView,
  openTab,
  reopenWithoutView,
  resetBrowserStoreForTests,
  selectTab,
  showTabIn,
  tabTargetLabel,
  useBrowser,
  viewStateOf,
} from "./store";

type Opened = { url: string; session: SessionSpec | null | undefined; openedBy: string | undefined; restoreFrom: string | null | undefined };

/** The preview back end, with the tab opens it was asked for written down. */
function recordingApi(): { api: BrowserApi; opened: Opened[] } {
  const api = createPreviewApi();
  const opened: Opened[] = [];
  const open = api.open.bind(api);
  api.open = (url, session, openedBy, options) => {
    opened.push({ url, session, openedBy, restoreFrom: options?.restoreFrom });
    return open(url, session, openedBy, options);
  };
  return { api, opened };
}

const picture = (n: number) => `/9j/${"A".repeat(n)}`;

describe("the browser store's pictures, profiles and closed tabs", () => {
  let rec: ReturnType<typeof recordingApi>;
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    rec = recordingApi();
    setBrowserApi(rec.api);
  });
  afterEach(() => setBrowserApi(null));

  it("keeps thumbs and covers apart; a missing picture removes the entry, and a forgotten tab takes both along", async () => {
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const tab = (await openTab(view, "https://a.example/"))!;
    const s = () => useBrowser.getState();
    s().setThumb(tab.id, picture(1));
    s().setCover(tab.id, picture(2));
    expect([s().thumbs[tab.id], s().covers[tab.id]]).toEqual([picture(1), picture(2)]);
    // The same picture again changes nothing a component would see.
    const covers = s().covers;
    s().setCover(tab.id, picture(2));
    expect(s().covers).toBe(covers);
    for (const none of [null, undefined]) {
      s().setCover(tab.id, picture(3));
      s().setCover(tab.id, none);
      expect(tab.id in s().covers, String(none)).toBe(false);
      expect(s().thumbs[tab.id]).toBe(picture(1));
    }
    s().setCover("bt-unknown", null);
    expect(s().covers).toEqual({});
    s().setCover(tab.id, picture(4));
    forgetTab(tab.id);
    expect([tab.id in s().tabs, tab.id in s().thumbs, tab.id in s().covers]).toEqual([false, false, false]);
    expect(viewStateOf(view).tabs).toEqual([]);
  });

  it("reads the profiles again from the back end's state", async () => {
    await useBrowser.getState().init();
    const before = useBrowser.getState().profiles.length;
    await rec.api.profileAdd("Work", null);
    expect(useBrowser.getState().profiles).toHaveLength(before);
    await useBrowser.getState().refreshProfiles();
    expect(useBrowser.getState().profiles.map((p) => p.name)).toContain("Work");
    expect(useBrowser.getState().defaultProfile).toBe((await rec.api.state()).defaultProfile);
  });

  it("shows a tab in a view without making that view the last used; selecting does both", async () => {
    const first = useStage.getState().addView("browser")!;
    const second = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const a = (await openTab(first, "https://a.example/"))!;
    await openTab(first, "https://b.example/");
    const c = (await openTab(second, "https://c.example/"))!;
    expect(useBrowser.getState().lastView).toBe(second);
    showTabIn(first, a.id);
    expect(viewStateOf(first).active).toBe(a.id);
    expect(useBrowser.getState().lastView).toBe(second);
    selectTab(first, a.id);
    expect(useBrowser.getState().lastView).toBe(first);
    // Showing a tab of a collapsed group opens the group, as every change of the active tab does.
    useStage.getState().setViewState(second, { tabs: viewStateOf(second).tabs.map((t) => ({ ...t, group: "g1" })), groups: [{ id: "g1", name: "G", color: "grey", collapsed: true }] });
    showTabIn(second, c.id);
    expect(viewStateOf(second).groups[0]?.collapsed).toBeUndefined();
  });

  it("reopens a closed tab for an agent without a view, the newest or the one named, restoring its history", async () => {
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const a = (await openTab(view, "https://a.example/"))!;
    const b = (await openTab(view, "https://b.example/"))!;
    await openTab(view, "https://keep.example/");
    await closeTab(view, a.id);
    await closeTab(view, b.id);
    const listed = () => viewStateOf(view).tabs.map((t) => t.url);
    rec.opened.length = 0;

    const newest = (await reopenWithoutView())!;
    expect(newest.url).toBe("https://b.example/");
    expect(rec.opened).toEqual([{ url: "https://b.example/", session: b.session, openedBy: "agent", restoreFrom: b.id }]);
    expect(useBrowser.getState().tabs[newest.id]?.url).toBe("https://b.example/");
    expect(listed()).toEqual(["https://keep.example/"]);
    expect(useBrowser.getState().closed.map((e) => e.id)).toEqual([a.id]);

    expect(await reopenWithoutView("bt-never-closed")).toBeNull();
    const named = (await reopenWithoutView(a.id))!;
    expect([named.url, rec.opened.at(-1)?.restoreFrom]).toEqual(["https://a.example/", a.id]);
    expect(useBrowser.getState().closed).toEqual([]);
    expect(await reopenWithoutView()).toBeNull();
    expect(listed()).toEqual(["https://keep.example/"]);
  });

  it("names the view of the newest closed tab only while it is a Browser view of this workspace", async () => {
    expect(lastClosedView()).toBeNull();
    const view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    const a = (await openTab(view, "https://a.example/"))!;
    await openTab(view, "https://b.example/");
    await closeTab(view, a.id);
    expect(lastClosedView()).toBe(view);
    // An entry without a view (an agent's tab no view listed) names none.
    useBrowser.setState((s) => ({ closed: [...s.closed, { ...s.closed[0]!, id: "bt-agent", viewId: "" }] }));
    expect(lastClosedView()).toBeNull();
    useBrowser.setState((s) => ({ closed: s.closed.slice(0, 1) }));
    useStage.getState().closeView(view);
    expect(lastClosedView()).toBeNull();
  });

  it("names a live tab of a project's, a window's or a clean session by its address in the activity feed, others not", async () => {
    await useBrowser.getState().init();
    const base = (await rec.api.open("https://x.example/path"))!;
    const cases: [SessionSpec, string | null][] = [
      [{ kind: "project", root: "/p" } as SessionSpec, "https://x.example/path"],
      [{ kind: "window", label: "main" }, "https://x.example/path"],
      [{ kind: "clean" }, "https://x.example/path"],
      [{ kind: "profile", id: "default" }, null],
      [{ kind: "app", id: "mail" } as SessionSpec, null],
    ];
    for (const [session, want] of cases) {
      applyTab({ ...base, id: "bt-label", session } as TabInfo);
      expect(tabTargetLabel({ id: "bt-label" }), session.kind).toBe(want);
      // The badge's short name reads the source: the host when it answers, the recorded label otherwise.
      const target = { kind: "tab", id: "bt-label", label: "bt-label", app: "browser" };
      expect(targetLabel(target), session.kind).toBe(want ?? "bt-label");
      expect(targetShort(target), session.kind).toBe(want ? "x.example" : "bt-label");
    }
    forgetTab("bt-label");
    expect(tabTargetLabel({ id: "bt-label" })).toBeNull();
    expect(tabTargetLabel({})).toBeNull();
    expect(targetShort({ kind: "tab", id: "bt-label", label: "Docs" })).toBe("Docs");
  });

  it("loads the back end's state once per window: a later call shares the first answer, a failure too", async () => {
    let asked = 0;
    let fails = true;
    const preview = createPreviewApi();
    setBrowserApi({
      ...preview,
      state: async () => {
        asked += 1;
        if (fails) throw new Error("state unavailable");
        return preview.state();
      },
    });
    await expect(useBrowser.getState().init()).rejects.toThrow("state unavailable");
    fails = false;
    await expect(useBrowser.getState().init()).rejects.toThrow("state unavailable");
    expect(asked).toBe(1);
    expect(useBrowser.getState().ready).toBe(false);
    // A window whose first load worked does not ask again either.
    resetBrowserStoreForTests();
    await useBrowser.getState().init();
    await useBrowser.getState().init();
    expect(asked).toBe(2);
    expect(useBrowser.getState().ready).toBe(true);
  });
});

describe("when a page's cover is taken again", () => {
  const at = 100_000;
  it.each([
    ["none yet", undefined, "k", at, false, true],
    ["taken a moment ago, page changed", { at: at - 299, key: "old" }, "k", at, true, false],
    ["page changed", { at: at - 300, key: "old" }, "k", at, false, true],
    ["same page, fresh", { at: at - 2_400, key: "k" }, "k", at, true, false],
    ["same page, old, window focused", { at: at - 2_501, key: "k" }, "k", at, true, true],
    ["same page, old, window not focused", { at: at - 9_000, key: "k" }, "k", at, false, false],
  ] as const)("%s", (_name, last, key, now, focused, due) => {
    expect(coverDue(last, key, now, focused)).toBe(due);
  });
});
