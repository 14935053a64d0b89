/**
 * The browser store of this window (live tabs by id, profiles, the closed-tab list) and the
 * per-view state each Browser view keeps in the stage (its tab list and active tab).
 */
import type { MemoryReport } from "./memory";
import { useCallback, useSyncExternalStore } from "react";
import { createStore, type StoreApi } from "zustand/vanilla";
import type { UseBoundStore } from "zustand";
import { isCurrent, isOnStage, useStage } from "../shell/stage";
import { toast, errorText } from "../shell/stores/ui";
import { logUser, setDisplayLabelSource, setTargetLabelSource } from "../shell/stores/activity";
import { currentWindowLabel, inDesktopShell } from "../native";
import { currentWorkspace } from "../workspaces";
import { registerFlushParticipant } from "../shell/window/flush";
import { browserApi, hostOf, type Platform, type Profile, type SessionSpec, type TabInfo } from "./api";
import { groupsOf, normalizeGroups, visibleTabs, type TabGroup } from "./groups";

export interface ViewTab {
  id: string;
  url: string;
  title: string;
  session: SessionSpec;
  favicon?: string;
  pinned?: true;
  group?: string;
}

export interface BrowserViewState {
  tabs: ViewTab[];
  active: string | null;
  device: string | null;
  columnMode?: "previews" | "list";
  groups: TabGroup[];
}

export interface ClosedEntry {
  viewId: string;
  url: string;
  title: string;
  session: SessionSpec;
  id: string;
  pinned?: true;
  index?: number;
  closedAt: number;
  by: "user" | "agent";
  group?: string;
}

export const MAX_CLOSED = 20;

interface BrowserStore {
  ready: boolean;
  profiles: Profile[];
  defaultProfile: string;
  platform: Platform;
  tabs: Record<string, TabInfo>;
  /** Small page pictures (base64 JPEG) for the column's previews, by tab id. */
  thumbs: Record<string, string>;
  /** Full-size page pictures (base64 JPEG) that stand in for a page while its native view is hidden, by tab id. */
  covers: Record<string, string>;
  lastView: string | null;
  closed: ClosedEntry[];
  waking: Record<string, true>;
  /** Whether kivo is the system's default browser, as last asked. */
  kivoDefault: boolean;
  /** The last memory report ("browser:memory"), null before the first. */
  memory: MemoryReport | null;
  init(): Promise<void>;
  /** Reads the profile list and the default profile again (they changed in another window or the settings). */
  refreshProfiles(): Promise<void>;
  /** Stores a tab's picture; none removes it. */
  setThumb(id: string, picture: string | null | undefined): void;
  /** Stores a tab's cover; none removes it. */
  setCover(id: string, picture: string | null | undefined): void;
}

/** The map with the picture stored under `id`, or without it when none is given; null when nothing changes. */
function withPicture(pictures: Record<string, string>, id: string, picture: string | null | undefined): Record<string, string> | null {
  if (typeof picture === "string") {
    if (pictures[id] === picture) return null;
    return { ...pictures, [id]: picture };
  }
  if (!(id in pictures)) return null;
  const next = { ...pictures };
  delete next[id];
  return next;
}

let initStarted: Promise<void> | null = null;

const browserStore = createStore<BrowserStore>()((set) => ({
  ready: false,
  profiles: [],
  defaultProfile: "default",
  platform: { os: "", profilesIsolated: true, snapshots: false, moveBetweenWindows: false },
  tabs: {},
  thumbs: {},
  covers: {},
  lastView: null,
  closed: [],
  waking: {},
  kivoDefault: false,
  memory: null,
  setThumb(id, picture) {
    set((s) => {
      const thumbs = withPicture(s.thumbs, id, picture);
      return thumbs ? { thumbs } : {};
    });
  },
  setCover(id, picture) {
    set((s) => {
      const covers = withPicture(s.covers, id, picture);
      return covers ? { covers } : {};
    });
  },
  async refreshProfiles() {
    const snap = await browserApi().state();
    set({ profiles: snap.profiles, defaultProfile: snap.defaultProfile });
  },
  init() {
    if (initStarted) return initStarted;
    // Loaded once per window: a later call shares the first one's answer, a failure included.
    initStarted = (async () => {
      const snap = await browserApi().state();
      const tabs: Record<string, TabInfo> = {};
      for (const t of snap.tabs) tabs[t.id] = t;
      set((s) => ({ ready: true, profiles: snap.profiles, defaultProfile: snap.defaultProfile, platform: snap.platform, tabs: { ...tabs, ...s.tabs } }));
    })();
    return initStarted;
  },
}));

