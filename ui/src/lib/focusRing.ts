// Whether the keyboard focus shows its ring.
//
// The engine's own `:focus-visible` holds after Tab, but not for a focus the interface moves
// itself in answer to a key (arrows through a list, a shortcut that opens a screen and focuses
// its first control) once the pointer was used last: such a control would take the keys with
// nothing on screen saying so. The window therefore keeps its own record of how the person
// works: a key press (other than a lone modifier) marks the document element with
// `data-keyboard-focus`, a pointer press takes the mark away. While the mark is there, every
// focused control shows the ring; elements focused only as containers (tabindex -1: a view's
// frame, a list that hands focus on) don't, as they don't take part in Tab either.
// The stylesheet spells the same rule (theme.css: the base ring and the `focus-ring:` variant);
// code that must know (tooltips that come with a keyboard focus) asks `showsFocusRing`.

export const KEYBOARD_MARK = "data-keyboard-focus";

/** The selector of a focused element that shows its ring. */
export const FOCUS_RING_SELECTOR = `:focus-visible, :root[${KEYBOARD_MARK}] :focus:not([tabindex="-1"])`;

const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock", "Super", "Hyper", "OS"]);

/** Whether `el` holds the focus and shows its ring. */
export function showsFocusRing(el: Element | null): boolean {
  if (!el) return false;
  try {
    return el.matches(FOCUS_RING_SELECTOR);
  } catch {
    return false;
  }
}

/**
 * Follows the person's last kind of input on `doc`: keys set the mark, pointer presses clear
 * it. Listens in the capture phase, so a handler that stops a key still counts it. Returns the
 * function that removes the listeners and the mark.
 */
export function installKeyboardModality(doc: Document = document): () => void {
  const root = doc.documentElement;
  const onKey = (e: KeyboardEvent) => {
    if (MODIFIERS.has(e.key)) return;
    if (!root.hasAttribute(KEYBOARD_MARK)) root.setAttribute(KEYBOARD_MARK, "");
  };
  const onPointer = () => {
    if (root.hasAttribute(KEYBOARD_MARK)) root.removeAttribute(KEYBOARD_MARK);
  };
  const opts = { capture: true, passive: true } as const;
  doc.addEventListener("keydown", onKey, opts);
  doc.addEventListener("pointerdown", onPointer, opts);
  doc.addEventListener("mousedown", onPointer, opts);
  return () => {
    doc.removeEventListener("keydown", onKey, opts);
    doc.removeEventListener("pointerdown", onPointer, opts);
    doc.removeEventListener("mousedown", onPointer, opts);
    root.removeAttribute(KEYBOARD_MARK);
  };
}
