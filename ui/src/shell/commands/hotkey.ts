// The dictation shortcut: its text form, parsing, matching and display, and the
// small state machine that turns presses and releases into start, stop and cancel.

import { platformIsMac } from "../../lib/shortcut";

export type HotkeyKind = "key" | "chord" | "lone";
export type Modifier = "Ctrl" | "Alt" | "Shift" | "Meta";

export interface Hotkey {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  code: string;
  kind: HotkeyKind;
}

export type KeyOs = "mac" | "windows" | "linux";

export function keyOs(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): KeyOs {
  if (platformIsMac(platform)) return "mac";
  return platform.includes("Win") ? "windows" : "linux";
}

export const KEY_OS: KeyOs = keyOs();
export const DEFAULT_HOTKEYS: Record<KeyOs, string> = { mac: "Alt+KeyZ", windows: "Alt+KeyX", linux: "Alt+KeyZ" };
export const LEGACY_HOTKEYS: Record<KeyOs, string> = { mac: "Alt+Space", windows: "Ctrl+Shift+Space", linux: "Ctrl+Shift+Space" };
export const DEFAULT_HOTKEY = DEFAULT_HOTKEYS[KEY_OS];
/** The voice settings format that knows the current defaults. */
export const VOICE_VERSION = 2;

/** A press shorter than this is a tap. */
export const TAP_MS = 250;
/** In "auto" mode a press this long works like "hold". */
export const HOLD_MS = 350;
/** Another key this soon after a modifier-only start means the start was an accident. */
export const ACCIDENT_MS = 1000;

const MODIFIERS: readonly Modifier[] = ["Ctrl", "Alt", "Shift", "Meta"];
const FLAG: Record<Modifier, "ctrl" | "alt" | "shift" | "meta"> = { Ctrl: "ctrl", Alt: "alt", Shift: "shift", Meta: "meta" };
const SIDE_CODES: Record<string, Modifier> = {
  ControlLeft: "Ctrl",
  ControlRight: "Ctrl",
  AltLeft: "Alt",
  AltRight: "Alt",
  ShiftLeft: "Shift",
  ShiftRight: "Shift",
  MetaLeft: "Meta",
  MetaRight: "Meta",
};

export function isModifierCode(code: string): boolean {
  return code in SIDE_CODES;
}

export function modifierOf(code: string): Modifier | undefined {
  return SIDE_CODES[code];
}

function isModifierName(part: string): part is Modifier {
  return (MODIFIERS as readonly string[]).includes(part);
}

export function parseHotkey(text: string | null | undefined): Hotkey | null {
  if (!text) return null;
  // Empty parts are dropped: "Alt++KeyZ" and "+Alt+KeyZ" read as Alt+KeyZ, "Ctrl+Shift+" as the chord.
  const parts = text.split("+").filter((p) => p !== "");
  const flags = { ctrl: false, alt: false, shift: false, meta: false };
  if (parts.every(isModifierName)) {
    if (parts.length < 2 || new Set(parts).size !== parts.length) return null;
    for (const p of parts) flags[FLAG[p as Modifier]] = true;
    return { ...flags, code: "", kind: "chord" };
  }
  const code = parts[parts.length - 1]!;
  if (!/^[A-Za-z0-9]+$/.test(code)) return null;
  const mods = parts.slice(0, -1);
  if (!mods.every(isModifierName) || new Set(mods).size !== mods.length) return null;
  for (const p of mods) flags[FLAG[p as Modifier]] = true;
  const side = SIDE_CODES[code];
  if (side) {
    if (mods.length > 0) return null;
    return { ...flags, [FLAG[side]]: true, code, kind: "lone" };
  }
  const fn = /^F\d{1,2}$/.test(code);
  const onlyShift = flags.shift && !flags.ctrl && !flags.alt && !flags.meta;
  const none = !flags.ctrl && !flags.alt && !flags.shift && !flags.meta;
  if ((none || onlyShift) && !fn) return null;
  if (flags.ctrl && flags.meta && !flags.alt && !flags.shift && /^Digit[1-9]$/.test(code)) return null;
  return { ...flags, code, kind: "key" };
}

export interface HotkeyEvent {
  code: string;
  key?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat?: boolean;
  isComposing?: boolean;
}

