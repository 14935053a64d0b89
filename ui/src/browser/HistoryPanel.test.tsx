import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createPreviewApi, setBrowserApi } from "./api";
import { HistoryPanel, type PanelTab } from "./HistoryPanel";
import { initBrowserViewState, resetBrowserStoreForTests, useBrowser, viewStateOf } from "./store";
import { settle } from "../native/testing/fakeShell";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";

afterEach(() => {
  cleanup();
  setBrowserApi(null);
  resetBrowserStoreForTests();
});

const visit = { url: "https://a.example/x", title: "A page", at: Date.now() - 1000, visits: 2, typed: 0 };

const defaultTab: PanelTab = { id: "t1", session: { kind: "profile", id: "default" } };

/**
 * The panel over a history of one visit, opened over `tab` in a Browser view; answers what it
 * removed, whether it closed, the queries it sent and the profiles it asked, the tabs it opened
 * and navigated, and a way to send "browser:history".
 */
async function panel(shown = visit, more = false, tab: PanelTab | null = defaultTab, firstAnswer?: Promise<void>) {
  freshStage();
  useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
  const view = useStage.getState().addView("browser")!;
  const removed: unknown[] = [];
  const queries: unknown[] = [];
  const asked: (string | null)[] = [];
  const navigated: [string, string][] = [];
  const listeners: ((p: unknown) => void)[] = [];
  const api = createPreviewApi();
  api.history = async (profile, query) => {
    queries.push(query);
    asked.push(profile);
    // The first answer may be held back, to send events before it arrives.
    if (asked.length === 1 && firstAnswer) await firstAnswer;
    // An older page holds an older visit of the same address.
    return { profile: profile ?? "default", visits: [query.to == null ? shown : { ...shown, at: query.to - 1 }], more };
  };
  api.historyDelete = async (_profile, removal) => {
    removed.push(removal);
    return { profile: "default", removed: 0, entries: [] };
  };
  api.navigate = async (id, input) => {
    navigated.push([id, input]);
    return input;
  };
  api.on = (async (event: string, listener: (p: unknown) => void) => {
    if (event === "browser:history") listeners.push(listener);
    return () => {};
  }) as typeof api.on;
  setBrowserApi(api);
  const onClose = vi.fn();
  render(<HistoryPanel viewId={view} tab={tab} onClose={onClose} />);
  await act(async () => settle());
  if (!firstAnswer) await screen.findByText(shown.title);
  const emit = async (payload: unknown) => {
    for (const l of listeners) l(payload);
    await act(async () => settle());
  };
  return { view, removed, queries, asked, navigated, emit, onClose, search: screen.getByLabelText("Search history") as HTMLInputElement };
}

const selectedRows = () => document.querySelectorAll('[role="listitem"][aria-selected="true"]').length;

describe("the history panel's keys", () => {
  // Where the key is pressed, what the search field holds, the key: whether the selected visit
  // is removed, whether it is opened (which closes the panel) and whether it is still selected.
  type Where = "search" | "clear" | "profile" | "menu" | "row button";
  const cases: [string, Where, string, { key: string; shiftKey?: boolean }, boolean, boolean, boolean][] = [
    ["Delete in an empty search field removes the visit", "search", "", { key: "Delete" }, true, false, true],
    ["Delete in a search field holding text edits the text", "search", "page", { key: "Delete" }, false, false, true],
    ["Shift+Backspace removes the visit even with text", "search", "page", { key: "Backspace", shiftKey: true }, true, false, true],
    ["Enter in the search field opens the visit", "search", "", { key: "Enter" }, false, true, true],
    ["Up from the first row clears the selection", "search", "", { key: "ArrowUp" }, false, false, false],
    ["Enter on the Clear history button is the button's", "clear", "", { key: "Enter" }, false, false, true],
    ["Space on the Clear history button leaves the selection", "clear", "", { key: " " }, false, false, true],
    ["Delete on the Clear history button removes the visit", "clear", "", { key: "Delete" }, true, false, true],
    ["Up on the Clear history button moves the selection", "clear", "", { key: "ArrowUp" }, false, false, false],
    ["Enter on a row's Remove button is the button's", "row button", "", { key: "Enter" }, false, false, true],
    ["Enter on the profile chooser is the chooser's", "profile", "", { key: "Enter" }, false, false, true],
    ["Up on the profile chooser changes the profile, not the selection", "profile", "", { key: "ArrowUp" }, false, false, true],
    ["Delete on the profile chooser removes the visit", "profile", "", { key: "Delete" }, true, false, true],
    ["Enter on a menu entry is the entry's", "menu", "", { key: "Enter" }, false, false, true],
    ["Delete in the open menu removes the visit", "menu", "", { key: "Delete" }, true, false, true],
  ];
  it.each(cases)("%s", async (_name, where, text, key, removes, opens, stillSelected) => {
    useBrowser.setState({
      profiles: [
        { id: "default", name: "Default", color: "#4f8cff" },
        { id: "pwork", name: "Work", color: "#2fb67c" },
      ],
    });
    const { removed, onClose, search } = await panel();
    if (text) {
      fireEvent.change(search, { target: { value: text } });
      await act(async () => settle());
      await screen.findByText("A page");
    }
    fireEvent.keyDown(search, { key: "ArrowDown" });
    expect(selectedRows()).toBe(1);
    let target: HTMLElement = search;
    if (where === "clear") target = screen.getByRole("button", { name: "Clear history ▾" });
    if (where === "row button") target = screen.getByRole("button", { name: "Remove A page from history" });
    if (where === "profile") target = screen.getByRole("combobox", { name: "Profile" });
    if (where === "menu") {
      fireEvent.click(screen.getByRole("button", { name: "Clear history ▾" }));
      target = await screen.findByRole("menuitem", { name: "Last hour" });
    }
    // Where the panel does not take the key, the key keeps its own action.
    expect(fireEvent.keyDown(target, key)).toBe(!(removes || opens || !stillSelected));
    await act(async () => settle());
    expect(removed).toEqual(removes ? [{ urls: [visit.url] }] : []);
    expect(onClose).toHaveBeenCalledTimes(opens ? 1 : 0);
    expect(selectedRows()).toBe(stillSelected ? 1 : 0);
  });
});

