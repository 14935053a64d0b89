import { lazyOnce } from "../lib/once";
import * as event from "./shell/event";
import * as shellWindow from "./shell/window";

// The shell's page-side modules, reused for the life of the page. The event and window
// modules are in the main chunk: every window's boot uses both, and loaded apart each cost the
// boot a wait for two requests of its chunk (the engine keeps no preloaded module). The others
// are split out of the main chunk and loaded on first use.
export const loadCore = lazyOnce(() => import("./shell/core"));
export const loadEvent = () => Promise.resolve(event);
export const loadWindow = () => Promise.resolve(shellWindow);
export const loadDialog = lazyOnce(() => import("./shell/dialog"));
export const loadOpener = lazyOnce(() => import("./shell/opener"));
