import { describe, expect, it } from "vitest";
import { WORKSPACE_COLORS } from "./store";
import { colorName, textOn, useWorkspaceUi, workspaceShortcut } from "./look";

describe("text on a workspace colour", () => {
  it.each(WORKSPACE_COLORS.map((c) => [c, "#111111"]))("%s takes %s", (color, text) => {
    expect(textOn(color)).toBe(text);
  });

  it.each([
    ["#333333", "#ffffff"],
    ["#0000ff", "#ffffff"],
    ["#000000", "#ffffff"],
    ["#ffffff", "#111111"],
    ["FFFF00", "#111111"],
    ["#808080", "#111111"],
    ["#777777", "#ffffff"],
    ["#666666", "#ffffff"],
    ["red", "#fff"],
    ["#abc", "#fff"],
    ["", "#fff"],
    ["#12345g", "#fff"],
  ])("%j takes %s", (color, text) => {
    expect(textOn(color)).toBe(text);
  });
});

describe("names and labels", () => {
  it("names the eight colours", () => {
    expect(WORKSPACE_COLORS.map(colorName)).toEqual(["Teal", "Violet", "Amber", "Blue", "Pink", "Green", "Rose", "Yellow"]);
  });

  it.each([
    [1, false, "Ctrl+Shift+1"],
    [9, false, "Ctrl+Shift+9"],
    [3, true, "⌃⌘3"],
  ])("workspace %i (mac %s) is %s", (n, mac, text) => {
    expect(workspaceShortcut(n, mac)).toBe(text);
  });

  it("opening a dialog closes the menu", () => {
    useWorkspaceUi.getState().setMenuOpen(true);
    useWorkspaceUi.getState().openDialog({ kind: "new" });
    expect(useWorkspaceUi.getState()).toMatchObject({ menuOpen: false, dialog: { kind: "new" } });
  });
});
