/**
 * The browser background of a window: loads the store, follows the back end's tab events,
 * places tabs that pages and links open, runs keys pressed inside pages, and closes the
 * tabs of a Browser view the user closed (keeping them in the closed list).
 */
import { browserFollow } from "./follow";
import { hook, peekHook } from "../shell/commands/hooks";
import { defaultAppFor } from "../shell/links/links";
import { installLinkMenus } from "../shell/links/linkMenus";
import { provide } from "../shell/slots";
import { createView, currentViews, hide, isCurrent, isOnStage, takeDeleted, useStage } from "../shell/stage";
import { browserBadge, setBrowserBadge } from "../shell/apps/badges";
import { currentWindowLabel, inDesktopShell } from "../native";
import { confirmChoice, errorText, toast, useUi } from "../shell/stores/ui";
import { browserApi, type SessionSpec, type TabInfo } from "./api";
import { downloadToast, hostOf, startDownloads, type DownloadEvent } from "./downloads";
import { formatBytes, useMemory, type MemoryReport } from "./memory";
import { sessionLabel } from "./sessions";
import { applyTab, applyTabRecord, attachTab, browserViews, forgetTab, linkProfiles, loadClosedTabsOnce, rememberTabs, revealTab, setBrowserViewMaker, runViewCommand, showTabIn, useBrowser, viewOfTab, viewStateOf, workspaceSession, type ViewTab } from "./store";
import { forwardedWorkspaceKey } from "../workspaces";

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

/**
 * The Browser view things open in, brought to the user: revealed on the stage, else made the
 * panel. With none, the Browser app is opened: its new panel, else whatever view it gave.
 */
export function ensureBrowserView(): string | null {
  const found = targetView();
  const s = useStage.getState();
  if (found) {
    if (isOnStage(s, found)) s.focus(found, { reveal: true });
    else s.setPanel(found);
    return found;
  }
  s.openApp("browser");
  const after = useStage.getState();
  return after.panel && after.views[after.panel]?.app === "browser" ? after.panel : targetView();
}

/** Places a tab the back end opened (an agent's, a page's pop-up) in a Browser view of this window. */
export function placeOpened(p: { tab?: TabInfo; select?: boolean; reveal?: boolean; openerTab?: string; agent?: boolean }): void {
  const tab = p.tab;
  if (!tab || !ours(tab) || tab.session?.kind === "app") return;
  applyTab(tab);
  const listed = viewOfTab(tab.id);
  const opener = p.openerTab ? viewOfTab(p.openerTab) : null;
  if (p.agent) {
    placeAgents(tab, listed, opener, p);
    return;
  }
  let target = listed ?? opener;
  if (!target && (p.reveal || !targetView())) target = ensureBrowserView();
  if (target && p.reveal) useStage.getState().focus(target, { reveal: true });
  target = target ?? targetView();
  if (!target) return;
  if (listed === target) {
    if (p.select) showTabIn(target, tab.id);
    return;
  }
  // Opened from a tab of this view: right after it, in its group.
  const fromOpener = !!opener && opener === target;
  attachTab(target, tab, p.select !== false, fromOpener ? p.openerTab : viewStateOf(target).active, fromOpener);
}

/**
 * An agent's tab goes where the agent works without taking the user's tab: the view that lists
 * it, its opener's, else the one things open in, selected only where no tab is active. A window
 * without any Browser view gets none for it: the page loads and answers off screen, and only
 * `reveal` (or a later select) brings a view.
 */
function placeAgents(tab: TabInfo, listed: string | null, opener: string | null, p: { reveal?: boolean; openerTab?: string }): void {
  const target = listed ?? opener ?? targetView();
  if (target && !listed) {
    const fromOpener = !!opener && opener === target;
    const active = viewStateOf(target).active;
    attachTab(target, tab, !active, fromOpener ? p.openerTab : active, fromOpener);
  }
  if (!p.reveal) return;
  let view = viewOfTab(tab.id);
  if (!view) {
    view = ensureBrowserView();
    if (view) attachTab(view, tab, true, viewStateOf(view).active);
  }
  if (view) revealTab(view, tab.id);
}

