import { describe, expect, it } from "vitest";
import { forcedBreaks, mergeSpans, paperHref } from "./paper";

describe("paper page measures", () => {
  it.each([
    ["touching lines stay apart", [[0, 20], [20, 40]], [[0, 20], [20, 40]]],
    ["overlapping boxes merge", [[0, 20], [10, 30]], [[0, 30]]],
    ["half a pixel of overlap is touching", [[0, 20], [19.6, 40]], [[0, 20], [19.5, 40]]],
    ["a box inside a span keeps the larger bottom", [[50, 60], [0, 100]], [[0, 100]]],
    ["ends round to the nearest half pixel", [[0.26, 10.74]], [[0.5, 10.5]]],
    ["sorted by top, then bottom", [[40, 50], [0, 10]], [[0, 10], [40, 50]]],
  ] as [string, [number, number][], [number, number][]][])("%s", (_name, boxes, spans) => {
    expect(mergeSpans(boxes)).toEqual(spans);
  });

  it("lists each forced break once, positive whole pixels ascending", () => {
    expect(forcedBreaks([1200.4, 0, 1199.6, 300, -5, 1200])).toEqual([300, 1200]);
  });

  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["MAILTO:me@example.com", "MAILTO:me@example.com"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
  ])("keeps %s as %s", (href, want) => {
    expect(paperHref(href)).toBe(want);
  });

  it("clips a long address to 2,000 characters", () => {
    const long = "https://example.com/" + "x".repeat(3000);
    expect(paperHref(long)).toBe(long.slice(0, 2000) + "…");
  });
});
