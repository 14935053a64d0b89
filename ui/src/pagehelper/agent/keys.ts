// The agent's keys as in-page events: one key event with the identity handlers read, and
// the default action a browser would take for a key the page let through (untrusted events
// get none from the engine, so each key edits the page at most once, here).

import { editorOf, roleOf, shown } from "./model";
import { disabled } from "./pointer";

const CODES: Record<string, number> = {
  Backspace: 8, Tab: 9, Enter: 13, Shift: 16, Control: 17, Alt: 18, Pause: 19, CapsLock: 20, Escape: 27, " ": 32,
  Space: 32, PageUp: 33, PageDown: 34, End: 35, Home: 36, ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40,
  Insert: 45, Delete: 46, Meta: 91,
};
for (let i = 1; i <= 12; i++) CODES["F" + i] = 111 + i;

export type Mods = { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean };

export function keyInit(key: string) {
  const k = key === "Space" ? " " : key;
  const chars = Array.from(k);
  let code: string;
  if (chars.length === 1 && /[a-z]/i.test(k)) code = "Key" + k.toUpperCase();
  else if (chars.length === 1 && /[0-9]/.test(k)) code = "Digit" + k;
  else if (k === " ") code = "Space";
  else if (chars.length === 1) code = "";
  else code = k;
  const keyCode = CODES[k] ?? (chars.length === 1 ? k.toUpperCase().charCodeAt(0) : 0);
  return { key: k, code, keyCode, which: keyCode, charCode: chars.length === 1 ? k.charCodeAt(0) : 0 };
}

// A chord split at "+": the key last ("+" when the last part is empty), modifiers before.
export function splitChord(chord: string): { key: string; mods: Mods } {
  const parts = chord.split("+");
  let key = parts.pop() ?? "";
  if (key === "") {
    key = "+";
    if (parts.length && parts[parts.length - 1] === "") parts.pop();
  }
  const has = (n: string) => parts.includes(n);
  return { key: key === "Space" ? " " : key, mods: { ctrlKey: has("Control"), metaKey: has("Meta"), shiftKey: has("Shift"), altKey: has("Alt") } };
}

export function keyEvent(el: Element, type: string, key: string, m: Mods): boolean {
  const win = (el.ownerDocument.defaultView ?? window) as typeof window;
  const id = keyInit(key);
  // Handlers that read the legacy numbers ignore 0. They go in the init, so the engine keeps
  // them on the event itself and the page's own listeners (in the page's script world, which
  // sees nothing defined on the event object in this one) read them too.
  const numbers = { keyCode: id.keyCode, which: id.which, charCode: type === "keypress" ? id.charCode : 0 };
  const ev = new win.KeyboardEvent(type, {
    bubbles: true, cancelable: true, composed: true, key: id.key, code: id.code, ...numbers, ...m,
  });
  // An engine that ignores them in the init still shows them to this script's own callers.
  for (const [k, v] of Object.entries(numbers))
    if ((ev as unknown as Record<string, unknown>)[k] !== v)
      try {
        Object.defineProperty(ev, k, { get: () => v });
      } catch {
        // A frozen event keeps the engine's numbers.
      }
  return el.dispatchEvent(ev);
}

const TEXT_TYPES = new Set(["text", "search", "email", "url", "tel", "password", "number", ""]);

export function isTextField(el: Element): el is HTMLInputElement | HTMLTextAreaElement {
  if (el.tagName === "TEXTAREA") return true;
  // The element's own type, as the page's browser reads it: an unknown or missing attribute is "text".
  return el.tagName === "INPUT" && TEXT_TYPES.has(String((el as HTMLInputElement).type ?? "").toLowerCase());
}

export function setValue(el: Element, text: string) {
  const win = (el.ownerDocument.defaultView ?? window) as typeof window & Record<string, unknown>;
  const cls = el.tagName === "TEXTAREA" ? win.HTMLTextAreaElement : el.tagName === "SELECT" ? win.HTMLSelectElement : win.HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(cls.prototype, "value")?.set;
  if (setter) setter.call(el, text);
  else (el as HTMLInputElement).value = text;
  el.dispatchEvent(new win.Event("input", { bubbles: true, composed: true }));
  el.dispatchEvent(new win.Event("change", { bubbles: true }));
}

function selection(el: HTMLInputElement | HTMLTextAreaElement): [number, number] | null {
  try {
    const s = el.selectionStart;
    const e = el.selectionEnd;
    return s === null || e === null ? null : [s, e];
  } catch {
    return null;
  }
}

function caret(el: HTMLInputElement | HTMLTextAreaElement, at: number) {
  try {
    el.setSelectionRange(at, at);
  } catch {
    // Fields such as email and number take no selection.
  }
}

