/** What the user does with web apps: install, change, zoom, sign out, delete, and the app menu. */
import { openSettings } from "../shell/commands/registry";
import { confirmChoice, confirmDialog, errorText, showDialog, toast } from "../shell/stores/ui";
import { copyText } from "../shell/clipboard";
import { openLink } from "../shell/links/open";
import { browserParts } from "../browser";
import { currentWorkspace, workspaceName, workspacesListingWebApp } from "../workspaces";
import { hook } from "../shell/commands/hooks";
import { isOnStage, useStage } from "../shell/stage";
import type { MenuItem } from "../shell/apps/registry";
import { webAppsApi, type InstallArgs, type Patch, type WebAppRow } from "./api";
import {
  addToWorkspace,
  appById,
  closeViewsIn,
  dropReference,
  dropViewsOf,
  ensureWebAppsReady,
  forgetEverywhere,
  namesText,
  profileOfApp,
  revealWebApp,
  usedInText,
  useWebApps,
  viewOfApp,
} from "./store";
import { regId, setWebAppBadge } from "./dock";
import { hostOf, profileOf } from "./urls";

import { currentWindowLabel } from "../native";
import { formatShortcut } from "../lib/shortcut";

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
export const MOD = mac ? "⌘" : "Ctrl+";

const message = (failure: unknown) => errorText(failure);

/** Where a sign-in is copied from: a browser tab, or a browser session such as a profile. */
export type LoginSource = { tab: string } | { session: { kind: "profile"; id: string } };

export type LoginOutcome = "app" | "provider" | "none";

export function loginOutcome(result: { app: number; provider: number }): LoginOutcome {
  return result.app > 0 ? "app" : result.provider > 0 ? "provider" : "none";
}

const INSTALLED_NOTE: Record<LoginOutcome, string> = {
  app: " — signed in as in the browser",
  provider: " — your Google / Microsoft sign-in from the browser was copied: “Sign in with …” in the app takes one click",
  none: " — the browser had no sign-in for it: sign in once in the app",
};

export async function installWebApp(args: InstallArgs, reveal = true, workspace: string | null = currentWorkspace()?.id ?? null, loginFrom?: LoginSource | null): Promise<WebAppRow | null> {
  try {
    const made = await webAppsApi().install(args);
    const added = workspace ? await addToWorkspace(made.id, workspace, { quiet: true }) : true;
    let copied: LoginOutcome | { failed: string } | null = null;
    if (loginFrom) {
      copied = await webAppsApi()
        .importLogin(made.id, loginFrom)
        .then(loginOutcome, (failure) => ({ failed: message(failure) }));
    }
    await useWebApps.getState().refresh();
    const row = appById(made.id) ?? made;
    if (!added) {
      toast(`Installed “${row.label}”, but couldn't add it to this workspace — it is listed under “Not in any workspace” in Settings › Web apps`, "error");
      return row;
    }
    toast(`Installed “${row.label}” — it is in the dock${typeof copied === "string" ? INSTALLED_NOTE[copied] : ""}`, "success");
    if (copied && typeof copied === "object") toast(`Couldn't copy the sign-in (${copied.failed}) — sign in once in the app`, "warning");
    if (reveal) setTimeout(() => revealWebApp(row.id), 0);
    return row;
  } catch (failure) {
    toast(`Couldn't install: ${message(failure)}`, "error");
    return null;
  }
}

/** Copies a browser profile's sign-in into the app, once. */
export async function copyLoginFrom(id: string, profile: { id: string; name: string }): Promise<void> {
  const app = appById(id);
  if (!app) return;
  try {
    const outcome = loginOutcome(await webAppsApi().importLogin(id, { session: { kind: "profile", id: profile.id } }));
    if (outcome === "app") toast(`Copied your sign-in from the “${profile.name}” browser profile into “${app.label}”`, "success");
    else if (outcome === "provider") toast(`Copied your Google / Microsoft sign-in from the “${profile.name}” browser profile — “Sign in with …” in “${app.label}” takes one click`, "success");
    else toast(`The “${profile.name}” browser profile has no sign-in for ${hostOf(app.startUrl)} — sign in there first, or in the app`, "info");
  } catch (failure) {
    toast(`Couldn't copy the sign-in: ${message(failure)}`, "error");
  }
}

