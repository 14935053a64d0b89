import { describe, expect, it } from "vitest";
import { durationPart, formatDuration } from "./duration";

describe("media durations", () => {
  it.each([
    [0, "0:00"],
    [59.4, "0:59"],
    [59.6, "1:00"],
    [61, "1:01"],
    [3599.5, "1:00:00"],
    [3725, "1:02:05"],
    [36000, "10:00:00"],
    [NaN, ""],
    [Infinity, ""],
    [-5, ""],
  ])("%s s → %j", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [undefined, null],
    [0, null],
    [-1, null],
    [NaN, null],
    [Infinity, null],
    [12.5, "0:13"],
  ])("status part of %s → %j", (seconds, part) => {
    expect(durationPart(seconds)).toBe(part);
  });
});
