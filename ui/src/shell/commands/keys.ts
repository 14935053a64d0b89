// The window's keyboard layer as pure functions: which presses are window
// keys, how stored shortcut texts read on this platform, the table handed to
// the back end for browser pages, and what a native menu item stands for.

import { formatShortcut, platformIsMac } from "../../lib/shortcut";

export type KeyName =
  | "column" | "up" | "down" | "splitRight" | "splitDown"
  | "focusLeft" | "focusRight" | "focusUp" | "focusDown"
  | "moveLeft" | "moveRight" | "moveUp" | "moveDown"
  | "overview" | "nextAttention" | "question" | "pauseAgents" | "canvas"
  | "canvasInput" | "canvasZoomIn" | "canvasZoomOut" | "canvasZoomReset" | "canvasFit" | "canvasGroup" | "canvasFocus"
  | "files" | "git" | "pulls"
  | `project-${number}`;

/** The fields of a key press the classifiers read. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  getModifierState?: (name: string) => boolean;
}

export type FreeLayoutMap = Readonly<Record<string, KeyName>>;

/** Installed by the free layout while the stage is in canvas mode. */
export const CANVAS_KEY_MAP: FreeLayoutMap = Object.freeze({
  KeyE: "canvasInput",
  Equal: "canvasZoomIn",
  NumpadAdd: "canvasZoomIn",
  Minus: "canvasZoomOut",
  NumpadSubtract: "canvasZoomOut",
  Digit0: "canvasZoomReset",
  Digit1: "canvasFit",
  KeyG: "canvasGroup",
  KeyF: "canvasFocus",
});

export { platformIsMac };

/** Command on the Mac, Control elsewhere. */
export function isPrimaryModifier(e: Pick<KeyPress, "ctrlKey" | "metaKey">, mac = platformIsMac()): boolean {
  return mac ? e.metaKey : e.ctrlKey;
}

export function primaryPrefix(mac = platformIsMac()): string {
  return mac ? "⌘" : "Ctrl+";
}

export function workspaceShortcutText(n: number, mac = platformIsMac()): string {
  return mac ? `⌃⌘${n}` : `Ctrl+Shift+${n}`;
}

function altGraph(e: KeyPress): boolean {
  try {
    return e.getModifierState?.("AltGraph") === true;
  } catch {
    return false;
  }
}

const ARROW: Record<string, "Left" | "Right" | "Up" | "Down"> = {
  ArrowLeft: "Left",
  ArrowRight: "Right",
  ArrowUp: "Up",
  ArrowDown: "Down",
};

const ALT_KEYS: Record<string, KeyName> = {
  KeyO: "overview",
  KeyU: "nextAttention",
  KeyA: "question",
  Period: "pauseAgents",
};

/** The stage-level keys: all need the primary modifier alone (and never AltGraph). */
export function windowKeyOf(e: KeyPress, mac = platformIsMac(), freeLayout: FreeLayoutMap | null = null): KeyName | null {
  if (altGraph(e)) return null;
  const primaryAlone = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  if (!primaryAlone) return null;
  const { altKey: alt, shiftKey: shift, code } = e;
  if (alt && !shift && code === "KeyB") return "column";
  if (shift && (code === "Enter" || code === "NumpadEnter" || e.key === "Enter")) return alt ? "down" : "up";
  if (code === "Backslash" && !shift) {
    if (alt) return "splitDown";
    return mac ? "splitRight" : null;
  }
  const arrow = ARROW[code];
  if (alt && !shift) {
    if (arrow) return `focus${arrow}` as KeyName;
    const named = ALT_KEYS[code];
    if (named) return named;
  }
  if (alt && shift && arrow) return `move${arrow}` as KeyName;
  if (alt && !shift) {
    if (code === "KeyC") return "canvas";
    const free = freeLayout?.[code];
    if (free) return free;
  }
  return null;
}

/** The event's code, or one derived from a one-character key when the event carries none. */
export function codeOf(e: Pick<KeyPress, "key" | "code">): string {
  if (e.code) return e.code;
  if (e.key.length === 1) {
    if (/[a-z]/i.test(e.key)) return `Key${e.key.toUpperCase()}`;
    if (/[0-9]/.test(e.key)) return `Digit${e.key}`;
  }
  return "";
}

const SHIFT_APPS: Record<string, KeyName> = { KeyE: "files", KeyG: "git", KeyR: "pulls" };

/** Window keys first, then the app keys (Ctrl+Shift+E/G/R, Ctrl+1…9). */
export function appKeyOf(e: KeyPress, mac = platformIsMac(), freeLayout: FreeLayoutMap | null = null): KeyName | null {
  const w = windowKeyOf(e, mac, freeLayout);
  if (w) return w;
  if (altGraph(e) || e.metaKey === e.ctrlKey || e.altKey) return null;
  const code = codeOf(e);
  if (e.shiftKey) return SHIFT_APPS[code] ?? null;
  const digit = /^Digit([1-9])$/.exec(code);
  return digit ? (`project-${digit[1]}` as KeyName) : null;
}

/** Keys an inline text editor gives up to the window. */
export function isReservedKey(e: KeyPress, mac = platformIsMac(), freeLayout: FreeLayoutMap | null = null): boolean {
  if (appKeyOf(e, mac, freeLayout)) return true;
  if (altGraph(e) || e.altKey || e.shiftKey) return false;
  const code = codeOf(e);
  if (e.ctrlKey && e.metaKey) return /^Digit[1-9]$/.test(code);
  return isPrimaryModifier(e, mac) && ["KeyK", "KeyO", "KeyP", "KeyS"].includes(code);
}