export function hotkeyFromEvent(e: HotkeyEvent): string | null {
  if (isModifierCode(e.code) || e.code === "Escape" || !e.code) return null;
  const mods = [e.ctrlKey && "Ctrl", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Meta"].filter(Boolean) as string[];
  const text = [...mods, e.code].join("+");
  return parseHotkey(text) ? text : null;
}

export function hotkeyFromModifiers(codes: readonly string[]): string | null {
  if (codes.length === 0 || !codes.every(isModifierCode)) return null;
  if (codes.length === 1) return codes[0]!;
  const held = new Set(codes.map((c) => modifierOf(c)!));
  if (held.size < 2) return null;
  return MODIFIERS.filter((m) => held.has(m)).join("+");
}

function sameFlags(e: HotkeyEvent, h: Hotkey): boolean {
  return e.ctrlKey === h.ctrl && e.altKey === h.alt && e.shiftKey === h.shift && e.metaKey === h.meta;
}

export function matchesHotkey(e: HotkeyEvent, h: Hotkey): boolean {
  if (h.kind === "key") return e.code === h.code && sameFlags(e, h);
  if (!isModifierCode(e.code) || !sameFlags(e, h)) return false;
  return h.kind === "chord" || e.code === h.code;
}

export function isHotkeyModifier(code: string, h: Hotkey): boolean {
  if (h.kind === "lone") return code === h.code;
  const m = modifierOf(code);
  return m !== undefined && h[FLAG[m]];
}

export function modifierHeld(e: HotkeyEvent, m: Modifier): boolean {
  return { Ctrl: e.ctrlKey, Alt: e.altKey, Shift: e.shiftKey, Meta: e.metaKey }[m];
}

/** Whether Alt with this key types a letter on the present layout (Option-letters and the like). */
export function typesLetter(e: HotkeyEvent, h: Hotkey): boolean {
  if (h.kind !== "key" || !h.alt || h.ctrl || h.meta) return false;
  const k = e.key ?? "";
  return [...k].length === 1 && k.codePointAt(0)! > 127 && /\p{Script=Latin}/u.test(k) && /\p{L}/u.test(k);
}

export interface VoiceSettings {
  enabled?: unknown;
  hotkey?: unknown;
  mode?: unknown;
  version?: unknown;
}

export function storedHotkey(v: VoiceSettings | null | undefined, os: KeyOs = KEY_OS): string {
  const text = typeof v?.hotkey === "string" ? v.hotkey : "";
  if (!parseHotkey(text)) return "";
  if (text === DEFAULT_HOTKEYS[os]) return "";
  if (v?.version !== VOICE_VERSION && text === LEGACY_HOTKEYS[os]) return "";
  return text;
}

export function hotkeyOf(v: VoiceSettings | null | undefined, os: KeyOs = KEY_OS): string {
  return storedHotkey(v, os) || DEFAULT_HOTKEYS[os];
}

export function isDictationHotkey(e: HotkeyEvent, v: VoiceSettings | null | undefined): boolean {
  if (v?.enabled === false) return false;
  const h = parseHotkey(hotkeyOf(v));
  return !!h && h.kind === "key" && matchesHotkey(e, h) && !typesLetter(e, h);
}

const KEY_LABEL: Record<string, string> = {
  Space: "Space",
  Backquote: "`",
  Backslash: "\\",
  Slash: "/",
  Period: ".",
  Comma: ",",
  Semicolon: ";",
  Quote: "'",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Enter: "↩",
};

export function formatHotkey(text: string, os: KeyOs = KEY_OS): string {
  const h = parseHotkey(text);
  if (!h) return text;
  const mac = os === "mac";
  const name: Record<Modifier, string> = mac
    ? { Ctrl: "⌃", Alt: "⌥", Shift: "⇧", Meta: "⌘" }
    : { Ctrl: "Ctrl", Alt: "Alt", Shift: "Shift", Meta: os === "windows" ? "Win" : "Super" };
  if (h.kind === "lone") return `${h.code.endsWith("Left") ? "Left" : "Right"} ${name[modifierOf(h.code)!]}`;
  const parts = MODIFIERS.filter((m) => h[FLAG[m]]).map((m) => name[m]);
  if (h.kind === "key") parts.push(KEY_LABEL[h.code] ?? h.code.replace(/^(Key|Digit)/, ""));
  return parts.join(mac ? "" : "+");
}

/* ---------- the state machine ---------- */

export type DictationPhase = "idle" | "starting" | "recording" | string;
export type DictationMode = "hold" | "toggle" | "auto";

export interface HotkeyController {
  settings(): VoiceSettings | null | undefined;
  phase(): DictationPhase;
  start(): void;
  stop(): void;
  cancel(): void;
  notice?(text: string): void;
  now?(): number;
  /** Whether the layout types a letter with this press, when the page knows better than the key text. */
  typesLetter?(e: HotkeyEvent): boolean | undefined;
}

let suppressed = 0;

/** While above zero (the settings screen records a shortcut), presses are ignored. */
export function suppressHotkey(on: boolean): void {
  suppressed = Math.max(0, suppressed + (on ? 1 : -1));
}

let letterNoticeShown = false;

export function resetHotkeyForTests(): void {
  suppressed = 0;
  letterNoticeShown = false;
}

/** What a handled press can be kept from: its default and every other listener. */
interface Swallowable {
  preventDefault?: () => void;
  stopPropagation?: () => void;
  stopImmediatePropagation?: () => void;
}

/**
 * The window's other key listeners sit on the window in the capture phase as this one does
 * (a dialog's Escape, a panel's): stopping the propagation alone leaves them the press, so a
 * dialog would close on the Escape that cancelled the dictation.
 */
function swallow(e: Swallowable): void {
  e.preventDefault?.();
  e.stopPropagation?.();
  e.stopImmediatePropagation?.();
}

export interface HotkeyMachine {
  down(e: HotkeyEvent & Swallowable): boolean;
  up(e: HotkeyEvent): void;
  blur(): void;
  dispose(): void;
}

function modeOf(v: VoiceSettings | null | undefined): DictationMode {
  return v?.mode === "hold" || v?.mode === "toggle" ? v.mode : "auto";
}

/** The press-and-release logic, without any listener: `down` answers whether it consumed the key. */
export function hotkeyMachine(c: HotkeyController): HotkeyMachine {
  const now = () => c.now?.() ?? Date.now();
  let press: { at: number; used: boolean; started: boolean; startedAt: number } | null = null;
  let tap: ReturnType<typeof setTimeout> | null = null;
  const stopTap = () => {
    if (tap !== null) clearTimeout(tap);
    tap = null;
  };
  const busy = () => c.phase() === "starting" || c.phase() === "recording";
  const shortcut = (): Hotkey | null => parseHotkey(hotkeyOf(c.settings()));

  return {
    down(e) {
      if (e.code === "Escape" && c.phase() !== "idle") {
        swallow(e);
        press = null;
        stopTap();
        c.cancel();
        return true;
      }
      const v = c.settings();
      if (v?.enabled === false || suppressed > 0 || e.isComposing) return false;
      const h = shortcut();
      if (!h) return false;
      if (h.kind !== "key") {
        if (press) {
          if (e.repeat || matchesHotkey(e, h)) return false;
          press.used = true;
          stopTap();
          if (press.started && now() - press.startedAt < ACCIDENT_MS && busy()) c.cancel();
          return false;
        }
        if (!matchesHotkey(e, h) || e.repeat) return false;
        press = { at: now(), used: false, started: false, startedAt: 0 };
        if (c.phase() === "idle") {
          const mine = press;
          tap = setTimeout(() => {
            tap = null;
            if (press === mine && !mine.used && c.phase() === "idle") {
              mine.started = true;
              mine.startedAt = now();
              c.start();
            }
          }, TAP_MS);
        }
        return false;
      }
      if (!matchesHotkey(e, h)) return false;
      const letter = c.typesLetter?.(e) ?? typesLetter(e, h);
      if (letter) {
        if (!letterNoticeShown) {
          letterNoticeShown = true;
          const what = e.key ? `“${e.key}”` : "a letter";
          c.notice?.(
            `On your keyboard layout ${formatHotkey(hotkeyOf(v))} types ${what}, so kivo leaves it to typing. Record another dictation shortcut in Settings › Dictation.`,
          );
        }
        return false;
      }
      swallow(e);
      if (e.repeat) return true;
      if (c.phase() === "idle") {
        const t = now();
        press = { at: t, used: false, started: true, startedAt: t };
        c.start();
      } else if (busy()) {
        press = null;
        c.stop();
      }
      return true;
    },
    up(e) {
      const h = shortcut();
      if (!h || !press) return;
      const mode = modeOf(c.settings());
      if (h.kind !== "key") {
        if (!isHotkeyModifier(e.code, h)) return;
        const p = press;
        press = null;
        stopTap();
        if (p.started) {
          if (mode !== "toggle") c.stop();
        } else if (!p.used && now() - p.at < TAP_MS) {
          if (c.phase() === "idle") c.start();
          else if (busy()) c.stop();
        }
        return;
      }
      if (e.code !== h.code && !isHotkeyModifier(e.code, h)) return;
      const p = press;
      press = null;
      if (p.started && (mode === "hold" || (mode === "auto" && now() - p.at >= HOLD_MS))) c.stop();
    },
    blur() {
      stopTap();
      const mode = modeOf(c.settings());
      if (press?.started && (mode === "hold" || (mode === "auto" && now() - press.at >= HOLD_MS))) c.stop();
      press = null;
    },
    dispose() {
      stopTap();
      press = null;
    },
  };
}

/** Listens on the window (before other handlers) and answers the function that removes the listeners. */
export function installHotkey(c: HotkeyController): () => void {
  return listenHotkey(hotkeyMachine(c));
}

/** Feeds the window's key presses, releases and focus loss to a machine; answers the removal. */
export function listenHotkey(m: HotkeyMachine): () => void {
  const down = (e: KeyboardEvent) => void m.down(e);
  const up = (e: KeyboardEvent) => m.up(e);
  const blur = () => m.blur();
  window.addEventListener("keydown", down, true);
  window.addEventListener("keyup", up, true);
  window.addEventListener("blur", blur);
  return () => {
    m.dispose();
    window.removeEventListener("keydown", down, true);
    window.removeEventListener("keyup", up, true);
    window.removeEventListener("blur", blur);
  };
}
