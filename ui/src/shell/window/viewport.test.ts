import { afterEach, describe, expect, it, vi } from "vitest";
import { stageBoxFor, windowBox } from "../stage/layout";
import { viewportSized } from "./viewport";

const real = { w: window.innerWidth, h: window.innerHeight };

function sizeView(w: number, h: number, fire = true): void {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: w });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: h });
  if (fire) window.dispatchEvent(new Event("resize"));
}

afterEach(() => {
  sizeView(real.w, real.h, false);
  vi.useRealTimers();
});

describe("the window's start-up pixel", () => {
  it("waits for the window's size, and stage geometry never takes the pixel for it", async () => {
    sizeView(1, 1, false);
    expect(windowBox()).toEqual(stageBoxFor(1440, 900));
    let sized = false;
    const waiting = viewportSized().then(() => (sized = true));
    await Promise.resolve();
    // A resize that still reports the pixel (the engine's own, before the allocation) is not it.
    sizeView(1, 1);
    await Promise.resolve();
    expect(sized).toBe(false);
    sizeView(1280, 800);
    await waiting;
    expect(sized).toBe(true);
    expect(windowBox()).toEqual(stageBoxFor(1280, 800));
  });

  it("sees a size that comes without a resize event on a later frame", async () => {
    sizeView(1, 1, false);
    let sized = false;
    // Its limit is past the test's own: only a frame's look can answer it.
    const waiting = viewportSized(60_000).then(() => (sized = true));
    sizeView(1440, 900, false);
    await waiting;
    expect(sized).toBe(true);
  });

  it("answers at once for a sized view, and after its limit for one that never gets a size", async () => {
    let first = false;
    await viewportSized().then(() => (first = true));
    expect(first).toBe(true);

    vi.useFakeTimers();
    sizeView(1, 1, false);
    let late = false;
    const waiting = viewportSized(500).then(() => (late = true));
    await vi.advanceTimersByTimeAsync(499);
    expect(late).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(late).toBe(true);
  });
});
