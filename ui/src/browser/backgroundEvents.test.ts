import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

// A window of the desktop app labelled "main": the back end's events name the window of each tab.
vi.mock("../native", async (original) => ({
  ...(await original<typeof import("../native")>()),
  inDesktopShell: true,
  currentWindowLabel: () => "main",
}));

import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { resetToasts, useUi } from "../shell/stores/ui";
import { createPreviewApi, setBrowserApi, type BrowserApi, type TabInfo } from "./api";
import { startBrowserBackground, THUMB_AFTER_MS, THUMB_PX } from "./background";
import { applyTab, attachTab, forgetTab, initBrowserViewState, patchView, resetBrowserStoreForTests, useBrowser, viewStateOf } from "./store";

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const tabOf = (id: string, over: Partial<TabInfo> = {}) =>
  ({ id, window: "main", url: `https://${id}.example/`, title: id, loading: false, session: { kind: "profile", id: "default" }, ...over }) as TabInfo;
const browserViews = () => Object.values(useStage.getState().views).filter((v) => v.app === "browser").map((v) => v.id);

describe("the browser background of a desktop window", () => {
  const handlers = new Map<string, (payload: unknown) => void>();
  const pictures: [string, number | null | undefined][] = [];
  const answers: unknown[][] = [];
  // The tabs the back end has that this window's store may not know yet.
  const backEnd: TabInfo[] = [];
  const fire = (event: string, payload: unknown) => handlers.get(event)!(payload);

  beforeAll(async () => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    const preview = createPreviewApi();
    const api: BrowserApi = {
      ...preview,
      native: true,
      state: async () => ({ ...(await preview.state()), tabs: [...backEnd] }),
      thumbnail: async (id, width) => {
        pictures.push([id, width]);
        return `data:image/png;base64,${id}`;
      },
      permissionAnswer: async (...a: unknown[]) => void answers.push(a),
      on: async (event, handler) => {
        handlers.set(event, handler as (payload: unknown) => void);
        return () => undefined;
      },
    };
    setBrowserApi(api);
    await startBrowserBackground();
  });
  afterAll(() => setBrowserApi(null));

  it("takes a loaded tab's picture a moment later where the platform can, for its own tabs still there", async () => {
    const loaded = (id: string, over: Partial<TabInfo> = {}) => {
      fire("browser:tab", tabOf(id, { loading: true, ...over }));
      fire("browser:tab", tabOf(id, { loading: false, ...over }));
    };
    // The platform takes no pictures: none is asked for.
    useBrowser.setState({ platform: { ...useBrowser.getState().platform, snapshots: false } });
    loaded("unable");
    useBrowser.setState({ platform: { ...useBrowser.getState().platform, snapshots: true } });
    loaded("done");
    loaded("elsewhere", { window: "other" });
    loaded("gone");
    // A record that was not loading before ends no load.
    fire("browser:tab", tabOf("still"));
    fire("browser:tab", tabOf("still", { title: "Still" }));
    await pause(THUMB_AFTER_MS - 200);
    expect(pictures).toEqual([]);
    forgetTab("gone");
    await pause(300);
    expect(pictures).toEqual([["done", THUMB_PX]]);
    expect(useBrowser.getState().thumbs.done).toBe("data:image/png;base64,done");
    expect(Object.keys(useBrowser.getState().thumbs)).toEqual(["done"]);
  });

  it("asks a site's question for a tab the store does not know unless the back end's record names another window", async () => {
    const cases: [string, TabInfo | null, boolean][] = [
      ["in another window", tabOf("far", { window: "other" }), false],
      ["in this window", tabOf("near"), true],
      ["unknown to the back end too", null, true],
    ];
    for (const [what, record, asked] of cases) {
      backEnd.splice(0, backEnd.length, ...(record ? [record] : []));
      answers.length = 0;
      const tab = record?.id ?? "nowhere";
      fire("browser:permission", { tab, origin: "https://cam.example", kind: "camera", top: null, session: { kind: "profile", id: "default" } });
      for (let i = 0; i < 5; i++) await tick();
      const dialog = useUi.getState().dialog as { title?: string; onConfirm?: () => void } | null;
      expect(!!dialog, what).toBe(asked);
      if (!dialog) continue;
      expect(dialog.title).toBe("Allow cam.example to use your camera?");
      dialog.onConfirm!();
      useUi.getState().showDialog(null);
      for (let i = 0; i < 5; i++) await tick();
      expect(answers, what).toEqual([[tab, "https://cam.example", "camera", true, null, true]]);
    }
    // A tab the store knows in another window is that window's to ask, whatever the back end says.
    applyTab(tabOf("known-far", { window: "other" }));
    backEnd.splice(0, backEnd.length, tabOf("known-far"));
    fire("browser:permission", { tab: "known-far", origin: "https://cam.example", kind: "camera", top: null });
    for (let i = 0; i < 5; i++) await tick();
    expect(useUi.getState().dialog).toBeNull();
  });

  it("opens a blocked pop-up right after its opener, in its group, or in a view things open in when no view lists the opener", async () => {
    resetToasts();
    const view = useStage.getState().addView("browser")!;
    const opener = tabOf("opener", { url: "https://news.example/story" });
    attachTab(view, tabOf("first"), true, null);
    attachTab(view, opener, false, "first");
    attachTab(view, tabOf("last"), false, "opener");
    patchView(view, { tabs: viewStateOf(view).tabs.map((t) => (t.id === "first" ? t : { ...t, group: "g1" })), groups: [{ id: "g1", name: "News", color: "blue" }] });
    const openPopUp = async (from: string) => {
      resetToasts();
      fire("browser:window-blocked", { tab: from, url: "https://ads.example/win" });
      const [shown] = useUi.getState().toasts;
      expect(shown.message).toBe(`Blocked a pop-up from ${new URL(useBrowser.getState().tabs[from].url).host}`);
      await shown.action!.run();
    };
    await openPopUp("opener");
    const st = viewStateOf(view);
    const popUp = st.tabs[2];
    expect(st.tabs.map((t) => t.id)).toEqual(["first", "opener", popUp.id, "last"]);
    expect([popUp.url, popUp.group, st.active]).toEqual(["https://ads.example/win", "g1", popUp.id]);
    // An opener that no view lists (its view just went): the pop-up the user asked for goes
    // into the view things open in, shown there, rather than into no view, where the window
    // would close it as nobody's.
    applyTab(tabOf("unlisted", { url: "https://quiet.example/", openedBy: "user" }));
    await openPopUp("unlisted");
    const after = viewStateOf(view);
    expect(after.tabs).toHaveLength(5);
    expect(after.tabs[4].url).toBe("https://ads.example/win");
    expect(after.active).toBe(after.tabs[4].id);
    expect(browserViews()).toEqual([view]);
  });
});