// The views' own subscriptions to the store. A tab record from the back end changes the store at
// once (everything that reads it, and every plain subscriber, sees it in the same task), but the
// views draw it with the frame: drawn in the record's own task, its render ran between the
// record's arrival and whatever else the window had to do with it, and each record of a load (the
// load's start, the title, the icon, the finish) drew the whole Browser view again by itself.
// Records that come within one frame are drawn once; the frame's picture is the same.
const viewListeners = new Set<() => void>();
let recordArriving = false;
let drawQueued = false;
let drawTimer: ReturnType<typeof setTimeout> | null = null;
// A window whose document is not shown gets no frames: its views draw the records after this long.
const DRAW_FALLBACK_MS = 100;
// Tabs whose record arrived since the last draw, for the views' own tab lists.
const recordsToDraw = new Set<string>();

function notifyViews(): void {
  for (const l of [...viewListeners]) l();
}

function drawRecords(): void {
  if (!drawQueued) return;
  drawQueued = false;
  if (drawTimer !== null) clearTimeout(drawTimer);
  drawTimer = null;
  const ids = [...recordsToDraw];
  recordsToDraw.clear();
  for (const id of ids) {
    const tab = browserStore.getState().tabs[id];
    if (tab) listRecord(tab);
  }
  notifyViews();
}

// A window that flushes (a quit, a close) may save before the next frame: the tab lists the
// stage saves take the records that frame would have drawn first.
registerFlushParticipant({ settle: drawRecords, flush: () => Promise.resolve(), unsaved: () => [], unsavedOnFailure: () => [] });

function queueDraw(): void {
  if (drawQueued) return;
  drawQueued = true;
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(drawRecords);
  drawTimer = setTimeout(drawRecords, DRAW_FALLBACK_MS);
}

browserStore.subscribe(() => {
  if (recordArriving) queueDraw();
  else notifyViews();
});

function subscribeView(listener: () => void): () => void {
  viewListeners.add(listener);
  return () => viewListeners.delete(listener);
}

const identity = <T,>(s: T) => s;

function useBrowserHook<U = BrowserStore>(selector: (s: BrowserStore) => U = identity as (s: BrowserStore) => U): U {
  const read = useCallback(() => selector(browserStore.getState()), [selector]);
  return useSyncExternalStore(subscribeView, read, () => selector(browserStore.getInitialState()));
}

export const useBrowser = Object.assign(useBrowserHook, browserStore) as UseBoundStore<StoreApi<BrowserStore>>;

export function resetBrowserStoreForTests(): void {
  sentLoads.clear();
  recordsToDraw.clear();
  drawQueued = false;
  if (drawTimer !== null) clearTimeout(drawTimer);
  drawTimer = null;
  initStarted = null;
  closedLoad = null;
  useBrowser.setState({ ready: false, profiles: [], defaultProfile: "default", tabs: {}, thumbs: {}, covers: {}, lastView: null, closed: [], waking: {}, kivoDefault: false, memory: null });
}

/* ---------- view state ---------- */

export function initBrowserViewState(): Omit<BrowserViewState, "groups"> {
  return { tabs: [], active: null, device: null };
}

export function viewStateOf(viewId: string): BrowserViewState {
  const raw = (useStage.getState().views[viewId]?.state ?? {}) as Partial<BrowserViewState>;
  return {
    tabs: Array.isArray(raw.tabs) ? raw.tabs : [],
    active: typeof raw.active === "string" ? raw.active : null,
    device: typeof raw.device === "string" ? raw.device : null,
    columnMode: raw.columnMode === "list" ? "list" : "previews",
    groups: groupsOf(raw),
  };
}

/** Every change of a view's state: a tab made active comes out of its collapsed group, and a
 *  changed list keeps the group rules. */
export function patchView(viewId: string, patch: Partial<BrowserViewState>): void {
  if (!useStage.getState().views[viewId]) return;
  const next: Partial<BrowserViewState> = { ...patch };
  if (patch.tabs || patch.active !== undefined) {
    const now = viewStateOf(viewId);
    let groups = patch.groups ?? now.groups;
    let opened = false;
    const tabs = patch.tabs ?? now.tabs;
    const active = patch.active !== undefined ? tabs.find((t) => t.id === patch.active) : undefined;
    if (active?.group && groups.some((g) => g.id === active.group && g.collapsed)) {
      opened = true;
      groups = groups.map((g) => {
        if (g.id !== active.group) return g;
        const open = { ...g };
        delete open.collapsed;
        return open;
      });
    }
    if (patch.tabs && (groups.length > 0 || patch.tabs.some((t) => t.group))) {
      const fixed = normalizeGroups(patch.tabs, groups);
      next.tabs = fixed.tabs;
      next.groups = fixed.groups;
    } else if (opened) next.groups = groups;
  }
  useStage.getState().setViewState(viewId, next as Record<string, unknown>);
}

export function browserViews(): string[] {
  return Object.values(useStage.getState().views)
    .filter((v) => v.app === "browser")
    .map((v) => v.id);
}

