// A board view's insets under the window's chrome are the ones last measured: the dock's or a
// side panel's edge, measured again one frame and 260 ms after the chrome can have moved.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setAppWidth, setDrawer } from "../../shell/stage/columns";
import { freshStage } from "../../shell/stage/fixtures";
import { useStage } from "../../shell/stage/store";
import { INSETS_SETTLED_MS, trackSafeInsets } from "./safeInsets";

const box = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;

let view: HTMLElement;
let panel: HTMLElement;
let frames: FrameRequestCallback[];

beforeEach(() => {
  freshStage();
  frames = [];
  vi.useFakeTimers();
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation((n) => void (frames[n - 1] = () => {}));
  view = document.createElement("div");
  view.getBoundingClientRect = () => box(20, 10, 1200, 800);
  panel = document.createElement("div");
  panel.setAttribute("data-app-panel", "");
  panel.getBoundingClientRect = () => box(64, 10, 300, 800);
  document.body.append(view);
});

afterEach(() => {
  view.remove();
  panel.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const runFrames = () => frames.splice(0).forEach((f) => f(0));

describe("a board view's safe insets", () => {
  it.each([
    ["the side panel opens", () => useStage.setState({ panel: "settings" })],
    ["the window resizes", () => window.dispatchEvent(new Event("resize"))],
    ["a column width changes", () => setAppWidth("files:column", 320)],
    ["a drawer opens", () => setDrawer("files", "stage", true)],
  ])("are measured again a frame and 260 ms after %s", (_name, change) => {
    const insets = trackSafeInsets(view);
    try {
      // The dock's 64 px minus the view's left edge, the title strip's 44 px minus its top.
      expect(insets.current()).toEqual({ left: 44, top: 34, right: 0, bottom: 0 });
      document.body.append(panel);
      change();
      // Until the next frame the view keeps what it measured.
      expect(insets.current().left).toBe(44);
      runFrames();
      expect(insets.current().left).toBe(64 + 300 + 8 - 20);
      // The panel is still sliding: where it ends is measured 260 ms after the change.
      panel.getBoundingClientRect = () => box(64, 10, 360, 800);
      vi.advanceTimersByTime(INSETS_SETTLED_MS - 1);
      expect(insets.current().left).toBe(352);
      vi.advanceTimersByTime(1);
      expect(insets.current().left).toBe(64 + 360 + 8 - 20);
    } finally {
      insets.stop();
    }
  });

  it("stop measuring once the view is gone", () => {
    const insets = trackSafeInsets(view);
    insets.stop();
    document.body.append(panel);
    useStage.setState({ panel: "settings" });
    runFrames();
    vi.advanceTimersByTime(INSETS_SETTLED_MS);
    expect(insets.current().left).toBe(44);
  });
});
