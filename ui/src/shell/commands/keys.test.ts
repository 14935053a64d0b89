import { describe, expect, it } from "vitest";
import { formatKeysInText } from "../../lib/shortcut";
import {
  CANVAS_KEY_MAP,
  WINDOW_KEY_CODES,
  appKeyOf,
  formatShortcut,
  isReservedKey,
  menuActionOf,
  windowKeyOf,
  windowKeyTable,
  workspaceShortcutText,
  type KeyPress,
} from "./keys";

/** A press written as "Ctrl+Alt+Shift+Meta+Code", with AltGraph as "AltGr". */
function press(spec: string, key = ""): KeyPress {
  const parts = spec.split("+");
  const code = parts.pop()!;
  const has = (m: string) => parts.includes(m);
  return {
    key,
    code,
    ctrlKey: has("Ctrl") || has("AltGr"),
    altKey: has("Alt") || has("AltGr"),
    shiftKey: has("Shift"),
    metaKey: has("Meta"),
    getModifierState: (name) => name === "AltGraph" && has("AltGr"),
  };
}

describe("windowKeyOf and appKeyOf on Linux", () => {
  it.each([
    ["Ctrl+Alt+KeyB", "column"],
    ["Ctrl+Shift+Enter", "up"],
    ["Ctrl+Shift+NumpadEnter", "up"],
    ["Ctrl+Alt+Shift+Enter", "down"],
    ["Ctrl+Alt+Backslash", "splitDown"],
    ["Ctrl+Backslash", null],
    ["Ctrl+Alt+ArrowLeft", "focusLeft"],
    ["Ctrl+Alt+ArrowRight", "focusRight"],
    ["Ctrl+Alt+ArrowUp", "focusUp"],
    ["Ctrl+Alt+ArrowDown", "focusDown"],
    ["Ctrl+Alt+Shift+ArrowLeft", "moveLeft"],
    ["Ctrl+Alt+Shift+ArrowDown", "moveDown"],
    ["Ctrl+Alt+KeyO", "overview"],
    ["Ctrl+Alt+KeyU", "nextAttention"],
    ["Ctrl+Alt+KeyA", "question"],
    ["Ctrl+Alt+Period", "pauseAgents"],
    ["Ctrl+Alt+KeyC", "canvas"],
    ["Ctrl+Alt+KeyE", null],
    ["Ctrl+Shift+KeyE", "files"],
    ["Ctrl+Shift+KeyG", "git"],
    ["Ctrl+Shift+KeyR", "pulls"],
    ["Ctrl+Shift+KeyX", null],
    ["Ctrl+Digit1", "project-1"],
    ["Ctrl+Digit9", "project-9"],
    ["Ctrl+Digit0", null],
    ["Meta+Digit1", "project-1"],
    ["Ctrl+Meta+Digit1", null],
    ["Ctrl+Alt+Digit1", null],
    ["Meta+Alt+ArrowLeft", null],
    ["Ctrl+Meta+Alt+ArrowLeft", null],
    ["AltGr+Digit7", null],
    ["AltGr+KeyB", null],
    ["Alt+ArrowLeft", null],
  ])("%s gives %s", (spec, name) => {
    expect(appKeyOf(press(spec), false)).toBe(name);
  });

  it("derives the code from a one-character key when the press has none", () => {
    expect(appKeyOf({ ...press("Ctrl+Shift+"), code: "", key: "e" }, false)).toBe("files");
    expect(appKeyOf({ ...press("Ctrl+"), code: "", key: "3" }, false)).toBe("project-3");
  });

  it("takes the free-layout keys only with the map installed", () => {
    expect(windowKeyOf(press("Ctrl+Alt+KeyE"), false, CANVAS_KEY_MAP)).toBe("canvasInput");
    expect(windowKeyOf(press("Ctrl+Alt+NumpadSubtract"), false, CANVAS_KEY_MAP)).toBe("canvasZoomOut");
    expect(windowKeyOf(press("Ctrl+Alt+Digit1"), false, CANVAS_KEY_MAP)).toBe("canvasFit");
    expect(windowKeyOf(press("Ctrl+Alt+Digit1"), false, null)).toBe(null);
  });
});

