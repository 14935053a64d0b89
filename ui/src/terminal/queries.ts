/**
 * What the terminal answers when a program asks about it (colours, colour
 * scheme, capabilities, keyboard flags), the keyboard flags it must carry
 * into a copy of the screen, and the escape sequence a piece of output may
 * end in the middle of. Pure functions and small state objects, so that the
 * host can use them for every widget and tests can check them alone.
 */

const ESC = "\x1b";
const ST = `${ESC}\\`;

// ---------------------------------------------------------------------------
// Colours.

/** The standard colours a theme without its own value falls back to. */
const XTERM_ANSI = [
  "#000000", "#cd0000", "#00cd00", "#cdcd00", "#0000ee", "#cd00cd", "#00cdcd", "#e5e5e5",
  "#7f7f7f", "#ff0000", "#00ff00", "#ffff00", "#5c5cff", "#ff00ff", "#00ffff", "#ffffff",
];
const ANSI_KEYS = [
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
] as const;

export interface ThemeColors {
  foreground?: string;
  background?: string;
  cursor?: string;
  [ansi: string]: string | undefined;
}

/** "#rrggbb" (or "#rgb", or with alpha) as three channels; null when unreadable. */
export function channels(hex: string | undefined): [number, number, number] | null {
  if (!hex) return null;
  let m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})(?:[0-9a-f]{2})?$/i.exec(hex);
  if (m) return [parseInt(m[1]!, 16), parseInt(m[2]!, 16), parseInt(m[3]!, 16)];
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(hex);
  if (m) return [parseInt(m[1]! + m[1]!, 16), parseInt(m[2]! + m[2]!, 16), parseInt(m[3]! + m[3]!, 16)];
  return null;
}

/** The palette colour at an index: the theme's 16, the 6×6×6 cube, then 24 greys. */
export function paletteColor(index: number, theme: ThemeColors): [number, number, number] {
  if (index < 16) return channels(theme[ANSI_KEYS[index]!]) ?? channels(XTERM_ANSI[index])!;
  if (index < 232) {
    const n = index - 16;
    const level = (k: number) => (k === 0 ? 0 : 55 + 40 * k);
    return [level(Math.floor(n / 36)), level(Math.floor(n / 6) % 6), level(n % 6)];
  }
  const grey = 8 + 10 * (index - 232);
  return [grey, grey, grey];
}

/** A colour in the form programs read: each 8-bit channel written twice in hex. */
export function rgbSpec([r, g, b]: [number, number, number]): string {
  const two = (n: number) => n.toString(16).padStart(2, "0");
  return `rgb:${two(r)}${two(r)}/${two(g)}${two(g)}/${two(b)}${two(b)}`;
}

/** Reads a colour a program sets: "rgb:r/g/b" with 1 to 4 hex digits a channel, or "#rgb"/"#rrggbb". */
export function parseColor(spec: string): [number, number, number] | null {
  const rgb = /^rgb:([0-9a-f]{1,4})\/([0-9a-f]{1,4})\/([0-9a-f]{1,4})$/i.exec(spec.trim());
  if (rgb) {
    const scale = (h: string) => Math.round((parseInt(h, 16) / (16 ** h.length - 1)) * 255);
    return [scale(rgb[1]!), scale(rgb[2]!), scale(rgb[3]!)];
  }
  const hex = /^#([0-9a-f]{6}|[0-9a-f]{3})$/i.exec(spec.trim());
  return hex ? channels(spec.trim()) : null;
}

/** The colours a program has set over the theme. */
export class ColorOverrides {
  palette = new Map<number, [number, number, number]>();
  special: { fg?: [number, number, number]; bg?: [number, number, number]; cursor?: [number, number, number] } = {};

  color(which: "fg" | "bg" | "cursor", theme: ThemeColors): [number, number, number] {
    const set = this.special[which];
    if (set) return set;
    const fg = this.special.fg ?? channels(theme.foreground) ?? [255, 255, 255];
    if (which === "fg") return fg;
    if (which === "bg") return channels(theme.background) ?? [0, 0, 0];
    return channels(theme.cursor) ?? fg;
  }

