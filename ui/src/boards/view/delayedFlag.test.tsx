import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDelayedFlag } from "./Card";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Each step: the flag asked for, the time that passes after it, the flag then shown.
type Step = [want: boolean, waitMs: number, shown: boolean];

function play(onMs: number, offMs: number, steps: Step[]): boolean[] {
  const { result, rerender } = renderHook(({ want }) => useDelayedFlag(want, onMs, offMs), { initialProps: { want: steps[0]![0] } });
  const seen: boolean[] = [];
  steps.forEach(([want, waitMs], i) => {
    if (i > 0) rerender({ want });
    act(() => void vi.advanceTimersByTime(waitMs));
    seen.push(result.current);
  });
  return seen;
}

describe("a delayed flag", () => {
  it.each<[string, number, number, Step[]]>([
    ["asked for from the start, turns on only once the on-delay has passed", 160, 700, [[true, 0, false], [true, 159, false], [true, 1, true]]],
    ["not asked for from the start, stays off", 160, 700, [[false, 0, false], [false, 1000, false]]],
    ["asked for later, turns on after the on-delay", 160, 700, [[false, 0, false], [true, 159, false], [true, 1, true]]],
    ["let go, turns off after the off-delay", 160, 700, [[true, 160, true], [false, 699, true], [false, 1, false]]],
    ["asked for and let go inside the on-delay, never shows on", 160, 700, [[false, 0, false], [true, 100, false], [false, 100, false], [false, 1000, false]]],
    ["let go and asked for again inside the off-delay, never shows off", 160, 700, [[true, 160, true], [false, 600, true], [true, 0, true], [true, 1000, true]]],
    ["with no on-delay, is on from the start", 0, 700, [[true, 0, true]]],
    ["with no on-delay, turns on at once and off after the off-delay", 0, 700, [[false, 0, false], [true, 0, true], [false, 699, true], [false, 1, false]]],
  ])("%s", (_what, onMs, offMs, steps) => {
    expect(play(onMs, offMs, steps)).toEqual(steps.map((s) => s[2]));
  });
});