/** The toast for a link a page was not let open, by its scheme (null: nothing to say). */
export function blockedText(url: string, tooLong: boolean): string | null {
  let scheme: string;
  try {
    scheme = new URL(url).protocol.replace(/:$/, "");
  } catch {
    return null;
  }
  if (["about", "http", "https"].includes(scheme)) return null;
  if (["kivo", "kivoasset", "kivoproto", "kivo-app", "ipc", "file", "javascript"].includes(scheme)) return `Blocked a ${scheme}: link — pages can't open kivo or local files`;
  return tooLong ? `Blocked a ${scheme}: link — the link is too long to open` : `Blocked a ${scheme}: link — pages can't open it`;
}

interface PermissionAsk {
  tab: string;
  origin: string;
  top: string | null;
  kind: string;
  session?: SessionSpec;
}

const PERMISSION_WORDS: Record<string, string> = {
  microphone: "your microphone",
  camera: "your camera",
  geolocation: "your location",
  notifications: "notifications",
  "clipboard-read": "your clipboard",
  "display-capture": "screen recording",
  midi: "MIDI devices",
  sensors: "motion sensors",
  "media-key-system-access": "protected media (DRM)",
  "local-fonts": "your installed fonts",
  "window-management": "window management",
  "automatic-downloads": "automatic downloads",
  "file-system-access": "files on this computer",
};

/** The title and message of the question whether a site may use what it asked for. */
export function permissionWords(p: PermissionAsk, label: string): { title: string; message: string } {
  const host = hostOf(p.origin) ?? p.origin;
  const what = PERMISSION_WORDS[p.kind] ?? p.kind;
  const topHost = p.top ? (hostOf(p.top) ?? p.top) : null;
  const title = topHost ? `Allow ${topHost} and ${host} embedded in it to use ${what}?` : `Allow ${host} to use ${what}?`;
  const embeds = topHost ? `The page ${topHost} embeds ${host}; allowing lets both use it. ` : "";
  const where =
    p.session?.kind === "app"
      ? `In your web app “${label}”. kivo remembers your choice for ${host} in this app (Settings › Web apps lists and resets it).`
      : `In the browser session “${label}”. kivo remembers your choice for ${host} in this session (Settings › Browser & links lists and resets it).`;
  return { title, message: `${embeds}${where} Allowing reloads the page.` };
}

/** Asks whether the site may use what it asked for; the answer is remembered unless the question is closed. */
async function askPermission(p: PermissionAsk): Promise<void> {
  const tab = useBrowser.getState().tabs[p.tab];
  const session = p.session ?? tab?.session;
  const label = session ? sessionLabel(session, useBrowser.getState().profiles) : "Default";
  const words = permissionWords({ ...p, session }, label);
  const choice = await confirmChoice({
    title: words.title,
    message: words.message,
    confirmLabel: "Allow",
    alternate: { label: "Don't allow", run: () => undefined },
    // Esc or closing the question leaves it unanswered; there is no third button for that.
    hideCancel: true,
  });
  const allow = choice.answer === "confirm";
  const remember = choice.answer !== "cancel";
  // A tab that went meanwhile has nobody waiting for the answer.
  await browserApi().permissionAnswer(p.tab, p.origin, p.kind, allow, p.top, remember).catch(() => undefined);
}

/**
 * A site's question reaches every window: the window of the tab asks it. A tab this window's
 * store does not know is asked about too, unless the back end's record of it names another
 * window (whose own store has it and asks there; two questions could give two answers).
 */
async function permissionAsked(p: PermissionAsk): Promise<void> {
  let tab: TabInfo | undefined = useBrowser.getState().tabs[p.tab];
  if (!tab && inDesktopShell) tab = (await browserApi().state().catch(() => null))?.tabs.find((t) => t.id === p.tab);
  if (tab && !ours(tab)) return;
  await askPermission(p);
}

/* ---------- links other applications hand over ---------- */

let draining = false;
let drainAgain = false;