  palColor(index: number, theme: ThemeColors): [number, number, number] {
    return this.palette.get(index) ?? paletteColor(index, theme);
  }

  reset(): void {
    this.palette.clear();
    this.special = {};
  }
}

/**
 * OSC 4: pairs of index and "?" or a colour. Answers the queries (joined) and records the
 * colours set; `handled` is false when colours were set, so the widget paints them too.
 */
export function answerOsc4(data: string, o: ColorOverrides, theme: ThemeColors): { reply: string; handled: boolean } {
  const parts = data.split(";");
  let reply = "";
  let sets = false;
  for (let i = 0; i + 1 < parts.length; i += 2) {
    const index = Number(parts[i]);
    if (!/^\d+$/.test(parts[i]!) || index > 255) continue;
    const spec = parts[i + 1]!;
    if (spec === "?") reply += `${ESC}]4;${index};${rgbSpec(o.palColor(index, theme))}${ST}`;
    else {
      const c = parseColor(spec);
      if (c) {
        o.palette.set(index, c);
        sets = true;
      }
    }
  }
  return { reply, handled: !sets };
}

/** OSC 10, 11 and 12: "?" answers the colour, a colour sets it. */
export function answerSpecial(ident: 10 | 11 | 12, data: string, o: ColorOverrides, theme: ThemeColors): { reply: string; handled: boolean } {
  const which = ident === 10 ? "fg" : ident === 11 ? "bg" : "cursor";
  const spec = data.split(";")[0] ?? "";
  if (spec === "?") return { reply: `${ESC}]${ident};${rgbSpec(o.color(which, theme))}${ST}`, handled: true };
  const c = parseColor(spec);
  if (c) o.special[which] = c;
  return { reply: "", handled: false };
}

/** OSC 104 drops palette overrides (all, or the listed indexes). */
export function resetPalette(data: string, o: ColorOverrides): void {
  if (data.trim() === "") o.palette.clear();
  else for (const p of data.split(";")) o.palette.delete(Number(p));
}

/** The answer to CSI ? 996 n: 1 for a dark background, 2 for a light one. */
export function schemeReport(bg: [number, number, number]): string {
  const [r, g, b] = bg.map((c) => c / 255) as [number, number, number];
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return `${ESC}[?997;${luminance <= 0.5 ? 1 : 2}n`;
}

/** The answer to CSI = c (tertiary device attributes). */
export const TERTIARY_DA = `${ESC}P!|00000000${ST}`;

// ---------------------------------------------------------------------------
// Capabilities (XTGETTCAP).

const CAPS: Record<string, string> = {
  TN: "xterm-256color",
  name: "xterm-256color",
  Co: "256",
  colors: "256",
  RGB: "8/8/8",
};

const toHex = (s: string) => [...new TextEncoder().encode(s)].map((b) => b.toString(16).padStart(2, "0")).join("").toUpperCase();

function fromHex(hex: string): string {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return new TextDecoder().decode(bytes);
}

/** The answer to DCS + q with hex-encoded capability names separated by ";". */
export function answerXtgettcap(data: string): string {
  let reply = "";
  for (const name of data.split(";")) {
    if (!/^(?:[0-9a-fA-F]{2}){1,32}$/.test(name)) {
      reply += `${ESC}P0+r${ST}`;
      continue;
    }
    const value = CAPS[fromHex(name)];
    reply += value === undefined ? `${ESC}P0+r${name}${ST}` : `${ESC}P1+r${name}=${toHex(value)}${ST}`;
  }
  return reply;
}

/** The answer to an OSC 99 query ("p=?"): the kinds of notification text this terminal shows. */
export function answerNotifyQuery(meta: string): string {
  const id = /(?:^|:)i=([A-Za-z0-9_+.-]{1,64})(?::|$)/.exec(meta)?.[1];
  return `${ESC}]99;${id ? `i=${id}:` : ""}p=?;p=title,body,close${ST}`;
}

// ---------------------------------------------------------------------------
// Kitty keyboard flags and the mode shadow.

/** Kitty keyboard flags this terminal honours: disambiguate (1), event types (2), all keys as escapes (8). */
export const KITTY_SUPPORTED = 1 | 2 | 8;
/** Pushed flags kept per screen; the oldest goes first. */
const KITTY_STACK_MAX = 16;

