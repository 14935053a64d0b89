import { describe, expect, test } from "vitest";
import { fixedGeometry, measuredGeometry, previewLineAt, previewLineTop, textLineCount } from "./scrollSync";
import { urlInLine } from "./textLinks";

describe("line geometry", () => {
  test("fixed lines below a padding", () => {
    const g = fixedGeometry(12, () => 20, () => 10);
    expect(g.lineTop(0)).toBe(12);
    expect(g.lineTop(2.5)).toBe(62);
    expect(g.lineTop(99)).toBe(212);
    expect(g.lineAt(62)).toBe(2.5);
    expect(g.lineAt(-5)).toBe(0);
  });
  test("measured lines interpolate and search", () => {
    const g = measuredGeometry([0, 10, 40], 50);
    expect(g.lineTop(1.5)).toBe(25);
    expect(g.lineTop(2.5)).toBe(45);
    expect(g.lineAt(25)).toBe(1.5);
    expect(g.lineAt(-1)).toBe(0);
    expect(g.lineAt(100)).toBe(3);
    expect(measuredGeometry([], 0).lineAt(5)).toBe(0);
  });
  test.each([
    ["", 1], ["a", 1], ["a\n", 1], ["a\nb", 2], ["a\nb\n\n", 3],
  ])("textLineCount(%j) = %d", (text, n) => expect(textLineCount(text)).toBe(n));
});

describe("preview anchors", () => {
  const anchors = [{ line: 2, top: 100 }, { line: 6, top: 300 }];
  test("a (0,0) anchor first and an end anchor last", () => {
    expect(previewLineTop(anchors, 0, 10, 1000)).toBe(0);
    expect(previewLineTop(anchors, 1, 10, 1000)).toBe(50);
    expect(previewLineTop(anchors, 4, 10, 1000)).toBe(200);
    expect(previewLineTop(anchors, 8, 10, 1000)).toBe(650);
    expect(previewLineAt(anchors, 200, 10, 1000)).toBe(4);
    expect(previewLineAt(anchors, 650, 10, 1000)).toBe(8);
  });
  test("anchors that go back are skipped; equal tops map to the first line", () => {
    const odd = [{ line: 0, top: 0 }, { line: 3, top: 0 }, { line: 4, top: 100 }];
    expect(previewLineAt(odd, 0, 5, 200)).toBe(0);
  });
});

describe("addresses in text", () => {
  test.each<[string, number, string | null]>([
    ["see https://example.com/a.", 10, "https://example.com/a"],
    ["see https://example.com/a.", 26, null],
    ["(https://x.org/p) end", 5, "https://x.org/p"],
    ["mail mailto:a@b.c, now", 8, "mailto:a@b.c"],
    ["ftp://x.org", 3, null],
    ["two http://a.io and https://b.io", 22, "https://b.io"],
  ])("%j at %d", (line, col, want) => expect(urlInLine(line, col)).toBe(want));
});
