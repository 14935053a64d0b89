import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { browserApi, createNativeApi, createPreviewApi, setBrowserApi } from "./api";
import { openBookmarkEditor, openBookmarkManager } from "./BookmarkScreens";
import { bookmarksOp, loadBookmarks, type BookmarkNode } from "./bookmarks";
import { initBrowserViewState, openTab, resetBrowserStoreForTests, useBrowser, viewStateOf } from "./store";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { installFakeShell, removeFakeShell, settle } from "../native/testing/fakeShell";

const flush = () => act(async () => settle());
const manager = () => document.querySelector<HTMLElement>('[role="dialog"][aria-label="Bookmarks"]');
const closeAll = async () => {
  for (let i = 0; i < 3 && document.querySelector('[role="dialog"]'); i++) {
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await flush();
  }
};

describe("the bookmark screens", () => {
  // One preview for the file: the screens follow the bookmarks once per loaded interface.
  let link: BookmarkNode;
  let view: string;
  let shown: string;
  beforeAll(async () => {
    setBrowserApi(createPreviewApi());
    await loadBookmarks();
    link = (await bookmarksOp<{ node: BookmarkNode }>({ op: "add", url: "https://docs.example/", title: "Docs", parent: "bar", scripts: true })).node;
  });
  afterAll(() => setBrowserApi(null));
  beforeEach(async () => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    resetBrowserStoreForTests();
    view = useStage.getState().addView("browser")!;
    await useBrowser.getState().init();
    shown = (await openTab(view, "https://start.example/"))!.id;
  });
  afterEach(async () => {
    await closeAll();
    cleanup();
  });

  /** What the view's tabs show, the shown one first marked. */
  const tabsNow = async () => {
    const live = (await browserApi().state()).tabs;
    const st = viewStateOf(view);
    return st.tabs.map((t) => `${t.id === st.active ? "*" : ""}${live.find((l) => l.id === t.id)?.url ?? t.url}`);
  };

  it("mounts each screen on demand into its own element under the body, one of each at a time", async () => {
    expect(document.querySelector("[data-bookmark-manager], [data-bookmark-editor]")).toBeNull();
    await act(async () => openBookmarkManager({ view }));
    await flush();
    expect(document.querySelector("[data-bookmark-editor]")).toBeNull();
    await act(async () => openBookmarkEditor(link.id, false));
    await act(async () => openBookmarkManager({ view }));
    await act(async () => openBookmarkEditor(link.id, false));
    await flush();
    // The body's own children that are a screen's element, by their marks, in the order made.
    const marks = [...document.body.children].map((e) => e.getAttributeNames().filter((n) => n.startsWith("data-bookmark-")).join()).filter(Boolean);
    expect(marks).toEqual(["data-bookmark-manager", "data-bookmark-editor"]);
    // Each dialog is inside its own screen's element.
    expect(screen.getByText("Edit bookmark").closest("[data-bookmark-editor]")).not.toBeNull();
    expect(screen.getByLabelText("Search bookmarks").closest("[data-bookmark-manager]")).not.toBeNull();
    expect(document.querySelectorAll('[role="dialog"][aria-label="Bookmarks"]')).toHaveLength(1);
    expect(screen.getAllByText("Edit bookmark")).toHaveLength(1);
  });

  it("takes its keys where they belong: Enter on a button presses only the button", async () => {
    // Where the key is pressed and the key: what the view's tabs show after it, whether an
    // inline new bookmark is open and what has the keyboard.
    type Where = "search" | "list" | "New bookmark";
    const cases: [string, Where, { key: string; ctrlKey?: boolean }, string[], boolean, string][] = [
      ["Enter in the search field opens the selected row in the tab", "search", { key: "Enter" }, ["*https://docs.example/"], false, "none"],
      ["Ctrl+Enter in the search field opens it in a new tab behind", "search", { key: "Enter", ctrlKey: true }, ["*https://start.example/", "https://docs.example/"], false, "Search bookmarks"],
      ["Enter on New bookmark presses it and opens nothing", "New bookmark", { key: "Enter" }, ["*https://start.example/"], true, "Name"],
      ["Space on New bookmark is a character for the search field", "New bookmark", { key: " " }, ["*https://start.example/"], false, "Search bookmarks"],
      ["Enter on the list opens the selected row", "list", { key: "Enter" }, ["*https://docs.example/"], false, "none"],
    ];
    for (const [name, where, key, tabs, inline, focus] of cases) {
      await act(async () => openBookmarkManager({ view }));
      await flush();
      const search = screen.getByLabelText("Search bookmarks");
      const list = screen.getByRole("list", { name: "Bookmarks in the folder" });
      let target: HTMLElement = search;
      if (where === "list") target = list;
      if (where === "New bookmark") target = screen.getByRole("button", { name: "New bookmark" });
      target.focus();
      fireEvent.keyDown(target, key);
      // What a key on a button does in a window: Enter presses it.
      if (key.key === "Enter" && target.tagName === "BUTTON") fireEvent.click(target);
      await flush();
      expect(await tabsNow(), name).toEqual(tabs);
      expect(!!document.querySelector("[data-bookmark-edit]"), name).toBe(inline);
      const now = document.activeElement as HTMLElement | null;
      const holder = !manager() ? "none" : now === list ? "list" : (now?.getAttribute("aria-label") ?? now?.textContent ?? "");
      expect(holder, name).toBe(focus);
      await closeAll();
      await bookmarksOp({ op: "get" });
      for (const id of viewStateOf(view).tabs.map((t) => t.id).filter((id) => id !== shown)) await browserApi().close(id);
      useStage.getState().setViewState(view, { tabs: viewStateOf(view).tabs.filter((t) => t.id === shown), active: shown });
      await browserApi().navigate(shown, "https://start.example/");
      await flush();
    }
  });

  it("opens a row once per gesture: a double click in the tab, a click or a double click with Ctrl in one new tab", async () => {
    // The pointer's gesture on the row: what the view's tabs show after it and whether the
    // manager stays open.
    const cases: [string, (row: HTMLElement) => void, string[], boolean][] = [
      ["a double click opens it in the tab", (row) => clicks(row, 2, false), ["*https://docs.example/"], false],
      ["a click with Ctrl opens it in a new tab behind", (row) => clicks(row, 1, true), ["*https://start.example/", "https://docs.example/"], true],
      ["a double click with Ctrl opens one new tab, not two", (row) => clicks(row, 2, true), ["*https://start.example/", "https://docs.example/"], true],
      ["a plain click only selects it", (row) => clicks(row, 1, false), ["*https://start.example/"], true],
    ];
    for (const [name, gesture, tabs, stays] of cases) {
      await act(async () => openBookmarkManager({ view }));
      await flush();
      gesture(document.querySelector<HTMLElement>(`[data-bookmark="${link.id}"]`)!);
      await flush();
      expect(await tabsNow(), name).toEqual(tabs);
      expect(!!manager(), name).toBe(stays);
      await closeAll();
      for (const id of viewStateOf(view).tabs.map((t) => t.id).filter((id) => id !== shown)) await browserApi().close(id);
      useStage.getState().setViewState(view, { tabs: viewStateOf(view).tabs.filter((t) => t.id === shown), active: shown });
      await browserApi().navigate(shown, "https://start.example/");
      await flush();
    }
  });
});

