/**
 * Keyboard handling for a sheet or editor shown in place inside a view (not a modal dialog):
 * Escape closes it without reaching the panel around it, and as it goes the keyboard returns
 * to the control that opened it, or, when that control is gone or can no longer take the
 * keyboard, to the view it sat in. Left on nothing, the next Escape would close the side panel.
 */
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";

/** The control that has the keyboard now; inside an open menu, the button that opened it. */
function currentOpener(): HTMLElement | null {
  const active = document.activeElement as HTMLElement | null;
  if (!active || active === document.body || active === document.documentElement) return null;
  if (active.closest('[role="menu"]')) return document.querySelector<HTMLElement>('[aria-expanded="true"][aria-haspopup]');
  return active;
}

/**
 * The control shown in place of `gone` once the sheet it opened closed: the button a view
 * hides while its editor is open comes back as a new element. Only a single match counts.
 */
function twin(gone: HTMLElement, view: HTMLElement): HTMLElement | null {
  if (gone.isConnected) return null;
  const names = gone.getAttributeNames().filter((n) => n.startsWith("data-") || n === "aria-label" || n === "title");
  const text = gone.textContent?.trim() ?? "";
  const same = [...view.querySelectorAll<HTMLElement>(gone.tagName)].filter(
    (e) => (e.textContent?.trim() ?? "") === text && names.every((n) => e.getAttribute(n) === gone.getAttribute(n)),
  );
  return same.length === 1 ? same[0]! : null;
}

/**
 * `home` names the ancestor that takes the keyboard when the opener is gone (it should be
 * focusable, e.g. tabIndex -1). `onEscape` (when given) closes the sheet on Escape.
 */
export function useSheetFocus<T extends HTMLElement>(home: string, onEscape?: () => void, { takeFocus = true }: { takeFocus?: boolean } = {}) {
  const ref = useRef<T>(null);
  // Read while the sheet first renders: by the time effects run, a field of the sheet with
  // autofocus already holds the keyboard.
  const [from] = useState(currentOpener);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const box = ref.current;
    const view = box?.parentElement?.closest<HTMLElement>(home) ?? null;
    // Opened from a control of the view, the sheet takes the keyboard (its first field, else
    // its first button), as a dialog does: left on the opener, Escape could not reach the sheet
    // and the keys would go on acting behind it.
    // The opener may already have made way for the sheet (a button hidden while its editor is open).
    if (takeFocus && box && from && (!from.isConnected || view?.contains(from)) && !box.contains(document.activeElement)) {
      const first = box.querySelector<HTMLElement>("input:not([type=hidden]):not(:disabled), textarea:not(:disabled), select:not(:disabled)")
        ?? box.querySelector<HTMLElement>("button:not(:disabled)");
      first?.focus({ preventScroll: true });
    }
    return () => {
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected || !!box?.contains(now);
      if (!lost) return;
      for (const target of [from, from && view ? twin(from, view) : null, view]) {
        if (!target?.isConnected || (box && box.contains(target))) continue;
        target.focus({ preventScroll: true });
        if (document.activeElement === target) return;
      }
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [from, home]);
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key !== "Escape" || e.defaultPrevented || !escape.current) return;
    e.preventDefault();
    e.stopPropagation();
    escape.current();
  };
  return { ref, onKeyDown };
}