export { formatShortcut };

/** One combination the window keeps for itself while a browser page holds the keyboard. */
export interface WindowKeyRecord {
  code: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  k: KeyName;
  soft: boolean;
}

/** Keys a browser page may use first; the window gets them only when the page leaves them. */
export function isSoftKey(k: KeyName): boolean {
  return k === "files" || k === "git" || k === "pulls" || k.startsWith("project-") || k === "splitRight" || k === "up" || k === "down";
}

export const WINDOW_KEY_CODES: readonly string[] = Object.freeze([
  ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ".split("").map((c) => `Key${c}`),
  ..."0123456789".split("").map((d) => `Digit${d}`),
  "Equal", "Minus", "Backslash", "BracketLeft", "BracketRight", "Comma", "Period", "Slash", "Semicolon", "Quote",
  "Backquote", "Enter", "NumpadEnter", "NumpadAdd", "NumpadSubtract", "Numpad0",
  "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown",
]);

/** Every modifier combination of every listed code that classifies as a window or app key. */
export function windowKeyTable(mac = platformIsMac(), freeLayout: FreeLayoutMap | null = null): WindowKeyRecord[] {
  const out: WindowKeyRecord[] = [];
  for (const code of WINDOW_KEY_CODES) {
    const key = code === "Enter" || code === "NumpadEnter" ? "Enter" : "";
    for (let bits = 0; bits < 16; bits++) {
      const meta = (bits & 8) !== 0;
      const ctrl = (bits & 4) !== 0;
      const alt = (bits & 2) !== 0;
      const shift = (bits & 1) !== 0;
      const k = appKeyOf({ key, code, ctrlKey: ctrl, altKey: alt, shiftKey: shift, metaKey: meta }, mac, freeLayout);
      if (k) out.push({ code, ctrl, alt, shift, meta, k, soft: isSoftKey(k) });
    }
  }
  return out;
}

export const SETTINGS_SECTIONS = [
  "general", "defaultApps", "dock", "agentControl", "codeHosting", "voice", "projects", "browser", "webapps", "updates",
  "shortcuts",
] as const;
export type SettingsSectionName = (typeof SETTINGS_SECTIONS)[number];

export function settingsSectionOf(text: string): SettingsSectionName {
  return (SETTINGS_SECTIONS as readonly string[]).includes(text) ? (text as SettingsSectionName) : "general";
}

type Dir = "left" | "right" | "top" | "bottom";

/** What a native menu item asks of the window. */
export type MenuAction =
  | { kind: "settings"; section: SettingsSectionName; agent: boolean }
  | { kind: "openFolder" }
  | { kind: "newUntitled" }
  | { kind: "newFileInProject" }
  | { kind: "newBoard" }
  | { kind: "activity" }
  | { kind: "feedback" }
  | { kind: "closeProject" }
  | { kind: "split"; side: "right" | "bottom" }
  | { kind: "stageClose" }
  | { kind: "zoom" }
  | { kind: "swapPanel" }
  | { kind: "equalize" }
  | { kind: "mode"; mode: "fit" | "scroll" | "canvas" }
  | { kind: "overview" }
  | { kind: "focusDir"; dir: Dir }
  | { kind: "moveDir"; dir: Dir }
  | { kind: "toggleApp"; app: string }
  | { kind: "detach" };

const MENU_DIRS: Record<string, Dir> = { left: "left", right: "right", up: "top", down: "bottom" };

/** Maps the payload of a "menu" event; null for payloads the window does not know. */
export function menuActionOf(payload: unknown): MenuAction | null {
  if (typeof payload !== "string") return null;
  const s = /^settings(-agent)?:(.*)$/s.exec(payload);
  if (s) return { kind: "settings", section: settingsSectionOf(s[2]!), agent: s[1] !== undefined };
  switch (payload) {
    case "open_folder": return { kind: "openFolder" };
    case "new_file": return { kind: "newUntitled" };
    case "new_file_in_project": return { kind: "newFileInProject" };
    case "new_board": return { kind: "newBoard" };
    case "settings": return { kind: "settings", section: "general", agent: false };
    case "app_activity": return { kind: "activity" };
    case "shortcuts": return { kind: "settings", section: "shortcuts", agent: false };
    case "feedback": return { kind: "feedback" };
    case "check_updates": return { kind: "settings", section: "updates", agent: false };
    case "close_project": return { kind: "closeProject" };
    case "split_right": return { kind: "split", side: "right" };
    case "stage_split_down": return { kind: "split", side: "bottom" };
    case "stage_close": return { kind: "stageClose" };
    case "stage_zoom": return { kind: "zoom" };
    case "stage_swap_panel": return { kind: "swapPanel" };
    case "stage_equalize": return { kind: "equalize" };
    case "stage_mode_fit": return { kind: "mode", mode: "fit" };
    case "stage_mode_scroll": return { kind: "mode", mode: "scroll" };
    case "stage_mode_canvas": return { kind: "mode", mode: "canvas" };
    case "stage_overview": return { kind: "overview" };
    case "view_detach": return { kind: "detach" };
  }
  const dir = /^stage_(focus|move)_(left|right|up|down)$/.exec(payload);
  if (dir) return { kind: dir[1] === "focus" ? "focusDir" : "moveDir", dir: MENU_DIRS[dir[2]!]! };
  const app = /^app_(boards|files|git|pulls|terminal|browser)$/.exec(payload);
  if (app) return { kind: "toggleApp", app: app[1]! };
  return null;
}
