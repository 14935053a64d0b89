import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

const answer: { items: unknown } = { items: [] };

vi.mock("../../native", async (importOriginal) => ({
  ...(await importOriginal<Record<string, unknown>>()),
  usePlatformCaps: () => ({ os: "linux" }),
  invokeCommand: (cmd: string) => (cmd === "app_menu_items" ? Promise.resolve(answer.items) : Promise.resolve(null)),
}));

import { AppMenuButton } from "./Dock";
import { useWindowMenu, WindowMenuHost } from "../window/menus";

afterEach(() => {
  cleanup();
  useWindowMenu.setState({ menu: null });
});

// The button shows what the native menu answers; an answer of no items (or none) opens an
// empty menu.
it.each<[string, unknown, string[]]>([
  ["no items", [], []],
  ["no answer", null, []],
  ["two items", [{ section: "kivo", id: "about", label: "About kivo", checked: null }, { section: "kivo", id: "quit", label: "Quit", checked: null }], ["About kivo", "Quit"]],
])("the in-window menu button with %s", async (_name, items, shown) => {
  answer.items = items;
  render(
    <>
      <AppMenuButton />
      <WindowMenuHost />
    </>,
  );
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Menu" }), { clientX: 4, clientY: 4 });
    await new Promise((r) => setTimeout(r, 0));
  });
  expect(useWindowMenu.getState().menu?.items.length).toBe(shown.length);
  expect(screen.queryAllByRole("menuitem").map((i) => i.textContent)).toEqual(shown);
});
