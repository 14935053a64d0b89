/**
 * The browser background of a window: loads the store, follows the back end's tab events,
 * places tabs that pages and links open, runs keys pressed inside pages, and closes the
 * tabs of a Browser view the user closed (keeping them in the closed list).
 */
import { browserFollow } from "./follow";
import { currentWindowLabel, inDesktopShell, invokeCommand } from "../native";
import { currentViews, isOnStage, useStage } from "../shell/stage";
import { confirmChoice, errorText, toast, useUi } from "../shell/stores/ui";
import { browserApi, type TabInfo } from "./api";
import { applyTab, attachTab, browserViews, forgetTab, loadClosedTabs, rememberTabs, runViewCommand, useBrowser, viewOfTab, viewStateOf, type ViewTab } from "./store";

/** Tabs that no view lists any more are closed after this long. */
export const ORPHAN_MS = 2500;

function ours(tab: { window?: string } | null | undefined): boolean {
  if (!tab) return false;
  if (!inDesktopShell) return true;
  return !tab.window || tab.window === currentWindowLabel();
}

/** The Browser view things open in: the last used one of this workspace, else the first. */
export function targetView(): string | null {
  const s = useStage.getState();
  const here = currentViews(s).filter((v) => v.app === "browser").map((v) => v.id);
  const last = useBrowser.getState().lastView;
  if (last && here.includes(last)) return last;
  return s.mru.find((id) => here.includes(id)) ?? here[0] ?? null;
}

export function ensureBrowserView(): string | null {
  const found = targetView();
  if (found) {
    useStage.getState().focus(found, { reveal: true });
    return found;
  }
  useStage.getState().openApp("browser");
  return targetView();
}

/** Places a tab the back end opened (an agent's, a page's pop-up) in a Browser view of this window. */
export function placeOpened(p: { tab?: TabInfo; select?: boolean; reveal?: boolean; openerTab?: string }): void {
  const tab = p.tab;
  if (!tab || !ours(tab) || tab.session?.kind === "app") return;
  applyTab(tab);
  const listed = viewOfTab(tab.id);
  const opener = p.openerTab ? viewOfTab(p.openerTab) : null;
  let target = listed ?? opener;
  if (!target && (p.reveal || !targetView())) target = ensureBrowserView();
  if (target && p.reveal) useStage.getState().focus(target, { reveal: true });
  target = target ?? targetView();
  if (!target) return;
  if (listed === target) {
    if (p.select) useStage.getState().setViewState(target, { active: tab.id });
    return;
  }
  attachTab(target, tab, p.select !== false, p.openerTab ?? viewStateOf(target).active);
}

function blockedText(url: string, tooLong: boolean): string | null {
  let scheme: string;
  try {
    scheme = new URL(url).protocol.replace(/:$/, "");
  } catch {
    return null;
  }
  if (["about", "http", "https"].includes(scheme)) return null;
  if (["kivo", "kivoasset", "kivoproto", "ipc", "file", "javascript"].includes(scheme)) return `Blocked a ${scheme}: link — pages can't open kivo or local files`;
  return tooLong ? `Blocked a ${scheme}: link — the link is too long to open` : `Blocked a ${scheme}: link — pages can't open it`;
}

interface PermissionAsk {
  tab: string;
  origin: string;
  top: string | null;
  kind: string;
}

const PERMISSION_WORDS: Record<string, string> = {
  microphone: "your microphone",
  camera: "your camera",
  geolocation: "your location",
  notifications: "notifications",
  "clipboard-read": "what you copied",
  "display-capture": "your screen",
  midi: "MIDI devices",
};

/** Asks whether the site may use what it asked for; the answer is remembered unless the question is closed. */
async function askPermission(p: PermissionAsk): Promise<void> {
  const site = hostOf(p.origin) ?? p.origin;
  const what = PERMISSION_WORDS[p.kind] ?? p.kind;
  const inTop = p.top ? ` (inside ${hostOf(p.top) ?? p.top})` : "";
  const choice = await confirmChoice({
    title: `Allow ${site} to use ${what}?`,
    message: `${site}${inTop} asks to use ${what}. Your answer is remembered for this site.`,
    confirmLabel: "Allow",
    alternate: { label: "Don't allow", run: () => undefined },
  });
  const allow = choice.answer === "confirm";
  const remember = choice.answer !== "cancel";
  try {
    await invokeCommand("browser_permission_answer", { tab: p.tab, origin: p.origin, kind: p.kind, allow, top: p.top, remember });
  } catch (failure) {
    toast(`Couldn't save the answer: ${errorText(failure)}`, "error");
  }
}

function hostOf(url: string | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).host || null;
  } catch {
    return null;
  }
}

/* ---------- tabs of views that went away ---------- */

interface Gone {
  view: string;
  at: number;
  tab: ViewTab;
}