export function insertAt(el: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const v = el.value;
  const sel = selection(el) ?? [v.length, v.length];
  setValue(el, v.slice(0, sel[0]) + text + v.slice(sel[1]));
  if (selection(el)) caret(el, sel[0] + text.length);
}

export function noteEdit(el: Element) {
  try {
    el.dispatchEvent(new CustomEvent("kivoagentedit", { bubbles: false, composed: true }));
  } catch {
    // The page helper only counts unsent text; nothing depends on it here.
  }
}

export function squash(s: unknown): string {
  if (s === null || s === undefined) return "";
  return String(s).replace(/[\s\u00a0\u200b\ufeff]+/g, "");
}

const FOCUSABLE = "a[href],button,input,select,textarea,[tabindex],[contenteditable]";

export function focusables(doc: Document): Element[] {
  return Array.from(doc.querySelectorAll(FOCUSABLE)).filter((el) => {
    if (el.getAttribute("tabindex") === "-1") return false;
    const ce = el.getAttribute("contenteditable");
    if (ce !== null && ce.toLowerCase() === "false" && !el.matches("a[href],button,input,select,textarea,[tabindex]")) return false;
    return !disabled(el) && shown(el);
  });
}

const ACTIVATES = new Set(["button", "link", "menuitem", "tab", "option", "treeitem", "checkbox", "radio", "switch"]);

function command(doc: Document, name: string, value?: string) {
  try {
    doc.execCommand(name, false, value);
  } catch {
    // An editor that refuses the command keeps its text.
  }
}

// One chord on an element; true when the page let its keydown through.
export function pressOne(el: Element, chord: string): boolean {
  const { key, mods } = splitChord(chord);
  const go = keyEvent(el, "keydown", key, mods);
  const plain = !mods.ctrlKey && !mods.metaKey && !mods.altKey;
  const one = Array.from(key).length === 1;
  if (go && plain && one) keyEvent(el, "keypress", key, mods);
  if (go && plain) defaultAction(el, key, mods);
  keyEvent(el, "keyup", key, mods);
  return go;
}

function defaultAction(el: Element, key: string, mods: Mods) {
  const doc = el.ownerDocument;
  const text = isTextField(el);
  const ed = editorOf(el);
  const writable = text && !(el as HTMLInputElement).readOnly;
  const role = roleOf(el) ?? "";
  if (key === "Enter" && el.tagName === "INPUT" && (el as HTMLInputElement).form) {
    const form = (el as HTMLInputElement).form!;
    if (typeof form.requestSubmit === "function") form.requestSubmit();
    else form.submit();
    return;
  }
  if (
    ((key === "Enter" || key === " ") && el.tagName === "BUTTON") ||
    (key === "Enter" && el.tagName === "A") ||
    ((key === "Enter" || key === " ") && ACTIVATES.has(role) && !text && !ed)
  ) {
    (el as HTMLElement).click();
    return;
  }
  if (key === "Tab") {
    const list = focusables(doc);
    if (!list.length) return;
    const i = list.indexOf(el);
    const next = mods.shiftKey ? list[(i - 1 + list.length) % list.length] : list[(i + 1) % list.length];
    try {
      (next as HTMLElement).focus({ preventScroll: true });
    } catch {
      // Focus stays where it was.
    }
    return;
  }
  if ((key === "Backspace" || key === "Delete") && writable) {
    const f = el as HTMLInputElement | HTMLTextAreaElement;
    const len = f.value.length;
    let [s, e] = selection(f) ?? [len, len];
    if (s === e) {
      // One character, never half of one: a surrogate pair goes as a whole.
      const v = f.value;
      const low = (i: number) => i >= 0 && i < len && v.charCodeAt(i) >= 0xdc00 && v.charCodeAt(i) <= 0xdfff;
      const high = (i: number) => i >= 0 && i < len && v.charCodeAt(i) >= 0xd800 && v.charCodeAt(i) <= 0xdbff;
      if (key === "Backspace") s = Math.max(0, s - (low(s - 1) && high(s - 2) ? 2 : 1));
      else e = Math.min(len, e + (high(e) && low(e + 1) ? 2 : 1));
    }
    if (s === e) return;
    setValue(f, f.value.slice(0, s) + f.value.slice(e));
    caret(f, s);
    return;
  }
  if ((key === "Backspace" || key === "Delete") && ed) {
    command(doc, key === "Backspace" ? "delete" : "forwardDelete");
    return;
  }
  if (key === "Enter" && el.tagName === "TEXTAREA" && writable) {
    insertAt(el as HTMLTextAreaElement, "\n");
    return;
  }
  if (key === "Enter" && ed) {
    command(doc, mods.shiftKey ? "insertLineBreak" : "insertParagraph");
    return;
  }
  if (Array.from(key).length === 1 && writable) {
    insertAt(el as HTMLInputElement, key);
    return;
  }
  if (Array.from(key).length === 1 && ed) command(doc, "insertText", key);
}