describe("the history panel's query", () => {
  it("leaves out the search text and the upper bound it does not have", async () => {
    const { queries, search } = await panel(visit, true);
    fireEvent.click(screen.getByRole("button", { name: "Show older visits" }));
    await act(async () => settle());
    fireEvent.change(search, { target: { value: "  page " } });
    await act(async () => settle());
    // As sent over the wire: no member is null.
    expect(queries.map((q) => JSON.parse(JSON.stringify(q)) as unknown)).toEqual([
      { limit: 100 },
      { to: visit.at, limit: 100 },
      { text: "page", limit: 100 },
    ]);
    expect(queries.map((q) => Object.keys(q as object))).toEqual([["limit"], ["to", "limit"], ["text", "limit"]]);
  });
});

describe("the history panel's hosts", () => {
  it("shows a row's whole host and drops one leading www. only from the site it removes", async () => {
    const www = { ...visit, url: "https://www.old.test:8443/p", title: "Old page" };
    const { removed } = await panel(www);
    expect(screen.getByText("www.old.test:8443")).toBeTruthy();
    fireEvent.contextMenu(screen.getByText("Old page"));
    // The menu names the host as the row shows it.
    fireEvent.click(await screen.findByText("Remove everything from www.old.test:8443"));
    await act(async () => settle());
    expect(removed).toEqual([{ site: "old.test:8443" }]);
  });
});

