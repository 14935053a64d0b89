/** The window's store of installed web apps, and what the screens do through it. */
import { create } from "zustand";
import { currentViews, isOnStage, useStage } from "../shell/stage";
import { toast } from "../shell/stores/ui";
import { invokeCommand } from "../native";
import { browserParts } from "../browser";
import { webAppsApi, type CatalogEntry, type WebAppRow } from "./api";
import { computeMarks, type Mark, type ProfileLike } from "./marks";
import { registerDock, regId, setWebAppBadge, type DockEntry } from "./dock";

export interface WebAppsState {
  ready: boolean;
  apps: WebAppRow[];
  catalog: CatalogEntry[];
  themes: Record<string, string | null>;
  editing: string | null;
  readOnly: string | null;
  problem: string | null;
  marks: Record<string, Mark | null>;
  refresh(): Promise<void>;
  remark(): void;
}

let profiles: ProfileLike[] = [];

async function loadProfiles(): Promise<ProfileLike[]> {
  try {
    const b = await browserParts();
    if (!b.useBrowser.getState().ready) await b.useBrowser.getState().init().catch(() => {});
    profiles = b.useBrowser.getState().profiles;
  } catch {
    // Marks of browser profiles wait for the next refresh.
  }
  return profiles;
}

export const toDock = (app: WebAppRow, mark: Mark | null): DockEntry => ({ id: app.id, label: app.label, icon: app.icon ?? null, color: app.themeColor ?? null, mark });

let refreshSeq = 0;

export const useWebApps = create<WebAppsState>()((set, get) => ({
  ready: false,
  apps: [],
  catalog: [],
  themes: {},
  editing: null,
  readOnly: null,
  problem: null,
  marks: {},
  async refresh() {
    const seq = ++refreshSeq;
    const [answer, known] = await Promise.all([webAppsApi().list(), loadProfiles()]);
    if (seq !== refreshSeq) return;
    const marks = computeMarks(answer.apps, known);
    const themes: Record<string, string | null> = {};
    for (const a of answer.apps) themes[a.id] = a.liveTheme ?? null;
    set((s) => ({
      ready: true,
      apps: answer.apps,
      catalog: answer.catalog,
      marks,
      readOnly: answer.readOnly ?? null,
      problem: answer.problem ?? null,
      themes: { ...themes, ...s.themes },
    }));
    registerDock(answer.apps.map((a) => toDock(a, marks[a.id] ?? null)));
    if (webAppsApi().native) for (const a of answer.apps) setWebAppBadge(a.id, a.tab ? (a.badge ?? null) : null);
  },
  remark() {
    const s = get();
    if (!s.ready) return;
    const marks = computeMarks(s.apps, profiles);
    set({ marks });
    registerDock(s.apps.map((a) => toDock(a, marks[a.id] ?? null)));
  },
}));

export async function ensureWebAppsReady(): Promise<void> {
  if (!useWebApps.getState().ready) await useWebApps.getState().refresh();
}

export function appById(id: string): WebAppRow | undefined {
  return useWebApps.getState().apps.find((a) => a.id === id);
}

export function iconOfApp(app: WebAppRow): DockEntry {
  return toDock(app, useWebApps.getState().marks[app.id] ?? null);
}

/** The view that shows the app in this window, if any. */
export function viewOfApp(id: string): string | null {
  const s = useStage.getState();
  return Object.values(s.views).find((v) => v.app === regId(id))?.id ?? null;
}

export function revealWebApp(id: string): void {
  const stage = useStage.getState();
  const view = viewOfApp(id);
  if (!view) {
    stage.openApp(regId(id));
    return;
  }
  stage.adoptView(view);
  const s = useStage.getState();
  if (isOnStage(s, view) && s.panel !== view) s.reveal(view);
  else if (!isOnStage(s, view)) s.openApp(regId(id));
}

export function dropViewsOf(id: string): void {
  const s = useStage.getState();
  for (const v of Object.values(s.views)) if (v.app === regId(id)) s.forgetView(v.id);
}

export { hostOf } from "./urls";

/** Opens an address in the app: its live page goes there, or the app opens there. */
export async function openInWebApp(id: string, url: string): Promise<void> {
  if (!appById(id)) throw new Error("the app is not installed");
  revealWebApp(id);
  await webAppsApi().navigate(id, url);
}

export interface AppNotice {
  app: string;
  name: string;
  title: string;
  body: string;
  tag: string;
}

/** A page's notification: a toast while this window is in front, else a system notification. Its texts are plain text. */
export function notifyFromApp(m: AppNotice): void {
  const text = m.body ? `${m.title} — ${m.body}` : m.title;
  if (document.visibilityState === "visible" && document.hasFocus()) {
    toast(`${m.name}: ${text}`, "info", { label: "Open", run: () => revealWebApp(m.app) });
    return;
  }
  const key = m.tag ? `webapp:${m.app}:${m.tag}` : `webapp:${m.app}`;
  void invokeCommand("notify_user", { title: m.name, body: text, key, terminalId: null }).catch(() => {});
}

export function viewsShowing(): Set<string> {
  const out = new Set<string>();
  for (const v of currentViews(useStage.getState())) if (v.app.startsWith("web:") && v.app !== "web:+") out.add(v.app.slice(4));
  return out;
}