export async function updateWebApp(id: string, patch: Patch): Promise<boolean> {
  try {
    await webAppsApi().update(id, patch);
    await useWebApps.getState().refresh();
    return true;
  } catch (failure) {
    toast(`Couldn't save: ${message(failure)}`, "error");
    return false;
  }
}

export async function reorderWebApps(ids: string[]): Promise<void> {
  try {
    await webAppsApi().reorder(ids);
  } catch (failure) {
    toast(message(failure), "error");
  }
  await useWebApps.getState().refresh();
}

export async function deleteInstance(id: string, label: string): Promise<boolean> {
  dropViewsOf(id);
  try {
    await webAppsApi().uninstall(id);
  } catch (failure) {
    toast(`Couldn't delete “${label}”: ${message(failure)}`, "error");
    return false;
  }
  setWebAppBadge(id, null);
  await forgetEverywhere(id);
  await useWebApps.getState().refresh();
  return true;
}

export async function uninstallWebApp(id: string): Promise<void> {
  const app = appById(id);
  if (!app) return;
  const profile = profileOfApp(app);
  const ok = await confirmDialog(
    profile
      ? { title: `Delete “${app.label}”?`, message: `${usedInText(id)} Its sign-in belongs to the “${profile.name}” browser profile and stays there — the profile, its browser tabs and other apps are not affected.`, confirmLabel: "Delete app", danger: true }
      : { title: `Delete “${app.label}” and its login?`, message: `${usedInText(id)} Deletes its cookies, storage and cache — you will be signed out of ${hostOf(app.startUrl)} in this app. Other web apps and the browser are not affected.`, confirmLabel: "Delete app and login", danger: true },
  );
  if (ok && (await deleteInstance(id, app.label))) toast(`Deleted “${app.label}” and its login`, "success");
}

export async function clearWebAppData(id: string): Promise<void> {
  const app = appById(id);
  if (!app) return;
  const profile = profileOfApp(app);
  if (profile) {
    const go = await confirmDialog({
      title: `“${app.label}” uses the “${profile.name}” browser profile`,
      message: "It shares that profile's sign-ins, cookies and storage. Sign out on the site itself, or clear the profile's data in Settings › Browser — that signs out the profile's browser tabs too. To give this app a sign-in of its own, switch it to an own environment in App settings.",
      confirmLabel: "App settings…",
    });
    if (go) appSettings(id);
    return;
  }
  const ok = await confirmDialog({
    title: `Sign out of “${app.label}”?`,
    message: "Deletes this app's cookies, local storage, IndexedDB and cache (signs you out). The app stays installed; an open page reloads.",
    confirmLabel: "Clear data",
    danger: true,
  });
  if (!ok) return;
  try {
    await webAppsApi().clear(id);
    toast(`Cleared “${app.label}” — signed out`, "success");
  } catch (failure) {
    toast(`Couldn't clear: ${message(failure)}`, "error");
  }
}

