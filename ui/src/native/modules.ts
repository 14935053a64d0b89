import { lazyOnce } from "../lib/once";

// The shell's page-side modules are split out of the main chunk and loaded on
// first use, then reused for the life of the page.
export const loadCore = lazyOnce(() => import("./shell/core"));
export const loadEvent = lazyOnce(() => import("./shell/event"));
export const loadWindow = lazyOnce(() => import("./shell/window"));
export const loadDialog = lazyOnce(() => import("./shell/dialog"));
export const loadOpener = lazyOnce(() => import("./shell/opener"));
