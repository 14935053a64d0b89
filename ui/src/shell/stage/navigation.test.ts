import { beforeEach, describe, expect, it } from "vitest";
import { freshStage } from "./fixtures";
import { stageLayout } from "./layout";
import {
  type WheelInput,
  farChanges,
  latchDecision,
  scrollbarThumb,
  wheelKind,
  wheelTarget,
} from "./navigation";
import { useStage } from "./store";

const wheel = (over: Partial<WheelInput> = {}): WheelInput => ({
  deltaX: 0,
  deltaY: 10,
  deltaMode: 0,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  shiftKey: false,
  ...over,
});
const both = { x: true, y: true };
const none = { x: false, y: false };
const onlyX = { x: true, y: false };

describe("wheel routing", () => {
  it.each([
    ["plain wheel over content scrolls the view", { kind: "content", view: "a" }, wheel(), both, { kind: "content", view: "a" }],
    ["Alt-wheel over content scrolls the stage", { kind: "content", view: "a" }, wheel({ altKey: true }), both, { kind: "stage" }],
    ["plain wheel over a gutter scrolls the stage when it can", { kind: "chrome" }, wheel(), both, { kind: "stage" }],
    ["and is left to the page when it cannot", { kind: "chrome" }, wheel(), none, { kind: "pass" }],
    ["Shift with a mouse wheel over a gutter scrolls sideways", { kind: "chrome" }, wheel({ deltaY: 100, shiftKey: true }), onlyX, { kind: "stage" }],
    ["Ctrl-wheel over chrome pinches", { kind: "chrome" }, wheel({ ctrlKey: true }), both, { kind: "pinch" }],
    ["Ctrl-wheel over content goes to the view", { kind: "content", view: "a" }, wheel({ ctrlKey: true }), both, { kind: "content", view: "a" }],
    ["outside the stage passes", { kind: "outside" }, wheel({ altKey: true }), both, { kind: "pass" }],
  ] as const)("%s", (_n, zone, e, can, want) => {
    expect(wheelTarget(zone, e, "alt", can)).toEqual(want);
  });

  it.each([
    [wheel({ deltaMode: 1 }), "mouse"],
    [wheel({ deltaY: 100 }), "mouse"],
    [wheel({ deltaY: 4.5, ctrlKey: true }), "pinch"],
    [wheel({ deltaY: 12 }), "trackpad"],
  ])("kind of %j is %s", (e, want) => expect(wheelKind(e)).toBe(want));

  it("a gesture stays with its first target for 180 ms", () => {
    let r = latchDecision(null, { kind: "stage" }, 0, "trackpad");
    expect(r.act).toEqual({ kind: "stage" });
    r = latchDecision(r.latch, { kind: "content", view: "b" }, 100, "trackpad");
    expect(r.act).toEqual({ kind: "stage" });
    r = latchDecision(r.latch, { kind: "content", view: "b" }, 400, "trackpad");
    expect(r.act).toEqual({ kind: "content", view: "b" });
    r = latchDecision(r.latch, { kind: "content", view: "c" }, 450, "trackpad");
    expect(r.act).toBe("swallow");
    r = latchDecision(r.latch, { kind: "content", view: "c" }, 500, "mouse");
    expect(r.act).toEqual({ kind: "content", view: "c" });
  });
});

