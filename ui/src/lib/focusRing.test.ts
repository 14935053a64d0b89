import { afterEach, describe, expect, it } from "vitest";
import { FOCUS_RING_SELECTOR, installKeyboardModality, KEYBOARD_MARK, showsFocusRing } from "./focusRing";

const key = (k: string) => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
const press = (type: "pointerdown" | "mousedown") => document.body.dispatchEvent(new Event(type, { bubbles: true }));
const marked = () => document.documentElement.hasAttribute(KEYBOARD_MARK);

describe("keyboard modality", () => {
  let remove: (() => void) | null = null;
  afterEach(() => {
    remove?.();
    remove = null;
    document.body.innerHTML = "";
  });

  it.each([
    ["Tab", true],
    ["ArrowDown", true],
    ["Escape", true],
    ["a", true],
    ["Shift", false],
    ["Control", false],
    ["Alt", false],
    ["Meta", false],
  ])("a press of %s marks the window: %s", (k, expected) => {
    remove = installKeyboardModality();
    key(k);
    expect(marked()).toBe(expected);
  });

  it.each(["pointerdown", "mousedown"] as const)("a %s takes the mark away; the next key puts it back", (type) => {
    remove = installKeyboardModality();
    key("Tab");
    press(type);
    expect(marked()).toBe(false);
    key("ArrowUp");
    expect(marked()).toBe(true);
  });

  it("a key another handler stops still counts", () => {
    remove = installKeyboardModality();
    document.body.innerHTML = `<button>b</button>`;
    const b = document.querySelector("button")!;
    b.addEventListener("keydown", (e) => e.stopPropagation());
    b.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(marked()).toBe(true);
  });

  it("removing it clears the mark and stops following", () => {
    remove = installKeyboardModality();
    key("Tab");
    remove();
    remove = null;
    expect(marked()).toBe(false);
    key("Tab");
    expect(marked()).toBe(false);
  });

  // The engine decides `:focus-visible` itself (the end-to-end test presses real keys); here
  // the window's own half of the rule is checked.
  it("with the mark, a focused control shows the ring and a focused container does not", () => {
    remove = installKeyboardModality();
    document.body.innerHTML = `<button id="b">b</button><div id="frame" tabindex="-1"></div><button id="other">o</button>`;
    const keyboardHalf = FOCUS_RING_SELECTOR.split(",").slice(1).join(",").trim();
    const b = document.getElementById("b")!;
    const frame = document.getElementById("frame")!;
    const other = document.getElementById("other")!;
    key("ArrowDown");
    b.focus();
    expect(b.matches(keyboardHalf)).toBe(true);
    expect(showsFocusRing(b)).toBe(true);
    frame.focus();
    expect(frame.matches(keyboardHalf)).toBe(false);
    press("pointerdown");
    other.focus();
    expect(other.matches(keyboardHalf)).toBe(false);
    expect(showsFocusRing(null)).toBe(false);
  });

  it("the selector names the engine's own keyboard focus too", () => {
    expect(FOCUS_RING_SELECTOR.split(",")[0].trim()).toBe(":focus-visible");
  });
});
