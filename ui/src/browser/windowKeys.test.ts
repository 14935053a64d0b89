import { afterEach, expect, it, vi } from "vitest";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { createPreviewApi, setBrowserApi, type BrowserApi } from "./api";
import { startBrowserBackground } from "./background";
import { initBrowserViewState, resetBrowserStoreForTests, useBrowser, viewOfTab } from "./store";

const switched = vi.hoisted(() => [] as unknown[]);
vi.mock("../workspaces/switcher", () => ({
  forwardedWorkspaceKey: (name: unknown) => {
    const workspace = typeof name === "string" && /^workspace-[1-9]$/.test(name);
    if (workspace) switched.push(name);
    return workspace;
  },
}));

afterEach(() => setBrowserApi(null));

// A workspace key a page forwards switches workspaces only for a tab that a view of this
// window lists; a tab no view lists switches nothing.
it("switches workspaces on a forwarded workspace key only for a tab a view lists", async () => {
  freshStage();
  useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
  resetBrowserStoreForTests();
  const handlers = new Map<string, (payload: unknown) => void>();
  const preview = createPreviewApi();
  let takes = 0;
  const api: BrowserApi = {
    ...preview,
    on: (async (event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, handler);
      return preview.on(event, handler as never);
    }) as BrowserApi["on"],
    incomingTake: async () => ({ links: takes++ === 0 ? ["https://listed.example/"] : [], files: [] }),
  };
  setBrowserApi(api);
  await startBrowserBackground();
  await expect.poll(() => Object.keys(useBrowser.getState().tabs).length).toBe(1);
  const [tab] = Object.values(useBrowser.getState().tabs);
  expect(viewOfTab(tab.id)).toBeTruthy();
  const key = handlers.get("browser:key");
  key?.({ tab: "bt00000000000099", key: "workspace-2" });
  expect(switched).toEqual([]);
  key?.({ tab: tab.id, key: "workspace-2" });
  expect(switched).toEqual(["workspace-2"]);
  resetBrowserStoreForTests();
});
