import { describe, expect, it } from "vitest";
import { keyBytes } from "./actions";

describe("named keys", () => {
  it.each<[string, string]>([
    ["Enter", "\r"],
    ["tab", "\t"],
    ["Escape", "\x1b"],
    ["Up", "\x1b[A"],
    ["Left", "\x1b[D"],
    ["Backspace", "\x7f"],
    ["C-c", "\x03"],
    ["Ctrl+D", "\x04"],
    ["ctrl-u", "\x15"],
    ["x", "x"],
    ["é", "é"],
  ])("%s", (name, want) => expect(keyBytes(name)).toBe(want));

  it("refuses a name it does not know", () => {
    expect(() => keyBytes("Hyper")).toThrow(/unknown key Hyper/);
  });
});
