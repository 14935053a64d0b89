/** Shortcut texts are stored in glyph notation; off the Mac they read "Ctrl+…". */
export function formatShortcut(text: string): string {
  const mac = typeof navigator !== "undefined" && (navigator.platform === "" || /Mac|iPhone|iPad/.test(navigator.platform));
  if (mac) return text;
  return text.replace(/⌘/g, "Ctrl+").replace(/⌥/g, "Alt+").replace(/⇧/g, "Shift+").replace(/⌃/g, "Ctrl+");
}
