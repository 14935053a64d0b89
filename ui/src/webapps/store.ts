/** The window's store of installed web apps, and what the screens do through it. */
import { create } from "zustand";
import { currentViews, isOnStage, useStage, viewsOfWs } from "../shell/stage";
import { errorText, toast } from "../shell/stores/ui";
import { addWebAppToWorkspace, currentWorkspace, moveWebAppInWorkspace, removeWebAppFromWorkspace, switchTo, useWorkspaces, workspaceName, workspacesListingWebApp } from "../workspaces";
import { invokeCommand } from "../native";
import { browserParts } from "../browser";
import { webAppsApi, type CatalogEntry, type WebAppRow } from "./api";
import { profileOf } from "./urls";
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
// The browser's own list once its area has loaded: a profile renamed or deleted since the last
// list answer shows at once.
let browserProfiles: (() => ProfileLike[]) | null = null;

function currentProfiles(): ProfileLike[] {
  return browserProfiles ? browserProfiles() : profiles;
}

async function loadProfiles(): Promise<ProfileLike[]> {
  try {
    const b = await browserParts();
    if (!b.useBrowser.getState().ready) await b.useBrowser.getState().init().catch(() => {});
    browserProfiles = () => b.useBrowser.getState().profiles;
    profiles = b.useBrowser.getState().profiles;
  } catch {
    // Marks of browser profiles wait for the next refresh.
  }
  return profiles;
}

export const toDock = (app: WebAppRow, mark: Mark | null): DockEntry => ({ id: app.id, label: app.label, icon: app.icon ?? null, color: app.themeColor ?? null, mark });

let refreshSeq = 0;
/** The refresh asked last: one overtaken by a later one ends with it, so whoever waits on a refresh sees the list as new as their call at least. */
let newestRefresh: Promise<void> = Promise.resolve();

