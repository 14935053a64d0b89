import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import { useWorkspaces } from "../workspaces";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";
import { useUi } from "../shell/stores/ui";
import { createNativeApi, setBrowserApi } from "./api";
import { CleanTabsRow, ClearHistoryRow, KeywordRows, WorkspaceProfileRows } from "./BrowserSettingsMore";
import { useBrowser } from "./store";
import { DEFAULT_KEYWORDS, keywordsOf, saveKeywords } from "./suggest";

const def = { id: "default", name: "Default", color: "#4f8cff" };
const work = { id: "pwork", name: "Work", color: "#2fb67c" };
const ws = (id: string, name: string, browserProfile?: string) => ({ id, name, color: "#888888", projects: [], webApps: [], ...(browserProfile ? { browserProfile } : {}) });

beforeEach(() => resetSettingsForTests());
afterEach(() => {
  cleanup();
  useWorkspaces.setState({ defs: {}, order: [] });
});

describe("the workspace and history rows of Browser & links", () => {
  it("shows each workspace's profile, and the default where the stored one is gone", () => {
    useBrowser.setState({ profiles: [def, work], defaultProfile: "default" });
    useWorkspaces.setState({ defs: { w1: ws("w1", "Client", "pwork"), w2: ws("w2", "Side", "pgone") }, order: ["w1", "w2"] });
    render(<WorkspaceProfileRows />);
    const value = (name: string) => (screen.getByRole("combobox", { name: `Browser profile of ${name}` }) as HTMLSelectElement).value;
    expect(value("Client")).toBe("pwork");
    expect(value("Side")).toBe("");
    expect(screen.getAllByRole("option", { name: "Default (Default)" })).toHaveLength(2);
  });

  it("leaves the sub-heading out without workspaces", () => {
    useBrowser.setState({ profiles: [def], defaultProfile: "default" });
    useWorkspaces.setState({ defs: {}, order: [] });
    const { container } = render(<WorkspaceProfileRows />);
    expect(container.textContent).toBe("");
  });

  it("offers the profile of the history to clear only with more than one profile", () => {
    useBrowser.setState({ profiles: [def], defaultProfile: "default" });
    const { unmount } = render(<ClearHistoryRow />);
    expect(screen.queryByRole("combobox", { name: "History of profile" })).toBeNull();
    unmount();
    useBrowser.setState({ profiles: [def, work], defaultProfile: "default" });
    render(<ClearHistoryRow />);
    expect((screen.getByRole("combobox", { name: "History of profile" }) as HTMLSelectElement).value).toBe("default");
  });
});

describe("the keyword editor", () => {
  const gh = { keyword: "gh", name: "GitHub", url: "https://github.com/search?q=%s" };
  const mdn = { keyword: "mdn", name: "MDN", url: "https://developer.mozilla.org/search?q=%s" };
  const stored = () => (useSettings.getState().settings as { browser?: { searchKeywords?: unknown } }).browser?.searchKeywords;

  it("keeps a broken row unsaved, and removing it writes the rest", () => {
    useSettings.getState().update({ browser: { searchKeywords: [gh, mdn], memorySaver: "maximum" } } as never);
    render(<KeywordRows />);
    const addresses = screen.getAllByRole("textbox", { name: "Search address" });
    fireEvent.change(addresses[1]!, { target: { value: "developer.mozilla.org/search" } });
    fireEvent.blur(addresses[1]!);
    expect(screen.getByText("Put %s where the search words go — not saved yet")).toBeTruthy();
    expect(stored()).toEqual([gh, mdn]);
    fireEvent.click(screen.getByRole("button", { name: "Remove mdn" }));
    expect(stored()).toEqual([gh]);
    expect((useSettings.getState().settings as { browser?: { memorySaver?: string } }).browser?.memorySaver).toBe("maximum");
  });

  it("shows a stored row the address bar cannot use with its problem, and an unrelated edit does not drop it", () => {
    const broken = { keyword: "g h", name: "", url: "https://g.example/?q=%s" };
    useSettings.getState().update({ browser: { searchKeywords: [gh, broken, 7] } } as never);
    render(<KeywordRows />);
    expect(screen.getAllByRole("textbox", { name: "Keyword" }).map((f) => (f as HTMLInputElement).value)).toEqual(["gh", "g h"]);
    expect(screen.getByText("One word, no spaces — not saved yet")).toBeTruthy();
    const names = screen.getAllByRole("textbox", { name: "Name" });
    fireEvent.change(names[0]!, { target: { value: "Code" } });
    fireEvent.blur(names[0]!);
    expect(stored()).toEqual([gh, broken, 7]);
    fireEvent.click(screen.getByRole("button", { name: "Remove g h" }));
    expect(stored()).toEqual([{ ...gh, name: "Code" }]);
  });

  it("keeps the keyboard in the list when a row is removed from the keys", () => {
    useSettings.getState().update({ browser: { searchKeywords: [gh, mdn] } } as never);
    render(<KeywordRows />);
    const removeBy = (name: string) => {
      const b = screen.getByRole("button", { name });
      b.focus();
      fireEvent.click(b);
    };
    removeBy("Remove gh");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Remove mdn" }));
    removeBy("Remove mdn");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Add" }));
  });

  it("says so when the list is empty, and Defaults brings the built-in list back", () => {
    useSettings.getState().update({ browser: { searchKeywords: [] } } as never);
    render(<KeywordRows />);
    expect(screen.getByText("No keywords. Add one, or bring back the defaults.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Defaults" }));
    expect((stored() as unknown[]).length).toBe(8);
    expect(screen.queryByRole("button", { name: "Defaults" })).toBeNull();
  });
});

