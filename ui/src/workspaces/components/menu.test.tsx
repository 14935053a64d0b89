import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetWorkspacesForTests, useWorkspaces } from "../store";
import { useWorkspaceUi } from "../look";
import { WorkspaceMenu } from "./WorkspaceMenu";

beforeEach(() => {
  resetWorkspacesForTests();
  useWorkspaceUi.setState({ menuOpen: true, dialog: null });
  useWorkspaces.getState().setCatalog({
    items: { w1: { name: "Space 1", color: "#a78bfa", projects: ["/p/one"], webApps: [] }, w2: { name: "Space 2", color: "#34d399", projects: [], webApps: [] } },
    order: ["w1", "w2"],
    rev: 1,
  });
  useWorkspaces.setState({ current: "w1", satellite: null });
});
afterEach(() => cleanup());

describe("the workspace menu's rows", () => {
  it.each([
    ["a right click away from the row's corner", (row: HTMLElement) => fireEvent.contextMenu(row, { clientX: 300, clientY: 130 })],
    ["Shift+F10 on the highlighted row", (row: HTMLElement) => fireEvent.keyDown(row.closest("[role=dialog], [data-workspace-menu]") ?? row, { key: "F10", shiftKey: true })],
  ])("open their menu at the row's left + 24 and bottom - 4 on %s", (_what, openIt) => {
    render(<WorkspaceMenu anchor={null} onClose={() => {}} />);
    const row = document.querySelector<HTMLElement>('[data-workspace-row="w1"]')!;
    row.getBoundingClientRect = () => ({ left: 100, right: 400, top: 80, bottom: 112, width: 300, height: 32, x: 100, y: 80, toJSON: () => ({}) }) as DOMRect;
    openIt(row);
    const menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["124px", "108px"]);
  });
});

describe("the workspace menu's filter", () => {
  it.each([
    ["zzz", "No workspace matches “zzz”."],
    ["Zz ", "No workspace matches “Zz ”."],
  ])("with %j matching nothing says so with the query as typed", (typed, text) => {
    render(<WorkspaceMenu anchor={null} onClose={() => {}} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Switch workspace…" }), { target: { value: typed } });
    const note = [...document.querySelectorAll("[role=listbox] div")].find((d) => d.textContent?.startsWith("No workspace matches"));
    expect(note?.textContent).toBe(text);
  });
});

describe("the workspace menu after a row's own menu is closed with Escape", () => {
  const filter = () => screen.getByRole("textbox", { name: "Switch workspace…" });
  it.each([
    // A press on the row takes the keyboard off the filter before the menu opens.
    ["a right click", (row: HTMLElement) => (filter().blur(), fireEvent.contextMenu(row, { clientX: 300, clientY: 130 }))],
    ["Shift+F10", () => fireEvent.keyDown(filter(), { key: "F10", shiftKey: true })],
    ["the context-menu key", () => fireEvent.keyDown(filter(), { key: "ContextMenu" })],
  ])("opened by %s, gives the keyboard back to the filter, where Up/Down and Escape work", (_what, openIt) => {
    const onClose = vi.fn();
    render(<WorkspaceMenu anchor={null} onClose={onClose} />);
    const row = (id: string) => document.querySelector<HTMLElement>(`[data-workspace-row="${id}"]`)!;
    openIt(row("w1"));
    const menu = screen.getByRole("menu");
    expect(menu.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(filter());

    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(row("w2").dataset.highlighted).toBe("true");
    fireEvent.change(filter(), { target: { value: "space" } });
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(filter()).toHaveProperty("value", "");
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a second row menu opened after the first still hands the keyboard back to the filter", () => {
    render(<WorkspaceMenu anchor={null} onClose={() => {}} />);
    for (const id of ["w1", "w2"]) {
      filter().blur();
      fireEvent.contextMenu(document.querySelector<HTMLElement>(`[data-workspace-row="${id}"]`)!);
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      expect(document.activeElement).toBe(filter());
    }
  });
});
