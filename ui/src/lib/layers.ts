/**
 * The stacking order of what floats over the window's views, bottom to top. Everything here is
 * placed fixed in the body (or portaled there), so these numbers compare with each other.
 *
 * A menu, or a panel the user opened from a button like one, lies above the in-window dialogs
 * and the palette; a context menu can open inside such a panel, so it lies above the panels. The
 * screen that stops an unsupported version lies above those. The notices lie above every other
 * layer, so that a failure or an "Undo" stays readable whatever is open.
 */
export const LAYER = {
  dialog: 100,
  palette: 120,
  panel: 1050,
  menu: 1100,
  blocking: 1200,
  toasts: 1300,
} as const;