describe("the history panel over a tab", () => {
  const profiles = () =>
    useBrowser.setState({
      profiles: [
        { id: "default", name: "Default", color: "#4f8cff" },
        { id: "pwork", name: "Work", color: "#2fb67c" },
      ],
      defaultProfile: "default",
    });

  it("shows the tab's profile when it browses in one, else the home profile", async () => {
    // The tab the panel is opened over, and the profile it reads first.
    const cases: [string, PanelTab | null, string][] = [
      ["a tab of the Work profile", { id: "t1", session: { kind: "profile", id: "pwork" } }, "pwork"],
      ["a clean tab", { id: "t1", session: { kind: "clean" } }, "default"],
      ["no tab", null, "default"],
    ];
    for (const [name, tab, want] of cases) {
      profiles();
      const { asked } = await panel(visit, false, tab);
      expect(asked, name).toEqual([want]);
      expect((screen.getByRole("combobox", { name: "Profile" }) as HTMLSelectElement).value, name).toBe(want);
      cleanup();
      resetBrowserStoreForTests();
    }
  });

  it("opens a visit in the tab it was given, or in a new tab of its view", async () => {
    // Whether the panel has a tab, the gesture: the tab navigated, the new tab's place
    // (shown or behind) and whether the panel closed.
    type Gesture = "click" | "ctrl click" | "middle click" | "Enter" | "Ctrl+Enter";
    const cases: [PanelTab | null, Gesture, boolean, "shown" | "behind" | null, boolean][] = [
      [defaultTab, "click", true, null, true],
      [defaultTab, "Enter", true, null, true],
      [defaultTab, "ctrl click", false, "behind", false],
      [defaultTab, "middle click", false, "behind", false],
      [defaultTab, "Ctrl+Enter", false, "behind", false],
      [null, "click", false, "shown", true],
      [null, "Enter", false, "shown", true],
      [null, "ctrl click", false, "behind", false],
    ];
    for (const [tab, gesture, navigates, opened, closes] of cases) {
      const name = `${gesture} ${tab ? "over a tab" : "with no tab"}`;
      const { view, navigated, onClose, search } = await panel(visit, false, tab);
      // A tab the view already shows, so that a tab opened behind it is seen to stay behind.
      useStage.getState().setViewState(view, { tabs: [{ id: "t0", url: "https://first.example/", title: "First", session: defaultTab.session }], active: "t0" });
      const row = screen.getByText(visit.title);
      if (gesture === "click") fireEvent.click(row);
      if (gesture === "ctrl click") fireEvent.click(row, { ctrlKey: true });
      if (gesture === "middle click") fireEvent(row, new MouseEvent("auxclick", { bubbles: true, button: 1 }));
      if (gesture === "Enter" || gesture === "Ctrl+Enter") {
        fireEvent.keyDown(search, { key: "ArrowDown" });
        fireEvent.keyDown(search, { key: "Enter", ctrlKey: gesture === "Ctrl+Enter" });
      }
      await act(async () => settle());
      expect(navigated, name).toEqual(navigates ? [[tab!.id, visit.url]] : []);
      const st = viewStateOf(view);
      const added = st.tabs.filter((t) => t.url === visit.url);
      expect(added.length, name).toBe(opened ? 1 : 0);
      if (opened) expect(st.active === added[0]!.id ? "shown" : "behind", name).toBe(opened);
      expect(onClose, name).toHaveBeenCalledTimes(closes ? 1 : 0);
      cleanup();
    }
  });

  it("reloads on a history event of the profile shown only, before its first answer too", async () => {
    // The panel's tab, whether the events come before the first answer, the events: how many
    // times the first page is read in all. Without a tab and without profiles known the panel
    // asks for none and the back end answers with "default".
    const work: PanelTab = { id: "t1", session: { kind: "profile", id: "pwork" } };
    const cases: [string, PanelTab | null, boolean, unknown[], number][] = [
      ["its own profile's event reloads", work, false, [{ profile: "pwork" }], 2],
      ["another profile's event does not", work, false, [{ profile: "default" }], 1],
      ["an event naming no profile does not", work, false, [{}, undefined], 1],
      ["before the answer, its own profile's event reloads", work, true, [{ profile: "pwork" }], 2],
      ["before the answer, another profile's event does not", work, true, [{ profile: "default" }], 1],
      ["unnamed, another profile's event before the answer does not", null, true, [{ profile: "pwork" }], 1],
      ["unnamed, the answered profile's event before the answer reads once more", null, true, [{ profile: "default" }, { profile: "default" }], 2],
      ["unnamed, the answered profile's event after the answer reloads", null, false, [{ profile: "default" }], 2],
    ];
    for (const [name, tab, early, events, reads] of cases) {
      if (tab) profiles();
      let answer = () => {};
      const held = early ? new Promise<void>((r) => (answer = r)) : undefined;
      const { asked, emit } = await panel(visit, false, tab, held);
      expect(asked[0], name).toBe(tab ? "pwork" : null);
      for (const e of events) await emit(e);
      answer();
      await act(async () => settle());
      await screen.findByText(visit.title);
      expect(asked.length, name).toBe(reads);
      cleanup();
      resetBrowserStoreForTests();
    }
  });

  it("offers to remove a site only for a visit that has a host", async () => {
    // The visit's address: the last entry of its menu.
    const cases: [string, string][] = [
      ["https://docs.example/page", "Remove everything from docs.example"],
      ["file:///home/me/notes.html", "Remove from history"],
    ];
    for (const [url, last] of cases) {
      await panel({ ...visit, url, title: "The page" });
      fireEvent.contextMenu(screen.getByText("The page"));
      const items = (await screen.findAllByRole("menuitem")).map((e) => e.textContent?.trim());
      expect(items, url).toEqual(["Open", "Open in new tab", "Copy address", "Remove from history", ...(last === "Remove from history" ? [] : [last])]);
      cleanup();
    }
  });
});
