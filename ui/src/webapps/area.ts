/**
 * The web-apps area: installed sites in the dock (their entries read from the last run's cache
 * at once, then from the back end), their views, the "Web apps" settings section, the link
 * handler that offers "Open in {app}", and the background that follows their events.
 */
import { contributeAgentActions } from "../agents";
import { inDesktopShell } from "../native";
import { registerBackgroundStart } from "../shell/background";
import { registerWebAppCommand } from "../shell/commands/registry";
import { registerLinkHandler } from "../shell/links/open";
import { afterMark } from "../shell/perf";
import { registerSettingsSection } from "../shell/settingsSections";
import { provideAll, type AreaModule } from "../shell/slots";
import { currentWorkspace } from "../workspaces";
import { cachedEntries, provideDockActions, syncWebApps } from "./dock";
import { inApp } from "./urls";
import type { AppOpened } from "./wake";
import { followWorkspaceDock } from "./workspaceDock";

const install = (options?: { url?: string; tab?: string }) => import("./InstallDialog").then((m) => m.openInstallDialog(options ?? {}));
const actions = () => import("./actions");
const store = () => import("./store");

/** The dock's entries from the last run, before the first list answer. */
export function registerCachedWebApps(): void {
  provideDockActions(
    (id) => actions().then((m) => m.dockMenuGroups(id)),
    () => void install(),
    (id) => void import("./api").then((m) => m.webAppsApi().open(id).catch(() => {})),
  );
  syncWebApps(cachedEntries());
  // With its dock entries the area brings "Add web app…" to the palette (once per page).
  registerWebAppCommand();
}

/** When the window never says it is ready, the background starts this long after the start. */
const ASK_FALLBACK_MS = 3_000;

let appsForLinks: { id: string; label: string; scope: string; extraScopes?: string[]; tab?: string | null }[] = [];

/** The apps of the current workspace (every app outside one) whose scope covers the address. */
function appsCovering(url: string) {
  const ws = currentWorkspace();
  const listed = ws ? new Set(ws.webApps ?? []) : null;
  return appsForLinks.filter((a) => (!listed || listed.has(a.id)) && inApp(url, a.scope, a.extraScopes ?? []));
}

export const webappsArea: AreaModule = {
  id: "webapps",
  install() {
    const offDock = followWorkspaceDock();
    const offSection = registerSettingsSection("webapps", () => import("./WebAppsSettings"));
    // The webapps.* actions: the back end's catalogue, run through its web-app agent command.
    const offActions = contributeAgentActions("webapps", () => import("./agentActions").then((m) => m.webAppActions()), { provides: ["webapps."] });
    const offSlots = provideAll({
      // The window's boot puts the last run's entries in the dock once the settings are in.
      registerCachedWebApps,
      addWebApp: (options) => void install(options),
      // The list as it is now (an app installed a moment ago included), for a link handed over.
      webAppsReady: async () => {
        await start();
        await (await store()).useWebApps.getState().refresh();
      },
      openInWebAppTab: async (url) => {
        await start();
        const app = appsCovering(url).find((a) => a.tab);
        if (!app) return false;
        await (await store()).openInWebApp(app.id, url);
        return true;
      },
    });
    const offLinks = registerLinkHandler({
      id: "webapps",
      priority: 50,
      match: (url) => {
        return appsCovering(url).map((a) => ({ label: `Open in ${a.label}`, open: () => store().then((m) => m.openInWebApp(a.id, url)) }));
      },
    });
    let stopped = false;
    let offStore: (() => void) | null = null;
    let offWake: (() => void) | null = null;
    let starting: Promise<void> | null = null;
    let listening = false;
    // App pages the back end opened (for an agent) before the background listened: shown once it does.
    const missed: AppOpened[] = [];
    const start = () =>
      (starting ??= (async () => {
        const [s, a] = await Promise.all([store(), actions()]);
        if (stopped) return;
        offStore = s.useWebApps.subscribe((st) => (appsForLinks = st.apps));
        a.provideInstallOpener((siblingOf) => void import("./InstallDialog").then((m) => m.openInstallDialog(siblingOf ? { sibling: siblingOf } : {})));
        if (!inDesktopShell) return void (await s.useWebApps.getState().refresh());
        const bg = await import("./background");
        await bg.startWebAppsBackground();
        listening = true;
        offWake?.();
        for (const p of missed.splice(0)) bg.revealOpened(p);
      })().catch((failure) => console.warn("web apps: not started", failure)));
    // At the latest it starts with the window's background services; with web apps known from
    // the last run it starts at once, since their views restored by the boot wait for it.
    registerBackgroundStart("web-apps", () => (stopped ? undefined : start()));
    if (!inDesktopShell || cachedEntries().length > 0) void start();
    else
      // Every window follows its web apps from its start, with or without an installed app: a
      // list that could not be read lists none, and its reason still has to be shown. Without
      // cached entries there is nothing to show at once, so it waits for the window's ready
      // message; app pages the back end opens for an agent meanwhile are kept and shown once
      // the background listens. An app view waits for the background before it opens its page,
      // so none of the page's first events (its badge, its colour) come before it listens.
      afterMark("quit-ready", ASK_FALLBACK_MS, () =>
        void (async () => {
          const wake = await import("./wake");
          if (stopped) return;
          offWake = await wake.followOpened((p) => {
            if (!listening) missed.push(p);
          });
          if (stopped || listening) offWake();
        })()
          .catch(() => {})
          .finally(() => {
            if (!stopped) void start();
          }),
      );
    return () => {
      stopped = true;
      offWake?.();
      offStore?.();
      offLinks();
      offActions();
      offSlots();
      offSection();
      offDock();
    };
  },
};
