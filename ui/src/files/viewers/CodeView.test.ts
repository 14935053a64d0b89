import { describe, expect, it } from "vitest";
import { colouredUpTo, COLOUR_ROWS_PER_FRAME } from "./CodeView";

describe("rows turning coloured", () => {
  it("is ten rows a frame", () => expect(COLOUR_ROWS_PER_FRAME).toBe(10));

  it.each<[string, number, number, number, number, number]>([
    // name, held, tokenised, first, last, next bound
    ["the first chunk over a screen of plain rows colours its first rows", 0, 400, 0, 62, 10],
    ["then the next rows", 10, 400, 0, 62, 20],
    ["the last few drawn rows and every row below them at once", 60, 400, 0, 62, 400],
    ["scrolled down, rows above the drawn ones need no frames", 0, 400, 300, 362, 310],
    ["a chunk wholly above the drawn rows is coloured at once", 0, 400, 1000, 1062, 400],
    ["a chunk ending inside the drawn rows colours from the first drawn row", 400, 1200, 1000, 1062, 1010],
    ["nothing waiting keeps every tokenised row", 400, 400, 0, 62, 400],
    ["a short text with few rows is coloured at once", 0, 5, 0, 4, 5],
  ])("%s", (_, held, tokenised, first, last, want) => expect(colouredUpTo(held, tokenised, first, last)).toBe(want));
});