export function viewOfTab(id: string): string | null {
  for (const v of browserViews()) if (viewStateOf(v).tabs.some((t) => t.id === id)) return v;
  return null;
}

/** The active tab of a view: its `active` when listed, else the first tab. */
export function activeOf(state: BrowserViewState): ViewTab | null {
  return state.tabs.find((t) => t.id === state.active) ?? state.tabs[0] ?? null;
}

export function pinnedFirst(tabs: ViewTab[]): ViewTab[] {
  const pinned = tabs.filter((t) => t.pinned);
  if (pinned.length === 0 || tabs.slice(0, pinned.length).every((t) => t.pinned)) return tabs;
  return [...pinned, ...tabs.filter((t) => !t.pinned)];
}

/** After an unpinned tab was dropped at a new place: it joins the group of two neighbours of
 *  one group, and leaves a group neither neighbour belongs to. */
export function settleTab(tabs: ViewTab[], id: string): ViewTab[] {
  const at = tabs.findIndex((t) => t.id === id);
  const tab = tabs[at];
  if (!tab || tab.pinned) return tabs;
  const left = tabs[at - 1]?.group;
  const right = tabs[at + 1]?.group;
  let next: ViewTab | null = null;
  if (left && left === right && tab.group !== left) next = { ...tab, group: left };
  else if (tab.group && tab.group !== left && tab.group !== right) {
    next = { ...tab };
    delete next.group;
  }
  if (!next) return tabs;
  const out = [...tabs];
  out[at] = next;
  return out;
}

/** Moves a listed tab to `index` (clamped), keeping pinned tabs first. */
export function moveTab(viewId: string, id: string, index: number): void {
  const tabs = viewStateOf(viewId).tabs;
  const entry = tabs.find((t) => t.id === id);
  if (!entry) return;
  const rest = tabs.filter((t) => t.id !== id);
  const at = Math.max(0, Math.min(index, rest.length));
  const moved = settleTab(pinnedFirst([...rest.slice(0, at), entry, ...rest.slice(at)]), id);
  if (moved.every((t, i) => t === tabs[i])) return;
  patchView(viewId, { tabs: moved });
}

/** Moves a tab's entry from one Browser view to another: without its group, at `index` or the
 *  end, pinned tabs first; it leaves the first view as a closed tab would. */
export function moveTabToView(id: string, from: string, to: string, index?: number): void {
  if (from === to) return;
  const src = viewStateOf(from);
  const at = src.tabs.findIndex((t) => t.id === id);
  if (at < 0) return;
  const moved: ViewTab = { ...src.tabs[at] };
  delete moved.group;
  const dst = viewStateOf(to);
  const list = dst.tabs.filter((t) => t.id !== id);
  const place = index === undefined ? list.length : Math.max(0, Math.min(index, list.length));
  let tabs = pinnedFirst([...list.slice(0, place), moved, ...list.slice(place)]);
  if (index !== undefined) tabs = settleTab(tabs, id);
  patchView(to, { tabs, active: dst.active && tabs.some((t) => t.id === dst.active) ? dst.active : id });
  const rest = src.tabs.filter((t) => t.id !== id);
  patchView(from, { tabs: rest, active: src.active === id ? nextActive(rest, at, src.groups) : src.active });
}

/** The tab that becomes active after one left the list at `index`: the first visible one from
 *  there on, else the last visible one; with every tab folded away, the one now at `index`. */
export function nextActive(tabs: ViewTab[], index: number, groups: readonly TabGroup[] = []): string | null {
  if (tabs.length === 0) return null;
  const shown = new Set(visibleTabs(tabs, groups).map((t) => t.id));
  if (shown.size === 0) return tabs[Math.min(index, tabs.length - 1)].id;
  return (tabs.find((t, i) => i >= index && shown.has(t.id)) ?? [...tabs].reverse().find((t) => shown.has(t.id))!).id;
}

export function tabTitle(tab: { url: string; title: string } | null | undefined): string {
  if (!tab || !tab.url || tab.url === "about:blank") return "New tab";
  return tab.title.trim() || hostOf(tab.url);
}

/* ---------- tab operations ---------- */

/** Whether two records of a tab say the same (the same fields with the same values). */
function sameRecord(a: TabInfo | undefined, b: TabInfo): boolean {
  if (!a) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => {
    const x = (a as unknown as Record<string, unknown>)[k];
    const y = (b as unknown as Record<string, unknown>)[k];
    return x === y || (typeof x === "object" && typeof y === "object" && JSON.stringify(x) === JSON.stringify(y));
  });
}

