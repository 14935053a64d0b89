/** What every window does about web apps in the background: it follows the back end's web-app events, the apps' tabs and closed views. */
import { currentWindowLabel } from "../native";
import { browserParts, type BrowserParts } from "../browser";
import { toast } from "../shell/stores/ui";
import { useStage } from "../shell/stage";
import { webAppsApi } from "./api";
import { setWebAppBadge, setWebAppsRunning } from "./dock";
import { useWorkspaces, whenWorkspacesLoaded, workspacesListingWebApp } from "../workspaces";
import type { AppOpened } from "./wake";
import { appById, dropViewsOf, notifyFromApp, revealWebApp, useWebApps, viewsShowing, watchReferences, type AppNotice } from "./store";

export const CLOSE_GRACE_MS = 8000;

let started: Promise<void> | null = null;
/** The list's own listener stays across a failed start: a retry must not listen twice. */
let followingList = false;
/** The browser's parts, once the background has them. */
let parts: BrowserParts | null = null;

export function startWebAppsBackground(): Promise<void> {
  started ??= start().catch((failure) => {
    started = null;
    console.warn("web apps background failed", failure);
  });
  return started;
}

async function start(): Promise<void> {
  const b = await browserParts();
  parts = b;
  // The browser labels a web app's session by the app's own name.
  b.setAppTitleSource((id) => appById(id)?.name);
  await b.startBrowserBackground().catch(() => {});
  const api = webAppsApi();
  const here = currentWindowLabel();
  const ours = (tab: string | null | undefined) => tabIsOurs(b, tab);
  // Listening first: a change made while the first list is on its way is not missed.
  if (!followingList) {
    await api.on("webapps:changed", () => {
      void useWebApps
        .getState()
        .refresh()
        .then(() => {
          for (const id of viewsShowing()) if (!appById(id)) dropViewsOf(id);
        })
        .catch(() => {});
    });
    followingList = true;
  }
  await useWebApps.getState().refresh();
  const s = useWebApps.getState();
  if (s.readOnly || s.problem) toast(s.readOnly ?? s.problem ?? "", "error");
  await api.on<{ app: string; count: number | null }>("webapps:badge", (p) => setWebAppBadge(p.app, p.count ?? null));
  await api.on<{ app: string; color: string | null }>("webapps:theme", (p) =>
    useWebApps.setState((st) => ({ themes: { ...st.themes, [p.app]: p.color ?? null } })),
  );
  await api.on<AppOpened>("webapps:open", revealOpened);
  await api.on<{ app: string }>("webapps:close", (p) => dropViewsOf(p.app));
  await api.on<AppNotice & { window: string }>("webapps:notify", (p) => {
    if (api.native && p.window !== here) return;
    notifyFromApp(p);
  });
  await api.on<{ message: string }>("webapps:error", (p) => toast(p.message, "error"));
  await api.on<{ name: string; tab: string }>("webapps:window-blocked", (p) => {
    if (ours(p.tab)) toast(`Blocked a pop-up from ${p.name} — click in the app again to allow it`, "info");
  });
  await api.on<{ tab: string; reveal?: boolean }>("browser:open", (p) => {
    const t = b.useBrowser.getState().tabs[p.tab];
    if (p.reveal && t?.session?.kind === "app" && ours(p.tab)) revealWebApp((t.session as { id: string }).id);
  });

  // The running set and the list follow the apps' open tabs.
  watchRunning(b);
  watchAppTabs(b);
  let lastProfiles = b.useBrowser.getState().profiles;
  b.useBrowser.subscribe((st) => {
    if (st.profiles === lastProfiles) return;
    lastProfiles = st.profiles;
    useWebApps.getState().remark();
  });

  // A workspace that lets an app go takes its views here with it.
  watchReferences();

  watchClosedViews(b);

  // Background apps start with the main window, which also retries app pages when the network returns.
  if (!api.native || here === "main") {
    void whenWorkspacesLoaded().then(() => {
      for (const a of useWebApps.getState().apps) if (a.background && !a.tab && usedByAWorkspace(a.id)) void api.open(a.id).catch(() => {});
    });
    watchOnline(b);
  }
}

/** An app page the back end opened for someone (an agent, say) and asked to show: its view comes to the front here when the page is this window's. */
export function revealOpened(p: AppOpened | null | undefined): void {
  if (!p?.app || !p.reveal) return;
  if (parts && tabIsOurs(parts, p.tab)) revealWebApp(p.app);
}

/** Whether a tab is this window's: always with the preview client, and for a tab the browser store does not know. */
function tabIsOurs(b: BrowserParts, tab: string | null | undefined): boolean {
  if (!webAppsApi().native || !tab) return true;
  const t = b.useBrowser.getState().tabs[tab];
  return !t || t.window === currentWindowLabel();
}

/** The apps with an open page: the distinct apps of the tabs opened in an app's own session. */
export function runningApps(tabs: readonly { session?: { kind: string; id?: string | null } | null }[]): string[] {
  const ids = new Set<string>();
  for (const t of tabs) if (t.session?.kind === "app" && t.session.id) ids.add(t.session.id);
  return [...ids].sort();
}

/** The dock's running marks follow the apps' open tabs. */
export function watchRunning(b: BrowserParts): () => void {
  const follow = () => setWebAppsRunning(runningApps(Object.values(b.useBrowser.getState().tabs)));
  follow();
  return b.useBrowser.subscribe(follow);
}

/** The list is asked again whenever an app's tab opens or closes: its row names the live tab. */
export function watchAppTabs(b: BrowserParts): () => void {
  const key = () =>
    Object.values(b.useBrowser.getState().tabs)
      .filter((t) => t.session?.kind === "app")
      .map((t) => t.id)
      .sort()
      .join(",");
  let last = key();
  return b.useBrowser.subscribe(() => {
    const now = key();
    if (now === last) return;
    last = now;
    void useWebApps.getState().refresh().catch(() => {});
  });
}

/** Whether the app's page should close now that no view shows it: not a background app, and its tab lives in this window. */
export function closesPage(b: BrowserParts, id: string): boolean {
  if (viewsShowing().has(id)) return false;
  const app = appById(id);
  return !!app && !app.background && !!app.tab && tabIsOurs(b, app.tab);
}

/** A page whose last view closed stays a moment, then closes, unless a view came back meanwhile. */
export function watchClosedViews(b: BrowserParts): () => void {
  let shown = viewsShowing();
  return useStage.subscribe(() => {
    const now = viewsShowing();
    for (const id of shown) {
      if (now.has(id)) continue;
      setTimeout(() => {
        if (!closesPage(b, id)) return;
        void webAppsApi()
          .close(id)
          .then(() => useWebApps.getState().refresh())
          .catch(() => {});
      }, CLOSE_GRACE_MS);
    }
    shown = now;
  });
}

/** An app kept only under "Not in any workspace" keeps its login but does not run; without workspaces every app counts. */
function usedByAWorkspace(id: string): boolean {
  return useWorkspaces.getState().order.length === 0 || workspacesListingWebApp(id).length > 0;
}

/** When the network comes back, every app page that failed to load goes to its own address again. */
export function watchOnline(b: BrowserParts): () => void {
  const retry = () => {
    for (const t of Object.values(b.useBrowser.getState().tabs))
      if (t.session?.kind === "app" && !t.loading && t.loadError && t.url) void b.browserApi().navigate(t.id, t.url).catch(() => {});
  };
  window.addEventListener("online", retry);
  return () => window.removeEventListener("online", retry);
}
