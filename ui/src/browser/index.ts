/** The browser app: its Browser views, registered in place of the placeholder entry, and its settings section. */
import { lazy } from "react";
import { appById, registerApp } from "../shell/apps/registry";
import { registerSettingsSection } from "../shell/settingsSections";
import { contributeAgentActions } from "../agents";

export { ChooseSearchEngineDialog } from "./ChooseSearchEngineDialog";
export { SearchEngineChooser } from "./SearchEngineChooser";

/** The browser's settings section and its actions for agents (which load with the agent layer): the bookmarks, the tab strip's (pin, move, group, closed tabs, reopen) and the batch. */
export function registerBrowserSections(): () => void {
  const offSettings = registerSettingsSection("browser", () => import("./BrowserSettings"));
  const offBookmarks = contributeAgentActions("browser", () => import("./bookmarks").then((m) => m.bookmarkActions()));
  const offTabs = contributeAgentActions("browser", () => import("./agentTabActions").then((m) => m.agentTabActions()));
  return () => {
    offTabs();
    offBookmarks();
    offSettings();
  };
}

const BrowserApp = lazy(() => import("./BrowserApp"));
// A new view's state (the store's initBrowserViewState), written out so that the first paint
// loads none of the browser's code.
const initViewState = () => ({ tabs: [], active: null, device: null });

/** Replaces the placeholder Browser entry with the real view, keeping its sizes and Tabs column. */
export function registerBrowserApp(): void {
  const base = appById("browser");
  registerApp({
    multi: true,
    needsProject: false,
    ...base,
    id: "browser",
    title: "Browser",
    icon: base?.icon ?? "globe",
    component: BrowserApp,
    initViewState,
    isPristine: (s) => !((s as { tabs?: unknown[] } | undefined)?.tabs?.length),
    onSplit: () => initViewState(),
    viewTitle: () => "Browser",
  });
}

/** The browser's client, tab store and page surface for installed web apps, loaded on first use. */
export function browserParts() {
  return import("./parts");
}
export type BrowserParts = Awaited<ReturnType<typeof browserParts>>;
