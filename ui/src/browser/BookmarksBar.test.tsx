import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { browserApi, createPreviewApi, setBrowserApi } from "./api";
import { BookmarksBar } from "./BookmarksBar";
import { bookmarksOp, loadBookmarks, type BookmarkNode } from "./bookmarks";
import { initBrowserViewState, openTab, resetBrowserStoreForTests, useBrowser, viewStateOf } from "./store";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { settle } from "../native/testing/fakeShell";

const flush = () => act(async () => settle());

describe("a click on a bookmarks bar link", () => {
  let link: BookmarkNode;
  let view: string;
  beforeAll(async () => {
    setBrowserApi(createPreviewApi());
    await loadBookmarks();
    link = (await bookmarksOp<{ node: BookmarkNode }>({ op: "add", url: "https://docs.example/", title: "Docs", parent: "bar" })).node;
  });
  afterAll(() => setBrowserApi(null));
  beforeEach(async () => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    await openTab(view, "https://start.example/");
  });
  afterEach(cleanup);

  /** The view's tabs by what they show, the shown one marked. */
  const tabsNow = async () => {
    const live = (await browserApi().state()).tabs;
    const st = viewStateOf(view);
    return st.tabs.map((t) => `${t.id === st.active ? "*" : ""}${live.find((l) => l.id === t.id)?.url ?? t.url}`);
  };

  // Linux's primary modifier is Ctrl alone: Super (the meta key) held on a click is no request for a new tab.
  const cases: [string, { ctrlKey?: boolean; metaKey?: boolean }, boolean][] = [
    ["plain", {}, false],
    ["Ctrl", { ctrlKey: true }, true],
    ["Super", { metaKey: true }, false],
  ];
  for (const [name, mods, newTab] of cases) {
    it(`${name}: opens it ${newTab ? "in a new tab" : "in the current tab"}`, async () => {
      const { container } = render(<BookmarksBar viewId={view} />);
      await flush();
      const button = container.querySelector<HTMLButtonElement>(`[data-bookmark-entry="${link.id}"]`)!;
      fireEvent.click(button, mods);
      await flush();
      const tabs = await tabsNow();
      if (newTab) {
        expect(tabs).toHaveLength(2);
        expect(tabs).toContain("https://docs.example/");
        expect(tabs.some((t) => t.startsWith("*") && t.includes("start.example"))).toBe(true);
      } else expect(tabs).toEqual(["*https://docs.example/"]);
    });
  }
});
