import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createPreviewApi, setBrowserApi } from "./api";
import { HistoryPanel } from "./HistoryPanel";
import { resetBrowserStoreForTests, useBrowser } from "./store";
import { settle } from "../native/testing/fakeShell";

afterEach(() => {
  cleanup();
  setBrowserApi(null);
  resetBrowserStoreForTests();
});

const visit = { url: "https://a.example/x", title: "A page", at: Date.now() - 1000, visits: 2, typed: 0 };

/** The panel over a history of one visit; answers what it removed, whether it closed and the queries it sent. */
async function panel(shown = visit, more = false) {
  const removed: unknown[] = [];
  const queries: unknown[] = [];
  const api = createPreviewApi();
  api.history = async (_profile, query) => {
    queries.push(query);
    // An older page holds an older visit of the same address.
    return { profile: "default", visits: [query.to == null ? shown : { ...shown, at: query.to - 1 }], more };
  };
  api.historyDelete = async (_profile, removal) => {
    removed.push(removal);
    return { profile: "default", removed: 0, entries: [] };
  };
  api.on = async () => () => {};
  setBrowserApi(api);
  const onClose = vi.fn();
  render(<HistoryPanel profile="default" onClose={onClose} />);
  await act(async () => settle());
  await screen.findByText(shown.title);
  return { removed, queries, onClose, search: screen.getByLabelText("Search history") as HTMLInputElement };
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
