import { describe, expect, it } from "vitest";
import { TextLines } from "./textLines";

// The reference: the text split at "\n", a last empty line dropped.
function split(text: string): string[] {
  const lines = text.split("\n");
  if (lines.length > 1 && lines.at(-1) === "") lines.pop();
  return lines;
}

describe("TextLines", () => {
  it.each(["", "\n", "a", "a\n", "a\nb", "a\nb\n", "\n\n", "a\n\nb\n\n", "x\r\ny\r\n", "ä€😀\nß"])("reads %j as its split lines", (text) => {
    const lines = new TextLines(text);
    const want = split(text);
    expect(lines.count).toBe(want.length);
    expect(lines.slice(0, lines.count)).toEqual(want);
    want.forEach((line, i) => expect(lines.at(i)).toBe(line));
  });

  it("keeps more lines than its first guess of room, and slices ranges", () => {
    const text = Array.from({ length: 5000 }, (_, i) => String(i)).join("\n") + "\n";
    const lines = new TextLines(text);
    expect(lines.count).toBe(5000);
    expect(lines.at(4999)).toBe("4999");
    expect(lines.slice(398, 402)).toEqual(["398", "399", "400", "401"]);
    expect(lines.slice(4998, 6000)).toEqual(["4998", "4999"]);
    expect(lines.at(5000)).toBe("");
    expect(lines.at(-1)).toBe("");
  });
});
