import { describe, expect, it } from "vitest";
import { SLIDE_START, slideStep, type SlideState } from "./slideAway";

/** Runs the scroll positions through the steps, from 0, in a scroller of `height`. */
function run(positions: number[], height = 400, start: SlideState = SLIDE_START): boolean[] {
  let s = start;
  let at = 0;
  return positions.map((to) => {
    s = slideStep(s, at, to, height);
    at = to;
    return s.hidden;
  });
}

describe("slideStep", () => {
  it.each([
    { what: "hides once past 64 px after 48 px down", positions: [30, 60, 70], hidden: [false, false, true] },
    { what: "stays while 48 px of downward scrolling are not reached", positions: [20, 40], hidden: [false, false] },
    { what: "not before the position passes 64 px", positions: [50, 64], hidden: [false, false] },
    { what: "comes back after 24 px up, not before", positions: [100, 90, 77, 75], hidden: [true, true, true, false] },
    { what: "24 px up in two turns bring it back", positions: [100, 88, 76], hidden: [true, true, false] },
    { what: "near the top it is shown", positions: [200, 8], hidden: [true, false] },
    { what: "a turn down resets the upward count", positions: [200, 190, 195, 180, 172, 170], hidden: [true, true, true, true, true, false] },
  ])("$what", ({ positions, hidden }) => {
    expect(run(positions)).toEqual(hidden);
  });

  it("leaves a scroller under 160 px alone", () => {
    expect(run([100, 300], 159)).toEqual([false, false]);
    expect(run([0], 100, { hidden: true, down: 0, up: 0 })).toEqual([true]);
  });
});
