import { describe, expect, it } from "vitest";
import { Recording, shortcutCaution, shortcutProblem } from "./recorder";
import { downloadFailure, lastLine, ramText, sizeText } from "./VoiceSettings";

const press = (code: string, key: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}) => ({
  code, key, ctrlKey: !!mods.ctrl, altKey: !!mods.alt, shiftKey: !!mods.shift, metaKey: !!mods.meta,
});

describe("recording the dictation shortcut", () => {
  it.each([
    ["a letter alone blocks typing", [press("KeyA", "a")], { kind: "problem", text: "A alone would block typing — hold Alt or Ctrl with it, use F1–F12, or press and release modifiers alone" }],
    ["F8 alone is taken", [press("F8", "F8")], { kind: "accept", value: "F8" }],
    ["Ctrl+K is an app command", [press("ControlLeft", "Control", { ctrl: true }), press("KeyK", "k", { ctrl: true })],
      { kind: "problem", text: "Ctrl+K: Ctrl shortcuts are app commands — add Alt (Ctrl+Alt+…), or press modifiers alone" }],
    ["Ctrl+` is kivo's terminal", [press("Backquote", "`", { ctrl: true })], { kind: "problem", text: "Ctrl+` is a kivo shortcut (Settings › Shortcuts)" }],
    ["Alt+ArrowLeft moves by word", [press("ArrowLeft", "ArrowLeft", { alt: true })],
      { kind: "problem", text: "Alt+ArrowLeft: Alt + arrows move the caret by word in text fields and move terminals and dock icons in kivo — pick another key" }],
    ["Alt+D is taken", [press("AltLeft", "Alt", { alt: true }), press("KeyD", "d", { alt: true })], { kind: "accept", value: "Alt+KeyD" }],
    ["Escape cancels", [press("Escape", "Escape")], { kind: "cancel" }],
  ])("%s", (_name, presses, want) => {
    const rec = new Recording();
    let step: unknown = { kind: "none" };
    for (const p of presses) step = rec.down(p, false);
    expect(step).toEqual(want);
  });

  it("modifiers alone make a lone key or a chord on their release; the same modifier twice makes nothing", () => {
    const rec = new Recording();
    rec.down(press("AltRight", "Alt", { alt: true }), false);
    expect(rec.shown()).toBe("Alt…");
    expect(rec.up(press("AltRight", "Alt"))).toEqual({ kind: "accept", value: "AltRight" });
    rec.down(press("ControlLeft", "Control", { ctrl: true }), false);
    rec.down(press("AltLeft", "Alt", { ctrl: true, alt: true }), false);
    expect(rec.up(press("AltLeft", "Alt", { ctrl: true }))).toEqual({ kind: "none" });
    expect(rec.up(press("ControlLeft", "Control"))).toEqual({ kind: "accept", value: "Ctrl+Alt" });
    rec.down(press("ShiftLeft", "Shift", { shift: true }), false);
    rec.down(press("ShiftRight", "Shift", { shift: true }), false);
    rec.up(press("ShiftLeft", "Shift", { shift: true }));
    expect(rec.up(press("ShiftRight", "Shift"))).toEqual({ kind: "none" });
    rec.down(press("MetaLeft", "Meta", { meta: true }), false);
    expect(rec.up(press("MetaLeft", "Meta"))).toEqual({ kind: "problem", text: "Left Super: the desktop opens its launcher with it" });
  });

  it("a key that types a letter on this layout stays a letter", () => {
    expect(new Recording().down(press("KeyZ", "ž", { alt: true }), true)).toEqual({ kind: "problem", text: "On your keyboard layout Alt+Z types “ž” — it stays a letter. Pick another key (or add Ctrl / Super)." });
  });

  it.each([
    ["ShiftLeft", "It is held while typing and for shortcuts — each hold starts dictation for a moment; a right-side key is out of the way."],
    ["Meta+KeyD", "Desktops usually keep Super shortcuts for themselves."],
    ["Alt+Space", "GNOME and KDE open the window menu (or KRunner) with Alt+Space."],
    ["Ctrl+Space", "Input methods (IBus, Fcitx) often switch with Ctrl+Space."],
    ["Alt+F2", "Desktops open the run dialog with Alt+F2."],
    ["Alt+Shift", "Keyboard layouts are often switched with Alt+Shift."],
    ["Ctrl+Alt", "Ctrl+Alt is AltGr on many keyboard layouts (holding AltGr would start dictation)."],
    ["Alt+KeyZ", null],
    ["AltRight", null],
  ])("%s cautions %j", (text, want) => expect(shortcutCaution(text)).toBe(want));

  it("leaves chords and other lone keys unrefused", () => {
    expect(shortcutProblem("Ctrl+Alt")).toBeNull();
    expect(shortcutProblem("AltRight")).toBeNull();
  });
});

describe("the dictation settings' texts", () => {
  it.each([
    [1081140203, "1.08 GB"], [574041195, "574 MB"],
  ])("%d bytes show as %s", (bytes, want) => expect(sizeText(bytes)).toBe(want));
  it.each([[1900, "1.9 GB"], [900, "900 MB"]])("%d MB of RAM show as %s", (mb, want) => expect(ramText(mb)).toBe(want));
  it("words a failed download and the last dictation", () => {
    expect(downloadFailure("download stalled for 30 s")).toBe("Download stalled for 30 s");
    expect(downloadFailure("  ")).toBe("Download failed: unknown error");
    expect(downloadFailure("disk full")).toBe("Download failed: disk full");
    expect(lastLine({ audioMs: 3040, latencyMs: 512, engine: "local:base-q5_1", language: "en" })).toBe("Last dictation: 3.0 s of audio → text in 0.51 s (base-q5_1, en).");
    expect(lastLine({ audioMs: 1000, latencyMs: 1000, engine: "cloud:groq", language: null })).toBe("Last dictation: 1.0 s of audio → text in 1.00 s (groq).");
  });
});

describe("recording from the browser's own key events", () => {
  const ev = (type: string, code: string, key: string, mods: KeyboardEventInit = {}) => new KeyboardEvent(type, { code, key, ...mods });

  it("records a chord released one key at a time: a release keeps the keys still held", () => {
    const rec = new Recording();
    rec.down(ev("keydown", "ControlLeft", "Control", { ctrlKey: true }), false);
    rec.down(ev("keydown", "AltLeft", "Alt", { ctrlKey: true, altKey: true }), false);
    expect(rec.shown()).toBe("Ctrl+Alt…");
    expect(rec.up(ev("keyup", "AltLeft", "Alt", { ctrlKey: true }))).toEqual({ kind: "none" });
    expect(rec.up(ev("keyup", "ControlLeft", "Control"))).toEqual({ kind: "accept", value: "Ctrl+Alt" });
  });

  it("shows the Meta key as Super while it is held", () => {
    const rec = new Recording();
    rec.down(ev("keydown", "MetaLeft", "Meta", { metaKey: true }), false);
    expect(rec.shown()).toBe("Super…");
  });
});
