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

/**
 * Moves the focus among the tabs of a strip with the arrow keys (wrapping), Home and End,
 * when one of `tabs` has it; answers whether the key was taken.
 */
export function moveTabFocus(e: { key: string; preventDefault(): void; stopPropagation(): void }, tabs: readonly HTMLElement[]): boolean {
  const at = tabs.indexOf(document.activeElement as HTMLElement);
  if (at < 0 || tabs.length === 0) return false;
  let next: number | null = null;
  if (e.key === "ArrowRight") next = (at + 1) % tabs.length;
  else if (e.key === "ArrowLeft") next = (at - 1 + tabs.length) % tabs.length;
  else if (e.key === "Home") next = 0;
  else if (e.key === "End") next = tabs.length - 1;
  if (next === null) return false;
  e.preventDefault();
  e.stopPropagation();
  tabs[next]!.focus();
  return true;
}
