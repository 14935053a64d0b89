/**
 * The stacking order of what floats over the window's views, bottom to top. Everything here is
 * placed fixed in the body (or portaled there), so these numbers compare with each other.
 *
 * Notices lie above the views, the in-window dialogs and the palette, so that a failure or an
 * "Undo" stays readable whatever is open. A menu, or a panel the user opened from a button like
 * one, lies above the notices: it is what the user is reading now, and a notice that came while
 * it was open would otherwise cover its last rows. A context menu can open inside such a panel,
 * so it lies above the panels. The screen that stops an unsupported version lies above it all.
 */
export const LAYER = {
  dialog: 100,
  palette: 120,
  toasts: 1000,
  panel: 1050,
  menu: 1100,
  blocking: 1200,
} as const;
