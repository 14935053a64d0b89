const SELECTOR =
  'button, a[href], input:not([type="hidden"]), select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable="true"], [contenteditable=""]';

/** The elements of a container that take keyboard focus, in document order. */
export function focusables(container: Element): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(SELECTOR)].filter(
    (el) =>
      !(el as HTMLButtonElement).disabled &&
      !el.closest("[hidden], [inert], [aria-hidden='true']") &&
      el.tabIndex >= 0,
  );
}

/** Whether an element takes typed text. */
export function isTextEntry(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) {
    return !["button", "checkbox", "radio", "submit", "reset", "range", "color", "file", "image"].includes(el.type);
  }
  return (el as HTMLElement).isContentEditable === true;
}