describe("saving the keyword list", () => {
  const browser = () => (useSettings.getState().settings as { browser?: Record<string, unknown> }).browser;

  it("stores every field trimmed and keeps the other browser keys", () => {
    useSettings.getState().update({ browser: { memorySaver: "maximum" } } as never);
    saveKeywords([{ keyword: " so ", name: " Stack ", url: "  https://so.example/search?q=%s " }]);
    expect(browser()).toEqual({ memorySaver: "maximum", searchKeywords: [{ keyword: "so", name: "Stack", url: "https://so.example/search?q=%s" }] });
  });

  it.each([null, undefined])("takes the setting away for %s, so the built-in list applies again", (none) => {
    useSettings.getState().update({ browser: { searchKeywords: [], blockTrackers: false } } as never);
    expect(keywordsOf(browser())).toEqual([]);
    saveKeywords(none);
    expect(browser()).toEqual({ blockTrackers: false });
    expect(keywordsOf(browser())).toEqual([...DEFAULT_KEYWORDS]);
  });

  it("writes nothing when there is no list to take away", () => {
    useSettings.getState().update({ browser: { blockTrackers: false } } as never);
    const before = useSettings.getState().settings;
    saveKeywords(null);
    expect(useSettings.getState().settings).toBe(before);
  });

  it("is how the editor writes: padded fields are stored trimmed, and a removed setting shows the built-in rows", () => {
    useSettings.getState().update({ browser: { searchKeywords: [{ keyword: "gh", name: "GitHub", url: "https://github.com/search?q=%s" }] } } as never);
    render(<KeywordRows />);
    const name = screen.getByRole("textbox", { name: "Name" });
    fireEvent.change(name, { target: { value: "  Code  " } });
    fireEvent.blur(name);
    expect(browser()?.searchKeywords).toEqual([{ keyword: "gh", name: "Code", url: "https://github.com/search?q=%s" }]);
    act(() => saveKeywords(null));
    expect(screen.getAllByRole("textbox", { name: "Keyword" }).map((f) => (f as HTMLInputElement).value)).toEqual(DEFAULT_KEYWORDS.map((k) => k.keyword));
  });
});

describe("resetting clean tabs", () => {
  afterEach(() => {
    removeFakeShell();
    setBrowserApi(null);
  });
  it.each([
    ["clears the clean session and says nothing when it worked", null, []],
    ["shows a failure", "the engine is gone", ["the engine is gone"]],
  ] as const)("%s", async (_name, failure, notices) => {
    setBrowserApi(createNativeApi());
    const shell = installFakeShell({
      answer: (cmd) => {
        if (cmd !== "browser_clear") return null;
        if (failure) throw new Error(failure);
        return 0;
      },
    });
    const before = useUi.getState().toasts.length;
    render(<CleanTabsRow />);
    fireEvent.click(screen.getByRole("button", { name: "Reset clean tabs" }));
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "browser_clear")).toBe(true));
    expect(shell.calls.find((c) => c.cmd === "browser_clear")!.args).toEqual({ session: { kind: "clean" } });
    await new Promise((r) => setTimeout(r, 20));
    expect(useUi.getState().toasts.slice(before).map((t) => t.message)).toEqual(notices);
  });
});
