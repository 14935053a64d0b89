import { afterEach, expect, it } from "vitest";
import { freshStage } from "../shell/stage/fixtures";
import { createPreviewApi, setBrowserApi, type BrowserApi } from "./api";
import { startBrowserBackground } from "./background";
import { useMemory, type MemoryReport } from "./memory";
import { resetBrowserStoreForTests, useBrowser } from "./store";

afterEach(() => setBrowserApi(null));

// The window keeps the last memory report whether or not a Browser view or the memory panel
// is open to show it.
it("keeps every memory report in the browser store, with no Browser view open", async () => {
  freshStage();
  resetBrowserStoreForTests();
  const handlers = new Map<string, (payload: unknown) => void>();
  const preview = createPreviewApi();
  const api: BrowserApi = {
    ...preview,
    on: (async (event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }) as BrowserApi["on"],
  };
  setBrowserApi(api);
  await startBrowserBackground();
  expect(useBrowser.getState().memory).toBeNull();
  const report = { tabs: [], total: 1 } as unknown as MemoryReport;
  handlers.get("browser:memory")?.(report);
  expect(useBrowser.getState().memory).toBe(report);
  expect(useMemory.getState().report).toBe(report);
  resetBrowserStoreForTests();
  expect(useBrowser.getState().memory).toBeNull();
});
