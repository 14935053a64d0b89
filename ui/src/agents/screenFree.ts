/**
 * Actions whose answers come from the stores and the back end alone, never from what the
 * window has drawn: a window nobody sees answers them before its first screen (see
 * `holdFirstScreen` in the bridge).
 */
export const SCREEN_FREE_ACTIONS: ReadonlySet<string> = new Set(["state.snapshot", "browser.tabs", "files.list"]);
