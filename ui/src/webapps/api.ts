/** The web apps' client: the back end's `webapps_` commands, or a substitute kept in the page for the browser preview. */
import { inDesktopShell, invokeCommand, loadShellEvents } from "../native";
import { OWN, fillTemplate, hostName, originScope, toUrl, type AppSession } from "./urls";

export interface Shortcut {
  name: string;
  url: string;
}

export interface WebAppRow {
  id: string;
  name: string;
  startUrl: string;
  scope: string;
  extraScopes?: string[];
  icon?: string | null;
  themeColor?: string | null;
  backgroundColor?: string | null;
  manifestUrl?: string | null;
  account?: string | null;
  catalog?: string | null;
  shortcuts?: Shortcut[];
  lastUrl?: string | null;
  restoreLast?: boolean;
  notifications?: boolean;
  background?: boolean;
  zoom?: number;
  installedAt?: number;
  session?: AppSession;
  restartAboveMb?: number | null;
  label: string;
  /** Present only while the app's tab is open; the page's badge and colour only when it gave one. */
  tab?: string | null;
  badge?: number | null;
  liveTheme?: string | null;
}

export interface CatalogEntry {
  id: string;
  name: string;
  color?: string | null;
  category?: string;
  startUrl: string;
  scope?: string;
  extraScopes?: string[];
  siteLabel?: string | null;
  siteHint?: string | null;
}

export interface ListAnswer {
  apps: WebAppRow[];
  catalog: CatalogEntry[];
  readOnly?: string | null;
  problem?: string | null;
}

export interface SiteCandidate {
  name: string;
  startUrl: string;
  scope: string;
  themeColor?: string | null;
  backgroundColor?: string | null;
  manifestUrl?: string | null;
  hasManifest: boolean;
  shortcuts: Shortcut[];
  icons: unknown[];
  icon?: string | null;
}

export interface InstallArgs {
  name?: string | null;
  startUrl?: string | null;
  scope?: string | null;
  icon?: string | null;
  themeColor?: string | null;
  backgroundColor?: string | null;
  manifestUrl?: string | null;
  account?: string | null;
  catalog?: string | null;
  site?: string | null;
  shortcuts?: Shortcut[];
  session?: AppSession | null;
}

export type Patch = Partial<{
  name: string;
  startUrl: string;
  scope: string;
  icon: string;
  themeColor: string;
  account: string;
  notifications: boolean;
  background: boolean;
  restoreLast: boolean;
  zoom: number;
  session: AppSession;
  refresh: boolean;
  restartAboveMb: number | null;
}>;

export interface TabLike {
  id: string;
  window: string;
  url: string;
  [key: string]: unknown;
}

export interface WebAppsApi {
  native: boolean;
  list(): Promise<ListAnswer>;
  inspect(url: string, tab?: string | null): Promise<SiteCandidate>;
  install(args: InstallArgs): Promise<WebAppRow>;
  update(id: string, patch: Patch): Promise<WebAppRow>;
  reorder(ids: string[]): Promise<void>;
  uninstall(id: string): Promise<null>;
  open(id: string, options?: { take?: boolean }): Promise<TabLike>;
  close(id: string): Promise<void>;
  clear(id: string): Promise<null>;
  importLogin(id: string, from: unknown): Promise<{ app: number; provider: number }>;
  find(id: string, query: string, backwards?: boolean): Promise<{ found: boolean; count: number }>;
  navigate(id: string, url: string): Promise<unknown>;
  on<T = unknown>(event: string, callback: (payload: T) => void): Promise<() => void>;
}

function nativeApi(): WebAppsApi {
  return {
    native: true,
    list: () => invokeCommand("webapps_list"),
    inspect: (url, tab) => invokeCommand("webapps_inspect", { url, tab: tab ?? null }),
    install: (args) => invokeCommand("webapps_install", { args }),
    update: (id, patch) => invokeCommand("webapps_update", { id, patch }),
    reorder: (ids) => invokeCommand("webapps_reorder", { ids }),
    uninstall: (id) => invokeCommand("webapps_uninstall", { id }),
    open: (id, options) => invokeCommand("webapps_open", { id, take: options?.take ?? false }),
    close: (id) => invokeCommand("webapps_close", { id }),
    clear: (id) => invokeCommand("webapps_clear", { id }),
    importLogin: (id, from) => invokeCommand("webapps_import_login", { id, from }),
    find: (id, query, backwards) => invokeCommand("webapps_find", { id, query, backwards: backwards ?? false }),
    navigate: (id, url) => invokeCommand("webapps_navigate", { id, url }),
    on: async (event, callback) => {
      const ev = await loadShellEvents();
      return ev.listen(event, (e: { payload?: unknown }) => callback((e && typeof e === "object" && "payload" in e ? e.payload : e) as never));
    },
  };
}