function watchOrphans(): () => void {
  let known = new Map<string, ViewTab[]>();
  const snapshot = () => {
    const m = new Map<string, ViewTab[]>();
    for (const v of browserViews()) m.set(v, viewStateOf(v).tabs);
    return m;
  };
  known = snapshot();
  return useStage.subscribe(() => {
    const now = snapshot();
    const gone: Gone[] = [];
    for (const [view, tabs] of known) if (!now.has(view)) tabs.forEach((tab, at) => gone.push({ view, at, tab }));
    known = now;
    if (gone.length === 0) return;
    setTimeout(() => {
      const due = gone.filter((g) => !viewOfTab(g.tab.id));
      if (due.length === 0) return;
      console.info(`browser: closing ${due.length} orphan tab(s)`);
      const byView = new Map<string, { id: string; url: string; session: ViewTab["session"]; title: string; pinned?: boolean }[]>();
      for (const g of due) {
        const live = useBrowser.getState().tabs[g.tab.id];
        const url = live?.url ?? g.tab.url;
        if (url && url !== "about:blank") {
          const list = byView.get(g.view) ?? [];
          list.push({ id: g.tab.id, url, session: g.tab.session, title: live?.title ?? g.tab.title, pinned: g.tab.pinned });
          byView.set(g.view, list);
        }
        if (live) void browserApi().close(g.tab.id, { view: g.view, index: g.at }).catch(() => undefined);
        forgetTab(g.tab.id);
      }
      for (const [view, tabs] of byView) rememberTabs(view, tabs);
    }, ORPHAN_MS);
  });
}

/* ---------- start ---------- */

let started: Promise<void> | null = null;

/**
 * Runs one of a Browser view's commands from outside it (the palette's tab search and
 * history): in the last used view, or a new one, once that view has registered its runner.
 * Answers whether it ran.
 */
export async function runInBrowserView(command: string): Promise<boolean> {
  await startBrowserBackground();
  const view = ensureBrowserView();
  if (!view) return false;
  const tab = () => viewStateOf(view).active ?? "";
  for (let i = 0; i < 40; i++) {
    if (runViewCommand(view, command, tab() || undefined)) return true;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return false;
}

export function startBrowserBackground(): Promise<void> {
  if (started) return started;
  started = (async () => {
    const api = browserApi();
    // Automated checks of the real window read the browser store the way the stage exposes its own.
    if (typeof navigator !== "undefined" && navigator.webdriver && !("__KIVO_BROWSER__" in window))
      Object.defineProperty(window, "__KIVO_BROWSER__", { configurable: true, value: Object.freeze({ useBrowser }) });
    await useBrowser.getState().init();
    watchOrphans();
    await api.on<TabInfo>("browser:tab", (tab) => {
      if (tab && typeof tab.id === "string" && ours(tab)) applyTab(tab);
    });
    await api.on<{ id: string }>("browser:tab-closed", (p) => p?.id && forgetTab(p.id));
    // Profiles added, renamed or removed anywhere (another window, an agent) reach every window's store.
    await api.on("browser:profiles", () => {
      void api.state().then((snap) => useBrowser.setState({ profiles: snap.profiles, defaultProfile: snap.defaultProfile }), () => {});
    });
    await api.on<{ tab?: TabInfo; select?: boolean; reveal?: boolean; openerTab?: string }>("browser:open", (p) => placeOpened(p ?? {}));
    browserFollow.listening = true;
    await api.on<{ tab?: string; key?: string }>("browser:key", (p) => {
      const tab = p?.tab;
      const key = p?.key;
      if (!tab || !key) return;
      const view = viewOfTab(tab);
      if (!view || /^workspace-[1-9]$/.test(key)) return;
      if (key === "palette") useUi.getState().setPaletteOpen(true);
      else runViewCommand(view, key, tab);
    });
    await api.on<{ tab?: string }>("browser:focus", (p) => {
      const view = p?.tab ? viewOfTab(p.tab) : null;
      if (!view) return;
      useBrowser.setState({ lastView: view });
      const s = useStage.getState();
      if (s.focused !== view && isOnStage(s, view)) s.focus(view);
    });
    // An agent's `select` brings its tab into view in the browser view that holds it.
    await api.on<{ tab?: string }>("browser:select-tab", (p) => {
      const tab = p?.tab;
      const view = tab ? viewOfTab(tab) : null;
      if (!tab || !view) return;
      const s = useStage.getState();
      s.setViewState(view, { active: tab });
      if (isOnStage(s, view)) s.focus(view);
    });
    await api.on<{ tab?: string; url?: string }>("browser:window-blocked", (p) => {
      const host = hostOf(p?.tab ? useBrowser.getState().tabs[p.tab]?.url : undefined) ?? hostOf(p?.url);
      if (host) toast(`Blocked a pop-up from ${host}`, "info");
    });
    await api.on<PermissionAsk>("browser:permission", (p) => {
      if (p && typeof p.tab === "string" && ours(useBrowser.getState().tabs[p.tab])) void askPermission(p);
    });
    await api.on<{ url?: string; tooLong?: boolean }>("browser:blocked", (p) => {
      const text = p?.url ? blockedText(p.url, !!p.tooLong) : null;
      if (text) toast(text, "info");
    });
    if (api.native) await loadClosedTabs();
    // A tab's links to other apps ask first; there is a tab to ask about only from here on.
    if (api.native)
      void import("./links")
        .then((m) => m.followAppLinks((tab) => useBrowser.getState().tabs[tab]?.window ?? null))
        .catch((failure) => console.warn("browser: app-link questions are not followed", failure));
  })().catch((failure) => {
    console.warn("browser: the background did not start", failure);
    started = null;
  });
  return started;
}