describe("scrolled stage", () => {
  beforeEach(() => freshStage({ x: 64, y: 10, w: 1200, h: 800 }));

  it("a new column right of a 600 px view is 600 px wide and the content grows", () => {
    const s = useStage.getState();
    s.addView("files");
    useStage.getState().setMode("scroll");
    const laid = stageLayout(useStage.getState());
    const bw = laid.rects.boards.w;
    expect(bw).toBe(597);
    useStage.getState().split("right", "boards", "terminal");
    const after = stageLayout(useStage.getState());
    expect(after.rects.boards.w).toBe(bw);
    expect(after.rects.terminal.w).toBe(bw);
    expect(after.content!.w).toBeGreaterThan(1200);
  });

  it("a new column beside the only view starts as large as that view", () => {
    useStage.getState().setMode("scroll");
    useStage.getState().addView("files");
    const laid = stageLayout(useStage.getState());
    expect(laid.rects.boards.w).toBe(1200);
    expect(laid.rects.files.w).toBe(1200);
    expect(laid.content).toEqual({ w: 2406, h: 800 });
  });

  it("focusing a view out of sight scrolls to it, and far marks follow", () => {
    const s = useStage.getState();
    s.setMode("scroll");
    for (let i = 0; i < 6; i++) useStage.getState().addView("terminal", { at: { edge: "right" } });
    const st = useStage.getState();
    const last = st.focused;
    useStage.getState().focus("boards");
    useStage.getState().focus(last);
    expect(useStage.getState().scroll.x).toBeGreaterThan(0);
    useStage.getState().focus("boards");
    expect(useStage.getState().scroll.x).toBe(0);
    const far = farChanges(useStage.getState());
    expect(far.candidates).toContain(last);
    expect(far.candidates).not.toContain("boards");
  });

  it("each split to the right brings its new view into sight", () => {
    useStage.getState().setMode("scroll");
    for (let i = 0; i < 3; i++) {
      const id = useStage.getState().split("right", undefined, "terminal")!;
      const s = useStage.getState();
      expect(s.focused).toBe(id);
      const r = stageLayout(s).rects[id]!;
      expect(r.x).toBeGreaterThanOrEqual(s.scroll.x);
      expect(r.x + r.w).toBeLessThanOrEqual(s.scroll.x + s.box.w);
    }
    expect(useStage.getState().scroll.x).toBeGreaterThan(0);
  });

  it.each([
    ["beside the focused view", undefined],
    ["at the right edge", { at: { edge: "right" as const } }],
  ])("each view added %s is focused and brought into sight", (_where, opts) => {
    useStage.getState().setMode("scroll");
    for (let i = 0; i < 4; i++) {
      const id = useStage.getState().addView("terminal", opts)!;
      const s = useStage.getState();
      expect(s.focused).toBe(id);
      const r = stageLayout(s).rects[id]!;
      expect(r.x).toBeGreaterThanOrEqual(s.scroll.x);
      expect(r.x + r.w).toBeLessThanOrEqual(s.scroll.x + s.box.w);
    }
    expect(useStage.getState().scroll.x).toBeGreaterThan(0);
  });

  it("focusBoardView focuses a view out of sight without scrolling to it", async () => {
    const { focusBoardView } = await import("./store");
    useStage.getState().setMode("scroll");
    for (let i = 0; i < 6; i++) useStage.getState().addView("terminal", { at: { edge: "right" } });
    const last = useStage.getState().focused;
    useStage.getState().focus("boards");
    expect(useStage.getState().scroll.x).toBe(0);
    focusBoardView(last);
    expect(useStage.getState().focused).toBe(last);
    expect(useStage.getState().mru[0]).toBe(last);
    expect(useStage.getState().scroll.x).toBe(0);
    // An id that is neither a view nor a pane changes nothing.
    focusBoardView("nowhere");
    expect(useStage.getState().focused).toBe(last);
  });

  it("scrollbar thumbs are at least 32 px", () => {
    expect(scrollbarThumb(800, 100000, 0).length).toBe(32);
    expect(scrollbarThumb(800, 1600, 800)).toEqual({ length: 400, offset: 400 });
  });
});

describe("scroll clamp", () => {
  it("pulls the scroll position back when closing a view shrinks the content", async () => {
    const { installScrollClamp } = await import("./store");
    freshStage({ x: 64, y: 10, w: 1200, h: 800 });
    const off = installScrollClamp();
    useStage.getState().setMode("scroll");
    const t = useStage.getState().addView("terminal", { at: { edge: "right" } })!;
    useStage.getState().scrollTo({ x: 5000, y: 0 });
    expect(useStage.getState().scroll.x).toBeGreaterThan(0);
    useStage.getState().closeView(t);
    expect(useStage.getState().scroll.x).toBe(0);
    off();
  });
});
