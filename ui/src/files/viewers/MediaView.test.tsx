import { describe, expect, it } from "vitest";
import { isAudio, seekTarget } from "./MediaView";

describe("the media view", () => {
  it.each([
    ["song.MP3", true],
    ["a/b.opus", true],
    ["clip.mp4", false],
    ["clip.webm", false],
  ])("%s is audio: %s", (p, want) => {
    expect(isAudio(p)).toBe(want);
  });

  it.each([
    [10, 60, 1, 15],
    [57, 60, 1, 60],
    [3, 60, -1, 0],
    [10, NaN, 1, 15],
    [10, Infinity, -1, 5],
  ])("from %d s of %d s, a step of %d lands at %d s", (cur, dur, dir, want) => {
    expect(seekTarget(cur, dur, dir as 1 | -1)).toBe(want);
  });
});
