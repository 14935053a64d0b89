/**
 * The web-apps area: installed sites in the dock (their entries read from the last run's cache
 * at once, then from the back end), their views, the "Web apps" settings section, the link
 * handler that offers "Open in {app}", and the background that follows their events.
 */
import { contributeAgentActions } from "../agents";
import { inDesktopShell } from "../native";
import { registerLinkHandler } from "../shell/links/links";
import { registerSettingsSection } from "../shell/settingsSections";
import { provideAll, type AreaModule } from "../shell/slots";
import { currentWorkspace } from "../workspaces";
import { cachedEntries, provideDockActions, syncWebApps } from "./dock";
import { inApp } from "./urls";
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
}

let appsForLinks: { id: string; label: string; scope: string; extraScopes?: string[] }[] = [];

export const webappsArea: AreaModule = {
  id: "webapps",
  install() {
    registerCachedWebApps();
    const offDock = followWorkspaceDock();
    const offSection = registerSettingsSection("webapps", () => import("./WebAppsSettings"));
    // The webapps.* actions: the back end's catalogue, run through its web-app agent command.
    const offActions = contributeAgentActions("webapps", () => import("./agentActions").then((m) => m.webAppActions()));
    const offSlots = provideAll({ addWebApp: (options) => void install(options) });
    const offLinks = registerLinkHandler({
      id: "webapps",
      priority: 50,
      match: (url) => {
        const ws = currentWorkspace();
        const listed = ws ? new Set(ws.webApps ?? []) : null;
        return appsForLinks
          .filter((a) => (!listed || listed.has(a.id)) && inApp(url, a.scope, a.extraScopes ?? []))
          .map((a) => ({ label: `Open in ${a.label}`, open: () => store().then((m) => m.openInWebApp(a.id, url)) }));
      },
    });
    let stopped = false;
    let offStore: (() => void) | null = null;
    void (async () => {
      const [s, a] = await Promise.all([store(), actions()]);
      if (stopped) return;
      offStore = s.useWebApps.subscribe((st) => (appsForLinks = st.apps));
      a.provideInstallOpener((siblingOf) => void import("./InstallDialog").then((m) => m.openInstallDialog(siblingOf ? { sibling: siblingOf } : {})));
      if (inDesktopShell) await (await import("./background")).startWebAppsBackground();
      else await s.useWebApps.getState().refresh();
    })().catch((failure) => console.warn("web apps: not started", failure));
    return () => {
      stopped = true;
      offStore?.();
      offLinks();
      offActions();
      offSlots();
      offSection();
      offDock();
    };
  },
};
