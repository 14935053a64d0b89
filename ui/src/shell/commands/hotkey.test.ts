import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  formatHotkey,
  hotkeyFromEvent,
  hotkeyFromModifiers,
  hotkeyMachine,
  hotkeyOf,
  isDictationHotkey,
  listenHotkey,
  parseHotkey,
  resetHotkeyForTests,
  storedHotkey,
  suppressHotkey,
  type DictationPhase,
  type HotkeyEvent,
  type VoiceSettings,
} from "./hotkey";

describe("parseHotkey", () => {
  it.each([
    ["", null],
    ["Shift+KeyA", null],
    ["KeyA", null],
    ["F5", "key"],
    ["Shift+F5", "key"],
    ["Ctrl+Meta+Digit3", null],
    ["Ctrl+Alt", "chord"],
    ["Ctrl+Ctrl", null],
    ["Alt", null],
    ["AltRight", "lone"],
    ["Ctrl+AltRight", null],
    ["Alt+KeyZ", "key"],
    ["Ctrl+Shift+Space", "key"],
    ["Alt+Key-Z", null],
    ["Hyper+KeyZ", null],
    ["Alt++KeyZ", "key"],
    ["+Alt+KeyZ", "key"],
    ["Alt+KeyZ+", "key"],
    ["Ctrl+Shift+", "chord"],
    ["+Ctrl+Alt", "chord"],
    ["+", null],
    ["Alt+", null],
    ["++AltRight", "lone"],
    ["Shift++KeyA", null],
    ["F8", "key"],
  ])("%s is %s", (text, kind) => {
    expect(parseHotkey(text)?.kind ?? null).toBe(kind);
  });

  it("empty parts are dropped before the shortcut is read", () => {
    expect(parseHotkey("Alt++KeyZ")).toEqual(parseHotkey("Alt+KeyZ"));
    expect(parseHotkey("+Alt+KeyZ")).toEqual({ ctrl: false, alt: true, shift: false, meta: false, code: "KeyZ", kind: "key" });
    expect(parseHotkey("Ctrl+Shift+")).toEqual({ ctrl: true, alt: false, shift: true, meta: false, code: "", kind: "chord" });
  });

  it("a lone modifier sets its own flag", () => {
    expect(parseHotkey("AltRight")).toEqual({ ctrl: false, alt: true, shift: false, meta: false, code: "AltRight", kind: "lone" });
  });
});