export function applyTab(tab: TabInfo): void {
  // The back end's word on the tab ends the loading look of a navigation just sent: from here
  // the store holds what the back end says.
  sentLoads.delete(tab.id);
  // A record that says nothing new draws nothing again.
  if (sameRecord(useBrowser.getState().tabs[tab.id], tab)) return;
  useBrowser.setState((s) => ({ tabs: { ...s.tabs, [tab.id]: tab } }));
  if (recordArriving) recordsToDraw.add(tab.id);
  else listRecord(tab);
}

/**
 * A tab record as the back end sends it: in the store at once, drawn by the views (and written
 * into their tab lists) with the next frame.
 */
export function applyTabRecord(record: TabInfo): void {
  recordArriving = true;
  try {
    applyTab(record);
  } finally {
    recordArriving = false;
  }
}

/** The tab's address, title and icon in the tab lists of the views that list it. */
function listRecord(tab: TabInfo): void {
  for (const v of browserViews()) {
    const st = viewStateOf(v);
    const i = st.tabs.findIndex((t) => t.id === tab.id);
    if (i < 0) continue;
    const e = st.tabs[i];
    // The entry is kept with the view: a page's inline picture stays out of it. A page without
    // an icon takes the previous page's icon away.
    const favicon = tab.favicon?.startsWith("data:") ? e.favicon : tab.favicon || undefined;
    if (e.url === tab.url && e.title === tab.title && e.favicon === favicon) continue;
    const next = [...st.tabs];
    const { favicon: _old, ...rest } = e;
    next[i] = { ...rest, url: tab.url, title: tab.title, ...(favicon ? { favicon } : {}) };
    patchView(v, { tabs: next });
  }
}

// Tabs a navigation was sent for whose load the back end has not told of yet, with the latest
// record the back end sent for each meanwhile.
const sentLoads = new Map<string, TabInfo>();

function loadingShown(tab: TabInfo): TabInfo {
  const { loadError: _gone, ...rest } = tab;
  return { ...rest, loading: true };
}

/**
 * Shows the tab loading from the moment a navigation is sent, so the view draws the load's
 * start in the same frame as the key that sent it, not again when the back end's record comes.
 * The next record the back end sends replaces the look. The answer to `settle` ends it: with
 * `refused` and no record come meanwhile, the tab shows the record it had before.
 */
export function showLoading(id: string): (refused: boolean) => void {
  const before = useBrowser.getState().tabs[id];
  if (!before || before.loading || sentLoads.has(id)) return () => undefined;
  sentLoads.set(id, before);
  useBrowser.setState((s) => ({ tabs: { ...s.tabs, [id]: loadingShown(before) } }));
  return (refused) => {
    const last = sentLoads.get(id);
    if (!last) return;
    sentLoads.delete(id);
    if (refused && useBrowser.getState().tabs[id]) useBrowser.setState((s) => ({ tabs: { ...s.tabs, [id]: last } }));
  };
}

export function attachTab(viewId: string, tab: TabInfo, select = true, after?: string | null, inherit = false): void {
  applyTab(tab);
  const st = viewStateOf(viewId);
  if (st.tabs.some((t) => t.id === tab.id)) {
    if (select) patchView(viewId, { active: tab.id });
    return;
  }
  const entry: ViewTab = { id: tab.id, url: tab.url, title: tab.title, session: tab.session };
  const at = after ? st.tabs.findIndex((t) => t.id === after) : -1;
  // A tab opened from a grouped tab joins its group.
  const from = at >= 0 ? st.tabs[at] : undefined;
  if (inherit && from?.group && !from.pinned) entry.group = from.group;
  const tabs = at >= 0 ? [...st.tabs.slice(0, at + 1), entry, ...st.tabs.slice(at + 1)] : [...st.tabs, entry];
  patchView(viewId, { tabs: pinnedFirst(tabs), active: select || !st.active ? tab.id : st.active });
  useBrowser.setState({ lastView: viewId });
}

/** Makes a listed tab the view's active one, leaving which view was used last alone. */
export function showTabIn(viewId: string, id: string): void {
  patchView(viewId, { active: id });
}

export function selectTab(viewId: string, id: string): void {
  showTabIn(viewId, id);
  // Every tab of every strip listens to this store: an unchanged value wakes none of them.
  if (useBrowser.getState().lastView !== viewId) useBrowser.setState({ lastView: viewId });
}

/** Selects the tab and brings its view forward: revealed where it stands on the stage, else
 *  shown as the panel. */
export function revealTab(viewId: string, id: string): void {
  selectTab(viewId, id);
  const s = useStage.getState();
  if (!s.views[viewId]) return;
  if (isOnStage(s, viewId)) s.focus(viewId, { reveal: true });
  else s.setPanel(viewId);
}

/** The device frame a view emulates, or none. */
export function setDevice(viewId: string, device: string | null): void {
  patchView(viewId, { device });
}

