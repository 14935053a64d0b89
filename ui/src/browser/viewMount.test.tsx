import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { createPreviewApi, setBrowserApi } from "./api";
import { initBrowserViewState, resetBrowserStoreForTests, useBrowser, viewStateOf, type ViewTab } from "./store";
import { settle } from "../native/testing/fakeShell";

describe("a Browser view mounted in the desktop app", () => {
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
  });
  afterEach(() => {
    cleanup();
    setBrowserApi(null);
  });

  it("sends no restore batch of its own: its shown tab opens under its id, the others wait until shown", async () => {
    const preview = createPreviewApi();
    const batches: string[][] = [];
    const opened: (string | null | undefined)[] = [];
    setBrowserApi({
      ...preview,
      native: true,
      restoreTabs: async (tabs: unknown[]) => {
        batches.push(tabs.map((t) => (t as { id: string }).id));
        return preview.restoreTabs(tabs);
      },
      open: async (url, session, openedBy, options) => {
        opened.push(options?.reuseId);
        return preview.open(url, session, openedBy, options);
      },
    });
    // The window's browser background ran at start, before this view was made.
    const { startBrowserBackground } = await import("./background");
    await startBrowserBackground();
    expect(batches).toEqual([]);
    const view = useStage.getState().addView("browser")!;
    const entry = (id: string): ViewTab => ({ id, url: `https://${id}.example/`, title: id, session: { kind: "profile", id: "default" } });
    const [a, b] = ["bt0000000000000a", "bt0000000000000b"];
    useStage.getState().setViewState(view, { tabs: [{ ...entry("a"), id: a }, { ...entry("b"), id: b }], active: a });
    const { default: BrowserApp } = await import("./BrowserApp");
    render(<BrowserApp viewId={view} visible />);
    await act(async () => settle());
    await waitFor(() => expect(useBrowser.getState().tabs[a]).toBeTruthy());
    // The batch of listed tabs is the start's alone.
    expect(batches).toEqual([]);
    expect(opened).toEqual([a]);
    expect(useBrowser.getState().tabs[b]).toBeUndefined();
    expect(viewStateOf(view).tabs.map((t) => t.id)).toEqual([a, b]);
  });
});
