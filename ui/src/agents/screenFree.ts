/**
 * Actions whose answers come from the stores and the back end alone, never from what the
 * window has drawn: a window nobody sees answers them before its first screen (see
 * `holdFirstScreen` in the bridge). A tab an agent opens is made, loaded and described by the
 * back end; the window only places it in a view, which its first screen then draws.
 */
export const SCREEN_FREE_ACTIONS: ReadonlySet<string> = new Set(["state.snapshot", "browser.tabs", "browser.open", "files.list"]);
