import { lazyOnce } from "../lib/once";

// The shell's page-side modules: each is loaded the first time something needs it and the same
// module is handed to every later caller, for the life of the page. None is part of the main
// chunk, so a page that never reaches the shell (the preview) never loads them.
export const loadCore = lazyOnce(() => import("./shell/core"));
export const loadEvent = lazyOnce(() => import("./shell/event"));
export const loadWindow = lazyOnce(() => import("./shell/window"));
export const loadDialog = lazyOnce(() => import("./shell/dialog"));
export const loadOpener = lazyOnce(() => import("./shell/opener"));
