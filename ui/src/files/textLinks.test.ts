import { describe, expect, test } from "vitest";
import { urlInLine } from "./textLinks";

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
