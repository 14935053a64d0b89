import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import MediaView, { isAudio, seekTarget } from "./MediaView";

// The preview back end has no media server, so it refuses `mediaUrl`; `served` stands in
// for the address a desktop back end would answer.
let served: string | null = null;
const mem = createMemoryBackend({ "clip.webm": "webm bytes", "song.mp3": "mp3 bytes" });
setPreviewFactory(() => ({ ...mem, mediaUrl: (root: string, path: string) => (served ? Promise.resolve(served) : mem.mediaUrl(root, path)) }));

afterEach(() => {
  cleanup();
  served = null;
});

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

  it("plays from the server's address when the back end gives one", async () => {
    served = "http://127.0.0.1:4000/media/abc.webm";
    const { container } = render(<MediaView root="/p" path="clip.webm" version={1} onInfo={() => {}} />);
    await waitFor(() => expect(container.querySelector("video")?.getAttribute("src")).toBe(served));
    expect(screen.getByTestId("media-view").getAttribute("aria-label")).toBe("Video: clip.webm");
  });

  it.each([
    ["clip.webm", "video"],
    ["song.mp3", "audio"],
  ])("falls back to the bytes of %s when there is no server", async (path, tag) => {
    const { container } = render(<MediaView root="/p" path={path} version={1} onInfo={() => {}} />);
    await waitFor(() => expect(container.querySelector(tag)?.getAttribute("src") ?? "").toMatch(/^blob:/));
  });
  // The player can announce its metadata before it knows the length or the picture's size;
  // what it learns later must reach the status line too.
  it.each([
    ["the size, in a resize", { duration: 1.5, w: 0 }, "resize", { duration: 1.5, w: 160 }, { duration: 1.5, width: 160, height: 120 }],
    ["the length, in a duration change", { duration: NaN, w: 160 }, "durationChange", { duration: 2, w: 160 }, { duration: 2, width: 160, height: 120 }],
  ] as const)("shows %s learnt after the metadata", async (_what, first, event, then, want) => {
    served = "http://127.0.0.1:4000/media/abc.webm";
    const onInfo = vi.fn();
    const { container } = render(<MediaView root="/p" path="clip.webm" version={1} onInfo={onInfo} />);
    await waitFor(() => expect(container.querySelector("video")).not.toBeNull());
    const video = container.querySelector("video")!;
    const state = { readyState: 0, ...first };
    Object.defineProperty(video, "readyState", { get: () => state.readyState });
    Object.defineProperty(video, "duration", { get: () => state.duration });
    Object.defineProperty(video, "videoWidth", { get: () => state.w });
    Object.defineProperty(video, "videoHeight", { get: () => (state.w ? 120 : 0) });
    // Before the metadata nothing is announced.
    fireEvent.durationChange(video);
    expect(onInfo).not.toHaveBeenCalled();
    state.readyState = 1;
    fireEvent.loadedMetadata(video);
    Object.assign(state, then);
    fireEvent[event](video);
    expect(onInfo).toHaveBeenLastCalledWith(want);
  });
});