/** Opens (or, while the user is busy typing, offers) each link other applications handed over. */
async function drainIncoming(): Promise<void> {
  if (draining) {
    drainAgain = true;
    return;
  }
  draining = true;
  try {
    do {
      drainAgain = false;
      const { links } = await browserApi().incomingTake();
      for (const link of links) {
        if (userBusy()) {
          toast(linkWords(link), "info", { label: "Open", run: () => openIncoming(link) }, { title: "Link from another app", duration: null });
        } else await openIncoming(link);
      }
    } while (drainAgain);
  } catch (failure) {
    console.warn("browser: handed-over links were not taken", failure);
  } finally {
    draining = false;
  }
}

function linkWords(link: string): string {
  try {
    const u = new URL(link);
    return u.pathname === "/" ? u.host : `${u.host}${u.pathname}`;
  } catch {
    return link;
  }
}

let lastInput = 0;
if (typeof window !== "undefined") {
  window.addEventListener("keydown", () => (lastInput = Date.now()), true);
  window.addEventListener("pointerdown", () => (lastInput = Date.now()), true);
}

function userBusy(): boolean {
  return typeof document !== "undefined" && document.hasFocus() && Date.now() - lastInput < 3000;
}

async function openIncoming(link: string): Promise<void> {
  try {
    await peekHook("webAppsReady")?.();
  } catch {
    // The web apps' list is only a way to open the link in one.
  }
  const app = defaultAppFor(link);
  if (app) {
    try {
      await app.open();
      return;
    } catch {
      // The browser opens it instead.
    }
  }
  try {
    if (await peekHook("openInWebAppTab")?.(link)) return;
  } catch {
    // The browser opens it instead.
  }
  const view = ensureBrowserView();
  try {
    const session = workspaceSession();
    const tab = await browserApi().open(link, session, "link");
    if (view) attachTab(view, tab, true, viewStateOf(view).active);
  } catch (failure) {
    toast(`Couldn't open ${link}: ${errorText(failure)}`, "error");
  }
}

/* ---------- an agent at work ---------- */

let agentNotice: { id: number; text: string; tab: string } | null = null;

/** Tells the user an agent started using the browser; the action shows what it did on the tab. */
function agentNoticeFor(tab: string, by: string | undefined): void {
  const text = `${by || "An agent"} is using the browser`;
  const open = useUi.getState().toasts.some((t) => t.id === agentNotice?.id);
  if (agentNotice && open && agentNotice.text === text) {
    agentNotice.tab = tab;
    return;
  }
  const notice = { id: 0, text, tab };
  notice.id = toast(text, "info", { label: "Activity", run: () => hook("openActivity")?.({ targetId: notice.tab }) });
  agentNotice = notice;
}


/* ---------- the memory saver's notices ---------- */

/** What the memory saver did when memory ran low: how many tabs it put to sleep and what that freed. */
export function memoryActedWords(report: { slept?: number; freed?: number }): string {
  const n = report.slept ?? 0;
  const freed = report.freed ?? 0;
  const size = freed > 0 ? ` (${formatBytes(freed)})` : "";
  const after = n === 1 ? "It reopens where you left it." : "They reopen where you left them.";
  return `This computer is low on memory: kivo put ${n} ${n === 1 ? "tab" : "tabs"} to sleep${size}. ${after}`;
}

/** Why the memory saver could not help: how many tabs it had to keep awake, and the first reasons. */
export function memoryStuckWords(report: { kept?: number; reasons?: readonly string[] }): string {
  const n = report.kept ?? 0;
  const reasons = (report.reasons ?? []).slice(0, 3);
  return `Memory is low and ${n}${n === 1 ? " tab is" : " tabs are"} kept awake${reasons.length ? ` (${reasons.join(", ")})` : ""}.`;
}

const openMemorySettings = { label: "Memory…", run: () => void import("../shell/commands/registry").then((m) => m.openSettings("browser" as never)) };

/* ---------- tabs of views that went away ---------- */

interface Gone {
  view: string;
  at: number;
  tab: ViewTab;
}

/** Tabs in no Browser view: the closed view's place of each, ids ever listed, ids sheltered, and since when each is orphaned. */
const orphans = {
  since: new Map<string, number>(),
  closedFrom: new Map<string, Gone>(),
  seen: new Set<string>(),
  sheltered: new Set<string>(),
  shelter: null as string | null,
  timer: null as ReturnType<typeof setTimeout> | null,
};

