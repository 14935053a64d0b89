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

describe("the WebGL budget", () => {
  it("goes to the best-ranked visible terminals, ties by order, and skips hidden and failed ones", async () => {
    const { webglChoice } = await import("./host");
    const list = Array.from({ length: 12 }, (_, i) => ({ id: `t${i}`, visible: i !== 3, rank: i === 11 ? -1 : 0, failed: i === 5 }));
    expect(webglChoice(list)).toEqual(["t11", "t0", "t1", "t2", "t4", "t6", "t7", "t8"]);
    expect(webglChoice(list, 2)).toEqual(["t11", "t0"]);
    expect(webglChoice([])).toEqual([]);
  });
});
