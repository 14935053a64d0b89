// A board view's insets under the window's chrome are the ones last measured: the dock's or a
// side panel's edge, measured again one frame and 260 ms after the chrome can have moved.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setAppWidth, setDrawer } from "../../shell/stage/columns";
import { freshStage } from "../../shell/stage/fixtures";
import { useStage } from "../../shell/stage/store";
import { safeViewRect, type Insets } from "./geometry";
import { INSETS_SETTLED_MS, measureSafeInsets, trackSafeInsets } from "./safeInsets";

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
  document.documentElement.style.removeProperty("--dock-inset");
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

describe("measuring a view's insets", () => {
  type Case = [string, DOMRect, { dock?: string; panel?: "beside" | "around" | "hidden" }, Insets, { x: number; y: number; width: number; height: number }];
  it.each<Case>([
    ["the dock's default 64 px and the title strip's 44 px", box(20, 10, 1200, 800), {}, { left: 44, top: 34, right: 0, bottom: 0 }, { x: 44, y: 34, width: 1156, height: 766 }],
    ["the dock's own width", box(20, 10, 1200, 800), { dock: "80px" }, { left: 60, top: 34, right: 0, bottom: 0 }, { x: 60, y: 34, width: 1140, height: 766 }],
    ["a dock width of 0 counts as the default", box(20, 10, 1200, 800), { dock: "0px" }, { left: 44, top: 34, right: 0, bottom: 0 }, { x: 44, y: 34, width: 1156, height: 766 }],
    ["a negative dock width counts as the default", box(20, 10, 1200, 800), { dock: "-5px" }, { left: 44, top: 34, right: 0, bottom: 0 }, { x: 44, y: 34, width: 1156, height: 766 }],
    ["a view clear of the chrome has none", box(100, 60, 1200, 800), {}, { left: 0, top: 0, right: 0, bottom: 0 }, { x: 0, y: 0, width: 1200, height: 800 }],
    ["a side panel beside the view", box(20, 10, 1200, 800), { panel: "beside" }, { left: 352, top: 34, right: 0, bottom: 0 }, { x: 352, y: 34, width: 848, height: 766 }],
    ["a view inside the side panel keeps to the dock", box(20, 10, 1200, 800), { panel: "around" }, { left: 44, top: 34, right: 0, bottom: 0 }, { x: 44, y: 34, width: 1156, height: 766 }],
    ["a hidden side panel covers nothing", box(20, 10, 1200, 800), { panel: "hidden" }, { left: 44, top: 34, right: 0, bottom: 0 }, { x: 44, y: 34, width: 1156, height: 766 }],
    // The chrome is still measured where it leaves a view too little room; only the area
    // cards are laid out in gives that inset up.
    ["a narrow view still measures the dock", box(20, 10, 150, 800), {}, { left: 44, top: 34, right: 0, bottom: 0 }, { x: 0, y: 34, width: 150, height: 766 }],
    ["a narrow view beside the side panel still measures it", box(20, 10, 400, 800), { panel: "beside" }, { left: 352, top: 34, right: 0, bottom: 0 }, { x: 0, y: 34, width: 400, height: 766 }],
    ["a short view still measures the title strip", box(20, 10, 1200, 130), {}, { left: 44, top: 34, right: 0, bottom: 0 }, { x: 44, y: 0, width: 1156, height: 130 }],
    ["exactly 160 by 120 px left keeps both", box(20, 10, 204, 154), {}, { left: 44, top: 34, right: 0, bottom: 0 }, { x: 44, y: 34, width: 160, height: 120 }],
  ])("%s", (_name, rect, { dock, panel: where }, insets, area) => {
    view.getBoundingClientRect = () => rect;
    if (dock !== undefined) document.documentElement.style.setProperty("--dock-inset", dock);
    if (where === "around") panel.append(view);
    if (where) document.body.append(panel);
    if (where === "hidden") panel.hidden = true;
    const measured = measureSafeInsets(view);
    expect(measured).toEqual(insets);
    expect(safeViewRect(rect.width, rect.height, measured)).toEqual(area);
  });

  it("a view not there has none", () => {
    expect(measureSafeInsets(null)).toEqual({ left: 0, top: 0, right: 0, bottom: 0 });
  });
});