interface KittyScreen {
  flags: number;
  stack: number[];
}

/** Follows what a serialized screen cannot carry: the kitty flags of both screens, the mouse encoding and the active screen. */
export class ModeShadow {
  main: KittyScreen = { flags: 0, stack: [] };
  alt: KittyScreen = { flags: 0, stack: [] };
  altActive = false;
  mouseEncoding: "default" | "sgr" | "sgr-pixels" = "default";

  private screen(): KittyScreen {
    return this.altActive ? this.alt : this.main;
  }

  get flags(): number {
    return this.screen().flags;
  }

  /** CSI = flags ; mode u: set (1), add (2) or remove (3). */
  set(flags: number, mode = 1): void {
    const s = this.screen();
    flags &= KITTY_SUPPORTED;
    if (mode === 2) s.flags |= flags;
    else if (mode === 3) s.flags &= ~flags;
    else s.flags = flags;
  }

  /** CSI > flags u: pushes the current flags and sets new ones. */
  push(flags: number): void {
    const s = this.screen();
    s.stack.push(s.flags);
    if (s.stack.length > KITTY_STACK_MAX) s.stack.shift();
    s.flags = flags & KITTY_SUPPORTED;
  }

  /** CSI < n u: pops n entries; an emptied stack leaves flags 0. */
  pop(n: number): void {
    const s = this.screen();
    for (let i = 0; i < Math.max(1, n); i++) {
      if (s.stack.length === 0) {
        s.flags = 0;
        return;
      }
      s.flags = s.stack.pop()!;
    }
  }

  /** Alternate screen on or off (modes 47, 1047, 1049). */
  setAlt(on: boolean): void {
    this.altActive = on;
  }

  setMouse(mode: number, on: boolean): void {
    if (mode === 1006) this.mouseEncoding = on ? "sgr" : this.mouseEncoding === "sgr" ? "default" : this.mouseEncoding;
    if (mode === 1016) this.mouseEncoding = on ? "sgr-pixels" : this.mouseEncoding === "sgr-pixels" ? "default" : this.mouseEncoding;
  }

  reset(): void {
    this.main = { flags: 0, stack: [] };
    this.alt = { flags: 0, stack: [] };
    this.altActive = false;
    this.mouseEncoding = "default";
  }

  /** What goes before the serialized screen. */
  prelude(): string {
    let out = "";
    if (!this.altActive && (this.alt.flags !== 0 || this.alt.stack.length > 0)) out += `${ESC}[?47h${restoreStack(this.alt)}${ESC}[?47l`;
    if (!this.altActive || this.main.flags !== 0 || this.main.stack.length > 0) out += restoreStack(this.main);
    return out;
  }

  /** What goes after the serialized screen. */
  suffix(): string {
    let out = "";
    if (this.mouseEncoding === "sgr") out += `${ESC}[?1006h`;
    if (this.mouseEncoding === "sgr-pixels") out += `${ESC}[?1016h`;
    if (this.altActive) out += restoreStack(this.alt);
    return out;
  }
}

/** Sequences that rebuild a screen's kitty stack and flags. */
export function restoreStack(s: KittyScreen): string {
  if (s.stack.length === 0) return `${ESC}[=${s.flags};1u`;
  let out = `${ESC}[=${s.stack[0]};1u`;
  for (const entry of s.stack.slice(1)) out += `${ESC}[>${entry}u`;
  return `${out}${ESC}[>${s.flags}u`;
}

// ---------------------------------------------------------------------------
// The escape sequence at the end of some output.

/** Sequences longer than this are not real; only their first two characters are kept. */
const TAIL_MAX = 65536;

/**
 * Keeps the incomplete escape sequence the output so far ends in (or a lone high surrogate),
 * so that a copy of the screen can end with it and the next output continues it.
 */
export class TailTracker {
  private state: "ground" | "esc" | "csi" | "str" | "strEsc" = "ground";
  private seq = "";
  private surrogate = "";

  get tail(): string {
    return this.state === "ground" ? this.surrogate : this.seq;
  }

