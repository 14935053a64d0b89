import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { heldThumbnails, takeThumbnail, THUMB_LINGER_MS, thumbnailable, thumbSize } from "./thumbs";

const mem = createMemoryBackend({}, { label: "thumbs" });
setPreviewFactory(() => mem);

afterEach(() => vi.useRealTimers());

describe("image card thumbnails", () => {
  it.each([
    // width, height, card zoom, pixel ratio -> size
    [360, 260, 0.5, 2, 512],
    [360, 260, 0.25, 2, 256],
    [100, 100, 1, 1, 256],
    [400, 300, 1, 2, 1024],
    [800, 600, 2, 2, 2048],
    [4000, 10, 4, 2, 2048],
    [512, 512, 1, 1, 512],
  ])("a %i × %i card at zoom %f and ratio %f asks for %i pixels", (w, h, z, r, want) => {
    expect(thumbSize(w, h, z, r)).toBe(want);
  });

  it.each([
    ["a/photo.PNG", true],
    ["b.jpeg", true],
    ["c.heic", true],
    ["d.tiff", true],
    ["e.svg", false],
    ["f.gif", false],
    ["png", false],
  ])("%s is made small by the back end: %s", (path, want) => {
    expect(thumbnailable(path)).toBe(want);
  });

  it("shares one thumbnail between cards and lets it go a while after the last", async () => {
    vi.useFakeTimers();
    mem.thumbnails.set("/p//pic.png", new Uint8Array([137, 80, 78, 71]));
    const spy = vi.spyOn(mem, "thumbnail");
    const a = takeThumbnail("/p", "pic.png", "4", 256);
    const b = takeThumbnail("/p", "pic.png", "4", 256);
    expect(spy).toHaveBeenCalledTimes(1);
    const url = await a.url;
    expect(url).toMatch(/^blob:/);
    expect(await b.url).toBe(url);
    a.release();
    a.release();
    vi.advanceTimersByTime(THUMB_LINGER_MS + 10);
    expect(heldThumbnails()).toBe(1);
    b.release();
    vi.advanceTimersByTime(THUMB_LINGER_MS - 100);
    const c = takeThumbnail("/p", "pic.png", "4", 256);
    expect(spy).toHaveBeenCalledTimes(1);
    c.release();
    vi.advanceTimersByTime(THUMB_LINGER_MS + 10);
    expect(heldThumbnails()).toBe(0);
    spy.mockRestore();
  });

  it("an empty answer means the full image", async () => {
    const t = takeThumbnail("/p", "none.png", "1", 512);
    expect(await t.url).toBeNull();
    t.release();
  });
});