/** Takes the app out of a workspace; when no other workspace keeps it, asks whether to delete it too. */
export async function removeFromWorkspace(app: WebAppRow, workspace: string | null = currentWorkspace()?.id ?? null): Promise<void> {
  if (!workspace) return;
  const { id, label } = app;
  const where = workspaceName(workspace);
  const others = () => workspacesListingWebApp(id).filter((w) => w !== workspace);
  const plain = async () => {
    if (!(await dropReference(id, workspace))) return;
    closeViewsIn(id, workspace);
    const rest = others();
    toast(rest.length ? `Removed “${label}” from ${where} — still in ${namesText(rest)}` : `Removed “${label}” from ${where} — its login is kept`, "success");
  };
  if (others().length) return plain();
  const onProfile = !!profileOf(app);
  const { answer } = await confirmChoice({
    title: `Remove “${label}” from ${where}?`,
    message: onProfile
      ? "No other workspace uses it. Delete the app (its sign-in belongs to a browser profile and stays there), or keep it in Settings › Web apps under “Not in any workspace”."
      : "No other workspace uses it. Delete its login (cookies, storage and cache — you will be signed out), or keep the login: it stays in Settings › Web apps under “Not in any workspace”, ready to add again.",
    confirmLabel: onProfile ? "Remove and delete app" : "Remove and delete login",
    danger: true,
    alternate: { label: onProfile ? "Keep app" : "Keep login", run: () => {} },
  });
  if (answer === "cancel") return;
  if (answer === "alternate") return plain();
  // Another window may have added the app to a workspace while the dialog was open.
  const rest = others();
  if (rest.length) {
    if (onProfile) return plain();
    if (!(await dropReference(id, workspace))) return;
    closeViewsIn(id, workspace);
    toast(`Removed “${label}” from ${where} — its login was kept: ${namesText(rest)} uses it now`, "info");
    return;
  }
  if (await deleteInstance(id, label)) toast(onProfile ? `Removed “${label}”` : `Removed “${label}” and deleted its login`, "success");
}

/** Brings the app's page from another window into this one. */
export async function moveHere(id: string): Promise<void> {
  try {
    const tab = await webAppsApi().open(id, { take: true });
    const b = await browserParts();
    b.applyTab(tab as never);
    revealWebApp(id);
  } catch (failure) {
    toast(`Couldn't move the app here: ${message(failure)}`, "error");
  }
}

/** Shows the app's view on the stage, moving it there from the side panel or from hiding. */
export function openOnStage(id: string): void {
  const stage = useStage.getState();
  const view = viewOfApp(id);
  if (!view) {
    stage.openApp(regId(id));
    const made = viewOfApp(id);
    if (made && !isOnStage(useStage.getState(), made)) useStage.getState().toStage(made);
    return;
  }
  stage.adoptView(view);
  if (!isOnStage(useStage.getState(), view)) useStage.getState().toStage(view);
  useStage.getState().reveal(view);
}

/** Gives the app's view a window of its own, opening the view first when there is none. */
export async function openInSeparateWindow(id: string): Promise<void> {
  let view = viewOfApp(id);
  if (!view) {
    revealWebApp(id);
    view = viewOfApp(id);
  }
  if (view) await hook("detachView")?.(view);
}

export async function promptNavigate(id: string): Promise<void> {
  const app = appById(id);
  if (!app) return;
  const value = await new Promise<string | null>((resolve) =>
    showDialog({
      kind: "prompt",
      title: `Open a link in “${app.label}”`,
      label: "Address (sign-in links from email, a copied page URL…)",
      value: "",
      confirmLabel: "Open",
      validate: (v: string) => (v.trim() ? null : "Enter an address"),
      onSubmit: (v: string) => resolve(v),
      onCancel: () => resolve(null),
    }),
  );
  if (value === null) return;
  revealWebApp(id);
  try {
    await webAppsApi().navigate(id, value.trim());
  } catch (failure) {
    toast(message(failure), "error");
  }
}

export async function reloadApp(id: string): Promise<void> {
  const tab = appById(id)?.tab;
  if (!tab) return;
  const b = await browserParts();
  await b.browserApi().go(tab, "reload").catch(() => {});
}

export function currentUrl(id: string): string {
  const app = appById(id);
  return app?.lastUrl || app?.startUrl || "";
}

/** Copies the page's address; a copy that fails is silent, as the menu's other small failures are. */
export function copyAppUrl(url: string): Promise<void> {
  return copyText(url).then((ok) => {
    if (ok) toast("Address copied", "success");
  });
}

export function openOutside(url: string, target: "default" | "builtin" | "system" = "default"): void {
  void openLink(url, { target, source: "web app", skipApps: true });
}