/** Live tabs of this window that no Browser view lists: not a web app's, and not an agent's unless kept. */
export function orphanTabs(window: string | null, native: boolean, keep: ReadonlySet<string> = new Set()): string[] {
  const listed = new Set<string>();
  for (const v of browserViews()) for (const t of viewStateOf(v).tabs) listed.add(t.id);
  return Object.values(useBrowser.getState().tabs)
    .filter((t) => !listed.has(t.id) && (!native || t.window === window) && t.session?.kind !== "app" && (t.openedBy !== "agent" || keep.has(t.id)))
    .map((t) => t.id);
}

/**
 * Keeps tabs that lost their place without anyone closing them in a hidden Browser view, at the
 * end and unselected, so the user finds them again there; answers that view's id.
 */
export function rehomeOrphans(tabs: readonly TabInfo[]): string | null {
  if (tabs.length === 0) return null;
  const entries = (list: readonly ViewTab[]) => [...list, ...tabs.filter((t) => !list.some((e) => e.id === t.id)).map((t): ViewTab => ({ id: t.id, url: t.url, title: t.title, session: t.session, ...(t.pinned ? { pinned: true } : {}) }))];
  const lastView = useBrowser.getState().lastView;
  const s = useStage.getState();
  const id = orphans.shelter;
  if (id && s.views[id]?.app === "browser") {
    s.setViewState(id, { tabs: entries(viewStateOf(id).tabs) });
  } else {
    const [made, nid] = createView(s, "browser", { state: { tabs: entries([]), active: null } });
    useStage.setState(hide(made, nid));
    orphans.shelter = nid;
  }
  useBrowser.setState({ lastView });
  return orphans.shelter;
}

function checkOrphans(): void {
  orphans.timer = null;
  const now = Date.now();
  const current = unlisted();
  const due: string[] = [];
  let next = Infinity;
  for (const [id, at] of orphans.since) {
    if (!current.has(id)) orphans.since.delete(id);
    else if (now - at >= ORPHAN_MS) due.push(id);
    else next = Math.min(next, ORPHAN_MS - (now - at));
  }
  if (next !== Infinity) orphans.timer = setTimeout(checkOrphans, next);
  for (const id of due) orphans.since.delete(id);
  const tabs = useBrowser.getState().tabs;
  // Seen in a view that is still there (or went without being closed): kept, asleep, in the shelter.
  const keep = due.filter((id) => orphans.seen.has(id) && !orphans.closedFrom.has(id) && tabs[id]);
  if (keep.length) {
    for (const id of keep) {
      orphans.sheltered.add(id);
      if (!tabs[id].asleep) void browserApi().sleep(id).catch(() => undefined);
    }
    rehomeOrphans(keep.map((id) => tabs[id]));
  }
  // The rest are closed: the tabs of a view the user closed at their places there, then the
  // tabs no view ever took (nothing placed them, so nothing would ever show or close them).
  const kept = new Set(keep);
  const closing: { id: string; from: Gone | null }[] = due
    .filter((id) => !kept.has(id) && (orphans.closedFrom.has(id) || tabs[id]))
    .map((id) => ({ id, from: orphans.closedFrom.get(id) ?? null }))
    .sort((a, b) => (a.from ? a.from.at : Infinity) - (b.from ? b.from.at : Infinity));
  if (closing.length === 0) return;
  console.info(`browser: closing ${closing.length} orphan tab(s)`);
  const byView = new Map<string, { id: string; url: string; session: ViewTab["session"]; title: string; pinned?: boolean }[]>();
  for (const { id, from } of closing) {
    orphans.closedFrom.delete(id);
    const live = useBrowser.getState().tabs[id];
    const url = live?.url ?? from?.tab.url ?? "";
    if (url && url !== "about:blank") {
      const view = from?.view ?? "";
      const list = byView.get(view) ?? [];
      const session = from?.tab.session ?? tabs[id].session;
      const pinned = from ? from.tab.pinned : live?.pinned;
      list.push({ id, url, session, title: live?.title ?? from?.tab.title ?? "", ...(pinned ? { pinned: true } : {}) });
      byView.set(view, list);
    }
    if (live) void browserApi().close(id, from ? { view: from.view, index: from.at } : undefined).catch(() => undefined);
    // Let go here and now: a record the back end no longer has fails its close and sends no
    // "browser:tab-closed", and would come back as an orphan to close every settle time.
    forgetTab(id);
  }
  for (const [view, list] of byView) rememberTabs(view, list);
}