/** The profiles a link can open in besides the default one, which "Open in kivo browser" already is. */
export function linkProfiles(): { id: string; name: string }[] {
  const s = useBrowser.getState();
  return s.profiles.filter((p) => p.id !== s.defaultProfile).map((p) => ({ id: p.id, name: p.name }));
}

/** The current workspace's browser profile when it still exists, else the default profile. */
export function workspaceProfile(): string {
  const s = useBrowser.getState();
  const own = currentWorkspace()?.browserProfile;
  return own && s.profiles.some((p) => p.id === own) ? own : s.defaultProfile;
}
export const homeProfile = workspaceProfile;

/** Where new tabs of this workspace keep their web data. */
export function workspaceSession(): SessionSpec {
  return { kind: "profile", id: workspaceProfile() };
}
export const newTabSession = workspaceSession;

export async function openTab(viewId: string, url: string, options: { session?: SessionSpec; restoreFrom?: string; background?: boolean; index?: number; typed?: boolean } = {}): Promise<TabInfo | null> {
  try {
    const tab = await browserApi().open(url, options.session ?? workspaceSession(), "user", { restoreFrom: options.restoreFrom ?? null, ...(options.typed ? { typed: true } : {}) });
    const st = viewStateOf(viewId);
    if (options.index !== undefined) {
      applyTab(tab);
      const entry: ViewTab = { id: tab.id, url: tab.url, title: tab.title, session: tab.session };
      const tabs = [...st.tabs];
      tabs.splice(Math.min(options.index, tabs.length), 0, entry);
      patchView(viewId, { tabs: pinnedFirst(tabs), active: options.background ? st.active ?? tab.id : tab.id });
      useBrowser.setState({ lastView: viewId });
    } else {
      attachTab(viewId, tab, !options.background, activeOf(st)?.id ?? null);
    }
    return tab;
  } catch (failure) {
    toast(`Couldn't open the page: ${errorText(failure)}`, "error");
    return null;
  }
}

/** Removes a tab from the store and from every view, choosing each view's next active tab. */
export function forgetTab(id: string): void {
  sentLoads.delete(id);
  useBrowser.setState((s) => {
    if (!(id in s.tabs) && !(id in s.thumbs) && !(id in s.covers)) return s;
    const tabs = { ...s.tabs };
    delete tabs[id];
    // Its pictures go with it: a reopened tab comes back under a new id.
    return { tabs, thumbs: withPicture(s.thumbs, id, null) ?? s.thumbs, covers: withPicture(s.covers, id, null) ?? s.covers };
  });
  for (const v of browserViews()) {
    const st = viewStateOf(v);
    const i = st.tabs.findIndex((t) => t.id === id);
    if (i < 0) continue;
    const rest = st.tabs.filter((t) => t.id !== id);
    const wasActive = (activeOf(st)?.id ?? null) === id;
    patchView(v, { tabs: rest, active: wasActive ? nextActive(rest, i, st.groups) : st.active });
  }
}

function pushClosed(entries: ClosedEntry[]): void {
  useBrowser.setState((s) => ({ closed: [...s.closed, ...entries].slice(-MAX_CLOSED) }));
}

export function placeOf(e: ClosedEntry): Record<string, unknown> | null {
  if (!e.viewId || typeof e.index !== "number") return null;
  return { view: e.viewId, index: e.index, ...(e.group ? { group: e.group } : {}) };
}

/** The closed-list entry of a tab a view lists: its place, group and pin, the live title when known. */
function viewEntry(viewId: string, id: string, by: ClosedEntry["by"]): { entry: ClosedEntry; index: number } | null {
  const st = viewStateOf(viewId);
  const index = st.tabs.findIndex((t) => t.id === id);
  if (index < 0) return null;
  const e = st.tabs[index];
  const live = useBrowser.getState().tabs[id];
  return {
    index,
    entry: {
      viewId,
      url: live?.url ?? e.url,
      title: live?.title ?? e.title,
      session: e.session,
      id,
      index,
      closedAt: Date.now(),
      by,
      ...(e.pinned ? { pinned: true as const } : {}),
      ...(e.group ? { group: e.group } : {}),
    },
  };
}

export async function closeTab(viewId: string, id: string): Promise<void> {
  const st = viewStateOf(viewId);
  const made = viewEntry(viewId, id, "user");
  const entry = made?.entry ?? null;
  if (made) {
    pushClosed([made.entry]);
    const rest = st.tabs.filter((t) => t.id !== id);
    const wasActive = (activeOf(st)?.id ?? null) === id;
    patchView(viewId, { tabs: rest, active: wasActive ? nextActive(rest, made.index, st.groups) : st.active });
    const label = made.entry.title || made.entry.url;
    const closed = made.entry;
    logUser("browser.close", {
      summary: `close tab ${label}`,
      target: { kind: "tab", id, label, app: "browser" },
      effect: "change",
      undo: { label: `Reopen ${label}`, run: () => reopenEntry(closed) },
    });
  }
  if (useBrowser.getState().tabs[id]) {
    try {
      await browserApi().close(id, entry ? placeOf(entry) : null);
    } catch {
      // the tab may have gone already
    }
  }
  forgetTab(id);
}

