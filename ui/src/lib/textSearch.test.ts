// Matching lines in any case, and which text views are of binary files.
import { describe, expect, it } from "vitest";
import { looksBinary, matchingLines } from "./textSearch";

describe("matching lines", () => {
  it.each([
    ["any case, numbered from 1", "alpha\nBeta GAMMA\ngamma", "gamma", 200, [[2, "Beta GAMMA"], [3, "gamma"]]],
    ["trimmed, CR and Unicode spaces too", "\u00a0 hit\u2003\r\nx", "hit", 200, [[1, "hit"]]],
    ["cut after the trim", "   a hit b", "hit", 4, [[1, "a hi"]]],
    ["the Kelvin sign is a k", "ma\u212Ae", "make", 200, [[1, "ma\u212Ae"]]],
    ["a newline in the query matches no line", "ab\ncd", "b\nc", 200, []],
  ] as const)("%s", (_what, text, query, chars, expected) => {
    expect(matchingLines(text, query, chars)).toEqual(expected);
  });

  it("stops at the most lines asked for", () => {
    expect(matchingLines("hit\nhit\nhit", "hit", 200, 2)).toEqual([[1, "hit"], [2, "hit"]]);
  });

  it("tells which views are binary", () => {
    const view = { text: "x", encoding: "utf-8", truncated: false, totalBytes: 1, editable: true };
    expect(looksBinary(view)).toBe(false);
    expect(looksBinary({ ...view, text: "a\u0000b" })).toBe(true);
    expect(looksBinary({ ...view, editable: false })).toBe(true);
    expect(looksBinary({ ...view, editable: false, encoding: "windows-1252" })).toBe(false);
  });
});