  feed(text: string): void {
    let from = 0;
    if (this.state === "ground") {
      const last = text.lastIndexOf(ESC);
      if (last < 0) {
        this.noteSurrogate(text);
        return;
      }
      from = last;
      // A string may hold an ESC of its own terminator; scan from an unterminated string's start.
      const strStart = Math.max(...[..."]PX^_"].map((c) => text.lastIndexOf(ESC + c)));
      if (strStart >= 0 && strStart < last) {
        const ended = Math.max(text.lastIndexOf("\x07"), text.lastIndexOf(`${ESC}\\`));
        if (ended < strStart) from = strStart;
      }
    }
    for (let i = from; i < text.length; i++) this.step(text[i]!);
    if (this.state === "ground") this.noteSurrogate(text);
    else this.surrogate = "";
  }

  private noteSurrogate(text: string): void {
    const last = text.charCodeAt(text.length - 1);
    this.surrogate = text.length > 0 && last >= 0xd800 && last <= 0xdbff ? text[text.length - 1]! : text.length > 0 ? "" : this.surrogate;
  }

  private step(ch: string): void {
    const code = ch.charCodeAt(0);
    if (code === 0x18 || code === 0x1a) {
      this.state = "ground";
      this.seq = "";
      return;
    }
    if (ch === ESC && this.state !== "str" && this.state !== "strEsc") {
      this.state = "esc";
      this.seq = ESC;
      return;
    }
    if (this.seq.length < TAIL_MAX) this.seq += ch;
    else this.seq = this.seq.slice(0, 2);
    switch (this.state) {
      case "ground":
        this.seq = "";
        return;
      case "esc":
        if (ch === "[") this.state = "csi";
        else if ("]PX^_".includes(ch)) this.state = "str";
        else if (code >= 32 && code <= 47) return;
        else this.done();
        return;
      case "csi":
        if (code >= 64 && code <= 126) this.done();
        return;
      case "str":
        if (code === 7) this.done();
        else if (ch === ESC) this.state = "strEsc";
        return;
      case "strEsc":
        if (ch === "\\") this.done();
        else this.state = "str";
        return;
    }
  }

  private done(): void {
    this.state = "ground";
    this.seq = "";
  }

  reset(): void {
    this.done();
    this.surrogate = "";
  }
}

// ---------------------------------------------------------------------------
// Keys under the kitty keyboard protocol.

export interface KeyLike {
  type: string;
  key: string;
  code?: string;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  repeat?: boolean;
}

