import { describe, expect, it } from "vitest";
import { afterPageKey, browserKey, type KeyChord } from "./keys";

const chord = (code: string, mods: Partial<KeyChord> = {}): KeyChord => ({
  code, key: "", ctrl: false, alt: false, shift: false, meta: false, mac: false, editable: false, browserTab: true, ...mods,
});

describe("the browser's own keys in a page", () => {
  it.each([
    [chord("KeyL", { ctrl: true }), "focus-address"],
    [chord("KeyT", { ctrl: true, shift: true }), "reopen-tab"],
    [chord("KeyR", { ctrl: true, shift: true }), "hard-reload"],
    [chord("Tab", { ctrl: true }), "next-tab"],
    [chord("Tab", { ctrl: true, shift: true }), "prev-tab"],
    [chord("Digit3", { alt: true }), "tab-3"],
    [chord("Digit9", { ctrl: true, shift: true }), "workspace-9"],
    [chord("KeyI", { ctrl: true, shift: true }), "devtools"],
    [chord("Digit0", { ctrl: true }), "zoom-reset"],
    [chord("KeyL", { meta: true, mac: true }), "focus-address"],
    [chord("ArrowLeft", { meta: true, mac: true }), "back"],
    [chord("ArrowLeft", { meta: true, mac: true, editable: true }), null],
    [chord("KeyL", { ctrl: true, alt: true }), null],
    [chord("KeyL"), null],
    // A web app keeps its tab keys for itself.
    [chord("Tab", { ctrl: true, browserTab: false }), null],
    [chord("Digit1", { alt: true, browserTab: false }), null],
  ])("%o is %s", (c, name) => expect(browserKey(c)).toBe(name));

  it.each([
    [chord("KeyF", { ctrl: true }), "find"],
    [chord("KeyG", { ctrl: true, shift: true }), "find-prev"],
    [chord("KeyC", { ctrl: true, shift: true, alt: true }), "copy-markdown"],
    [chord("KeyP", { ctrl: true }), "print"],
    [chord("KeyR", { ctrl: true, alt: true }), "reader"],
    [chord("KeyB", { ctrl: true, shift: true }), "bookmarks-bar"],
    [chord("KeyD", { ctrl: true }), "bookmark"],
    [chord("KeyF", { ctrl: true, browserTab: false }), "find"],
    [chord("KeyP", { ctrl: true, browserTab: false }), null],
    [chord("KeyF"), null],
  ])("after the page, %o is %s", (c, name) => expect(afterPageKey(c)).toBe(name));
});
