import { afterEach, expect, it } from "vitest";
import { useStage } from "../shell/stage";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { createPreviewApi, setBrowserApi, type BrowserApi } from "./api";
import { startBrowserBackground } from "./background";
import { initBrowserViewState, resetBrowserStoreForTests, useBrowser, viewOfTab } from "./store";

afterEach(() => setBrowserApi(null));

// The window asks for the links other programs handed over when its browser background starts
// and again on "browser:incoming", and opens each one it is given in a Browser view.
it("takes the incoming links at start and on browser:incoming, and opens each", async () => {
  freshStage();
  useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
  resetBrowserStoreForTests();
  const handlers = new Map<string, (payload: unknown) => void>();
  const preview = createPreviewApi();
  const handed = [["https://first.example/a"], [], ["https://second.example/b"]];
  let takes = 0;
  const api: BrowserApi = {
    ...preview,
    // The preview's own announcements (a tab opened) still reach the background.
    on: (async (event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, handler);
      return preview.on(event, handler as never);
    }) as BrowserApi["on"],
    incomingTake: async () => ({ links: handed[takes++] ?? [], files: [] }),
  };
  setBrowserApi(api);
  const opened = () =>
    Object.values(useBrowser.getState().tabs)
      .map((t) => t.url)
      .sort();
  await startBrowserBackground();
  await expect.poll(opened).toEqual(["https://first.example/a"]);
  expect(takes).toBe(1);
  const [tab] = Object.values(useBrowser.getState().tabs);
  expect(tab.openedBy).toBe("link");
  // In a Browser view of the window.
  const view = viewOfTab(tab.id);
  expect(view && useStage.getState().views[view]?.app).toBe("browser");

  handlers.get("browser:incoming")?.({});
  await expect.poll(() => takes).toBe(2);
  expect(opened()).toEqual(["https://first.example/a"]);
  handlers.get("browser:incoming")?.({});
  await expect.poll(opened).toEqual(["https://first.example/a", "https://second.example/b"]);
  expect(takes).toBe(3);
  resetBrowserStoreForTests();
});