/** The orphans of this window, and the tabs of closed views even when they have no live record. */
function unlisted(): Set<string> {
  const out = new Set(orphanTabs(currentWindowLabel(), inDesktopShell));
  for (const id of orphans.closedFrom.keys()) out.add(id);
  return out;
}

function noteOrphans(): void {
  const now = Date.now();
  const current = unlisted();
  // A tab that found a place stops counting: should it lose it again, its time starts afresh
  // rather than from when it first waited for one.
  for (const id of orphans.since.keys()) if (!current.has(id)) orphans.since.delete(id);
  for (const id of current) {
    // A tab no view has taken yet is tracked too: whoever opened it places it within the
    // settle time, or nobody will.
    if (orphans.since.has(id) || orphans.sheltered.has(id)) continue;
    orphans.since.set(id, now);
  }
  if (orphans.since.size && !orphans.timer) orphans.timer = setTimeout(checkOrphans, ORPHAN_MS);
}

/**
 * An agent's tab opened while the window had no Browser view waits in no view; the first view
 * things open in takes it, behind its active tab, shown only when that view shows nothing. A
 * tab that a view listed before is not taken back: one the user closes stays live until its
 * close is answered and would come back into the strip meanwhile, and a view that moved to
 * another window still lists its tabs there.
 */
function adoptAgentTabs(listed: ReadonlySet<string>): void {
  const into = targetView();
  if (!into) return;
  for (const tab of Object.values(useBrowser.getState().tabs)) {
    if (tab.openedBy !== "agent" || !ours(tab) || tab.session?.kind === "app") continue;
    if (listed.has(tab.id) || orphans.seen.has(tab.id) || orphans.closedFrom.has(tab.id) || viewOfTab(tab.id)) continue;
    const active = viewStateOf(into).active;
    attachTab(into, tab, !active, active);
  }
}

function watchOrphans(): () => void {
  let known = new Map<string, ViewTab[]>();
  const snapshot = () => {
    const m = new Map<string, ViewTab[]>();
    for (const v of browserViews()) m.set(v, viewStateOf(v).tabs);
    return m;
  };
  const step = () => {
    const now = snapshot();
    // A Browser view that the stage closed takes its tabs along once they settle; one that left
    // otherwise (moved to another window) lives on there, and its tabs with it.
    for (const [view, tabs] of known) {
      if (now.has(view) || !takeDeleted(view)) continue;
      tabs.forEach((tab, at) => orphans.closedFrom.set(tab.id, { view, at, tab }));
    }
    known = now;
    const listed = new Set<string>();
    for (const tabs of now.values()) for (const t of tabs) listed.add(t.id);
    const live = useBrowser.getState().tabs;
    for (const id of orphans.sheltered) if (!live[id] || listed.has(id)) orphans.sheltered.delete(id);
    for (const id of orphans.closedFrom.keys()) if (listed.has(id)) orphans.closedFrom.delete(id);
    for (const id of listed) orphans.seen.add(id);
    noteOrphans();
    adoptAgentTabs(listed);
  };
  known = snapshot();
  for (const tabs of known.values()) for (const t of tabs) orphans.seen.add(t.id);
  const unStage = useStage.subscribe(step);
  // A tab's record can arrive after its view dropped it: the store's tabs count as a change too.
  const unStore = useBrowser.subscribe((s, before) => {
    if (s.tabs !== before.tabs) noteOrphans();
  });
  return () => {
    unStage();
    unStore();
  };
}

/* ---------- start ---------- */

let started: Promise<void> | null = null;

