/**
 * Copy of marked values: with nothing selected and no text entry focused, a
 * copy takes the `data-copy` value of the focused element or its nearest
 * marked ancestor.
 */
import { isTextEntry } from "../lib/focusable";

let selectedSinceFocus = false;

function markedValue(): string | null {
  const el = document.activeElement;
  if (!el || isTextEntry(el) || selectedSinceFocus) return null;
  const marked = el.closest("[data-copy]");
  return marked?.getAttribute("data-copy") ?? null;
}

export function installCopyHandler(): () => void {
  const onFocus = () => {
    selectedSinceFocus = false;
  };
  const onSelect = () => {
    const sel = document.getSelection();
    if (sel && !sel.isCollapsed) selectedSinceFocus = true;
  };
  const onBeforeCopy = (e: Event) => {
    if (markedValue() !== null) e.preventDefault();
  };
  const onCopy = (e: ClipboardEvent) => {
    const value = markedValue();
    if (value === null || !e.clipboardData) return;
    e.clipboardData.setData("text/plain", value);
    e.preventDefault();
    e.stopPropagation();
  };
  document.addEventListener("focusin", onFocus);
  document.addEventListener("selectionchange", onSelect);
  document.addEventListener("beforecopy", onBeforeCopy);
  document.addEventListener("copy", onCopy);
  return () => {
    document.removeEventListener("focusin", onFocus);
    document.removeEventListener("selectionchange", onSelect);
    document.removeEventListener("beforecopy", onBeforeCopy);
    document.removeEventListener("copy", onCopy);
  };
}
