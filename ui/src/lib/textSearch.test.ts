// Matching lines as the back end's search of many files matches them, and its walk's limits,
// as the in-memory back end answers them.
import { describe, expect, it } from "vitest";
import { looksBinary, matchingLines, nativeQuery, searchWith } from "./textSearch";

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

  it("tells which queries the back end matches and which views are binary", () => {
    expect(nativeQuery("reconcile_ledger(1)")).toBe(true);
    expect(nativeQuery("café")).toBe(false);
    const view = { text: "x", encoding: "utf-8", truncated: false, totalBytes: 1, editable: true };
    expect(looksBinary(view)).toBe(false);
    expect(looksBinary({ ...view, text: "a\u0000b" })).toBe(true);
    expect(looksBinary({ ...view, editable: false })).toBe(true);
    expect(looksBinary({ ...view, editable: false, encoding: "windows-1252" })).toBe(false);
  });
});

describe("the walk over files", () => {
  // a: secret, b: unread, c..: every other file holds two lines with the word.
  const paths = ["a", "b", "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"];
  const read = async (p: string) =>
    p === "a" ? ("secret" as const) : p === "b" ? ("unread" as const) : { text: Number(p.slice(1)) % 2 === 0 ? "hit one\nno\nhit two" : "none" };

  it.each([
    ["no limit", {}, 10, [[1, "hit one"], [3, "hit two"]]],
    ["files matched", { maxMatchFiles: 2 }, 5, [[1, "hit one"], [3, "hit two"]]],
    ["lines per file", { linesPerFile: 1 }, 10, [[1, "hit one"]]],
    ["both", { maxMatchFiles: 1, linesPerFile: 1 }, 3, [[1, "hit one"]]],
  ])("%s", async (_what, limits, entries, first) => {
    const { files } = await searchWith(paths, "hit", { lineChars: 200, ...limits }, read);
    expect(files.length).toBe(entries);
    expect(files[0]).toBe("secret");
    expect(files[1]).toBe("unread");
    expect(files[2]).toEqual(first);
  });
});
