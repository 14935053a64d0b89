/**
 * The dictation button and panel are pressed with the mouse while the user types elsewhere.
 * A page draws in a native view of its own: the press moves the keyboard from it to the
 * interface's view, whatever the press's default action says, so the page is given it back
 * (the words land there, and a paste from the clipboard goes there too).
 */
import { nativePageShown, nativePageTab, noteNativePageFocus } from "../shell/stage/focusModel";
import { pageHost } from "../shell/stage/canvasRuntime";

// The page that held the keyboard when the pointer came over a dictation control. The window's
// focus model drops a page's mark at every press, before the control hears of it; the pointer
// always comes over the control first, so the page is known by then.
let heldBy: string | null = null;

/**
 * Props of a control that acts on what has the keyboard without taking it (the dictation button
 * and panel): a press on one leaves a page that held the keyboard as the focused one.
 */
export const keepsKeyboard = {
  onPointerEnter: () => void (heldBy = nativePageTab()),
  onPointerLeave: () => void (heldBy = null),
  onPointerDown: () => {
    const tab = nativePageTab() ?? heldBy;
    if (tab && nativePageShown(tab)) noteNativePageFocus(tab);
  },
} as const;

export function returnKeyboardToPage(): void {
  const tab = nativePageTab();
  if (tab) pageHost.focusTab?.(tab);
}

/**
 * A dictation started from the button's menu, or retried from a failure message, is meant for
 * the page the menu or the message took the keyboard from: the page is the focused one again
 * at once (the dictation's target), and gets the keyboard once the menu has gone (its closing
 * hands the focus back to what had it in the interface, after the item has run).
 */
export function giveKeyboardToPage(tab: string): void {
  if (!nativePageShown(tab)) return;
  noteNativePageFocus(tab);
  setTimeout(() =>
    requestAnimationFrame(() => {
      if (!nativePageShown(tab)) return;
      noteNativePageFocus(tab);
      pageHost.focusTab?.(tab);
    }),
  );
}
