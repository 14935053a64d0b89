/** The keys of tab strips: closing the current tab and cycling through them. */

type Keys = { key: string; code?: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean };

/** Ctrl+W without Alt, Shift or Meta. */
export function isCloseTabKey(e: Keys): boolean {
  return e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && e.key.toLowerCase() === "w";
}

/** +1 or -1 for the keys that cycle tabs (Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+Shift+] and [ by physical key); null otherwise. */
export function tabCycleKey(e: Keys): 1 | -1 | null {
  if (!e.ctrlKey || e.altKey) return null;
  if (e.key === "Tab") return e.shiftKey ? -1 : 1;
  if (e.shiftKey && e.code === "BracketRight") return 1;
  if (e.shiftKey && e.code === "BracketLeft") return -1;
  return null;
}
