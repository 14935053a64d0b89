import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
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