/**
 * Records a tab an agent closed: with its place when a view lists it, else with no place when
 * it showed a page. The answer removes that entry again (for a close that failed) and carries it.
 */
export function rememberClosed(id: string): (() => void) & { entry?: ClosedEntry } {
  let entry: ClosedEntry | null = null;
  const view = viewOfTab(id);
  if (view) entry = viewEntry(view, id, "agent")?.entry ?? null;
  else {
    const live = useBrowser.getState().tabs[id];
    if (live && live.url && live.url !== "about:blank")
      entry = { viewId: "", url: live.url, title: live.title, session: live.session, id, closedAt: Date.now(), by: "agent" };
  }
  if (entry) pushClosed([entry]);
  const made = entry;
  const undo = Object.assign(
    () => {
      if (made) useBrowser.setState((s) => ({ closed: s.closed.filter((x) => x !== made) }));
    },
    made ? { entry: made } : {},
  );
  return undo;
}

/** Whether typed input reads as an address for the activity log (the back end decides what it opens). */
export function navigationIsAddress(t: string): boolean {
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(t)) return true;
  if (/^localhost(:\d+)?$/i.test(t)) return true;
  // A dot followed by at least two characters, whatever they are ("10.0.0.1", "a.b.c").
  return !/\s/.test(t) && /\..{2,}/.test(t);
}

/**
 * Records the user's navigation: the address itself, or only that a search ran (its words stay out).
 * The input is logged as it was sent; the address field has trimmed it already.
 */
export function logNavigation(input: string, tab: string | null): void {
  const target = { kind: "tab", id: tab ?? "browser", app: "browser" };
  logUser("browser.navigate", navigationIsAddress(input) ? { summary: `open ${input}`, target: { ...target, label: input } } : { summary: "search the web", target });
}

/** Closes every unpinned tab of the view but `id`, in list order. */
export function closeOtherTabs(viewId: string, id: string): void {
  for (const t of viewStateOf(viewId).tabs) if (t.id !== id && !t.pinned) void closeTab(viewId, t.id);
}

/** Closes every unpinned tab after `id`. */
export function closeTabsToRight(viewId: string, id: string): void {
  const tabs = viewStateOf(viewId).tabs;
  const at = tabs.findIndex((t) => t.id === id);
  if (at < 0) return;
  for (const t of tabs.slice(at + 1)) if (!t.pinned) void closeTab(viewId, t.id);
}

/** Pins or unpins a listed tab: pinned tabs lead the list, a tab unpinned starts the rest. */
export function pinTab(viewId: string, id: string, on: boolean): void {
  const tabs = viewStateOf(viewId).tabs;
  const entry = tabs.find((t) => t.id === id);
  if (!entry || !!entry.pinned === on) return;
  const rest = tabs.filter((t) => t.id !== id);
  const pinned = rest.filter((t) => t.pinned);
  const others = rest.filter((t) => !t.pinned);
  const moved: ViewTab = { ...entry };
  delete moved.group;
  if (on) moved.pinned = true;
  else delete moved.pinned;
  // Either way the tab lands between the pinned block and the rest.
  patchView(viewId, { tabs: [...pinned, moved, ...others] });
  // The back end keeps pinned tabs awake and stores the mark with the tab's record.
  if (useBrowser.getState().tabs[id]) void browserApi().pin(id, on).catch(() => undefined);
}

function setWaking(id: string, on: boolean): void {
  useBrowser.setState((s) => {
    const next = { ...s.waking };
    if (on) next[id] = true;
    else delete next[id];
    return { waking: next };
  });
}

/**
 * Makes a listed tab live again: a sleeping one is woken, one that is not open is opened under
 * its own id (a guest tab of a closed window as this window's guest, a deleted profile's in the
 * default profile). Answers the tab's id, null when it could not be made live.
 */
