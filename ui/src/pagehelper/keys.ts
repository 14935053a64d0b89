// The browser's own shortcuts typed in a page, by physical key (so they work in every
// keyboard layout). Mod is Meta on a Mac and Control elsewhere.

export type KeyChord = {
  code: string;
  key: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  mac: boolean;
  editable: boolean;
  browserTab: boolean;
};

const digit = (code: string): number | null => {
  const m = /^Digit([1-9])$/.exec(code);
  return m ? Number(m[1]) : null;
};

/** Keys taken before the page sees them (capture phase); null when the chord is none of them. */
export function browserKey(c: KeyChord): string | null {
  const mod = c.mac ? c.meta : c.ctrl;
  const other = c.mac ? c.ctrl : c.meta;
  const d = digit(c.code);
  // Workspaces.
  if (d !== null && c.shift && !c.alt && (c.mac ? c.ctrl && c.meta : c.ctrl && !c.meta)) return `workspace-${d}`;
  if (c.browserTab && !c.alt) {
    if (c.code === "Tab" && c.ctrl && !c.meta) return c.shift ? "prev-tab" : "next-tab";
    if (mod && !other && c.shift && c.code === "BracketRight") return "next-tab";
    if (mod && !other && c.shift && c.code === "BracketLeft") return "prev-tab";
  }
  if (c.browserTab && d !== null) {
    if (c.mac ? c.ctrl && !c.alt && !c.shift && !c.meta : c.alt && !c.ctrl && !c.shift && !c.meta) return `tab-${d}`;
  }
  if (!mod) return null;
  const plain = !c.shift && !c.alt;
  switch (c.code) {
    case "KeyL":
      return plain ? "focus-address" : null;
    case "KeyT":
      return c.alt ? null : c.shift ? "reopen-tab" : "new-tab";
    case "KeyW":
      return plain ? "close-tab" : null;
    case "KeyR":
      return c.alt ? null : c.shift ? "hard-reload" : "reload";
    case "BracketLeft":
      return plain ? "back" : null;
    case "BracketRight":
      return plain ? "forward" : null;
    case "ArrowLeft":
      return c.mac && !c.editable ? "back" : null;
    case "ArrowRight":
      return c.mac && !c.editable ? "forward" : null;
    case "KeyI":
      return c.alt || c.shift ? "devtools" : null;
    case "Equal":
    case "NumpadAdd":
      return c.alt ? null : "zoom-in";
    case "Minus":
    case "NumpadSubtract":
      return c.alt ? null : "zoom-out";
    case "Digit0":
    case "Numpad0":
      return plain ? "zoom-reset" : null;
    case "KeyK":
      return plain ? "palette" : null;
  }
  return null;
}

/** Keys the page gets first (bubble phase); taken only when the page did not prevent them. */
export function afterPageKey(c: KeyChord): string | null {
  const mod = c.mac ? c.meta : c.ctrl;
  const other = c.mac ? c.ctrl : c.meta;
  if (!mod) return null;
  if (!c.alt) {
    if (c.code === "KeyF" && !c.shift) return "find";
    if (c.code === "KeyG") return c.shift ? "find-prev" : "find-next";
  }
  if (!c.browserTab) return null;
  if (!other) {
    if (c.code === "KeyY" && !c.shift && !c.alt) return "history";
    if (c.code === "KeyA" && c.shift && !c.alt) return "tab-search";
    if (c.code === "KeyC" && c.shift) return c.alt ? "copy-markdown" : "copy-url";
  }
  if (!c.alt && !c.shift) {
    if (c.code === "KeyP") return "print";
    if (c.code === "KeyU") return "view-source";
  }
  if (!other && !c.shift) {
    if (c.code === "KeyS" && !c.alt) return "save-page";
    if (c.code === "KeyR" && c.alt) return "reader";
  }
  if (c.mac ? c.meta && !c.ctrl : true) {
    if (c.code === "KeyD" && !c.shift && !c.alt) return "bookmark";
    if (c.code === "KeyB" && c.shift) return c.alt ? "bookmarks-manager" : "bookmarks-bar";
  }
  return null;
}
