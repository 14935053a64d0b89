/**
 * The dictation shortcut recorder's rules: what a recorded combination becomes, which ones
 * are refused and why, and the cautions shown for an accepted one.
 */
import { appKeyOf } from "../shell/commands/keys";
import { formatHotkey, hotkeyFromModifiers, isModifierCode, modifierOf, parseHotkey, type Hotkey } from "../shell/commands/hotkey";

const FLAG = { Ctrl: "ctrl", Alt: "alt", Shift: "shift", Meta: "meta" } as const;

/** Why a recorded shortcut cannot be used, or null when it can. */
export function shortcutProblem(text: string): string | null {
  const h = parseHotkey(text);
  if (!h) return null;
  const s = formatHotkey(text);
  if (h.kind === "lone" && modifierOf(h.code) === "Meta") return `${s}: the desktop opens its launcher with it`;
  if (h.kind !== "key") return null;
  if (isAppShortcut(h)) return `${s} is a kivo shortcut (Settings › Shortcuts)`;
  if (h.alt && !h.ctrl && !h.meta && /^Arrow/.test(h.code))
    return `${s}: Alt + arrows move the caret by word in text fields and move terminals and dock icons in kivo — pick another key`;
  if (h.ctrl && !h.alt && !h.meta && h.code !== "Space" && !/^F\d{1,2}$/.test(h.code))
    return `${s}: Ctrl shortcuts are app commands — add Alt (Ctrl+Alt+…), or press modifiers alone`;
  return null;
}

function isAppShortcut(h: Hotkey): boolean {
  const only = (ctrl: boolean, alt: boolean, shift: boolean) => h.ctrl === ctrl && h.alt === alt && h.shift === shift && !h.meta;
  if (h.code === "Backquote" && only(true, false, false)) return true;
  if (h.code === "F10" && only(false, false, true)) return true;
  if (h.code === "KeyN" && h.ctrl && h.alt && !h.meta) return true;
  if (h.code === "KeyI" && only(true, true, false)) return true;
  return appKeyOf({ key: "", code: h.code, ctrlKey: h.ctrl, altKey: h.alt, shiftKey: h.shift, metaKey: h.meta }, false) !== null;
}

/** The caution shown under an accepted shortcut, or null. */
export function shortcutCaution(text: string): string | null {
  const h = parseHotkey(text);
  if (!h) return null;
  if (h.kind === "lone" && (modifierOf(h.code) === "Shift" || h.code === "ControlLeft" || h.code === "MetaLeft"))
    return "It is held while typing and for shortcuts — each hold starts dictation for a moment; a right-side key is out of the way.";
  if (h.kind === "key" && h.meta) return "Desktops usually keep Super shortcuts for themselves.";
  const exactly = (code: string, mods: (keyof typeof FLAG)[]) =>
    h.code === code && (Object.keys(FLAG) as (keyof typeof FLAG)[]).every((m) => h[FLAG[m]] === mods.includes(m));
  if (h.kind === "key" && exactly("Space", ["Alt"])) return "GNOME and KDE open the window menu (or KRunner) with Alt+Space.";
  if (h.kind === "key" && exactly("Space", ["Ctrl"])) return "Input methods (IBus, Fcitx) often switch with Ctrl+Space.";
  if (h.kind === "key" && exactly("F1", ["Alt"])) return "Desktops often take Alt+F1 … Alt+F10 for window actions.";
  if (h.kind === "key" && exactly("F2", ["Alt"])) return "Desktops open the run dialog with Alt+F2.";
  if (h.kind === "chord" && h.alt && h.shift && !h.ctrl && !h.meta) return "Keyboard layouts are often switched with Alt+Shift.";
  if (h.kind === "chord" && h.ctrl && h.alt && !h.shift && !h.meta)
    return "Ctrl+Alt is AltGr on many keyboard layouts (holding AltGr would start dictation).";
  return null;
}

export interface RecordPress {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat?: boolean;
}

export type RecordStep =
  | { kind: "none" }
  | { kind: "cancel" }
  | { kind: "problem"; text: string }
  | { kind: "accept"; value: string };

/** A recording in progress: modifier presses gather, a key or a release of all modifiers ends it. */
export class Recording {
  /** Modifier codes held now, and the most held together since the last full release. */
  held = new Set<string>();
  peak = new Set<string>();
  private otherKey = false;

  /** What the button shows while recording. */
  shown(): string {
    if (this.held.size === 0) return "Press the new shortcut…";
    const text = hotkeyFromModifiers([...this.held]);
    // Named as shortcuts are shown here: the Meta key is Super.
    const names = [...this.held].map((c) => (modifierOf(c) === "Meta" ? "Super" : modifierOf(c)!));
    return `${text && parseHotkey(text)?.kind === "chord" ? formatHotkey(text) : [...new Set(names)].join("+")}…`;
  }

  /** Drops held modifiers the event no longer reports (a release the window never saw). */
  private sync(e: RecordPress): void {
    const held = { Ctrl: e.ctrlKey, Alt: e.altKey, Shift: e.shiftKey, Meta: e.metaKey };
    let dropped = false;
    for (const code of [...this.held]) {
      const m = modifierOf(code)!;
      if (!held[m] && code !== e.code) {
        this.held.delete(code);
        dropped = true;
      }
    }
    if (dropped) this.peak = new Set(this.held);
  }

  down(e: RecordPress, letter: boolean): RecordStep {
    if (e.code === "Escape") return { kind: "cancel" };
    if (e.repeat) return { kind: "none" };
    this.sync(e);
    if (isModifierCode(e.code)) {
      this.held.add(e.code);
      if (this.held.size >= this.peak.size) this.peak = new Set(this.held);
      return { kind: "none" };
    }
    this.otherKey = true;
    const mods = [e.ctrlKey && "Ctrl", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Meta"].filter(Boolean) as string[];
    const text = [...mods, e.code].join("+");
    if (!parseHotkey(text)) {
      const name = e.key.length === 1 ? e.key.toUpperCase() : e.key || e.code;
      return { kind: "problem", text: `${name} alone would block typing — hold Alt or Ctrl with it, use F1–F12, or press and release modifiers alone` };
    }
    if (letter) return { kind: "problem", text: `On your keyboard layout ${formatHotkey(text)} types “${e.key}” — it stays a letter. Pick another key (or add Ctrl / Super).` };
    const problem = shortcutProblem(text);
    return problem ? { kind: "problem", text: problem } : { kind: "accept", value: text };
  }

  up(e: RecordPress): RecordStep {
    if (!isModifierCode(e.code)) return { kind: "none" };
    this.held.delete(e.code);
    // The event's own modifier flags, read one by one: a spread copy of a browser event has
    // none of them (they are the event's getters), and every key still held would be dropped.
    this.sync({ code: "", key: e.key, repeat: e.repeat, ctrlKey: e.ctrlKey, altKey: e.altKey, shiftKey: e.shiftKey, metaKey: e.metaKey } as RecordPress);
    if (this.held.size > 0) return { kind: "none" };
    const peak = [...this.peak];
    const other = this.otherKey;
    this.peak = new Set();
    this.otherKey = false;
    if (other || peak.length === 0) return { kind: "none" };
    const text = hotkeyFromModifiers(peak);
    if (!text) return { kind: "none" };
    const problem = shortcutProblem(text);
    return problem ? { kind: "problem", text: problem } : { kind: "accept", value: text };
  }
}
