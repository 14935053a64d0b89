/** What the terminals offer other areas: their store (loaded on first use) and the tabs' titles. */
/** The terminals' store for other areas; it loads on first use (before that no terminal runs in this window). */
export const loadTerminalStore = () => import("./store");
export { tabTitle } from "./texts";
export { loadedTerminalState } from "./loaded";
