import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { layoutMove, SLIDE_START, slideStep, useSlideAway, type SlideState } from "./slideAway";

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

describe("layoutMove", () => {
  it.each([
    { what: "the first look at a scroller", last: undefined, now: { top: 0, box: 400, content: 400 }, layout: false },
    { what: "a move while the sizes stay, even to the end", last: { top: 100, box: 200, content: 800 }, now: { top: 600, box: 200, content: 800 }, layout: false },
    { what: "a grown box pulled back to the content's end", last: { top: 95, box: 210, content: 420 }, now: { top: 77, box: 246, content: 323 }, layout: true },
    { what: "a grown box whose content now fits", last: { top: 95, box: 210, content: 420 }, now: { top: 0, box: 422, content: 422 }, layout: true },
    { what: "shorter content pulling the position back", last: { top: 500, box: 200, content: 700 }, now: { top: 300, box: 200, content: 500 }, layout: true },
    { what: "a move short of the end while the box changes", last: { top: 20, box: 171, content: 2700 }, now: { top: 40, box: 160, content: 2700 }, layout: false },
  ])("$what: $layout", ({ last, now, layout }) => {
    expect(layoutMove(last, now)).toBe(layout);
  });
});

describe("useSlideAway", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  /** A content area holding one scroller whose sizes the test sets, as a layout would. */
  function mount() {
    const root = document.createElement("div");
    const top = document.createElement("div");
    const scroller = document.createElement("div");
    root.append(scroller);
    document.body.append(top, root);
    const at = { top: 0, box: 300, content: 3000 };
    const prop = (name: string, get: () => number) => Object.defineProperty(scroller, name, { configurable: true, get });
    prop("scrollTop", () => at.top);
    prop("clientHeight", () => at.box);
    prop("offsetHeight", () => at.box);
    prop("scrollHeight", () => at.content);
    const refs = { root: { current: root }, top: { current: top } };
    const hook = renderHook(() => useSlideAway(refs.root, refs.top, true));
    const move = (to: Partial<typeof at>) => act(() => {
      Object.assign(at, to);
      scroller.dispatchEvent(new Event("scroll"));
    });
    return { hook, move };
  }

  it("reads the user's scrolling at once after the area came back", () => {
    const { hook, move } = mount();
    for (const top of [40, 80, 120]) move({ top });
    expect(hook.result.current).toBe(true);
    // Back at the top, and straight down again: no pause swallows the turn.
    move({ top: 0 });
    expect(hook.result.current).toBe(false);
    for (const top of [30, 60, 90]) move({ top });
    expect(hook.result.current).toBe(true);
  });

  it("stays away when the room it left pulls the scroller back to its end, however late that comes", () => {
    // A busy machine draws the frames of the slide late: the clock runs on between them.
    vi.useFakeTimers({ toFake: ["performance"] });
    const { hook, move } = mount();
    move({ top: 0, box: 210, content: 420 });
    move({ top: 85 });
    move({ top: 140 });
    expect(hook.result.current).toBe(true);
    // The grown box is pulled back, frame by frame, until the content fits.
    vi.advanceTimersByTime(400);
    move({ top: 130, box: 246, content: 376 });
    vi.advanceTimersByTime(400);
    move({ top: 0, box: 422, content: 422 });
    expect(hook.result.current).toBe(true);
    // The user's own turn back up still brings it back.
    move({ top: 0, box: 300, content: 3000 });
    move({ top: 200 });
    move({ top: 170 });
    expect(hook.result.current).toBe(false);
  });
});