const ev = (code: string, mods: Partial<HotkeyEvent> = {}): HotkeyEvent => ({
  code,
  key: "",
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe("reading shortcuts from presses", () => {
  it.each([
    [ev("KeyZ", { altKey: true }), "Alt+KeyZ"],
    [ev("Space", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+Space"],
    [ev("KeyA"), null],
    [ev("Escape", { ctrlKey: true }), null],
    [ev("AltLeft", { altKey: true }), null],
  ])("hotkeyFromEvent %#", (e, text) => {
    expect(hotkeyFromEvent(e)).toBe(text);
  });

  it.each([
    [["AltRight"], "AltRight"],
    [["ShiftLeft", "ControlLeft"], "Ctrl+Shift"],
    [["AltLeft", "AltRight"], null],
    [["KeyA"], null],
  ])("hotkeyFromModifiers %j", (codes, text) => {
    expect(hotkeyFromModifiers(codes)).toBe(text);
  });
});

describe("display and defaults", () => {
  it.each([
    ["Alt+KeyZ", "linux", "Alt+Z"],
    ["Alt+KeyZ", "mac", "⌥Z"],
    ["Ctrl+Meta+Backquote", "linux", "Ctrl+Super+`"],
    ["Ctrl+Meta+Enter", "windows", "Ctrl+Win+↩"],
    ["Ctrl+Enter", "linux", "Ctrl+↩"],
    ["ControlRight", "linux", "Right Ctrl"],
    ["Ctrl+Alt+Shift+Meta+Digit5", "linux", "Ctrl+Alt+Shift+Super+5"],
    ["Ctrl+Meta+Enter", "mac", "⌃⌘↩"],
    ["AltRight", "linux", "Right Alt"],
    ["ControlLeft", "mac", "Left ⌃"],
    ["Ctrl+Alt", "linux", "Ctrl+Alt"],
    ["nonsense", "linux", "nonsense"],
  ] as const)("formatHotkey %s on %s", (text, os, shown) => {
    expect(formatHotkey(text, os)).toBe(shown);
  });

  it.each([
    [{ hotkey: "Ctrl+Shift+Space", version: 1 }, "Alt+KeyZ"],
    [{ hotkey: "Ctrl+Shift+Space", version: 2 }, "Ctrl+Shift+Space"],
    [{ hotkey: "Alt+KeyZ", version: 2 }, "Alt+KeyZ"],
    [{ hotkey: "KeyA" }, "Alt+KeyZ"],
    [{ hotkey: 5 }, "Alt+KeyZ"],
    [{}, "Alt+KeyZ"],
  ] as const)("hotkeyOf %j on Linux", (settings, shortcut) => {
    expect(hotkeyOf(settings as VoiceSettings, "linux")).toBe(shortcut);
  });

  it("the default is never stored", () => {
    expect(storedHotkey({ hotkey: "Alt+KeyZ", version: 2 }, "linux")).toBe("");
  });

  it("a switched-off shortcut matches nothing; a letter-typing press gives way", () => {
    expect(isDictationHotkey(ev("KeyZ", { altKey: true }), {})).toBe(true);
    expect(isDictationHotkey(ev("KeyZ", { altKey: true }), { enabled: false })).toBe(false);
    expect(isDictationHotkey(ev("KeyZ", { altKey: true, key: "ž" }), {})).toBe(false);
  });
});

describe("the press state machine", () => {
  let phase: DictationPhase;
  let log: string[];
  let settings: VoiceSettings;
  let notices: string[];
  const machine = () =>
    hotkeyMachine({
      settings: () => settings,
      phase: () => phase,
      start: () => {
        log.push("start");
        phase = "recording";
      },
      stop: () => {
        log.push("stop");
        phase = "idle";
      },
      cancel: () => {
        log.push("cancel");
        phase = "idle";
      },
      notice: (t) => notices.push(t),
      now: () => Date.now(),
    });

  beforeEach(() => {
    vi.useFakeTimers();
    resetHotkeyForTests();
    phase = "idle";
    log = [];
    notices = [];
    settings = { mode: "auto" };
  });
  afterEach(() => vi.useRealTimers());

  const altZ = (mods: Partial<HotkeyEvent> = {}) => ev("KeyZ", { altKey: true, ...mods });

  it("auto: a short press toggles on, a second press stops", () => {
    const m = machine();
    expect(m.down(altZ())).toBe(true);
    vi.advanceTimersByTime(200);
    m.up(altZ());
    expect(log).toEqual(["start"]);
    m.down(altZ());
    m.up(altZ());
    expect(log).toEqual(["start", "stop"]);
  });

  it("auto: a press held 500 ms stops on release", () => {
    const m = machine();
    m.down(altZ());
    vi.advanceTimersByTime(500);
    m.up(altZ());
    expect(log).toEqual(["start", "stop"]);
  });

  it("hold: release stops; toggle: release does not", () => {
    settings = { mode: "hold" };
    let m = machine();
    m.down(altZ());
    m.up(altZ());
    expect(log).toEqual(["start", "stop"]);
    settings = { mode: "toggle" };
    log = [];
    m = machine();
    m.down(altZ());
    vi.advanceTimersByTime(800);
    m.up(altZ());
    expect(log).toEqual(["start"]);
  });

  it("lone Right Alt: a tap toggles, a hold starts and the release stops", () => {
    settings = { hotkey: "AltRight", version: 2, mode: "auto" };
    const m = machine();
    m.down(ev("AltRight", { altKey: true }));
    vi.advanceTimersByTime(100);
    m.up(ev("AltRight"));
    expect(log).toEqual(["start"]);
    m.down(ev("AltRight", { altKey: true }));
    vi.advanceTimersByTime(100);
    m.up(ev("AltRight"));
    expect(log).toEqual(["start", "stop"]);
    m.down(ev("AltRight", { altKey: true }));
    vi.advanceTimersByTime(300);
    expect(log).toEqual(["start", "stop", "start"]);
    m.up(ev("AltRight"));
    expect(log).toEqual(["start", "stop", "start", "stop"]);
  });

  it("lone Right Alt held, then T within a second: the accidental start is cancelled", () => {
    settings = { hotkey: "AltRight", version: 2, mode: "auto" };
    const m = machine();
    m.down(ev("AltRight", { altKey: true }));
    vi.advanceTimersByTime(300);
    m.down(ev("KeyT", { altKey: true }));
    expect(log).toEqual(["start", "cancel"]);
  });

  it.each([
    ["a text that is no shortcut", { hotkey: "KeyA", version: 2, mode: "auto" }],
    ["no text", { hotkey: 7, version: 2, mode: "auto" }],
  ])("with %s stored, the default shortcut acts, as the settings and the button show it", (_what, stored) => {
    settings = stored as VoiceSettings;
    const m = machine();
    expect(m.down(ev("KeyA"))).toBe(false);
    expect(m.down(altZ())).toBe(true);
    expect(log).toEqual(["start"]);
    expect(formatHotkey(hotkeyOf(settings), "linux")).toBe("Alt+Z");
  });

  it("Escape cancels while recording although it is not the shortcut", () => {
    const m = machine();
    m.down(altZ());
    expect(m.down(ev("Escape"))).toBe(true);
    expect(log).toEqual(["start", "cancel"]);
  });

  it.each([
    ["Escape while recording", "Escape", {}],
    ["the shortcut", "KeyZ", { altKey: true }],
  ])("%s reaches no other listener of the window, also one that listens there as it does (a dialog's)", (_, code, mods) => {
    const off = listenHotkey(machine());
    const seen: string[] = [];
    const other = (e: KeyboardEvent) => seen.push(e.code);
    window.addEventListener("keydown", other, true);
    try {
      phase = "recording";
      const e = new KeyboardEvent("keydown", { code, key: code, cancelable: true, bubbles: true, ...mods });
      window.dispatchEvent(e);
      expect(seen).toEqual([]);
      expect(e.defaultPrevented).toBe(true);
    } finally {
      window.removeEventListener("keydown", other, true);
      off();
    }
  });

  it("a press that types a letter is left alone and the notice shows once", () => {
    const m = machine();
    expect(m.down(altZ({ key: "ž" }))).toBe(false);
    expect(m.down(altZ({ key: "ß" }))).toBe(false);
    expect(log).toEqual([]);
    expect(notices).toEqual([
      "On your keyboard layout Alt+Z types “ž”, so kivo leaves it to typing. Record another dictation shortcut in Settings › Dictation.",
    ]);
  });

  it("nothing happens while suppressed, disabled or composing", () => {
    const m = machine();
    suppressHotkey(true);
    expect(m.down(altZ())).toBe(false);
    suppressHotkey(false);
    settings = { enabled: false };
    expect(m.down(altZ())).toBe(false);
    settings = {};
    expect(m.down(altZ({ isComposing: true }))).toBe(false);
    expect(log).toEqual([]);
  });

  it("leaving the window while holding stops in hold mode", () => {
    settings = { mode: "hold" };
    const m = machine();
    m.down(altZ());
    m.blur();
    expect(log).toEqual(["start", "stop"]);
  });
});