export async function wakeTab(viewId: string, id: string): Promise<string | null> {
  const s = useBrowser.getState();
  const live = s.tabs[id];
  if (live?.asleep) {
    await browserApi().wake(id).catch((failure: unknown) => toast(`Couldn't wake the tab: ${errorText(failure)}`, "error"));
    return id;
  }
  if (live || s.waking[id]) return id;
  const entry = viewStateOf(viewId).tabs.find((t) => t.id === id);
  if (!entry) return null;
  setWaking(id, true);
  try {
    const stored = entry.session;
    let session = stored;
    if (stored?.kind === "window" && inDesktopShell) session = { kind: "window", label: currentWindowLabel() };
    else if (stored?.kind === "profile" && !s.profiles.some((p) => p.id === stored.id)) session = { kind: "profile", id: s.defaultProfile };
    const tab = await browserApi().open(entry.url || "about:blank", session, "user", { reuseId: id });
    applyTab(tab);
    if (entry.pinned && !tab.pinned) void browserApi().pin(tab.id, true).catch(() => undefined);
    if (tab.id !== id || JSON.stringify(tab.session) !== JSON.stringify(entry.session)) {
      const st = viewStateOf(viewId);
      patchView(viewId, {
        tabs: st.tabs.map((t) => (t.id === id ? { ...t, id: tab.id, url: tab.url, session: tab.session, title: t.title || tab.title } : t)),
        active: st.active === id ? tab.id : st.active,
      });
    }
    return tab.id;
  } catch (failure) {
    toast(`Couldn't restore the tab: ${errorText(failure)}`, "error");
    return null;
  } finally {
    setWaking(id, false);
  }
}

/** Opens the tab's page again in a new tab right after it. */
export async function duplicateTab(viewId: string, id: string, background = false): Promise<TabInfo | null> {
  const st = viewStateOf(viewId);
  const entry = st.tabs.find((t) => t.id === id);
  if (!entry) return null;
  const live = useBrowser.getState().tabs[id];
  try {
    const tab = await browserApi().open(live?.url ?? entry.url, live?.session ?? entry.session, "user", { duplicateOf: live ? id : null });
    attachTab(viewId, tab, !background, id, true);
    if (entry.pinned) pinTab(viewId, tab.id, true);
    return tab;
  } catch (failure) {
    toast(`Couldn't duplicate the tab: ${errorText(failure)}`, "error");
    return null;
  }
}

/** Adds the tabs of a view that went away to the closed list, in their order. */
export function rememberTabs(viewId: string, tabs: { id: string; url: string; session: SessionSpec; title: string; pinned?: boolean }[]): void {
  const at = Date.now();
  pushClosed(tabs.map((t, index) => ({ viewId, url: t.url, title: t.title, session: t.session, id: t.id, index, closedAt: at, by: "user" as const, ...(t.pinned ? { pinned: true as const } : {}) })));
}

function isBrowserView(id: string): boolean {
  return useStage.getState().views[id]?.app === "browser";
}

function isCurrentBrowserView(id: string): boolean {
  return isBrowserView(id) && isCurrent(useStage.getState(), id);
}

async function reopenInto(viewId: string, e: ClosedEntry): Promise<TabInfo | null> {
  const own = e.viewId === viewId;
  const tab = await openTab(viewId, e.url || "about:blank", { session: e.session, restoreFrom: e.id });
  if (!tab) return null;
  if (e.pinned) pinTab(viewId, tab.id, true);
  if (own && typeof e.index === "number") moveTab(viewId, tab.id, e.index);
  // Back into its group, when its own view still has it (a pinned tab stays out of groups).
  if (own && e.group && !e.pinned) {
    const st = viewStateOf(viewId);
    if (st.groups.some((g) => g.id === e.group)) patchView(viewId, { tabs: st.tabs.map((t) => (t.id === tab.id ? { ...t, group: e.group } : t)) });
  }
  return tab;
}

function takeClosed(e: ClosedEntry): void {
  useBrowser.setState((s) => ({ closed: s.closed.filter((x) => x !== e) }));
}

export async function reopenClosedTab(viewId: string): Promise<TabInfo | null> {
  const list = useBrowser.getState().closed;
  const e = list[list.length - 1];
  if (!e) return null;
  takeClosed(e);
  // Into the view the user asked from (its own place only when that is the tab's own view):
  // a tab never comes back in a view the user is not looking at.
  return reopenInto(viewId, e);
}

export async function reopenClosedId(viewId: string, id: string): Promise<TabInfo | null> {
  const e = useBrowser.getState().closed.find((x) => x.id === id);
  if (!e) return null;
  takeClosed(e);
  return reopenInto(e.viewId && isCurrentBrowserView(e.viewId) ? e.viewId : viewId, e);
}

/**
 * Reopens a closed tab (the newest when no id is given) for an agent, without putting it in a
 * view: the back end restores its history from the closed record, and the store learns the tab.
 * Null when the list has no such entry.
 */
export async function reopenWithoutView(id?: string): Promise<TabInfo | null> {
  const list = useBrowser.getState().closed;
  const e = id === undefined ? list[list.length - 1] : list.find((x) => x.id === id);
  if (!e) return null;
  takeClosed(e);
  const tab = await browserApi().open(e.url || "about:blank", e.session, "agent", { restoreFrom: e.id || null });
  applyTab(tab);
  return tab;
}

