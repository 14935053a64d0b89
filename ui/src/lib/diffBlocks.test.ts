import { describe, expect, test } from "vitest";
import { LINE_PX, blockLayout } from "./DiffView";

describe("rows of a long diff with blocks drawn under some of them", () => {
  // Blocks of 100 px under rows 2 and 5 of ten rows.
  const layout = blockLayout(10, [5, 2], () => 100);

  test("a row stands below the rows and the blocks above it", () => {
    expect([layout.topOf(0), layout.topOf(2), layout.topOf(3), layout.topOf(6)]).toEqual([0, 2 * LINE_PX, 3 * LINE_PX + 100, 6 * LINE_PX + 200]);
    expect(layout.total).toBe(10 * LINE_PX + 200);
  });

  test.each([
    [0, 0],
    [3 * LINE_PX - 1, 2],
    [3 * LINE_PX + 50, 2],
    [3 * LINE_PX + 100, 3],
    [6 * LINE_PX + 200, 6],
    [100_000, 9],
  ])("the row at %i px is %i", (y, row) => {
    expect(layout.rowAt(y)).toBe(row);
  });
});
