import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { basicLinkMenu } from "./basicMenu";
import { addressAt, installLinkMenus, LINK_MENU_LOAD_MS, resetLinkMenusForTests } from "./linkMenus";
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
  it("loads the menu's module once the window is idle, and a link's right click then opens its menu", async () => {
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
    expect(loads).not.toHaveBeenCalled();
    // Without an idle moment it still loads after the delay.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(LINK_MENU_LOAD_MS);
    });
    expect(loads).toHaveBeenCalledTimes(1);
    fireEvent.contextMenu(screen.getByText("top"));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.contextMenu(screen.getByText("the doc"));
    expect(screen.getByRole("menuitem").textContent).toContain("Custom");
    expect(loads).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([{ url: "https://example.com/doc", text: "the doc", source: "page", surface: "document", profiles: [{ id: "p", name: "P" }] }]);
    off();
    offMenus();
  });

  const slowModule = () => {
    let finish: (m: { linkMenu: (r: { url: string }) => { label: string }[] }) => void = () => {};
    const loads = vi.fn(() => new Promise<{ linkMenu: (r: { url: string }) => { label: string }[] }>((r) => (finish = r)));
    provide("linkMenuModule", loads);
    return { loads, finish: (label: string) => finish({ linkMenu: (r) => [{ label: `${label} ${r.url}` }] }) };
  };

  it("a right click before the module is in loads it and then opens the link menu where the click was", async () => {
    const offMenus = installWindowMenus();
    const { loads, finish } = slowModule();
    const off = installLinkMenus();
    render(
      <>
        <a href="https://example.com/doc">the doc</a>
        <WindowMenuHost />
      </>,
    );
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 30, clientY: 20 });
    screen.getByText("the doc").dispatchEvent(event);
    expect(loads).toHaveBeenCalledTimes(1);
    // The engine's menu does not show while the module comes in.
    expect(event.defaultPrevented).toBe(true);
    expect(useWindowMenu.getState().menu).toBeNull();
    // The right press's tail click on the link is held back until the menu shows.
    const tail = new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1 });
    screen.getByText("the doc").dispatchEvent(tail);
    expect(tail.defaultPrevented).toBe(true);
    await act(async () => {
      finish("Custom");
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole("menuitem").textContent).toContain("Custom https://example.com/doc");
    expect(useWindowMenu.getState().menu).toMatchObject({ x: 30, y: 20 });
    // The idle load finds it in.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(LINK_MENU_LOAD_MS);
    });
    expect(loads).toHaveBeenCalledTimes(1);
    off();
    offMenus();
  });

  // What happens between the right click and the module's arrival decides whether its menu still opens.
  it.each<[string, () => void, string | null]>([
    ["a press elsewhere since: no menu", () => fireEvent.pointerDown(document.body), null],
    ["a later right click on another link: that link's menu", () => fireEvent.contextMenu(screen.getByText("other")), "https://example.com/other"],
    ["another menu opened meanwhile: it stays", () => useWindowMenu.setState({ menu: { x: 1, y: 1, items: [{ label: "Own" }] } }), "Own"],
  ])("%s", async (_name, between, shown) => {
    const offMenus = installWindowMenus();
    const { finish } = slowModule();
    const off = installLinkMenus();
    render(
      <>
        <a href="https://example.com/doc">the doc</a>
        <a href="https://example.com/other">other</a>
        <WindowMenuHost />
      </>,
    );
    fireEvent.contextMenu(screen.getByText("the doc"));
    between();
    await act(async () => {
      finish("Menu of");
      await vi.advanceTimersByTimeAsync(0);
    });
    if (shown) expect(screen.getAllByRole("menuitem").map((i) => i.textContent).join("|")).toContain(shown);
    else expect(screen.queryByRole("menu")).toBeNull();
    if (shown) expect(screen.getAllByRole("menuitem")).toHaveLength(1);
    off();
    offMenus();
  });

  it("offers the address of a terminal line", async () => {
    const offMenus = installWindowMenus();
    const seen: { url: string; surface: string }[] = [];
    provide("linkMenuModule", async () => ({ linkMenu: (r) => (seen.push(r), [{ label: "Term" }]) }));
    const off = installLinkMenus();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(LINK_MENU_LOAD_MS);
    });
    render(
      <>
        <div data-link-text="">
          <span>build at https://ci.example/run/7 done</span>
        </div>
        <WindowMenuHost />
      </>,
    );
    fireEvent.contextMenu(screen.getByText(/build at/));
    expect(screen.getByRole("menuitem").textContent).toContain("Term");
    expect(seen.map((r) => [r.url, r.surface])).toEqual([["https://ci.example/run/7", "terminal"]]);
    off();
    offMenus();
  });
});
