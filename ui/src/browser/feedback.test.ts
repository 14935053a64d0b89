import { beforeEach, describe, expect, test } from "vitest";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { setBrowserApi } from "./api";
import { openFeedbackPage } from "./background";
import { initBrowserViewState, resetBrowserStoreForTests, useBrowser, viewOfTab, viewStateOf } from "./store";

describe("the feedback page", () => {
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    setBrowserApi(null);
    resetBrowserStoreForTests();
  });

  test("opens in a tab of a Browser view, which a second request reuses; another page gets a tab of its own, the agent's", async () => {
    const url = "https://kivo.app/feedback?from=app&v=1.1.3&os=Linux";
    const first = await openFeedbackPage(url, "user");
    expect(first).toMatchObject({ url, reused: false });
    const view = viewOfTab(first.tab);
    expect(view).not.toBeNull();
    expect(viewStateOf(view!).active).toBe(first.tab);
    expect(useBrowser.getState().tabs[first.tab]?.openedBy).toBe("ui");

    // The user moved on to another tab; the same page (whatever its query) brings the first one back.
    useStage.getState().setViewState(view!, { active: null });
    const again = await openFeedbackPage("https://kivo.app/feedback?from=app", "agent");
    expect(again).toEqual({ tab: first.tab, url: "https://kivo.app/feedback?from=app", reused: true });
    expect(viewStateOf(view!).active).toBe(first.tab);

    const other = await openFeedbackPage("https://kivo.app/contact", "agent");
    expect(other.reused).toBe(false);
    expect(other.tab).not.toBe(first.tab);
    expect(useBrowser.getState().tabs[other.tab]?.openedBy).toBe("agent");
  });
});
