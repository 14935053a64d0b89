import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addressAt, basicLinkMenu, installLinkMenus, resetLinkMenusForTests } from "./linkMenus";
import { provide, resetSlots } from "../slots";
import { registerLinkHandler } from "./links";
import { installWindowMenus, useWindowMenu, WindowMenuHost } from "../window/menus";

beforeEach(() => {
  vi.useFakeTimers();
  resetLinkMenusForTests();
  resetSlots();
});

afterEach(() => {
  cleanup();
  useWindowMenu.setState({ menu: null });
  vi.useRealTimers();
});

const labels = (items: { label: string }[]) => items.map((i) => i.label);

describe("addressAt", () => {
  const cases: [string, string, number, string | null][] = [
    ["inside an address", "see https://example.com/a, then", 10, "https://example.com/a"],
    ["trailing punctuation left out", "(https://h.io/x).", 5, "https://h.io/x"],
    ["outside any address", "see https://example.com now", 1, null],
    ["mail address", "write mailto:a@b.c today", 8, "mailto:a@b.c"],
  ];
  it.each(cases)("%s", (_n, text, offset, want) => expect(addressAt(text, offset)).toBe(want));
});

describe("basic link menu", () => {
  it("offers the claiming app first, both browsers, profiles and copying", () => {
    const off = registerLinkHandler({ id: "mail", match: (u) => (u.includes("mail.example") ? { label: "Open in Mail", open: async () => {} } : null) });
    const items = basicLinkMenu({ url: "https://mail.example/x", text: "inbox", source: "page", surface: "document", profiles: [{ id: "work", name: "Work" }] });
    expect(labels(items)).toEqual(["Open in Mail", "Open in kivo browser", "Open in system browser", "Open in Work", "Copy link", "Copy link text"]);
    off();
  });

  it("offers only copying for a refused address", () => {
    expect(labels(basicLinkMenu({ url: "javascript:alert(1)", text: "x", source: "page", surface: "document", profiles: [] }))).toEqual(["Copy link"]);
  });
});

describe("installLinkMenus", () => {
  it("loads the menu's module with the first link menu and opens it where the click was", async () => {
    const offMenus = installWindowMenus();
    const seen: unknown[] = [];
    const loads = vi.fn(async () => ({ linkMenu: (r: unknown) => (seen.push(r), [{ label: "Custom" }]) }));
    provide("linkMenuModule", loads);
    provide("linkProfiles", () => [{ id: "p", name: "P" }]);
    const off = installLinkMenus();
    render(
      <>
        <a href="https://example.com/doc">the doc</a>
        <a href="#top">top</a>
        <WindowMenuHost />
      </>,
    );
    // Nothing of the menu loads with the window, however long it stays idle.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(loads).not.toHaveBeenCalled();
    fireEvent.contextMenu(screen.getByText("top"));
    expect(loads).not.toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
    // The first right click on a link holds the engine's menu back and opens the window's.
    const first = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 30 });
    act(() => void screen.getByText("the doc").dispatchEvent(first));
    expect(first.defaultPrevented).toBe(true);
    // The press's tail, a plain click on the link before the menu is there, opens nothing.
    const followed: MouseEvent[] = [];
    const follow = (e: MouseEvent) => void followed.push(e);
    window.addEventListener("click", follow);
    const tail = new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1 });
    screen.getByText("the doc").dispatchEvent(tail);
    expect(tail.defaultPrevented).toBe(true);
    expect(followed).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(loads).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("menuitem").textContent).toContain("Custom");
    expect(useWindowMenu.getState().menu).toMatchObject({ x: 40, y: 30 });
    // A click after a new press is the user's own.
    act(() => useWindowMenu.setState({ menu: null }));
    fireEvent.pointerDown(screen.getByText("top"));
    fireEvent.click(screen.getByText("top"), { detail: 1 });
    expect(followed).toHaveLength(1);
    window.removeEventListener("click", follow);
    // Loaded, the next one opens at once.
    fireEvent.contextMenu(screen.getByText("the doc"));
    expect(screen.getByRole("menuitem").textContent).toContain("Custom");
    expect(loads).toHaveBeenCalledTimes(1);
    const asked = { url: "https://example.com/doc", text: "the doc", source: "page", surface: "document", profiles: [{ id: "p", name: "P" }] };
    expect(seen).toEqual([asked, asked]);
    off();
    offMenus();
  });

  it("offers the address of a terminal line", async () => {
    const offMenus = installWindowMenus();
    const seen: { url: string; surface: string }[] = [];
    provide("linkMenuModule", async () => ({ linkMenu: (r) => (seen.push(r), [{ label: "Term" }]) }));
    const off = installLinkMenus();
    render(
      <>
        <div data-link-text="">
          <span>build at https://ci.example/run/7 done</span>
        </div>
        <WindowMenuHost />
      </>,
    );
    fireEvent.contextMenu(screen.getByText(/build at/));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole("menuitem").textContent).toContain("Term");
    expect(seen.map((r) => [r.url, r.surface])).toEqual([["https://ci.example/run/7", "terminal"]]);
    off();
    offMenus();
  });
});