/** The width of the picture a tab's previews show once its page has loaded. */
export const THUMB_PX = 320;
/** How long after a load the picture is taken: the page has drawn what it loaded by then. */
export const THUMB_AFTER_MS = 600;

/** Takes the tab's picture a moment after its load, where the platform can take one, for a tab still there. */
function thumbLater(id: string): void {
  if (!useBrowser.getState().platform.snapshots) return;
  setTimeout(() => {
    if (!useBrowser.getState().tabs[id]) return;
    void browserApi()
      .thumbnail(id, THUMB_PX)
      .then((picture) => {
        if (picture && useBrowser.getState().tabs[id]) useBrowser.getState().setThumb(id, picture);
      })
      .catch(() => undefined);
  }, THUMB_AFTER_MS);
}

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
    if (runViewCommand(view, command, tab())) return true;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return false;
}

/**
 * Opens the feedback page in the built-in browser: a tab of this window that shows it already
 * (same origin and path, not a web app's, not crashed) is brought into a Browser view (for the
 * user) and reused; otherwise a new tab opens it, marked as the agent's when an agent asked.
 */
export async function openFeedbackPage(url: string, by: "user" | "agent"): Promise<{ tab: string; url: string; reused: boolean }> {
  await startBrowserBackground();
  const want = new URL(url);
  const same = Object.values(useBrowser.getState().tabs).find((t) => {
    if (!ours(t) || t.session?.kind === "app" || t.crashed) return false;
    try {
      const u = new URL(t.url);
      return u.origin === want.origin && u.pathname === want.pathname;
    } catch {
      return false;
    }
  });
  if (same) {
    placeOpened({ tab: same, select: true, reveal: by === "user" });
    return { tab: same.id, url, reused: true };
  }
  const tab = await browserApi().open(url, workspaceSession(), by === "agent" ? "agent" : "ui");
  placeOpened({ tab, select: true, reveal: by === "user" });
  return { tab: tab.id, url, reused: false };
}

/** How long a tab counts as used by an agent from the moment it was first seen agent-active. */
export const AGENT_USE_MS = 120_000;
const agentSeen = new Map<string, number>();
let agentExpiry: ReturnType<typeof setTimeout> | null = null;
let onAgentExpiry: (() => void) | null = null;

/**
 * The tabs an agent uses now: agent-active, not paused, not a web app's, and first seen so
 * less than two minutes ago. `seen` keeps when each tab of this window (`mine`) was first
 * seen agent-active; a tab is forgotten only when it leaves the store, so a tab that an agent
 * lets go and takes up again goes on from its first sight. Also answers when the earliest of
 * the counted ones stops counting (null: none does).
 */
export function agentUse(
  tabs: readonly TabInfo[],
  seen: Map<string, number>,
  now: number,
  mine: (tab: TabInfo) => boolean = () => true,
): { used: { id: string; by: string }[]; next: number | null } {
  const live = new Set(tabs.map((t) => t.id));
  for (const id of [...seen.keys()]) if (!live.has(id)) seen.delete(id);
  const used: { id: string; by: string }[] = [];
  let next: number | null = null;
  for (const tab of tabs) {
    if (!mine(tab) || !tab.agent?.active) continue;
    const since = seen.get(tab.id) ?? now;
    seen.set(tab.id, since);
    if (tab.agent.paused || tab.session?.kind === "app") continue;
    const ends = since + AGENT_USE_MS;
    if (now >= ends) continue;
    used.push({ id: tab.id, by: tab.agent.by || "Agent" });
    next = next === null ? ends : Math.min(next, ends);
  }
  return { used, next };
}

/** An agent opened the tab: its two minutes of use start now, whenever it was first seen. */
export function markAgentUsed(seen: Map<string, number>, id: string, now: number): void {
  seen.set(id, now);
}