/**
 * Sends one web-app agent action to the back end, in the name of the acting agent, with the
 * files outside the open projects the user agreed to let the page have.
 */
export function webAppsAgent(action: Record<string, unknown>, by: string | null, agreed: readonly string[] = []): Promise<unknown> {
  return invokeCommand("webapps_agent", { args: { action, by, ...(agreed.length > 0 ? { agreed } : {}) } });
}

/* ---------- the browser preview ---------- */

export const PREVIEW_WEBAPPS_KEY = "kivo.preview.webapps";

export const PREVIEW_CATALOG: CatalogEntry[] = [
  { id: "linear", name: "Linear", color: "#5e6ad2", category: "Work", startUrl: "https://linear.app/", scope: "https://linear.app/" },
  { id: "jira", name: "Jira", color: "#0c66e4", category: "Work", startUrl: "https://{site}.atlassian.net/", scope: "https://{site}.atlassian.net/", siteLabel: "Atlassian site", siteHint: "your-team" },
  { id: "sentry", name: "Sentry", color: "#362d59", category: "Code", startUrl: "https://{org}.sentry.io/", scope: "https://{org}.sentry.io/", extraScopes: ["https://sentry.io/auth/"], siteLabel: "Sentry organization", siteHint: "your-org" },
  { id: "github", name: "GitHub", color: "#1f2328", category: "Code", startUrl: "https://github.com/", scope: "https://github.com/" },
  { id: "slack", name: "Slack", color: "#4a154b", category: "Chat", startUrl: "https://app.slack.com/", scope: "https://app.slack.com/" },
  { id: "gmail", name: "Gmail", color: "#ea4335", category: "Mail & calendar", startUrl: "https://mail.google.com/", scope: "https://mail.google.com/" },
];

type Stored = Omit<WebAppRow, "label" | "tab" | "badge" | "liveTheme">;