/** The view the newest closed tab came from, while it is a Browser view of this workspace. */
export function lastClosedView(): string | null {
  const list = useBrowser.getState().closed;
  const v = list[list.length - 1]?.viewId;
  return v && isCurrentBrowserView(v) ? v : null;
}

/** Finds or opens a Browser view on screen; the browser background provides it. */
let browserViewMaker: (() => string | null) | null = null;
export function setBrowserViewMaker(make: (() => string | null) | null): void {
  browserViewMaker = make;
}

/** Reopens one entry (an undo of a close): into its own view while that is a Browser view, else into one on screen. */
export async function reopenEntry(e: ClosedEntry): Promise<TabInfo> {
  takeClosed(e);
  const target = e.viewId && isBrowserView(e.viewId) ? e.viewId : (browserViewMaker?.() ?? null);
  if (!target) throw new Error("needs a Browser view");
  const tab = await reopenInto(target, e);
  if (!tab) throw new Error(`${e.url} could not be opened again`);
  return tab;
}

export async function loadClosedTabs(windowLabel: string | undefined = inDesktopShell ? currentWindowLabel() : undefined): Promise<void> {
  let rows;
  try {
    rows = await browserApi().closedTabs();
  } catch {
    return;
  }
  if (!rows.length) return;
  const s = useBrowser.getState();
  const known = new Set(s.closed.map((c) => c.id));
  const add = rows
    .filter((r) => !known.has(r.id) && !s.tabs[r.id])
    .reverse()
    .map<ClosedEntry>((r) => {
      const view = r.view && isBrowserView(r.view) ? r.view : "";
      // A guest session of a window that is gone reopens as this window's guest session.
      const session: SessionSpec = r.session?.kind === "window" && windowLabel ? { kind: "window", label: windowLabel } : r.session;
      return {
        viewId: view,
        url: r.url,
        title: r.title,
        session,
        id: r.id,
        closedAt: r.closedAt ?? 0,
        by: r.closedBy === "agent" ? "agent" : "user",
        ...(view && typeof r.index === "number" ? { index: r.index } : {}),
        ...(view && r.group ? { group: r.group } : {}),
        ...(r.pinned ? { pinned: true as const } : {}),
      };
    });
  useBrowser.setState({ closed: [...add, ...s.closed].slice(-MAX_CLOSED) });
}

let closedLoad: Promise<void> | null = null;
/**
 * Fills the window's closed list from the back end, once per window: when the background
 * starts, or at an agent's first look when that comes earlier (a window without a Browser
 * view). Reading again would bring back entries this window let go and closes of other windows.
 */
export function loadClosedTabsOnce(): Promise<void> {
  return (closedLoad ??= loadClosedTabs());
}

/* ---------- view command runners ---------- */

type Runner = (command: string, tab?: string) => void;
const runners = new Map<string, Runner>();

export function registerViewCommands(viewId: string, run: Runner): () => void {
  runners.set(viewId, run);
  return () => {
    if (runners.get(viewId) === run) runners.delete(viewId);
  };
}

export function runViewCommand(viewId: string, command: string, tab?: string): boolean {
  const r = runners.get(viewId);
  if (!r) return false;
  r(command, tab);
  return true;
}

/** Puts each listed tab that is live and awake to sleep, one after another; counts what slept and what stayed awake. */
export async function sleepTabs(ids: readonly string[]): Promise<{ slept: number; kept: number }> {
  let slept = 0;
  let kept = 0;
  for (const id of ids) {
    const t = useBrowser.getState().tabs[id];
    if (!t || t.asleep) continue;
    try {
      await browserApi().sleep(id);
      slept++;
    } catch {
      kept++;
    }
  }
  return { slept, kept };
}

/** Live, awake tabs listed in Browser views that belong to other workspaces. */
export function tabsInOtherWorkspaces(): string[] {
  const stage = useStage.getState();
  const live = useBrowser.getState().tabs;
  const ids = new Set<string>();
  for (const v of browserViews()) {
    if (isCurrent(stage, v)) continue;
    for (const t of viewStateOf(v).tabs) if (live[t.id] && !live[t.id].asleep) ids.add(t.id);
  }
  return [...ids];
}

/** How the activity feed names a tab: the live tab's address when it is of a project's, a window's or a clean session; else nothing (the entry's own label stands). */
export function tabTargetLabel(target: { id?: string }): string | null {
  const tab = target.id ? useBrowser.getState().tabs[target.id] : undefined;
  const kind = tab?.session?.kind;
  return tab && (kind === "project" || kind === "window" || kind === "clean") ? tab.url : null;
}

setTargetLabelSource("tab", tabTargetLabel);
// An agent's call on a tab is logged with the tab as the strip shows it.
setDisplayLabelSource("tab", (id) => {
  const tab = useBrowser.getState().tabs[id];
  return tab ? tabTitle(tab) : null;
});