/** The Browser dock badge's counts, from this window's Browser views and its tabs' agent marks. */
export function browserBadgeNow(): ReturnType<typeof browserBadge> {
  const stage = useStage.getState();
  const current: string[] = [];
  const elsewhere: string[] = [];
  for (const v of browserViews()) {
    const ids = viewStateOf(v).tabs.map((t) => t.id);
    (isCurrent(stage, v) ? current : elsewhere).push(...ids);
  }
  const agentOpened: string[] = [];
  const tabs = Object.values(useBrowser.getState().tabs);
  for (const tab of tabs) {
    // A web app's tab is counted by its own dock entry.
    if (ours(tab) && tab.session?.kind !== "app" && tab.openedBy === "agent") agentOpened.push(tab.id);
  }
  const now = Date.now();
  const { used, next } = agentUse(tabs, agentSeen, now, ours);
  // The badge is counted again just after the earliest use runs out.
  if (agentExpiry) clearTimeout(agentExpiry);
  agentExpiry = next === null || !onAgentExpiry ? null : setTimeout(onAgentExpiry, next - now + 50);
  return browserBadge({ current, elsewhere, used, agentOpened });
}

function followBadge(): void {
  let queued = false;
  const update = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      setBrowserBadge(browserBadgeNow());
    });
  };
  onAgentExpiry = update;
  useBrowser.subscribe((s, before) => s.tabs !== before.tabs && update());
  useStage.subscribe((s, before) => (s.views !== before.views || s.viewWs !== before.viewWs || s.current !== before.current) && update());
  update();
}

