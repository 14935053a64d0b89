import { describe, expect, it } from "vitest";
import { parseJsonExact, stringifyExact } from "./json";

// Texts in the written form (two-space indentation) come back unchanged,
// whether the engine's parser or the careful one reads them.
const ROUND_TRIPS: [string, unknown][] = [
  ["plain", { a: 1, b: [true, null, "x"], c: {} }],
  ["fractions that are canonical", { x: -16000.5, note: "version: 2.0 and 1e3 inside text" }],
  ["fractions spelled long", '{\n  "x": 1.50,\n  "y": 1E2,\n  "z": -0,\n  "w": 12345678901234567890\n}'],
  ["numbers the writer would spell otherwise", '{\n  "a": [\n    0.0000001,\n    1000000000000000000000,\n    123456789.12345678,\n    -0.0,\n    5E+2,\n    0.30000000000000004\n  ]\n}'],
  ["hex ids that look like exponents", { id: "1e2f3a4b5c6d7e8f", x: 1.5, text: "width: 10.50 in prose" }],
  ["escapes", '{\n  "s": "a\\/b \\u00e9 \\n \\"q\\""\n}'],
  ["integer-like keys", '{\n  "b": 1,\n  "10": 2,\n  "2": [\n    1.0\n  ]\n}'],
  ["byte order mark dropped", "\ufeff{}"],
];

describe("exact JSON", () => {
  it.each(ROUND_TRIPS)("round-trips %s", (_name, input) => {
    const text = typeof input === "string" ? input : JSON.stringify(input, null, 2);
    const expected = text.replace(/^\ufeff/, "");
    expect(stringifyExact(parseJsonExact(text))).toBe(expected);
    expect(parseJsonExact(text)).toEqual(JSON.parse(expected));
  });

  it.each(["", "{", '{"a" 1}', '{"a": 01}', "[1,]", '"\\x"', "tru", "{} {}", '{"a": 1e}'])("refuses %j", (text) => {
    expect(() => parseJsonExact(text)).toThrow();
  });

  it("writes undefined members as JSON.stringify does", () => {
    expect(stringifyExact({ a: undefined, b: [undefined, 1] })).toBe(JSON.stringify({ a: undefined, b: [undefined, 1] }, null, 2));
  });
});