export function appSettings(id: string): void {
  useWebApps.setState({ editing: id });
  openSettings("webapps");
}

export const ZOOMS = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];

/** The zoom one step from `zoom` in `direction` (0: back to 1). */
export function nextZoom(zoom: number, direction: number): number {
  if (direction === 0) return 1;
  let i = ZOOMS.findIndex((z) => z >= zoom - 0.001);
  if (i < 0) i = 5;
  return ZOOMS[Math.max(0, Math.min(ZOOMS.length - 1, i + direction))]!;
}

export async function zoomStep(id: string, direction: number): Promise<void> {
  const tab = appById(id)?.tab;
  if (!tab) return;
  const b = await browserParts();
  const current = b.useBrowser.getState().tabs[tab]?.zoom ?? 1;
  const zoom = nextZoom(current, direction);
  await b.browserApi().zoom(tab, zoom).catch(() => {});
  const info = b.useBrowser.getState().tabs[tab];
  if (info) b.applyTab({ ...info, zoom });
  await webAppsApi().update(id, { zoom }).catch(() => {});
}

export interface MenuOptions {
  url?: string;
  onFind?: () => void;
  onHome?: () => void;
  onShowHere?: () => void;
  onAddress?: () => void;
}

let openInstallFor: ((siblingOf?: string) => void) | null = null;
export function provideInstallOpener(open: (siblingOf?: string) => void): void {
  openInstallFor = open;
}

