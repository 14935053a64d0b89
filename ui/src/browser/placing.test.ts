import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { createPreviewApi, setBrowserApi, type TabInfo } from "./api";
import { placeOpened, selectFromOutside } from "./background";
import { applyTab, initBrowserViewState, openTab, resetBrowserStoreForTests, useBrowser, viewStateOf } from "./store";

const browserViews = () => Object.values(useStage.getState().views).filter((v) => v.app === "browser").map((v) => v.id);
const tabOf = (id: string) => ({ id, url: `https://${id}.example/`, title: id, session: { kind: "profile", id: "default" } }) as TabInfo;

describe("placing tabs the back end names", () => {
  beforeEach(async () => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    setBrowserApi(createPreviewApi());
    await useBrowser.getState().init();
  });
  afterEach(() => setBrowserApi(null));

  it("puts a selected tab no view lists in the view things open in, else in a new one, as the active tab", async () => {
    // No Browser view at all: one is opened for the tab.
    applyTab(tabOf("lone"));
    selectFromOutside({ tab: "lone" });
    expect(browserViews()).toHaveLength(1);
    const [made] = browserViews();
    expect(viewStateOf(made).tabs.map((t) => t.id)).toEqual(["lone"]);
    expect(viewStateOf(made).active).toBe("lone");
    // A view that has tabs takes it after its active one and shows it.
    const first = (await openTab(made, "https://a.example/"))!;
    applyTab(tabOf("later"));
    selectFromOutside({ tab: "later" });
    expect(browserViews()).toEqual([made]);
    expect(viewStateOf(made).tabs.map((t) => t.id)).toEqual(["lone", first.id, "later"]);
    expect(viewStateOf(made).active).toBe("later");
    // A listed tab only becomes the active one; an unknown tab is left alone.
    selectFromOutside({ tab: "lone" });
    expect(viewStateOf(made).active).toBe("lone");
    selectFromOutside({ tab: "nobody" });
    expect(viewStateOf(made).tabs).toHaveLength(3);
  });

  it("places an agent's tab without opening a view or taking the user's tab", async () => {
    // With no Browser view the agent's tab waits unplaced (the orphan watcher adopts it later).
    placeOpened({ tab: tabOf("quiet"), select: true, reveal: false, agent: true });
    expect(browserViews()).toEqual([]);
    const view = useStage.getState().addView("browser")!;
    // A view without an active tab shows it; one with an active tab keeps it.
    placeOpened({ tab: tabOf("first"), select: false, reveal: false, agent: true });
    expect(viewStateOf(view).active).toBe("first");
    const mine = (await openTab(view, "https://mine.example/"))!;
    placeOpened({ tab: tabOf("second"), select: true, reveal: false, agent: true });
    expect(viewStateOf(view).tabs.map((t) => t.id)).toEqual(["first", mine.id, "second"]);
    expect(viewStateOf(view).active).toBe(mine.id);
    // Opened from a tab of the view: right after that tab.
    placeOpened({ tab: tabOf("child"), select: false, reveal: false, agent: true, openerTab: "first" });
    expect(viewStateOf(view).tabs.map((t) => t.id)).toEqual(["first", "child", mine.id, "second"]);
    // `reveal` shows it.
    placeOpened({ tab: tabOf("shown"), select: false, reveal: true, agent: true });
    expect(viewStateOf(view).active).toBe("shown");
  });

  it("still places the user's own tab as it asks", async () => {
    placeOpened({ tab: tabOf("own"), select: true, reveal: true });
    const [view] = browserViews();
    expect(viewStateOf(view).active).toBe("own");
  });
});