describe("the import pane", () => {
  afterEach(async () => {
    await closeAll();
    cleanup();
    removeFakeShell();
    setBrowserApi(null);
  });

  it("names each source by its browser and its profile, leaving out only the profile called Default", async () => {
    const tree = { version: 1, roots: [{ id: "bar", title: "Bookmarks bar", children: [], added: 0 }, { id: "other", title: "Other bookmarks", children: [], added: 0 }] };
    const sources = [
      { id: "chrome:Chrome:Default", browser: "Chrome", profile: "Default", kind: "chromium", file: "/home/ann/.config/google-chrome/Default/Bookmarks" },
      { id: "chrome:Chrome:Profile 1", browser: "Chrome", profile: "Work", kind: "chromium", file: "/home/ann/.config/google-chrome/Profile 1/Bookmarks", note: "last used" },
      { id: "firefox:abcd.default", browser: "Firefox", profile: "default", kind: "firefox", file: "/home/ann/.mozilla/firefox/abcd.default/places.sqlite" },
      { id: "chrome:Chromium:Profile 2", browser: "Chromium", profile: "", kind: "chromium", file: "/home/ann/.config/chromium/Profile 2/Bookmarks" },
    ];
    setBrowserApi(createNativeApi());
    installFakeShell({
      answer: (cmd, args) => {
        if (cmd !== "browser_bookmarks") return null;
        return args.op.op === "sources" ? { sources } : tree;
      },
    });
    await act(async () => openBookmarkManager({ mode: "import" }));
    // Each row: its label, the file, the note when there is one, and its button.
    const rows = () =>
      [...document.querySelectorAll<HTMLElement>("[data-source]")].map((row) => [
        ...[...row.firstElementChild!.children].map((part) => part.textContent),
        row.querySelector("button")!.textContent,
      ]);
    await waitFor(() =>
      expect(rows()).toEqual([
        ["Chrome", sources[0].file, "Import"],
        ["Chrome · Work", sources[1].file, "last used", "Import"],
        ["Firefox · default", sources[2].file, "Import"],
        ["Chromium · ", sources[3].file, "Import"],
      ]),
    );
  });
});

/** The events a window sends for one or two clicks, as a pointer makes them. */
function clicks(row: HTMLElement, count: 1 | 2, ctrlKey: boolean): void {
  for (let detail = 1; detail <= count; detail++) {
    fireEvent.mouseDown(row, { ctrlKey, detail });
    fireEvent.mouseUp(row, { ctrlKey, detail });
    fireEvent.click(row, { ctrlKey, detail });
  }
  if (count === 2) fireEvent.doubleClick(row, { ctrlKey, detail: 2 });
}