/** The preview's installed apps as the page keeps them; anything unreadable reads as none. */
function readPreviewApps(): Stored[] {
  try {
    const v = JSON.parse(localStorage.getItem(PREVIEW_WEBAPPS_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((a) => a && typeof a.id === "string") : [];
  } catch {
    return [];
  }
}

/** The ids of the apps installed in the preview. */
export function previewWebAppIds(): string[] {
  return readPreviewApps().map((a) => a.id);
}

export function createPreviewApi(): WebAppsApi {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  let counter = 0;
  const read = readPreviewApps;
  const write = (apps: Stored[]) => {
    try {
      localStorage.setItem(PREVIEW_WEBAPPS_KEY, JSON.stringify(apps));
    } catch {
      // The preview keeps nothing then.
    }
    for (const l of listeners.get("webapps:changed") ?? []) l(null);
  };
  const label = (a: Stored) => (a.account ? `${a.name} · ${a.account}` : a.name);
  const find = (id: string) => {
    const a = read().find((x) => x.id === id);
    if (!a) throw new Error("no such web app");
    return a;
  };
  // The tabs this preview opened for its apps: each app's page is a tab of the browser's own
  // preview, in the app's session, as the desktop opens it.
  const pages = new Map<string, string>();
  const browser = async () => (await import("../browser")).browserParts().then((b) => b.browserApi());
  const livePage = async (id: string): Promise<TabLike | null> => {
    const tab = pages.get(id);
    if (!tab) return null;
    const snap = await (await browser()).state();
    return (snap.tabs as unknown as TabLike[]).find((t) => t.id === tab) ?? null;
  };
  const openPage = async (id: string): Promise<TabLike> => {
    const a = find(id);
    const live = await livePage(id);
    if (live) return live;
    const t = (await (await browser()).open(a.lastUrl && a.restoreLast !== false ? a.lastUrl : a.startUrl, { kind: "app", id }, "user")) as unknown as TabLike;
    pages.set(id, t.id);
    return t;
  };
  const closePage = async (id: string) => {
    const tab = pages.get(id);
    pages.delete(id);
    if (tab) await (await browser()).close(tab).catch(() => {});
  };
  const sameSession = (a: AppSession | null | undefined, b: AppSession | null | undefined) => {
    const x = a ?? OWN;
    const y = b ?? OWN;
    return x.kind === y.kind && (x.kind === "own" || (y.kind === "profile" && x.id === y.id));
  };
  return {
    native: false,
    list: async () => ({ apps: read().map((a) => ({ ...a, label: label(a), tab: pages.get(a.id) ?? null, badge: null, liveTheme: null })), catalog: PREVIEW_CATALOG }),
    inspect: async (url) => {
      const address = toUrl(url);
      // The preview reads no page: the site's first label stands for its name.
      const first = new URL(address).hostname.replace(/^www\./, "").split(".")[0] ?? "";
      return { name: first.charAt(0).toUpperCase() + first.slice(1), startUrl: address, scope: originScope(address), themeColor: null, backgroundColor: null, manifestUrl: null, icon: null, hasManifest: false, shortcuts: [], icons: [] };
    },
    install: async (args) => {
      const entry = PREVIEW_CATALOG.find((c) => c.id === args.catalog);
      const site = args.site ?? "";
      const address = args.startUrl ? toUrl(args.startUrl) : entry ? fillTemplate(entry.startUrl, site) : "";
      if (!address) throw new Error("a web app needs an address");
      const name = (args.name ?? entry?.name ?? new URL(address).host).trim();
      if (!name) throw new Error("a web app needs a name");
      const record: Stored = {
        id: `w${Date.now().toString(16)}${++counter}`,
        name,
        startUrl: address,
        scope: args.scope || (entry?.scope ? fillTemplate(entry.scope, site) : originScope(address)),
        extraScopes: (entry?.extraScopes ?? []).map((p) => fillTemplate(p, site)),
        icon: args.icon ?? null,
        backgroundColor: args.backgroundColor ?? null,
        manifestUrl: args.manifestUrl ?? null,
        themeColor: args.themeColor ?? entry?.color ?? null,
        shortcuts: args.shortcuts ?? [],
        account: args.account?.trim() || null,
        catalog: entry?.id ?? null,
        lastUrl: null,
        restoreLast: true,
        notifications: true,
        background: false,
        zoom: 1,
        installedAt: Date.now(),
        session: args.session ?? OWN,
      };
      write([...read(), record]);
      return { ...record, label: label(record), tab: null };
    },
    update: async (id, patch) => {
      const apps = read();
      const i = apps.findIndex((a) => a.id === id);
      if (i < 0) throw new Error("no such web app");
      const next: Stored = { ...apps[i]!, ...patch } as Stored;
      if (patch.refresh && !patch.name) next.name = hostName(next.startUrl);
      if (patch.icon === "") next.icon = null;
      delete (next as Record<string, unknown>).refresh;
      if (!next.name?.trim()) throw new Error("a web app needs a name");
      // Another sign-in place: the page closes, and its view opens it again in the new one.
      if (patch.session !== undefined && !sameSession(patch.session, apps[i]!.session)) await closePage(id);
      apps[i] = next;
      write(apps);
      return { ...next, label: label(next), tab: pages.get(id) ?? null };
    },
    reorder: async (ids) => {
      const apps = read();
      const first = ids.map((id) => apps.find((a) => a.id === id)).filter((a): a is Stored => !!a);
      write([...new Set([...first, ...apps])]);
    },
    uninstall: async (id) => {
      await closePage(id);
      write(read().filter((a) => a.id !== id));
      return null;
    },
    open: async (id) => openPage(id),
    close: async (id) => closePage(id),
    clear: async (id) => {
      const a = find(id);
      if (a.session?.kind === "profile") throw new Error("this app uses a browser profile’s sign-ins");
      return null;
    },
    importLogin: async () => ({ app: 0, provider: 0 }),
    find: async () => ({ found: false, count: 0 }),
    navigate: async (id, url) => {
      const tab = (await livePage(id)) ?? (await openPage(id));
      return (await browser()).navigate(tab.id, toUrl(url));
    },
    on: async (event, callback) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(callback as (p: unknown) => void);
      return () => set.delete(callback as (p: unknown) => void);
    },
  };
}

let api: WebAppsApi | null = null;

export function webAppsApi(): WebAppsApi {
  api ??= inDesktopShell ? nativeApi() : createPreviewApi();
  return api;
}

/** Puts another client in place of the one `webAppsApi` chose; null lets it choose again. */
export function setWebAppsApi(client: WebAppsApi | null): void {
  api = client;
}
