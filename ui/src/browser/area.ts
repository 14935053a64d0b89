/**
 * The browser area: it takes the window's links (the link router and the app-link
 * question) and starts the background, which follows the tabs and their app-link questions,
 * with the first tab. Its code loads on first use.
 */
import { lazy } from "react";
import { contributeAgentActions } from "../agents";
import { inDesktopShell, loadShellEvents } from "../native";
import { registerBackgroundStart } from "../shell/background";
import { appById, registerApp } from "../shell/apps/registry";
import { browserHeaderTitle, browserViewTitle, useBrowserBadge } from "../shell/apps/badges";
import { registerSettingsSection } from "../shell/settingsSections";
import { provideAll, type AreaModule } from "../shell/slots";
import { browserFollow } from "./follow";
import { commandProfiles } from "./profileSource";
import { TAB_STRIP_ACTION_IDS } from "./tabStripActionIds";

/** The browser's settings section and its actions for agents (which load with the agent layer): the bookmarks, the tab strip's (pin, move, group, closed tabs, reopen) and the batch. */
export function registerBrowserSections(): () => void {
  const offSettings = registerSettingsSection("browser", () => import("./BrowserSettings"));
  const offBookmarks = contributeAgentActions("browser", () => import("./bookmarks").then((m) => m.bookmarkActions()), { provides: ["bookmarks."] });
  // Named one by one: a call of any other browser action (a tab opened, the tab list) needs
  // none of the tab strip's code, which loads the browser's stores and background.
  const offTabs = contributeAgentActions("browser", () => import("./agentTabActions").then((m) => m.agentTabActions()), { provides: TAB_STRIP_ACTION_IDS });
  return () => {
    offTabs();
    offBookmarks();
    offSettings();
  };
}

const BrowserApp = lazy(() => import("./BrowserApp"));
// A new view's state, written out so that the first paint loads none of the browser's code; the
// store reads a view without a device as showing none.
const initViewState = () => ({ tabs: [], active: null });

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
    viewTitle: (v) => browserViewTitle(v.state),
    headerTitle: (v) => browserHeaderTitle(v.state),
    useBadge: useBrowserBadge,
  });
}

const links = () => import("./links");
let menu: typeof import("./linkMenu") | null = null;
const linkMenuModule = async () => (menu ??= await import("./linkMenu"));

/** Runs a Browser view's command from the palette, in the last used view or a new one. */
function runInView(command: string): void {
  void import("./background")
    .then((m) => m.runInBrowserView(command))
    .catch((failure) => console.warn(`browser: ${command} did not run`, failure));
}

async function startBackground(): Promise<void> {
  const m = await import("./background");
  await m.startBrowserBackground();
}

export const browserArea: AreaModule = {
  id: "browser",
  install() {
    registerBrowserApp();
    const offSections = registerBrowserSections();
    const offSlots = provideAll({
      browserProfiles: commandProfiles,
      browserSearchTabs: () => runInView("tab-search"),
      browserHistory: () => runInView("history"),
      // The menu's module reads the profiles; a right click before it has loaded loads it first.
      linkProfiles: () => menu?.linkProfilesNow() ?? [],
      linkMenuModule,
      browserAgentClosing: async (tab) => {
        const store = await import("./store");
        const undo = store.rememberClosed(tab);
        return { place: undo.entry ? store.placeOf(undo.entry) : null, undo };
      },
      browserAgentRun: async (action, by, extra) => (await import("./api")).browserApi().agent(action, by, extra),
      browserOpener: async (url, place, session, source) => {
        // A tab opened for the link is placed by the background: it runs first.
        if (place === "builtin") await startBackground();
        await (await links()).openInBrowser(url, place, session, source);
      },
      appLinkQuestion: async (url, source) => (await links()).askAppLink(url, source),
      feedbackOpener: async (url, by) => (await import("./background")).openFeedbackPage(url, by),
    });
    let stopped = false;
    let offWake: (() => void) | null = null;
    // Started with the window's background services at the latest, so that the tabs of this
    // window are followed without waiting for a Browser view to mount.
    if (inDesktopShell)
      registerBackgroundStart("browser", () => (stopped ? undefined : startBackground()));
    // The background follows tabs, so it starts with the first one: a Browser view or a web
    // app starts it as it opens; a tab the back end opens for an agent or a page wakes it
    // here, and is placed (with any that came meanwhile) once the background listens.
    if (inDesktopShell)
      void (async () => {
        type Opened = Parameters<typeof import("./background").placeOpened>[0];
        const missed: Opened[] = [];
        const ev = await loadShellEvents();
        if (stopped) return;
        const off = await ev.listen<Opened>("browser:open", (e) => {
          if (browserFollow.listening) return void offWake?.();
          missed.push(e?.payload ?? {});
          if (missed.length > 1) return;
          void import("./background")
            .then(async (m) => {
              await m.startBrowserBackground();
              offWake?.();
              for (const p of missed.splice(0)) m.placeOpened(p);
            })
            .catch((failure) => console.warn("browser: an opened tab was not placed", failure));
        });
        if (stopped || browserFollow.listening) off();
        else offWake = off;
      })().catch((failure) => console.warn("browser: opened tabs are not followed", failure));
    return () => {
      stopped = true;
      offWake?.();
      offSlots();
      offSections();
    };
  },
};
