/** What every window does about web apps in the background: it follows the back end's web-app events, the apps' tabs and closed views. */
import { currentWindowLabel } from "../native";
import { browserParts, type BrowserParts } from "../browser";
import { toast } from "../shell/stores/ui";
import { useStage } from "../shell/stage";
import { webAppsApi } from "./api";
import { setWebAppBadge, setWebAppsRunning } from "./dock";
import { useWorkspaces, whenWorkspacesLoaded, workspacesListingWebApp } from "../workspaces";
import { appById, dropViewsOf, notifyFromApp, revealWebApp, useWebApps, viewsShowing, watchReferences, type AppNotice } from "./store";

export const CLOSE_GRACE_MS = 8000;

let started: Promise<void> | null = null;

export function startWebAppsBackground(): Promise<void> {
  started ??= start().catch((failure) => {
    started = null;
    console.warn("web apps background failed", failure);
  });
  return started;
}

async function start(): Promise<void> {
  const b = await browserParts();
  await b.startBrowserBackground().catch(() => {});
  const api = webAppsApi();
  const here = currentWindowLabel();
  const ours = (tab: string | null | undefined) => {
    if (!api.native || !tab) return true;
    const t = b.useBrowser.getState().tabs[tab];
    return !t || t.window === here;
  };
  // Listening first: a change made while the first list is on its way is not missed.
  await api.on("webapps:changed", () => {
    void useWebApps.getState().refresh().then(() => {
      for (const id of viewsShowing()) if (!appById(id)) dropViewsOf(id);
    });
  });
  await useWebApps.getState().refresh();
  const s = useWebApps.getState();
  if (s.readOnly || s.problem) toast(s.readOnly ?? s.problem ?? "", "error");
  await api.on<{ app: string; count: number | null }>("webapps:badge", (p) => setWebAppBadge(p.app, p.count ?? null));
  await api.on<{ app: string; color: string | null }>("webapps:theme", (p) =>
    useWebApps.setState((st) => ({ themes: { ...st.themes, [p.app]: p.color ?? null } })),
  );
  await api.on<{ app: string; tab: string; reveal?: boolean }>("webapps:open", (p) => {
    if (p.reveal && ours(p.tab)) revealWebApp(p.app);
  });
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
  let lastTabs = "";
  const follow = () => {
    const tabs = Object.values(b.useBrowser.getState().tabs).filter((t) => t.session?.kind === "app");
    const ids = [...new Set(tabs.map((t) => (t.session as { id: string }).id))].sort();
    setWebAppsRunning(ids);
    const key = tabs.map((t) => t.id).sort().join(",");
    if (key !== lastTabs) {
      const first = lastTabs === "";
      lastTabs = key;
      if (!first) void useWebApps.getState().refresh().catch(() => {});
    }
  };
  follow();
  b.useBrowser.subscribe(follow);
  let lastProfiles = b.useBrowser.getState().profiles;
  b.useBrowser.subscribe((st) => {
    if (st.profiles === lastProfiles) return;
    lastProfiles = st.profiles;
    useWebApps.getState().remark();
  });

  // A workspace that lets an app go takes its views here with it.
  watchReferences();

  // A page whose last view closed stays a moment, then closes, unless it runs in the background.
  let shown = viewsShowing();
  useStage.subscribe(() => {
    const now = viewsShowing();
    for (const id of shown) {
      if (now.has(id)) continue;
      setTimeout(() => {
        if (viewsShowing().has(id)) return;
        const app = appById(id);
        if (!app || app.background || !app.tab || !ours(app.tab)) return;
        void api.close(id).then(() => useWebApps.getState().refresh()).catch(() => {});
      }, CLOSE_GRACE_MS);
    }
    shown = now;
  });

  // Background apps start with the main window, which also retries app pages when the network returns.
  if (!api.native || here === "main") {
    void whenWorkspacesLoaded().then(() => {
      for (const a of useWebApps.getState().apps) if (a.background && !a.tab && usedByAWorkspace(a.id)) void api.open(a.id).catch(() => {});
    });
    watchOnline(b);
  }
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