export function startBrowserBackground(): Promise<void> {
  if (started) return started;
  started = (async () => {
    const api = browserApi();
    // Automated checks of the real window read the browser store the way the stage exposes its own.
    if (typeof navigator !== "undefined" && navigator.webdriver && !("__KIVO_BROWSER__" in window))
      Object.defineProperty(window, "__KIVO_BROWSER__", { configurable: true, value: Object.freeze({ useBrowser }) });
    await useBrowser.getState().init();
    await startDownloads();
    // Whether kivo is the default browser is known from the start, not only once a page asks.
    if (api.native)
      void api.defaultStatus().then(
        (s) => useBrowser.setState({ kivoDefault: s.isDefault === true }),
        () => undefined,
      );
    watchOrphans();
    followBadge();
    setBrowserViewMaker(ensureBrowserView);
    // The link menus offer the store's profiles; the menus themselves are the window's already,
    // from before the boot, and installing them again keeps them.
    provide("linkProfiles", linkProfiles);
    installLinkMenus();
    // Every window's store holds every tab (the first load reads them all), so each record is
    // taken in, another window's too: its title, sleep, pin and window stay current here.
    await api.on<TabInfo>("browser:tab", (tab) => {
      if (!tab || typeof tab.id !== "string") return;
      const was = useBrowser.getState().tabs[tab.id];
      applyTabRecord(tab);
      if (api.native && was?.loading && !tab.loading && ours(tab)) thumbLater(tab.id);
    });
    await api.on<{ id: string }>("browser:tab-closed", (p) => {
      if (p?.id) forgetTab(p.id);
    });
    // Profiles added, renamed or removed anywhere (another window, an agent) reach every window's store.
    await api.on("browser:profiles", () => {
      void useBrowser.getState().refreshProfiles().catch(() => undefined);
    });
    await api.on<{ tab?: TabInfo; select?: boolean; reveal?: boolean; openerTab?: string; agent?: boolean; first?: boolean; by?: string }>("browser:open", (p) => {
      // Marked before the tab reaches the store, whose change counts the badge again.
      if (p?.agent && p.tab) markAgentUsed(agentSeen, p.tab.id, Date.now());
      placeOpened(p ?? {});
      if (p?.agent && p.first && !p.reveal && p.tab && ours(p.tab) && p.tab.session?.kind !== "app") agentNoticeFor(p.tab.id, p.by);
    });
    browserFollow.listening = true;
    await api.on<{ tab?: string; key?: string }>("browser:key", (p) => {
      const tab = p?.tab;
      const key = p?.key;
      if (!tab || !key) return;
      const view = viewOfTab(tab);
      if (!view) return;
      // The workspace keys of a tab some view lists are the window's: they switch workspaces.
      if (forwardedWorkspaceKey(key)) return;
      if (/^workspace-[1-9]$/.test(key)) return;
      if (key === "palette") useUi.getState().setPalette(true);
      else runViewCommand(view, key, tab);
    });
    await api.on<{ tab?: string }>("browser:focus", (p) => {
      const view = p?.tab ? viewOfTab(p.tab) : null;
      if (!view) return;
      useBrowser.setState({ lastView: view });
      const s = useStage.getState();
      if (s.focused !== view && isOnStage(s, view)) s.focus(view);
    });
    // An agent's `select` makes its tab the active one of the Browser view that lists it, or,
    // when none does, attaches it, selected, to the view things open in. The keyboard focus
    // stays where the user has it, and a view off screen is not brought back for it.
    await api.on<{ tab?: string }>("browser:select-tab", (p) => {
      const info = p?.tab ? useBrowser.getState().tabs[p.tab] : undefined;
      if (!info || !ours(info)) return;
      const view = viewOfTab(info.id);
      if (view) return showTabIn(view, info.id);
      // A web app's tab belongs in its own view, never in a Browser view's list.
      if (info.session?.kind === "app") return;
      const into = targetView() ?? ensureBrowserView();
      if (into) attachTab(into, info, true, viewStateOf(into).active);
    });
    await api.on<{ tab?: string; url?: string }>("browser:window-blocked", (p) => {
      const opener = p?.tab ? useBrowser.getState().tabs[p.tab] : undefined;
      if (!opener || !ours(opener)) return;
      // The site that tried is the opener's; an opener without a host is named by its address.
      const host = hostOf(opener.url) ?? opener.url;
      const url = p?.url;
      if (!host || !url) return;
      toast(`Blocked a pop-up from ${host}`, "info", {
        label: "Open",
        run: async () => {
          try {
            const tab = await api.open(url, opener.session, "page");
            const own = viewOfTab(opener.id);
            // An opener no view lists (its view just went) leaves the pop-up to the view things
            // open in: in no view the window would close it as nobody's, unseen.
            const view = own ?? ensureBrowserView();
            if (view) attachTab(view, tab, true, opener.id, view === own);
          } catch (failure) {
            toast(`Couldn't open the pop-up: ${errorText(failure)}`, "error");
          }
        },
      });
    });
    await api.on<DownloadEvent>("browser:download", (p) => {
      if (!p) return;
      const tab = p.tab ? useBrowser.getState().tabs[p.tab] : undefined;
      if (tab && !ours(tab)) return;
      downloadToast(p, tab?.url);
    });
    // Every report is kept, also while no Browser view or memory panel is open to show it.
    await api.on<MemoryReport>("browser:memory", (r) => {
      if (!r) return;
      useBrowser.setState({ memory: r });
      useMemory.setState({ report: r });
    });
    await api.on<{ slept?: number; freed?: number }>("browser:memory-acted", (p) => toast(memoryActedWords(p ?? {}), "info", openMemorySettings));
    await api.on<{ kept?: number; reasons?: string[] }>("browser:memory-stuck", (p) => toast(memoryStuckWords(p ?? {}), "warning", openMemorySettings));
    await api.on("browser:incoming", () => void drainIncoming());
    await api.on<PermissionAsk>("browser:permission", (p) => {
      if (p && typeof p.tab === "string") void permissionAsked(p);
    });
    await api.on<{ url?: string; tooLong?: boolean }>("browser:blocked", (p) => {
      const text = p?.url ? blockedText(p.url, !!p.tooLong) : null;
      if (text) toast(text, "info");
    });
    // A tab's links to other apps ask first, and their failures are told: followed with the
    // other events, before anything restored or handed over can raise one.
    await import("./links")
      .then((m) => m.followAppLinks((tab) => useBrowser.getState().tabs[tab]?.window ?? null))
      .catch((failure) => console.warn("browser: app-link questions are not followed", failure));
    if (api.native) {
      // The tabs the window's views list come back (asleep) before the closed list is read,
      // so that a restored tab is not offered as closed.
      const restore = await import("./restore");
      await restore.registerRestoredTabs();
      void restore.loadRestoredPictures();
      await loadClosedTabsOnce();
    }
    void drainIncoming();
  })().catch((failure) => {
    console.warn("browser background failed", failure);
    started = null;
  });
  return started;
}
