import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useRef } from "react";
import { act, cleanup, render } from "@testing-library/react";
import { useNativeSurface } from "./surface";

function Page({ tab }: { tab: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useNativeSurface(ref, tab, true, 0);
  return <div ref={ref} data-browser-surface={tab} />;
}

// Frames run only when the test says so; `pending` is what waits for the next one.
let pending: FrameRequestCallback[] = [];
const runFrame = () => {
  const now = pending;
  pending = [];
  for (const cb of now) cb(performance.now());
};
// A change in the document as the window makes them: a node added elsewhere in the body.
const change = async () => {
  await act(async () => {
    document.body.appendChild(document.createElement("span"));
    await Promise.resolve();
  });
};

describe("the native surface's checks after changes in the document", () => {
  beforeEach(() => {
    pending = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => {
      pending.push(cb);
      return pending.length;
    });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    document.body.innerHTML = "";
  });

  it("runs one loop of frames however many changes come while it runs, and ends it after the last change", async () => {
    render(<Page tab="bt1" />);
    await act(async () => Promise.resolve());
    // The page's own first changes settle first.
    const later = (ms: number) => vi.spyOn(performance, "now").mockReturnValue(Date.now() + ms);
    const clock = later(10_000);
    while (pending.length) runFrame();
    clock.mockRestore();
    // Changes in quick turns, each before the loop could end: still one check waits per frame.
    for (let i = 0; i < 12; i++) {
      await change();
      expect(pending.length).toBe(1);
      runFrame();
      expect(pending.length).toBe(1);
    }
    // Long after the last change the loop ends; the next change starts one loop again.
    const frameLongAfter = (ms: number) => {
      const at = later(ms);
      runFrame();
      expect(pending.length).toBe(0);
      at.mockRestore();
    };
    frameLongAfter(20_000);
    await change();
    expect(pending.length).toBe(1);
    runFrame();
    expect(pending.length).toBe(1);
    frameLongAfter(30_000);
  });
});
