/**
 * The stacking order of what floats over the window's views, bottom to top. Everything here is
 * placed fixed in the body (or portaled there), so these numbers compare with each other. The
 * window root holds its layers in this same order, so a later layer also comes later in the page.
 *
 * The palette and the quick pick lie above the in-window dialogs: a question that comes while
 * the palette is open waits under it until the palette closes. A menu, or a panel the user
 * opened from a button like one, lies above both; a context menu can open inside such a panel,
 * so it lies above the panels, and nothing else lies between the two. The dictation host and
 * the update overlays (the corner cards and the screen that stops an unsupported version) lie
 * above those (nothing there opens a menu); the question that screen itself asks (the restart's
 * confirmation) lies above the screen, so that its buttons take the pointer. The notices lie
 * above every other layer, so that a failure or an "Undo" stays readable whatever is open.
 */
export const LAYER = {
  dialog: 100,
  palette: 120,
  panel: 150,
  menu: 200,
  overlays: 1200,
  overScreen: 1250,
  toasts: 1300,
} as const;
