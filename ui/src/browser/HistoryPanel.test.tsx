import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createPreviewApi, setBrowserApi } from "./api";
import { HistoryPanel } from "./HistoryPanel";
import { settle } from "../native/testing/fakeShell";

afterEach(() => {
  cleanup();
  setBrowserApi(null);
});

const visit = { url: "https://a.example/x", title: "A page", at: Date.now() - 1000, visits: 2, typed: 0 };

/** The panel over a history of one visit; answers what it removed and whether it closed. */
async function panel(shown = visit) {
  const removed: unknown[] = [];
  const api = createPreviewApi();
  api.history = async () => ({ profile: "default", visits: [shown], more: false });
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
  return { removed, onClose, search: screen.getByLabelText("Search history") as HTMLInputElement };
}

describe("the history panel's keys", () => {
  // Where the key is pressed, what the field holds, the key: whether the selected visit is
  // removed and whether it is opened (which closes the panel).
  const cases: [string, "search" | "clear", string, { key: string; shiftKey?: boolean }, boolean, boolean][] = [
    ["Delete in an empty search field removes the visit", "search", "", { key: "Delete" }, true, false],
    ["Delete in a search field holding text edits the text", "search", "page", { key: "Delete" }, false, false],
    ["Shift+Backspace removes the visit even with text", "search", "page", { key: "Backspace", shiftKey: true }, true, false],
    ["Enter in the search field opens the visit", "search", "", { key: "Enter" }, false, true],
    ["Enter on the Clear history button is the button's", "clear", "", { key: "Enter" }, false, false],
    ["Delete on the Clear history button removes the visit", "clear", "", { key: "Delete" }, true, false],
  ];
  it.each(cases)("%s", async (_name, where, text, key, removes, opens) => {
    const { removed, onClose, search } = await panel();
    if (text) {
      fireEvent.change(search, { target: { value: text } });
      await act(async () => settle());
      await screen.findByText("A page");
    }
    fireEvent.keyDown(search, { key: "ArrowDown" });
    const target = where === "search" ? search : screen.getByRole("button", { name: "Clear history ▾" });
    fireEvent.keyDown(target, key);
    await act(async () => settle());
    expect(removed).toEqual(removes ? [{ urls: [visit.url] }] : []);
    expect(onClose).toHaveBeenCalledTimes(opens ? 1 : 0);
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
