import { describe, expect, it } from "vitest";
import { isTextField, keyInit, splitChord, squash } from "./keys";

describe("agent key chords", () => {
  it("splits a chord into its modifiers and its key, the plus sign included", () => {
    const none = { ctrlKey: false, metaKey: false, shiftKey: false, altKey: false };
    const cases: [string, string, Partial<typeof none>][] = [
      ["Shift++", "+", { shiftKey: true }],
      ["+", "+", {}],
      ["Meta++", "+", { metaKey: true }],
      ["Meta+Enter", "Enter", { metaKey: true }],
      ["Control+Alt+a", "a", { ctrlKey: true, altKey: true }],
      ["Space", " ", {}],
      ["Hyper+x", "x", {}],
    ];
    for (const [chord, key, mods] of cases) expect(splitChord(chord), chord).toEqual({ key, mods: { ...none, ...mods } });
  });

  it("gives each key the identity handlers read", () => {
    expect(keyInit("a")).toMatchObject({ key: "a", code: "KeyA", keyCode: 65, charCode: 97 });
    expect(keyInit("7")).toMatchObject({ code: "Digit7", keyCode: 55 });
    expect(keyInit("Space")).toMatchObject({ key: " ", code: "Space", keyCode: 32 });
    expect(keyInit("+")).toMatchObject({ key: "+", code: "", keyCode: 43 });
    expect(keyInit("Enter")).toMatchObject({ code: "Enter", keyCode: 13, charCode: 0 });
    expect(keyInit("F12")).toMatchObject({ keyCode: 123 });
    expect(keyInit("ArrowDown")).toMatchObject({ keyCode: 40 });
    expect(keyInit("Unidentified")).toMatchObject({ keyCode: 0 });
  });

  it("compares typed text without its white space", () => {
    expect(squash(" 1234\u00a05678 \u200b")).toBe("12345678");
    expect(squash(null)).toBe("");
  });
});

describe("text fields", () => {
  it("reads an input's own type, so an unknown type attribute is a text field as the browser takes it", () => {
    const cases: [string, boolean][] = [
      ['<input type="bogus">', true],
      ["<input>", true],
      ['<input type="SEARCH">', true],
      ['<input type="checkbox">', false],
      ['<input type="date">', false],
      ["<textarea></textarea>", true],
      ["<div></div>", false],
    ];
    for (const [html, want] of cases) {
      const host = document.createElement("div");
      host.innerHTML = html;
      expect(isTextField(host.firstElementChild!), html).toBe(want);
    }
  });
});