/** The app's menu, in groups; the dock's leaves out what only the view offers. */
export async function webAppMenuGroups(id: string, options: MenuOptions = {}, dock = false): Promise<{ items: MenuItem[] }[]> {
  const app = appById(id);
  if (!app) return [];
  const b = await browserParts();
  const tab = app.tab ? b.useBrowser.getState().tabs[app.tab] : undefined;
  const live = !!tab;
  const url = options.url || app.lastUrl || app.startUrl;
  const groups: { items: MenuItem[] }[] = [];
  const add = (items: (MenuItem | false | null | undefined)[]) => {
    const kept = items.filter((i): i is MenuItem => !!i);
    if (kept.length) groups.push({ items: kept });
  };
  const elsewhere = webAppsApi().native && !!tab && tab.window !== currentWindowLabel();
  // Offered wherever the page is elsewhere; where pages cannot change windows the open refuses.
  if (elsewhere) add([{ id: "here", label: "Show here", hint: "moves the page to this window", run: options.onShowHere ?? (() => void moveHere(id)) }]);
  if (!dock) {
    const view = viewOfApp(id);
    const s = useStage.getState();
    const staged = !!view && isOnStage(s, view) && s.panel !== view;
    add([
      { id: "open", label: view ? "Show" : "Open", run: () => revealWebApp(id) },
      !staged && { id: "stage", label: "Open on the stage", run: () => openOnStage(id) },
    ]);
  }
  if (live) {
    // The hint names what quitting gives back, as the memory panel writes it, once it is known.
    await b.readMemory();
    const footprint = b.useMemory.getState().report?.tabs.find((r) => r.id === tab.id)?.footprint;
    add([{ id: "quit", label: `Quit ${app.label}`, hint: footprint != null ? `frees ${b.formatBytes(footprint)}` : "frees memory", run: () => void quitApp(id) }]);
  }
  add([
    !dock && options.onHome && { id: "home", label: "Home page", run: options.onHome },
    ...(app.shortcuts ?? []).map((s, i) => ({ id: `sc:${i}`, label: s.name, ...(i === 0 ? { header: "Jump to" } : {}), run: () => { revealWebApp(id); void webAppsApi().navigate(id, s.url).catch(() => {}); } })),
  ]);
  add([
    { id: "reload", label: "Reload", shortcut: `${MOD}R`, disabled: !live, run: () => void reloadApp(id) },
    !dock && options.onFind && { id: "find", label: "Find in page…", shortcut: `${MOD}F`, disabled: !live, run: options.onFind },
    { id: "link", label: "Open link in app…", hint: "sign-in links", ...(options.onAddress ? { shortcut: `${MOD}L` } : {}), run: options.onAddress ?? (() => void promptNavigate(id)) },
  ]);
  // Offered for every app with its own data store; where the platform cannot copy cookies the
  // back end refuses, and the refusal is the failure toast.
  if (!profileOf(app)) {
    const profiles = b.useBrowser.getState().profiles;
    add(
      profiles.length === 1
        ? [{ id: "login:0", label: "Copy sign-in from browser", run: () => void copyLoginFrom(id, profiles[0]!) }]
        : profiles.map((p, i) => ({ id: `login:${i}`, label: p.name, ...(i === 0 ? { header: "Copy sign-in from browser profile" } : {}), run: () => void copyLoginFrom(id, p) })),
    );
  }
  add([{ id: "another", label: "Add another account…", hint: "other profile or environment", run: () => openInstallFor?.(id) }]);
  add([
    { id: "browser", label: "Open in kivo browser", run: () => openOutside(url, "builtin") },
    { id: "system", label: "Open in system browser", run: () => openOutside(url, "system") },
    { id: "copy", label: "Copy page address", run: () => copyAppUrl(url) },
  ]);
  // Where the page cannot move to another window, the view's move is refused with the reason.
  const windowItem: MenuItem = { id: "window", label: "Open in separate window", run: () => void openInSeparateWindow(id) };
  if (!live) add([windowItem]);
  else {
    const zoom = tab.zoom ?? 1;
    add([
      windowItem,
      { id: "zin", label: `Zoom in (${Math.round(zoom * 100)}%)`, shortcut: `${MOD}=`, run: () => void zoomStep(id, 1) },
      { id: "zout", label: "Zoom out", shortcut: `${MOD}-`, run: () => void zoomStep(id, -1) },
      { id: "zreset", label: "Actual size", shortcut: `${MOD}0`, disabled: zoom === 1, run: () => void zoomStep(id, 0) },
      { id: "devtools", label: "Web Inspector", shortcut: formatShortcut(`⌥${MOD}I`), run: () => void b.browserApi().devtools(tab.id).catch((f) => toast(message(f), "error")) },
    ]);
  }
  add([{ id: "settings", label: "App settings…", run: () => appSettings(id) }]);
  const own = !profileOf(app);
  add([
    own
      ? { id: "clear", label: "Sign out / clear data…", danger: true, run: () => void clearWebAppData(id) }
      : { id: "clear", label: "Sign out…", hint: `profile ${profileOfApp(app)?.name ?? ""}`, run: () => void clearWebAppData(id) },
    ...removeItem(app),
    { id: "uninstall", label: own ? "Delete app and login…" : "Delete app…", danger: true, run: () => void uninstallWebApp(id) },
  ]);
  return groups;
}

/** The same menu as one list, each group after the first starting with a separator. */
export async function webAppMenuItems(id: string, options: MenuOptions = {}): Promise<MenuItem[]> {
  const groups = await webAppMenuGroups(id, options);
  return groups.flatMap((g, i) => g.items.map((item, j) => (i > 0 && j === 0 ? { ...item, separatorBefore: true } : item)));
}

function removeItem(app: WebAppRow): MenuItem[] {
  const ws = currentWorkspace();
  if (!ws || !ws.webApps.includes(app.id)) return [];
  const last = !workspacesListingWebApp(app.id).some((w) => w !== ws.id);
  return [{ id: "removeWs", label: `Remove from ${ws.name}${last ? "…" : ""}`, danger: last, run: () => void removeFromWorkspace(app, ws.id) }];
}

export async function dockMenuGroups(id: string): Promise<{ items: MenuItem[] }[]> {
  await ensureWebAppsReady();
  return webAppMenuGroups(id, {}, true);
}

export async function quitApp(id: string): Promise<void> {
  dropViewsOf(id);
  await webAppsApi().close(id).catch(() => {});
  await useWebApps.getState().refresh();
}
