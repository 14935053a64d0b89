import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contrastColor } from "../../lib/color";
import { queueDialog, resetDialogQueue } from "../notices/queueDialog";
import { noteWindowActive, resetToasts, setToastPause, shownToasts, toast, toastDuration, toastSlot, useUi, type DialogRecord } from "./ui";

beforeEach(() => {
  vi.useFakeTimers();
  resetToasts();
  resetDialogQueue();
});
afterEach(() => {
  resetToasts();
  vi.useRealTimers();
});

describe("toast duration", () => {
  const cases: [string, Parameters<typeof toastDuration>, number][] = [
    ["an error of 10 characters", ["x".repeat(10), "error"], 8_000],
    ["an error of 400 characters", ["x".repeat(400), "error"], 20_000],
    ["an info toast with an action", ["x".repeat(10), "info", undefined, true], 10_000],
    ["an info toast of 200 characters", ["x".repeat(200), "info"], 12_000],
    ["a long info toast is capped", ["x".repeat(1000), "info"], 15_000],
    ["the title counts", ["x".repeat(100), "warning", "y".repeat(99)], 12_000],
  ];
  it.each(cases)("%s", (_n, args, want) => expect(toastDuration(...args)).toBe(want));
});

describe("toasts", () => {
  it("leave after their duration", () => {
    toast("Saved", "success");
    expect(useUi.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(5_999);
    expect(useUi.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(useUi.getState().toasts).toHaveLength(0);
    expect(shownToasts.at(-1)).toMatchObject({ kind: "success", message: "Saved", urgent: false });
  });

  it("of one slot take each other's place and leave other toasts alone; one gone by itself is not taken again", () => {
    const slot = toastSlot();
    const shown = () => useUi.getState().toasts.map((t) => t.message);
    slot("first");
    toast("other");
    slot("second");
    expect(shown()).toEqual(["other", "second"]);
    vi.advanceTimersByTime(60_000);
    toast("later");
    slot.clear();
    expect(shown()).toEqual(["later"]);
  });

  it("push out the oldest ordinary toast when a fifth arrives", () => {
    toast("one", "info", undefined, { urgent: true });
    for (const m of ["two", "three", "four", "five"]) toast(m);
    expect(useUi.getState().toasts.map((t) => t.message)).toEqual(["one", "three", "four", "five"]);
  });

  it("keep at least 3 s after a pause", () => {
    toast("x".repeat(10), "info"); // 6 s
    vi.advanceTimersByTime(5_000);
    setToastPause("window", true);
    vi.advanceTimersByTime(5_000);
    expect(useUi.getState().toasts).toHaveLength(1);
    setToastPause("window", false);
    vi.advanceTimersByTime(2_999);
    expect(useUi.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(useUi.getState().toasts).toHaveLength(0);
  });

  it("run out while a native page holds the keyboard of the active window, and wait while the window is not active", () => {
    const focused = vi.spyOn(document, "hasFocus");
    try {
      toast("x".repeat(10), "info"); // 6 s
      // A native page takes the keyboard: the document loses focus, the window stays active.
      noteWindowActive(true);
      focused.mockReturnValue(false);
      window.dispatchEvent(new Event("blur"));
      vi.advanceTimersByTime(2_000);
      // The window stops being the active one: the timers wait.
      noteWindowActive(false);
      window.dispatchEvent(new Event("blur"));
      vi.advanceTimersByTime(30_000);
      expect(useUi.getState().toasts).toHaveLength(1);
      // Back in the window on its native page: the rest of the time runs.
      noteWindowActive(true);
      vi.advanceTimersByTime(3_999);
      expect(useUi.getState().toasts).toHaveLength(1);
      vi.advanceTimersByTime(1);
      expect(useUi.getState().toasts).toHaveLength(0);
    } finally {
      focused.mockRestore();
    }
  });

  it("without the shell's word, a blur of the document holds them", () => {
    toast("x".repeat(10), "info");
    window.dispatchEvent(new Event("blur"));
    vi.advanceTimersByTime(30_000);
    expect(useUi.getState().toasts).toHaveLength(1);
  });

  it("without a duration stay until dismissed; the log keeps the last 50", () => {
    const id = toast("stays", "info", undefined, { duration: null, urgent: true });
    for (let i = 0; i < 60; i++) toast(`n${i}`);
    vi.advanceTimersByTime(60_000);
    expect(useUi.getState().toasts.map((t) => t.id)).toEqual([id]);
    expect(shownToasts).toHaveLength(50);
    useUi.getState().dismissToast(id);
    expect(useUi.getState().toasts).toHaveLength(0);
  });
});

describe("dialog arbitration", () => {
  const question: DialogRecord = { kind: "confirm", title: "Agent asks", message: "?", origin: "async" };
  const mine: DialogRecord = { kind: "confirm", title: "Delete?", message: "?" };

  it("a user confirmation over a question parks the question, which returns after", () => {
    useUi.getState().showDialog(question);
    useUi.getState().showDialog(mine);
    expect(useUi.getState().dialog?.title).toBe("Delete?");
    expect(useUi.getState().dialog?.origin).toBe("user");
    expect(useUi.getState().parkedDialog).toBe(question);
    useUi.getState().showDialog(null);
    expect(useUi.getState().dialog).toBe(question);
  });

  it("a question over a user dialog waits", () => {
    useUi.getState().showDialog(mine);
    useUi.getState().showDialog(question);
    expect(useUi.getState().dialog?.title).toBe("Delete?");
    expect(useUi.getState().parkedDialog).toBe(question);
    useUi.getState().retractDialog(question);
    expect(useUi.getState().parkedDialog).toBeNull();
  });

  it("queued prompts show one after another, after the dialog already open", async () => {
    const seen: string[] = [];
    useUi.getState().showDialog(mine);
    const prompt = (title: string): DialogRecord => ({ kind: "prompt", title, origin: "user" });
    queueDialog(() => {
      seen.push("first");
      useUi.getState().showDialog(prompt("first"));
    });
    queueDialog(() => {
      seen.push("second");
      useUi.getState().showDialog(prompt("second"));
    });
    expect(seen).toEqual([]);
    useUi.getState().showDialog(null);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(["first"]);
    useUi.getState().showDialog(null);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(["first", "second"]);
  });
});

describe("contrastColor", () => {
  const cases: [string, string][] = [
    ["#19b5b0", "#111111"],
    ["#808080", "#111111"],
    ["#1a1a1a", "#ffffff"],
    ["#6b7280", "#ffffff"],
    ["red", "#fff"],
    [" 19b5b0 ", "#111111"],
  ];
  it.each(cases)("%s → %s", (input, want) => expect(contrastColor(input)).toBe(want));
});
