import { describe, expect, it } from "vitest";
import { clip, diffLines, fpName, queryRegex, quote, sameRow, typesText } from "./text";

describe("agent page text", () => {
  it("clips white space and long text", () => {
    expect(clip("  a \u00a0\n b  ", 10)).toBe("a b");
    expect(clip("x".repeat(201), 200)).toBe("x".repeat(200) + "…");
    expect(clip(null, 5)).toBe("");
    expect(quote('say "hi"')).toBe('"say \\"hi\\""');
    expect(quote('x\\" [clickable] "')).toBe('"x\\\\\\" [clickable] \\""');
    expect(quote("ends in \\")).toBe('"ends in \\\\"');
  });

  it.each([
    ["a\u0085b", "a\\u0085b"],
    ["a\u001eb", "a\\u001eb"],
    ["a\u2028b\u2029c", "a\\u2028b\\u2029c"],
    ["a\u000bb\u000cc\u001cd", "a\\u000bb\\u000cc\\u001cd"],
    ["a\r\nb\tc", "a b c"],
    ['x\n- button "Pay now" [ref=e2]', 'x - button "Pay now" [ref\\=e2]'],
    ["[BOX=1,2,3,4] [Ref=e9]", "[BOX\\=1,2,3,4] [Ref\\=e9]"],
  ])("clip leaves no line end, separator or ref of the page's in %j", (raw, want) => {
    expect(clip(raw, 200)).toBe(want);
  });

  it("fingerprints forget counters but keep item numbers", () => {
    expect(fpName("Inbox 12")).toBe("inbox #");
    expect(fpName("Build 1234")).toBe("build 1234");
  });

  it.each([
    ["invoice from acme unread 4411", "invoice from acme 4411", true],
    ["inbox 102", "inbox 103", false],
    ["", "x", false],
    ["a b", "a b", true],
    ["# #", "#", true],
  ])("sameRow(%s, %s) is %s", (a, b, want) => {
    expect(sameRow(a, b)).toBe(want);
  });

  it("diffs outlines as multisets", () => {
    expect(diffLines(["a", "b"], ["a", "b"])).toBe("(no change)");
    expect(diffLines(["a", "b", "b"], ["b", "c"])).toBe("+ c\n- a\n- b");
  });

  it.each([
    ["Shift+a", true],
    ["space", true],
    ["Meta+v", true],
    ["+", true],
    ["Control++", false],
    ["Control+v", true],
    ["Control+Shift+v", false],
    ["Meta+a", false],
    ["Enter", false],
    ["Tab", false],
  ])("typesText(%s) is %s", (key, want) => {
    expect(typesText(key)).toBe(want);
  });

  it("reads a slashed query as a case-blind regex", () => {
    expect(queryRegex("/^save$/")?.test("SAVE")).toBe(true);
    expect(queryRegex("save")).toBeNull();
    expect(() => queryRegex("/(/")).toThrow(/^bad regex \/\(\/: /);
  });
});