describe("windowKeyOf on macOS", () => {
  it.each([
    ["Meta+Backslash", "splitRight"],
    ["Meta+Alt+ArrowLeft", "focusLeft"],
    ["Ctrl+Alt+ArrowLeft", null],
    ["Ctrl+Meta+Alt+ArrowLeft", null],
  ])("%s gives %s", (spec, name) => {
    expect(windowKeyOf(press(spec), true)).toBe(name);
  });
});

describe("isReservedKey", () => {
  it.each([
    ["Ctrl+KeyK", true],
    ["Ctrl+KeyO", true],
    ["Ctrl+KeyP", true],
    ["Ctrl+KeyS", true],
    ["Ctrl+KeyZ", false],
    ["Ctrl+BracketLeft", false],
    ["Ctrl+Shift+KeyK", false],
    ["Ctrl+Meta+Digit4", true],
    ["Ctrl+Meta+KeyK", false],
    ["Meta+KeyK", false],
    ["Ctrl+Alt+ArrowUp", true],
    ["Ctrl+Digit2", true],
    ["AltGr+KeyK", false],
  ])("%s on Linux: %s", (spec, reserved) => {
    expect(isReservedKey(press(spec), false)).toBe(reserved);
  });

  it("takes Command+K on macOS", () => {
    expect(isReservedKey(press("Meta+KeyK"), true)).toBe(true);
  });
});

describe("formatShortcut off macOS", () => {
  it.each([
    ["⌥Ctrl+N", "Ctrl+Alt+N"],
    ["⇧⌥Ctrl+→", "Ctrl+Alt+Shift+→"],
    ["⇧⌥Ctrl+←", "Ctrl+Alt+Shift+←"],
    ["⌃`", "Ctrl+`"],
    ["⌘1", "Ctrl+1"],
    ["⇧1", "Shift+1"],
    ["⌫", "Backspace"],
    ["Delete (⌫)", "Delete (Backspace)"],
    ["Ctrl+O", "Ctrl+O"],
    ["Ctrl+++", "Ctrl+++"],
    ["⌃⌘↩", "Ctrl+Alt+Enter"],
    ["⌃⌘3", "Ctrl+Shift+3"],
    ["⌃⌘1…9", "Ctrl+Shift+1…9"],
    ["⇧Ctrl+↩", "Ctrl+Shift+Enter"],
    ["⌥Ctrl+\\", "Ctrl+Alt+\\"],
    ["⌥Ctrl+.", "Ctrl+Alt+."],
    ["⌥-click", "Alt-click"],
    ["⌘n", "Ctrl+N"],
    ["⌘⌫", "Ctrl+Backspace"],
    ["⇧⎋", "Shift+Esc"],
    ["⌥⇥", "Alt+Tab"],
    ["⌘⇧", "Ctrl+Shift"],
    ["⌘K / ⌘P", "Ctrl+K / Ctrl+P"],
    ["↩ to run", "Enter to run"],
    ["press ↩", "press Enter"],
    ["(↩)", "(Enter)"],
    ["?", "?"],
    ["T", "T"],
  ])("%j shows %j", (stored, shown) => {
    expect(formatShortcut(stored, false)).toBe(shown);
  });

  it("leaves the text as stored on macOS", () => {
    expect(formatShortcut("⌥⌘N", true)).toBe("⌥⌘N");
  });

  it("writes workspace shortcuts per platform", () => {
    expect(workspaceShortcutText(3, false)).toBe("Ctrl+Shift+3");
    expect(workspaceShortcutText(3, true)).toBe("⌃⌘3");
  });
});

