import { beforeEach, describe, expect, it } from "vitest";
import { setFocusOwner } from "../focus";
import { createStatusTrace, formatTrace, TRACE_MAX } from "./statusTrace";
import { forgetSeen, installSeenTracking, isSeen, lastSeen, onSeenChange, resetSeenForTests, seenKeys, setSeenPageForTests, watchedBy, watchSeen } from "./seen";
import { isCloseTabKey, tabCycleKey } from "./tabKeys";
import { fitViewport, viewportHeightFor, viewportPreset } from "./viewports";

const keys = (o: Partial<{ key: string; code: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean }>) => ({
  key: "",
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...o,
});

describe("tab keys", () => {
  it.each([
    ["Ctrl+W", keys({ key: "w", ctrlKey: true }), true],
    ["Ctrl+Shift+W", keys({ key: "W", ctrlKey: true, shiftKey: true }), false],
    ["Ctrl+Alt+W", keys({ key: "w", ctrlKey: true, altKey: true }), false],
    ["W", keys({ key: "w" }), false],
  ])("%s closes a tab: %s", (_n, e, want) => expect(isCloseTabKey(e)).toBe(want));

  it.each([
    ["Ctrl+Tab", keys({ key: "Tab", ctrlKey: true }), 1],
    ["Ctrl+Shift+Tab", keys({ key: "Tab", ctrlKey: true, shiftKey: true }), -1],
    ["Ctrl+Shift+]", keys({ key: "}", code: "BracketRight", ctrlKey: true, shiftKey: true }), 1],
    ["Ctrl+Shift+[", keys({ key: "{", code: "BracketLeft", ctrlKey: true, shiftKey: true }), -1],
    ["Ctrl+Alt+Tab", keys({ key: "Tab", ctrlKey: true, altKey: true }), null],
    ["Tab", keys({ key: "Tab" }), null],
  ])("%s cycles by %s", (_n, e, want) => expect(tabCycleKey(e)).toBe(want));
});

describe("viewports", () => {
  it("a mobile preset in a 780 × 1000 box fills its width at twice the size", () => {
    expect(fitViewport(viewportPreset("mobile"), { w: 780, h: 1000 })).toEqual({ width: 390, height: 500, scale: 2 });
  });
  it.each([
    ["no preset", null, { w: 300, h: 200 }, { width: 300, height: 200, scale: 1 }],
    ["a box without width", viewportPreset("laptop"), { w: 0, h: 200 }, { width: 0, height: 200, scale: 1 }],
  ])("%s gives the box itself", (_n, preset, box, want) => expect(fitViewport(preset, box)).toEqual(want));
  it("heights follow the preset's proportions; unknown ids have no preset", () => {
    expect(viewportHeightFor(viewportPreset("tablet")!, 410)).toBe(590);
    expect(viewportPreset("watch")).toBeNull();
  });
});

describe("status trace", () => {
  it("ten identical changes in a row give one line ending in ×10", () => {
    const t = createStatusTrace();
    for (let i = 0; i < 10; i++) t.note("pty1", { at: 1000 + i, event: "status", from: "idle", to: "working" });
    t.note("pty1", { at: 5000, event: "exit", detail: "code 0", from: "working", to: "working" });
    expect(formatTrace(t.get("pty1"), 6000)).toBe("-5.0s status ×10  idle → working\n-1.0s exit code 0  working");
  });
  it("keeps the newest entries up to its maximum; forget and clear empty it", () => {
    const t = createStatusTrace();
    for (let i = 0; i < TRACE_MAX + 5; i++) t.note("k", { at: i, event: `e${i}`, from: "a", to: "b" });
    expect(t.get("k")).toHaveLength(TRACE_MAX);
    expect(t.get("k")[0]!.event).toBe("e5");
    t.forget("k");
    expect(t.get("k")).toEqual([]);
  });
});

describe("seen registry", () => {
  beforeEach(() => resetSeenForTests());

  it("a key is seen while a watcher has it on screen in a focused, shown page", () => {
    const heard: [string, boolean][] = [];
    onSeenChange((k, s) => heard.push([k, s]));
    const w = watchSeen("pty:1", "terminal@main");
    expect(isSeen("pty:1")).toBe(false);
    w.update({ onScreen: true });
    expect(isSeen("pty:1")).toBe(true);
    expect(seenKeys("pty:")).toEqual(["pty:1"]);
    setSeenPageForTests({ hidden: true });
    expect(isSeen("pty:1")).toBe(false);
    expect(lastSeen("pty:1")).toBeGreaterThan(-Infinity);
    setSeenPageForTests({ hidden: false });
    w.dispose();
    expect(isSeen("pty:1")).toBe(false);
    expect(heard).toEqual([["pty:1", true], ["pty:1", false], ["pty:1", true], ["pty:1", false]]);
  });

  it("a watcher in an unfocused window sees nothing; focusing it tells listeners once", () => {
    resetSeenForTests({ focused: false });
    let told = 0;
    onSeenChange(() => (told += 1));
    watchSeen("pr:7", "pulls").update({ onScreen: true });
    expect(isSeen("pr:7")).toBe(false);
    setSeenPageForTests({ focused: true });
    expect(isSeen("pr:7")).toBe(true);
    expect(told).toBe(1);
  });

  it("follows the window focus the focus owner store keeps", () => {
    installSeenTracking();
    watchSeen("pty:2", "terminal").update({ onScreen: true });
    setFocusOwner({ windowFocused: false, area: "none", viewId: null, kind: null });
    expect(isSeen("pty:2")).toBe(false);
    setFocusOwner({ windowFocused: true, area: "none", viewId: null, kind: null });
    expect(isSeen("pty:2")).toBe(true);
  });

  it("names watchers by label without their number and what follows the last @", () => {
    watchSeen("pty:3", "terminal@w2");
    expect(watchedBy("pty:3", "terminal")).toBe(true);
    expect(watchedBy("pty:3", "pulls")).toBe(false);
    forgetSeen("pty:3");
    expect(watchedBy("pty:3", "terminal")).toBe(false);
    expect(lastSeen("never")).toBe(-Infinity);
  });
});