async function run(seq: number): Promise<void> {
  const keysBefore = referenceKeys();
  const [answer, known] = await Promise.all([webAppsApi().list(), loadProfiles()]);
  if (seq !== refreshSeq) return newestRefresh.catch(() => undefined);
  const marks = computeMarks(answer.apps, known);
  const themes: Record<string, string | null> = {};
  for (const a of answer.apps) themes[a.id] = a.liveTheme ?? null;
  useWebApps.setState((s) => ({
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
  if (!answer.readOnly && !answer.problem)
    void pruneReferences(new Set(answer.apps.map((a) => a.id)), keysBefore).catch(() => {});
}

export const useWebApps = create<WebAppsState>()((set, get) => ({
  ready: false,
  apps: [],
  catalog: [],
  themes: {},
  editing: null,
  readOnly: null,
  problem: null,
  marks: {},
  refresh() {
    const seq = ++refreshSeq;
    newestRefresh = run(seq);
    return newestRefresh;
  },
  remark() {
    const s = get();
    if (!s.ready) return;
    const marks = computeMarks(s.apps, currentProfiles());
    set({ marks });
    registerDock(s.apps.map((a) => toDock(a, marks[a.id] ?? null)));
  },
}));

/** The browser profile an app signs in with, a grey "deleted profile" once the browser no longer has it; null for an app with its own environment. */
export function profileOfApp(app: WebAppRow): ProfileLike | null {
  const id = profileOf(app);
  if (id === null) return null;
  return currentProfiles().find((p) => p.id === id) ?? { id, name: "deleted profile", color: "#8b8b8b" };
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
  const app = appById(id);
  if (!app) throw new Error("the app is not installed");
  revealWebApp(id);
  // A page that is already open goes there itself; only an app without one is opened at the address.
  if (app.tab) await (await browserParts()).browserApi().navigate(app.tab, url);
  else await webAppsApi().navigate(id, url);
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
  const heading = notificationTitle(m.app, m.name);
  if (document.visibilityState === "visible" && document.hasFocus()) {
    toast(`${heading}: ${text}`, "info", { label: "Open", run: () => void openFromNotification(m.app, () => revealWebApp(m.app)) });
    return;
  }
  const key = m.tag ? `webapp:${m.app}:${m.tag}` : `webapp:${m.app}`;
  void invokeCommand("notify_user", { title: heading, body: text, key, terminalId: null }).catch(() => {});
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

const pairKey = (workspace: string, app: string) => `${workspace}\u0000${app}`;

/** Every "workspace, app" pair the workspaces' lists hold now. */
export function referenceKeys(): Set<string> {
  const s = useWorkspaces.getState();
  const out = new Set<string>();
  for (const w of s.order) for (const app of s.defs[w]?.webApps ?? []) out.add(pairKey(w, app));
  return out;
}

/**
 * Drops list entries of apps that are no longer installed; only pairs that were listed before the
 * installed ids were asked for, so an app another window adds meanwhile is left alone. The main
 * windows do this; a satellite window leaves it to them.
 */
export async function pruneReferences(installed: ReadonlySet<string>, keysBefore: ReadonlySet<string>): Promise<number> {
  const s = useWorkspaces.getState();
  if (s.satellite || s.order.length === 0) return 0;
  let dropped = 0;
  for (const w of s.order)
    for (const app of s.defs[w]?.webApps ?? [])
      if (!installed.has(app) && keysBefore.has(pairKey(w, app)) && (await dropReference(app, w))) dropped++;
  return dropped;
}

/** Closes this window's views of an app in a mounted workspace whose list let the app go. */
export function watchReferences(): () => void {
  let before = useWorkspaces.getState();
  return useWorkspaces.subscribe((now) => {
    const was = before;
    before = now;
    if (now.defs === was.defs) return;
    for (const w of now.mounted) {
      const kept = new Set(now.defs[w]?.webApps ?? []);
      for (const app of was.defs[w]?.webApps ?? []) if (!kept.has(app)) closeViewsIn(app, w);
    }
  });
}

/** The workspace a notification of the app belongs to: the shown one when it lists the app, else the first that does. */
export function notificationWorkspace(id: string): string | null {
  const cur = currentWorkspace();
  if (cur?.webApps.includes(id)) return cur.id;
  return workspacesListingWebApp(id)[0] ?? null;
}

/** The app's name, led by its workspace's when only one of several workspaces uses it. */
export function notificationTitle(id: string, name: string): string {
  const listing = workspacesListingWebApp(id);
  return listing.length === 1 && useWorkspaces.getState().order.length >= 2 ? `${workspaceName(listing[0]!)} · ${name}` : name;
}

/** Shows the notification's workspace first, then the app. */
export async function openFromNotification(id: string, reveal: () => void): Promise<void> {
  const ws = notificationWorkspace(id);
  if (ws && !(await switchTo(ws))) return;
  reveal();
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

export interface LoginChoice {
  app: WebAppRow;
  /** The workspaces that use the app's login now. */
  workspaces: string[];
}

/** The installed logins of a service: those the workspace already has, and those it can take. */
export function loginChoices(apps: WebAppRow[], workspace: string | null): { here: WebAppRow[]; offered: LoginChoice[] } {
  const listed = workspace ? (useWorkspaces.getState().defs[workspace]?.webApps ?? []) : [];
  const here = apps.filter((a) => listed.includes(a.id));
  const offered = apps.filter((a) => !listed.includes(a.id)).map((app) => ({ app, workspaces: workspacesListingWebApp(app.id) }));
  return { here, offered };
}

export function choiceTitle(choice: LoginChoice): string {
  return choice.workspaces.length ? `Use the login from ${namesText(choice.workspaces)}` : `Use the saved login ${choice.app.account?.trim() || choice.app.label}`;
}

/** An account label for a new login of the service in this workspace: its name, numbered when taken. */
export function separateAccount(workspace: string | null, apps: WebAppRow[]): string {
  if (!workspace) return "";
  const name = workspaceName(workspace);
  const taken = new Set(apps.map((a) => (a.account ?? "").trim().toLowerCase()));
  if (!taken.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) if (!taken.has(`${name} ${n}`.toLowerCase())) return `${name} ${n}`;
}
