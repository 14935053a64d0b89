import { afterEach, describe, expect, test, vi } from "vitest";
import { countLines, lineForTop, measuredLines, parseSourceLine, SOURCE_TOKEN, topForLine, uniformLines } from "./scrollSync";

describe("line geometry", () => {
  test("fixed lines below a padding", () => {
    const g = uniformLines(12, () => 20, () => 10);
    expect(g.lineTop(0)).toBe(12);
    expect(g.lineTop(2.5)).toBe(62);
    expect(g.lineTop(99)).toBe(212);
    expect(g.lineAt(62)).toBe(2.5);
    expect(g.lineAt(-5)).toBe(0);
  });
  test("measured lines interpolate and search", () => {
    const g = measuredLines([0, 10, 40], 50);
    expect(g.lineTop(1.5)).toBe(25);
    expect(g.lineTop(2.5)).toBe(45);
    expect(g.lineAt(25)).toBe(1.5);
    expect(g.lineAt(-1)).toBe(0);
    expect(g.lineAt(100)).toBe(3);
    expect(measuredLines([], 0).lineAt(5)).toBe(0);
  });
  test.each([
    ["", 1], ["a", 1], ["a\n", 1], ["a\nb", 2], ["a\nb\n\n", 3],
  ])("countLines(%j) = %d", (text, n) => expect(countLines(text)).toBe(n));
});

describe("preview anchors", () => {
  const anchors = [{ line: 2, top: 100 }, { line: 6, top: 300 }];
  test("a (0,0) anchor first and an end anchor last", () => {
    expect(topForLine(anchors, 0, 10, 1000)).toBe(0);
    expect(topForLine(anchors, 1, 10, 1000)).toBe(50);
    expect(topForLine(anchors, 4, 10, 1000)).toBe(200);
    expect(topForLine(anchors, 8, 10, 1000)).toBe(650);
    expect(lineForTop(anchors, 200, 10, 1000)).toBe(4);
    expect(lineForTop(anchors, 650, 10, 1000)).toBe(8);
  });
  test("anchors that go back are skipped; equal tops map to the first line", () => {
    const odd = [{ line: 0, top: 0 }, { line: 3, top: 0 }, { line: 4, top: 100 }];
    expect(lineForTop(odd, 0, 5, 200)).toBe(0);
  });
});

describe("preview marks and empty previews", () => {
  test("without anchors line 50 of 100 sits half-way down the preview", () => {
    expect(topForLine([], 50, 100, 4000)).toBe(2000);
    expect(lineForTop([], 2000, 100, 4000)).toBe(50);
  });
  test.each<[string | null, number | null]>([
    [`${SOURCE_TOKEN}:12`, 12],
    [`${SOURCE_TOKEN}:1234567`, 1234567],
    [`${SOURCE_TOKEN}:12345678`, null],
    ["other:12", null],
    ["12", null],
    [null, null],
  ])("mark %j reads as line %j", (value, line) => expect(parseSourceLine(value)).toBe(line));
});

describe("the page's mark token", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    vi.resetModules();
  });
  const tokenOfPage = async () => (await import("./scrollSync")).SOURCE_TOKEN;

  test("is twelve characters drawn from the cryptographic source, the top bytes dropped for evenness", async () => {
    vi.resetModules();
    const pseudo = vi.spyOn(Math, "random");
    // 255 and 252 are dropped (they would favour the first characters); 36 and 251 wrap to "a" and "9".
    const bytes = [255, 252, 0, 35, 36, 251, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
    vi.stubGlobal("crypto", { getRandomValues: (a: Uint8Array) => (a.set(bytes.slice(0, a.length)), a) });
    const token = await tokenOfPage();
    expect(token).toBe("a9a9bcdefghi");
    expect(pseudo).not.toHaveBeenCalled();
    expect(parseSourceLine(`${token}:3`)).toBeNull(); // another page's token is not ours
  });

  test("falls back to the pseudo-random source on a page without one", async () => {
    vi.resetModules();
    vi.stubGlobal("crypto", undefined);
    const token = await tokenOfPage();
    expect(token).toMatch(/^[a-z0-9]{12}$/);
  });

  test("is twelve letters and digits on this page, and its marks read back", () => {
    expect(SOURCE_TOKEN).toMatch(/^[a-z0-9]{12}$/);
    expect(parseSourceLine(`${SOURCE_TOKEN}:0`)).toBe(0);
  });
});