describe("window key table", () => {
  it("lists 56 codes", () => {
    expect(WINDOW_KEY_CODES).toHaveLength(56);
  });

  it("has 43 entries tiled and 52 in canvas mode on Linux", () => {
    expect(windowKeyTable(false, null)).toHaveLength(43);
    expect(windowKeyTable(false, CANVAS_KEY_MAP)).toHaveLength(52);
  });

  it("marks the soft keys and never asks for AltGraph", () => {
    const table = windowKeyTable(false, null);
    const soft = table.filter((r) => r.soft).map((r) => r.k);
    expect(new Set(soft)).toEqual(
      new Set(["files", "git", "pulls", "up", "down", ...Array.from({ length: 9 }, (_, i) => `project-${i + 1}`)]),
    );
    expect(table.every((r) => r.ctrl || r.meta)).toBe(true);
    expect(table.find((r) => r.k === "focusLeft")).toEqual({
      code: "ArrowLeft", ctrl: true, alt: true, shift: false, meta: false, k: "focusLeft", soft: false,
    });
  });
});

describe("native menu payloads", () => {
  it.each([
    ["open_folder", { kind: "openFolder" }],
    ["new_file", { kind: "newUntitled" }],
    ["settings", { kind: "settings", section: "general", agent: false }],
    ["settings:dock", { kind: "settings", section: "dock", agent: false }],
    ["settings:nowhere", { kind: "settings", section: "general", agent: false }],
    ["settings-agent:agentControl", { kind: "settings", section: "agentControl", agent: true }],
    ["shortcuts", { kind: "settings", section: "shortcuts", agent: false }],
    ["check_updates", { kind: "settings", section: "updates", agent: false }],
    ["split_right", { kind: "split", side: "right" }],
    ["stage_split_down", { kind: "split", side: "bottom" }],
    ["stage_mode_canvas", { kind: "mode", mode: "canvas" }],
    ["stage_focus_up", { kind: "focusDir", dir: "top" }],
    ["stage_move_down", { kind: "moveDir", dir: "bottom" }],
    ["app_terminal", { kind: "toggleApp", app: "terminal" }],
    ["app_activity", { kind: "activity" }],
    ["view_detach", { kind: "detach" }],
    ["app_unknown", null],
    ["reboot", null],
    [42, null],
  ])("%j", (payload, action) => {
    expect(menuActionOf(payload)).toEqual(action);
  });
});

describe("key glyphs inside texts off macOS", () => {
  it.each([
    ["Hold ⌥ and drag to select.", "Hold Alt and drag to select."],
    ["Agents paused by you · Resume in Activity or ⌥⌘.", "Agents paused by you · Resume in Activity or Ctrl+Alt+."],
    ["Select a view first (click it), then press ⌫ to remove it from the free layout", "Select a view first (click it), then press Backspace to remove it from the free layout"],
    ["⇧: other browser · ⌥: copy", "Shift: other browser · Alt: copy"],
    ["Click to open · drag onto the board, ⌥ double-click or ⌥↵ to add a card", "Click to open · drag onto the board, Alt double-click or Alt+Enter to add a card"],
    ["· ⌥-click or drag: on the stage", "· Alt-click or drag: on the stage"],
    ["⌫ · G · ↩ · ⇧↩ · Esc", "Backspace · G · Enter · Shift+Enter · Esc"],
    ["Edit (↵)", "Edit (Enter)"],
    ["Cards snap to a 20px grid while moving and resizing. Hold ⌥ to move freely.", "Cards snap to a 20px grid while moving and resizing. Hold Alt to move freely."],
  ])("%j reads %j", (text, shown) => {
    expect(formatKeysInText(text, false)).toBe(shown);
  });

  it("leaves texts as written on macOS", () => {
    expect(formatKeysInText("Hold ⌥ and drag, ⌫ removes", true)).toBe("Hold ⌥ and drag, ⌫ removes");
  });
});