const FUNCTIONAL: Record<string, number> = {
  Escape: 27, Enter: 13, Tab: 9, Backspace: 127, Insert: 2, Delete: 3,
  CapsLock: 57358, ScrollLock: 57359, NumLock: 57360, PrintScreen: 57361, Pause: 57362, ContextMenu: 57363,
};
const MODIFIER_CODES: Record<string, number> = {
  ShiftLeft: 57441, ControlLeft: 57442, AltLeft: 57443, MetaLeft: 57444,
  ShiftRight: 57447, ControlRight: 57448, AltRight: 57449, MetaRight: 57450,
};
/** Keys whose legacy form carries its modifiers and stays unambiguous; left to the widget unless every key is reported. */
const LEGACY_LETTER: Record<string, string> = { ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F" };
const LEGACY_TILDE: Record<string, number> = { PageUp: 5, PageDown: 6, F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24 };
const F1_4: Record<string, string> = { F1: "P", F2: "Q", F3: "R", F4: "S" };

function modifierBits(e: KeyLike): number {
  return (e.shiftKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.ctrlKey ? 4 : 0) | (e.metaKey ? 8 : 0);
}

/** The code a key is reported by: the unshifted character for text keys. */
function keyCode(e: KeyLike): number | null {
  if (e.key in FUNCTIONAL) return FUNCTIONAL[e.key]!;
  if (e.code && e.code in MODIFIER_CODES) return MODIFIER_CODES[e.code]!;
  const chars = [...e.key];
  if (chars.length !== 1) return null;
  // Keys are reported by their base (lower-case) character; Shift travels in the modifiers.
  const base = e.code && /^Key[A-Z]$/.test(e.code) ? e.code.slice(3).toLowerCase() : e.code && /^Digit\d$/.test(e.code) ? e.code.slice(5) : chars[0]!.toLowerCase();
  return base.codePointAt(0)!;
}

/**
 * The bytes a key event sends under the given kitty flags, or null when the widget's own
 * (legacy) handling stays correct for it. Key releases give "" when they report nothing.
 */
export function encodeKittyKey(e: KeyLike, flags: number): string | null {
  if (flags === 0) return null;
  const all = (flags & 8) !== 0;
  const events = (flags & 2) !== 0;
  const release = e.type === "keyup";
  const mods = modifierBits(e);
  const isModifierKey = !!e.code && e.code in MODIFIER_CODES;
  if (isModifierKey && !all) return release ? "" : null;
  if (release && !events) return "";
  const eventType = release ? 3 : e.repeat && events ? 2 : 1;
  const tail = (m: number) => {
    const mod = m + 1;
    if (eventType !== 1) return `;${mod}:${eventType}`;
    return mod > 1 ? `;${mod}` : "";
  };

  if (e.key in LEGACY_LETTER || e.key in F1_4) {
    const letter = LEGACY_LETTER[e.key] ?? F1_4[e.key]!;
    if (!all && !events) return null;
    const t = tail(mods);
    return t ? `${ESC}[1${t}${letter}` : `${ESC}[${letter}`;
  }
  if (e.key in LEGACY_TILDE) {
    if (!all && !events) return null;
    return `${ESC}[${LEGACY_TILDE[e.key]}${tail(mods)}~`;
  }
  const code = keyCode(e);
  if (code === null) return release ? "" : null;
  const text = [...e.key].length === 1;
  if (!all) {
    // Disambiguation only: plain text and unmodified Enter, Tab and Backspace keep their legacy bytes.
    if (text && !(mods & ~1) && !release) return null;
    if ((code === 13 || code === 9 || code === 127) && mods === 0 && !release) return null;
    if (release && text && !(mods & ~1)) return "";
    if (release && (code === 13 || code === 9 || code === 127)) return "";
  }
  return `${ESC}[${code}${tail(mods)}u`;
}

// ---------------------------------------------------------------------------
// Paths to project files in terminal output.

export interface PathMatch {
  start: number;
  end: number;
  path: string;
  line: number | null;
  column: number | null;
}

const PATH_RE = /(?:\.\.?\/|\/)?(?:[\w.@+-]+\/)*[\w@+-][\w.@+-]*\.[A-Za-z0-9]{1,10}(?::(\d+))?(?::(\d+))?/g;

/** Paths with an extension in a line of output, skipping version numbers, bare schemes and anything in a web address. */
export function findPaths(line: string): PathMatch[] {
  const out: PathMatch[] = [];
  for (const m of line.matchAll(PATH_RE)) {
    const start = m.index!;
    const full = m[0];
    let path = full.replace(/(?::\d+){1,2}$/, "");
    if (/^[\d.]+$/.test(path.replace(/^v/, "")) || /^v?\d+(\.\d+)+$/.test(path)) continue;
    if (/^https?$/i.test(path)) continue;
    const before = line.slice(Math.max(0, start - 3), start);
    if (before === "://" || /:\/\/\S*$/.test(line.slice(0, start))) continue;
    if (start > 0 && /[\w.@+/-]/.test(line[start - 1]!)) continue;
    path = path.replace(/\.+$/, "");
    out.push({ start, end: start + full.length, path, line: m[1] ? Number(m[1]) : null, column: m[2] ? Number(m[2]) : null });
  }
  return out;
}

/** Resolves a path against a folder and normalises it; null when it leaves the project root. */
export function resolveInRoot(path: string, cwd: string, root: string): string | null {
  const joined = path.startsWith("/") ? path : `${cwd.replace(/\/+$/, "")}/${path}`;
  const parts: string[] = [];
  for (const seg of joined.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(seg);
  }
  const abs = `/${parts.join("/")}`;
  const base = root.replace(/\/+$/, "");
  return abs === base || abs.startsWith(`${base}/`) ? abs : null;
}
