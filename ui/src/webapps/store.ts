/** The window's store of installed web apps, and what the screens do through it. */
import { create } from "zustand";
import { currentViews, isOnStage, useStage, viewsOfWs } from "../shell/stage";
import { errorText, toast } from "../shell/stores/ui";
import { addWebAppToWorkspace, currentWorkspace, moveWebAppInWorkspace, removeWebAppFromWorkspace, useWorkspaces, workspaceName, workspacesListingWebApp } from "../workspaces";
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

/** The name of the browser profile an app signs in with, as the browser knows it. */
export function profileName(id: string): string {
  return profiles.find((p) => p.id === id)?.name ?? id;
}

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

/** Puts the app into a workspace's list (the shown one by default); false when there is no such workspace or it failed. */
export async function addToWorkspace(id: string, workspace: string | null = currentWorkspace()?.id ?? null, opts: { quiet?: boolean } = {}): Promise<boolean> {
  if (!workspace || !useWorkspaces.getState().defs[workspace]) return false;
  try {
    await addWebAppToWorkspace(id, workspace);
    return true;
  } catch (failure) {
    if (!opts.quiet) toast(`Couldn't add the app to ${workspaceName(workspace)}: ${errorText(failure)}`, "error");
    return false;
  }
}

/** Moves the app in a workspace's list before another app, or to the end for null. */
export async function moveInWorkspace(id: string, workspace: string, before: string | null): Promise<boolean> {
  try {
    await moveWebAppInWorkspace(id, workspace, before);
    return true;
  } catch (failure) {
    toast(`Couldn't reorder: ${errorText(failure)}`, "error");
    return false;
  }
}

/** Takes the app out of one workspace's list; a failure is told and answers false. */
export async function dropReference(id: string, workspace: string): Promise<boolean> {
  try {
    await removeWebAppFromWorkspace(id, workspace);
    return true;
  } catch (failure) {
    toast(`Couldn't update ${workspaceName(workspace)}: ${errorText(failure)}`, "error");
    return false;
  }
}

/** Takes the app out of every workspace that lists it, one after another. */
export async function forgetEverywhere(id: string): Promise<void> {
  for (const ws of workspacesListingWebApp(id)) await dropReference(id, ws);
}

/** Forgets the app's views that belong to that workspace in this window. */
export function closeViewsIn(id: string, workspace: string): void {
  const s = useStage.getState();
  for (const v of viewsOfWs(s, workspace)) if (v.app === regId(id)) s.forgetView(v.id);
}

/** "A", "A and B", "A, B and C" for the workspaces' names. */
export function namesText(ids: string[]): string {
  const names = ids.map(workspaceName);
  if (names.length <= 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

/** Which workspaces lose the app when it is deleted. */
export function usedInText(id: string): string {
  const ws = workspacesListingWebApp(id);
  if (!ws.length) return "No workspace uses it.";
  return `Used in ${namesText(ws)}: it leaves ${ws.length > 1 ? "every one of them" : "it"}.`;
}

const originOf = (url: string): string | null => {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
};

/** The installed apps of the same service as the target: the same origin, or the same catalogue entry for an entry without a site. */
export function sameService(apps: WebAppRow[], target: { startUrl: string; catalog?: string | null; site?: string | null }): WebAppRow[] {
  const origin = originOf(target.startUrl);
  return apps.filter(
    (a) => (origin !== null && originOf(a.startUrl) === origin) || (!!target.catalog && !target.site && a.catalog === target.catalog),
  );
}
