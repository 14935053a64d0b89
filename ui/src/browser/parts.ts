/** What installed web apps use of the browser: its client, tab store, native page surface, page panels, page dialogs and memory report. */
export { browserApi, type TabInfo, type Profile } from "./api";
export { useBrowser, applyTab } from "./store";
export { setAppTitleSource } from "./sessions";
export { useNativeSurface } from "./surface";
export { ErrorPanel, CrashPanel, isLocalUrl, MOD_LABEL } from "./PageContent";
export { startBrowserBackground } from "./background";
export { BrowserIcon } from "./icons";
export { SitePermissionList } from "./SitePermissionList";
export { PageDialog } from "./PageDialog";
export { useMemory, readMemory, formatBytes } from "./memory";
export { memoryTooltip, refreshMemorySoon } from "./memory";
