// Shortcut texts are stored in glyph notation ("⌥⌘N", "⇧Ctrl+Z"); this is how
// they read on the platform the page runs on.

/** The page counts as macOS when the browser's platform text says so. */
export function platformIsMac(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}

const GLYPH_NAME: Record<string, "Ctrl" | "Alt" | "Shift"> = { "⌃": "Ctrl", "⌥": "Alt", "⇧": "Shift", "⌘": "Ctrl" };
const MOD_ORDER = ["Ctrl", "Alt", "Shift"] as const;
// "↵" is how some texts draw the same Return key as "↩".
const KEY_NAME: Record<string, string> = { "↩": "Enter", "↵": "Enter", "⌫": "Backspace", "⎋": "Esc", "⇥": "Tab" };

/**
 * A run of modifier glyphs, an optional "Ctrl+", then the key up to a separator.
 * The key's first character may itself be "," or "/" ("⌘," is the settings key).
 */
const MODIFIED = /([⌃⌥⇧⌘]+)(Ctrl\+)?((?:[^ ⌃⌥⇧⌘·()][^ ⌃⌥⇧⌘/·,()]*)?)/gu;

/** A stored shortcut text as this platform shows it: glyphs on the Mac, "Ctrl+Alt+…" elsewhere. */
export function formatShortcut(text: string, mac = platformIsMac()): string {
  if (mac) return text;
  let out = text.replace(/⌃⌘↩/g, "Ctrl+Alt+Enter").replace(/⌃⌘(1…9|[1-9])/g, "Ctrl+Shift+$1");
  out = out.replace(MODIFIED, (_all, glyphs: string, ctrl: string | undefined, key: string) => {
    const held = new Set<string>([...glyphs].map((g) => GLYPH_NAME[g]!));
    if (ctrl) held.add("Ctrl");
    const mods = MOD_ORDER.filter((m) => held.has(m)).join("+");
    const k = [...key].map((ch) => KEY_NAME[ch] ?? ch).join("");
    if (k === "") return mods;
    // "⌥-click" joins the modifier to a word; "⌘-" is the minus key itself.
    if (k.startsWith("-") && k !== "-") return mods + k;
    return `${mods}+${[...k].length === 1 ? k.toUpperCase() : k}`;
  });
  // A key named on its own ("⌫", "↩", "Delete (⌫)") is spelt out too.
  return out.replace(/(^|[ (])([↩↵⌫⎋⇥])(?=$|[ ).,·])/gu, (_all, before: string, key: string) => before + KEY_NAME[key]);
}

/**
 * Key glyphs inside a sentence ("Hold ⌥ and drag", "press ⌫ to remove", "⌥: copy") as this
 * platform reads them. The shortcut rules apply; beyond them a key named on its own in prose
 * ("⌫") is spelt out, and a modifier followed by a colon names the modifier, not a key.
 */
export function formatKeysInText(text: string, mac = platformIsMac()): string {
  if (mac) return text;
  return formatShortcut(text.replace(/([⌃⌥⇧⌘]+):/gu, "$1\u0000:"), false).replace(/\+?\u0000/g, "");
}
