/**
 * The browser app's one gateway to the back end: `browserApi()`. In the desktop app each
 * method calls one back-end command; in an ordinary web page (Vite dev, tests) an in-memory
 * preview answers instead, so the Browser view can be laid out and exercised without pages.
 */
import { inDesktopShell, invokeCommand, loadShellEvents, type CommandName } from "../native";
import { useSettings } from "../shell/stores/settings";
import { createPreviewBookmarks } from "./bookmarkPreview";
import { CUSTOM_ENGINE, SEARCH_ENGINES } from "./searchEngines";
import { keywordUrl, keywordsOf, matchKeyword, type Keyword } from "./suggest";
import { MAX_PROFILES } from "./profileSource";

export type SessionSpec =
  | { kind: "profile"; id: string }
  | { kind: "project"; root: string }
  | { kind: "window"; label: string }
  | { kind: "clean" }
  | { kind: "app"; id: string };

export interface AgentInfo {
  active: boolean;
  paused: boolean;
  by: string;
  last: string;
  log: string[];
  handoff?: string;
}

export interface TabInfo {
  id: string;
  window: string;
  session: SessionSpec;
  url: string;
  title: string;
  loading: boolean;
  canGoBack: boolean;
  canGoForward: boolean;
  zoom: number;
  openedBy: string;
  crashed: boolean;
  agent: AgentInfo;
  favicon?: string | null;
  loadError?: string | null;
  dialog?: unknown;
  asleep: boolean;
  waking?: boolean;
  keepAwake?: boolean;
  emulation?: Record<string, unknown> | null;
  audible?: boolean;
  muted?: boolean;
  camera?: string;
  microphone?: string;
  pinned?: boolean;
  contentType?: string | null;
  passkey?: unknown;
}

export interface DefaultStatus {
  supported: boolean;
  isDefault: boolean;
  current: string | null;
  reason?: string | null;
}

export interface Profile {
  id: string;
  name: string;
  color: string;
}

export interface Platform {
  os: string;
  profilesIsolated: boolean;
  snapshots: boolean;
  moveBetweenWindows: boolean;
}

export interface BrowserSnapshot {
  profiles: Profile[];
  defaultProfile: string;
  tabs: TabInfo[];
  platform: Platform;
}

export interface FindResult {
  found: boolean;
  count: number;
}

export interface ConsoleRow {
  seq: number;
  level: string;
  text: string;
  at: number;
  source?: string;
  stack?: string;
}

export interface DevServer {
  url: string;
  title: string;
}

export interface PageSource {
  url: string;
  contentType: string;
  from: string;
  text: string;
  chars: number;
  truncated: boolean;
}

export interface ClosedRow {
  id: string;
  url: string;
  title: string;
  favicon: string | null;
  session: SessionSpec;
  closedAt: number | null;
  pinned?: true;
  view?: string;
  index?: number;
  group?: string;
  closedBy?: string;
}

export interface OpenOptions {
  reuseId?: string | null;
  restoreFrom?: string | null;
  duplicateOf?: string | null;
  /** The address was typed into the address bar: the tab's first visit counts as typed. */
  typed?: boolean;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type Rect4 = [number, number, number, number];

/** The user's answer to a page's dialog. */
export interface DialogAnswer {
  accept: boolean;
  text?: string;
  username?: string;
  password?: string;
  mute?: boolean;
}

/** One download as the back end keeps it; `state` is "downloading", "confirm", "done", "failed", "canceled" or "refused". */
export interface DownloadItem {
  id: string;
  tab: string;
  url: string;
  name: string;
  path: string | null;
  state: string;
  received: number;
  total: number | null;
  startedAt: number;
  resumable?: boolean;
}

/** Links and files other applications handed over while kivo is the default browser. */
export interface Incoming {
  links: string[];
  files: string[];
}

/** A page saved to disk. */
export interface SavedPage {
  path: string;
  name: string;
  bytes: number;
  download: string;
}

/** The readable text of a page, as reader mode shows it. */
export interface ReaderArticle {
  title?: string;
  text: string;
  truncated?: boolean;
  url?: string;
}

/** A change to a tab's emulation; a value at its default removes that key. */
export interface EmulationChange {
  colorScheme?: string;
  reducedMotion?: string;
  offline?: boolean;
  media?: string;
  userAgent?: string;
  deviceScaleFactor?: number;
}

export interface EmulationAnswer {
  emulation: Record<string, unknown> | null;
  pending?: string;
  unsent?: true;
  reloaded?: true;
}

/** What a screenshot made: a file (with its path) or a picture on the clipboard. */
export interface ScreenshotAnswer {
  path?: string | null;
  width?: number;
  height?: number;
}

/** One remembered visit of a profile's history. */
export interface HistoryVisit {
  url: string;
  title: string;
  at: number;
  visits: number;
  typed: number;
}

export interface HistoryQuery {
  text?: string | null;
  from?: number | null;
  to?: number | null;
  limit?: number | null;
}

export interface HistoryPage {
  profile: string;
  visits: HistoryVisit[];
  more: boolean;
}

/** One entry of a profile's history as the back end keeps it. */
export interface HistoryEntry {
  url: string;
  title: string;
  visits: number;
  typed: number;
  last: number;
  times: number[];
}

export interface HistorySuggestItem {
  url: string;
  title: string;
  visits?: number;
  typed?: number;
  last?: number;
  times?: number[];
}

export interface HistorySuggestions {
  inline: { text: string; url: string } | null;
  items: HistorySuggestItem[];
}

/** What to remove from history: everything, some addresses, a site, or a span of time. */
export interface HistoryRemoval {
  all?: boolean;
  urls?: string[];
  site?: string;
  from?: number | null;
  to?: number | null;
}

export interface HistoryRemoved {
  profile: string;
  removed: number;
  entries: HistoryEntry[];
}

/** One remembered answer to a site's permission request. */
export interface PermissionRow {
  origin: string;
  kind: string;
  allow: boolean;
  top?: string | null;
  [key: string]: unknown;
}

export interface ExtensionItem {
  id: string;
  path: string;
  name: string;
  version: string;
  enabled: boolean;
  sites: string[];
  limits: string[];
  loaded: boolean;
  error: string | null;
}

export interface ExtensionView {
  supported: boolean;
  reason: string | null;
  items: ExtensionItem[];
}

/** One tab's line of the memory report. */
export interface MemoryTab {
  id: string;
  window: string;
  app?: string;
  state: string;
  footprint: number | null;
  cpu: number;
  shared?: boolean;
  why?: string;
  tier?: "hard" | "soft";
  freed?: number;
}

export interface MemoryAnswer {
  tabs: MemoryTab[];
  browser: number;
  apps: number;
  kivo: number;
  asleep: number;
  freed: number;
  pressure: string;
  budget: number;
  ram: number;
  at: number;
  web?: number | null;
  split?: boolean;
}

export interface SleepAnswer {
  asleep: string;
  freed: number;
}

export { MAX_PROFILES };

export interface BrowserApi {
  native: boolean;
  state(): Promise<BrowserSnapshot>;
  open(url: string, session?: SessionSpec | null, openedBy?: string, options?: OpenOptions): Promise<TabInfo>;
  close(id: string, place?: Record<string, unknown> | null): Promise<void>;
  show(id: string, box: Box | null, visible: boolean, focus?: boolean, clip?: Rect4 | null, canvas?: { pass: Rect4[] } | null, holes?: number[][], reason?: string): Promise<void>;
  navigate(id: string, input: string): Promise<string>;
  inputIsSearch(input: string): Promise<boolean>;
  go(id: string, what: string): Promise<void>;
  /** The user takes the tab over from an agent (true) or lets the agent continue (false). */
  takeover(id: string, paused: boolean): Promise<void>;
  /** The user's answer to an agent's hand-off: done (true) or not now (false). */
  handoffAnswer(id: string, done: boolean): Promise<void>;
  /** Moves tabs into another window. */
  move(ids: string[], window: string): Promise<void>;
  /** A small picture of the tab's page (base64), or null. */
  thumbnail(id: string, width?: number | null): Promise<string | null>;
  profileAdd(name: string, color?: string | null): Promise<Profile>;
  profileRename(id: string, name: string): Promise<void>;
  profileDefault(id: string): Promise<void>;
  profileRemove(id: string): Promise<void>;
  /**
   * Runs one agent action on the browser; `extra` carries what the caller adds to the call
   * (the user acting through the interface, files the user agreed to hand over).
   */
  agent(action: unknown, by?: string, extra?: { user?: boolean; agreed?: string[] }): Promise<unknown>;
  permissions(session: SessionSpec): Promise<PermissionRow[]>;
  permissionsReset(session: SessionSpec): Promise<void>;
  bookmarkletRun(id: string, tab: string): Promise<void>;
  reader(id: string): Promise<ReaderArticle>;
  readerImages(id: string, urls: string[]): Promise<Record<string, string>>;
  share(id: string, anchor: Box): Promise<void>;
  /** Picks a colour from the screen; answers it as text. */
  pickColor(): Promise<string>;
  sleep(id: string): Promise<SleepAnswer>;
  restart(id: string): Promise<number>;
  keepAwake(id: string, on: boolean): Promise<void>;
  pin(id: string, on: boolean): Promise<void>;
  endEmulation(id: string): Promise<void>;
  emulate(id: string, change: EmulationChange): Promise<EmulationAnswer>;
  print(id: string): Promise<void>;
  savePage(id: string, format: string): Promise<SavedPage>;
  saveAs(id: string, format: string): Promise<SavedPage | null>;
  screenshot(id: string, what: string, to: string): Promise<ScreenshotAnswer | null>;
  pickCancel(id: string): Promise<void>;
  answerPasskey(id: string, open: boolean): Promise<void>;
  extensions(): Promise<ExtensionView>;
  extensionAdd(path: string): Promise<ExtensionView>;
  extensionEnable(id: string, on: boolean): Promise<ExtensionView>;
  extensionRemove(id: string): Promise<ExtensionView>;
  memory(): Promise<MemoryAnswer>;
  memoryWatch(on: boolean): Promise<void>;
  history(profile: string | null, query: HistoryQuery): Promise<HistoryPage>;
  historySuggest(profile: string | null, input: string, limit?: number | null): Promise<HistorySuggestions>;
  historyDelete(profile: string | null, removal: HistoryRemoval): Promise<HistoryRemoved>;
  historyRestore(profile: string | null, entries: HistoryEntry[]): Promise<void>;
  zoom(id: string, zoom: number): Promise<void>;
  devtools(id: string, open?: boolean | null): Promise<boolean>;
  console(id: string, clear?: boolean | null): Promise<ConsoleRow[]>;
  /** Records the muting of a tab's sound, camera or microphone (a missing one is left as it is). */
  mute(id: string, what: { audio?: boolean; camera?: boolean; microphone?: boolean }): Promise<TabInfo | void>;
  /** Clears a session's cookies and site data; answers how many of its open tabs reloaded. */
  clear(session: SessionSpec): Promise<number>;
  find(id: string, query: string, backwards?: boolean): Promise<FindResult>;
  focusChrome(): Promise<void>;
  /** Answers the dialog the tab's page waits on (`id` names that dialog). */
  answerDialog(tab: string, id: number, answer: DialogAnswer): Promise<void>;
  /** Opens the system file panel for the tab's file chooser. */
  chooseFiles(tab: string, id: number): Promise<void>;
  devServers(): Promise<DevServer[]>;
  /** Whether kivo is the system's default browser, and whether it can become it here. */
  defaultStatus(): Promise<DefaultStatus>;
  /** Asks the system to make kivo its default browser; answers the status afterwards. */
  defaultSet(): Promise<DefaultStatus>;
  recentLinks(): Promise<{ url: string; target: string; source: string; at: number }[]>;
  closedTabs(): Promise<ClosedRow[]>;
  setHidden(ids: string[], hidden: boolean): Promise<void>;
  source(id: string): Promise<PageSource>;
  restoreTabs(tabs: unknown[]): Promise<TabInfo[]>;
  /** The tab's saved picture (base64 JPEG), or null when it has none. */
  picture(id: string): Promise<string | null>;
  searchSuggest(input: string): Promise<string[]>;
  wake(id: string): Promise<void>;
  downloads(): Promise<DownloadItem[]>;
  /** Moves a download the page started by itself into the Downloads folder. */
  downloadKeep(id: string): Promise<void>;
  /** Drops a download the page started by itself, with whatever of it arrived. */
  downloadDiscard(id: string): Promise<void>;
  downloadCancel(id: string): Promise<void>;
  downloadResume(id: string): Promise<void>;
  /** Forgets the downloads that have ended; the files stay. */
  downloadsClear(): Promise<void>;
  incomingTake(): Promise<Incoming>;
  /** Opens a link the way the link rules say: in a tab (answered) or in the system's browser (null). */
  linkOpen(url: string, target: string, session?: SessionSpec | null, source?: string): Promise<TabInfo | null>;
  permissionAnswer(tab: string, origin: string, kind: string, allow: boolean, top?: string | null, remember?: boolean): Promise<void>;
  on<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
}

type Args = Record<string, unknown> | undefined;

function call<T>(name: CommandName, args?: Args): Promise<T> {
  return invokeCommand<T>(name, args);
}

/** The desktop app's table: each method calls one back-end command. */
export function createNativeApi(): BrowserApi {
  return {
    native: true,
    state: () => call("browser_state"),
    open: (url, session, openedBy = "user", options = {}) =>
      call("browser_tab_open", {
        args: { url, session: session ?? null, openedBy, reuseId: options.reuseId ?? null, restoreFrom: options.restoreFrom ?? null, duplicateOf: options.duplicateOf ?? null, ...(options.typed ? { typed: true } : {}) },
      }),
    close: (id, place) => call("browser_tab_close", { id, place: place ?? null }),
    show: (id, box, visible, focus = false, clip = null, canvas = null, holes = [], reason) => {
      const args: Record<string, unknown> = { id, x: box?.x ?? null, y: box?.y ?? null, w: box?.w ?? null, h: box?.h ?? null, visible, focus, clip: clip ?? null };
      if (canvas) args.pass = canvas.pass;
      if (holes.length) args.holes = holes;
      if (reason && !visible) args.reason = reason;
      return call("browser_tab_show", { args });
    },
    navigate: (id, input) => call("browser_navigate", { id, input }),
    inputIsSearch: (input) => call("browser_input_is_search", { input }),
    go: (id, what) => call("browser_go", { id, what }),
    takeover: (id, paused) => call("browser_agent_takeover", { id, paused }),
    handoffAnswer: (id, done) => call("browser_agent_handoff", { id, done }),
    move: (ids, window) => call("browser_tabs_move", { ids, window }),
    thumbnail: (id, width) => call("browser_thumbnail", { id, width: width ?? null }),
    profileAdd: (name, color) => call("browser_profile_add", { name, color: color ?? null }),
    profileRename: (id, name) => call("browser_profile_rename", { id, name }),
    profileDefault: (id) => call("browser_profile_default", { id }),
    profileRemove: (id) => call("browser_profile_remove", { id }),
    agent: (action, by = "Agent", extra = {}) =>
      call("browser_agent", {
        args: { action, by, ...(extra.user ? { user: true } : {}), ...(extra.agreed && extra.agreed.length > 0 ? { agreed: extra.agreed } : {}) },
      }),
    permissions: (session) => call("browser_permissions", { session }),
    permissionsReset: (session) => call("browser_permissions_reset", { session }),
    bookmarkletRun: (id, tab) => call("browser_bookmarklet_run", { id, tab }),
    reader: (id) => call("browser_tab_reader", { id }),
    readerImages: (id, urls) => call("browser_tab_reader_images", { id, urls }),
    share: (id, anchor) => call("browser_share", { id, anchor }),
    pickColor: () => call("browser_pick_color"),
    sleep: (id) => call("browser_tab_sleep", { id }),
    restart: (id) => call("browser_tab_restart", { id }),
    keepAwake: (id, on) => call("browser_tab_keep_awake", { id, on }),
    pin: (id, on) => call("browser_tab_pin", { id, on }),
    endEmulation: (id) => call("browser_tab_emulation_reset", { id }),
    emulate: (id, change) => call("browser_tab_emulate", { id, change }),
    print: (id) => call("browser_tab_print", { id }),
    savePage: (id, format) => call("browser_tab_save", { id, format }),
    saveAs: (id, format) => call("browser_tab_save_as", { id, format }),
    screenshot: (id, what, to) => call("browser_tab_screenshot", { id, what, to }),
    pickCancel: (id) => call("browser_tab_pick_cancel", { id }),
    answerPasskey: (id, open) => call("browser_passkey_answer", { id, open }),
    extensions: () => call("browser_extensions"),
    extensionAdd: (path) => call("browser_extension_add", { path }),
    extensionEnable: (id, on) => call("browser_extension_enable", { id, on }),
    extensionRemove: (id) => call("browser_extension_remove", { id }),
    memory: () => call("browser_memory"),
    memoryWatch: (on) => call("browser_memory_watch", { on }),
    history: (profile, query) => call("browser_history", { profile, query }),
    historySuggest: (profile, input, limit) => call("browser_history_suggest", { profile, input, limit: limit ?? null }),
    historyDelete: (profile, removal) => call("browser_history_delete", { profile, removal }),
    historyRestore: (profile, entries) => call("browser_history_restore", { profile, entries }),
    zoom: (id, zoom) => call("browser_zoom", { id, zoom }),
    devtools: (id, open) => call("browser_devtools", { id, open: open ?? null }),
    console: (id, clear) => call("browser_console", { id, clear: clear ?? null }),
    clear: (session) => call("browser_clear", { session }),
    mute: (id, what) => call("browser_tab_mute", { id, audio: what.audio ?? null, camera: what.camera ?? null, microphone: what.microphone ?? null }),
    find: (id, query, backwards = false) => call("browser_find", { id, query, backwards }),
    focusChrome: () => call("browser_focus_chrome"),
    answerDialog: (tab, id, answer) => call("browser_dialog_answer", { tab, id, answer }),
    chooseFiles: (tab, id) => call("browser_dialog_choose", { tab, id }),
    devServers: () => call("browser_dev_servers"),
    defaultStatus: () => call("browser_default_status"),
    defaultSet: () => call("browser_default_set"),
    recentLinks: () => call("browser_links_recent"),
    closedTabs: () => call("browser_tabs_closed"),
    setHidden: (ids, hidden) => call("browser_pages_set_hidden", { ids, hidden }),
    source: (id) => call("browser_tab_source", { id }),
    restoreTabs: (tabs) => call("browser_tabs_restore", { tabs }),
    picture: (id) => call("browser_tab_picture", { id }),
    searchSuggest: (input) => call("browser_search_suggest", { input }),
    wake: (id) => call("browser_tab_wake", { id }),
    downloads: () => call("browser_downloads"),
    downloadKeep: (id) => call("browser_download_keep", { id }),
    downloadDiscard: (id) => call("browser_download_discard", { id }),
    downloadCancel: (id) => call("browser_download_cancel", { id }),
    downloadResume: (id) => call("browser_download_resume", { id }),
    downloadsClear: () => call("browser_downloads_clear"),
    incomingTake: () => call("browser_incoming_take"),
    linkOpen: (url, target, session, source = "ui") => call("browser_link_open", { args: { url, target, session: session ?? null, source } }),
    permissionAnswer: (tab, origin, kind, allow, top = null, remember = true) =>
      call("browser_permission_answer", { tab, origin, kind, allow, top, remember }),
    on: async (event, handler) => {
      const ev = await loadShellEvents();
      return ev.listen(event, (e: { payload?: unknown }) => handler((e && typeof e === "object" && "payload" in e ? e.payload : e) as never));
    },
  };
}

/* ---------- the browser preview ---------- */

const UNSUPPORTED = "This kind of link is not opened in the built-in browser";
const DEFAULT_SEARCH = "https://duckduckgo.com/?q=%s";
const DEFAULT_REFUSED = "Only the desktop app can be the default browser.";
const EXTENSIONS_REFUSED = "Extensions run in the desktop app.";
const PROFILE_COLORS = ["#2fb67c", "#e8833a", "#b06ee8"];

/** The preview's address-bar completions from a profile's history entries. */
export function previewSuggest(entries: HistoryEntry[], input: string, limit = 8): HistorySuggestions {
  const typed = input.trim().toLowerCase();
  if (!typed) return { inline: null, items: [] };
  const matches = entries
    .filter((e) => e.url.toLowerCase().includes(typed) || e.title.toLowerCase().includes(typed))
    .sort((a, b) => b.visits - a.visits || b.last - a.last);
  let inline: HistorySuggestions["inline"] = null;
  if (!/\s/.test(typed) && !typed.includes("://")) {
    for (const e of matches) {
      const rest = e.url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/^www\./i, "");
      if (!rest.toLowerCase().startsWith(typed)) continue;
      if (typed.includes("/")) inline = { text: rest, url: e.url };
      else {
        const host = rest.split("/")[0];
        let origin = e.url;
        try {
          origin = new URL(e.url).origin;
        } catch {
          /* keep the address */
        }
        inline = { text: `${host}/`, url: `${origin}/` };
      }
      break;
    }
  }
  return { inline, items: matches.slice(0, limit).map((e) => ({ url: e.url, title: e.title, visits: e.visits, typed: e.typed, last: e.last, times: [...(e.times ?? [])] })) };
}

const searchWords = (words: string) => encodeURIComponent(words).replace(/%20/g, "+");

/** The search address the settings choose: a usable custom template, the chosen engine's, else the built-in one. */
export function previewEngineTemplate(browser: unknown): string {
  const b = (browser && typeof browser === "object" ? browser : {}) as { searchEngine?: unknown; searchCustom?: unknown };
  if (b.searchEngine === CUSTOM_ENGINE && typeof b.searchCustom === "string" && b.searchCustom.includes("%s")) return b.searchCustom;
  return SEARCH_ENGINES.find((e) => e.id === b.searchEngine)?.url ?? DEFAULT_SEARCH;
}

/** The address typed text opens in the preview. */
export function previewResolve(input: string, engineTemplate: string = DEFAULT_SEARCH, keywords: readonly Keyword[] = []): string {
  const t = input.trim();
  const keyword = matchKeyword(t, keywords);
  if (keyword && !keyword.bare) return keywordUrl(keyword.keyword, keyword.query);
  if (/^https?:\/\//i.test(t) || t === "about:blank") return t;
  if (/^(javascript|file|data|kivoasset|kivoproto|kivo-app):/i.test(t)) throw new Error(UNSUPPORTED);
  if (/^(localhost|127\.0\.0\.1|\[::1\])(:\d+)?(\/|$)/i.test(t)) return `http://${t}`;
  if (!/\s/.test(t) && t.includes(".")) return `https://${t}`;
  return engineTemplate.replace("%s", searchWords(t));
}

/** Whether the preview reads the input as a web search. */
export function previewIsSearch(input: string, keywords: readonly Keyword[] = []): boolean {
  const t = input.trim();
  const keyword = matchKeyword(t, keywords);
  if (keyword && !keyword.bare) return false;
  if (/^[a-z]+:/i.test(t)) return false;
  if (/^(localhost|127\.0\.0\.1|\[::1\])(:\d+)?(\/|$)/i.test(t)) return false;
  return /\s/.test(t) || !t.includes(".");
}

export function hostOf(url: string): string {
  try {
    const h = new URL(url).host;
    return h || url;
  } catch {
    return url;
  }
}

export function createPreviewApi(): BrowserApi {
  const tabs = new Map<string, TabInfo>();
  const lists = new Map<string, { list: string[]; at: number }>();
  const consoles = new Map<string, ConsoleRow[]>();
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  let counter = 0;
  const profiles: Profile[] = [{ id: "default", name: "Default", color: "#4f8cff" }];
  let defaultProfile = "default";
  const history = new Map<string, Map<string, HistoryEntry>>();
  const incoming: Incoming = { links: [], files: [] };
  const emit = (event: string, payload: unknown) => {
    for (const h of listeners.get(event) ?? []) h(payload);
  };
  const tab = (id: string) => {
    const t = tabs.get(id);
    if (!t) throw new Error(`no tab ${id}`);
    return t;
  };
  const announce = (t: TabInfo) => emit("browser:tab", { ...t });
  // Typed text reads the search settings as they are at the moment it is typed.
  const browserSettings = () => (useSettings.getState().settings as { browser?: unknown }).browser;
  const resolve = (input: string) => {
    const b = browserSettings();
    return previewResolve(input, previewEngineTemplate(b), keywordsOf(b));
  };
  // As from the back end, the event only says that the profiles changed; listeners read the state again.
  const announceProfiles = () => emit("browser:profiles", null);
  const historyOf = (profile: string | null) => {
    const id = profile ?? defaultProfile;
    let h = history.get(id);
    if (!h) history.set(id, (h = new Map()));
    return { id, h };
  };
  // Only web pages of a profile's tabs are remembered: a project's, a window's or a clean
  // session's browsing leaves no history.
  const recordVisit = (t: TabInfo) => {
    if (t.session.kind !== "profile" || !/^https?:\/\//i.test(t.url)) return;
    const { h } = historyOf(t.session.id);
    const now = Date.now();
    const e = h.get(t.url) ?? { url: t.url, title: "", visits: 0, typed: 0, last: now, times: [] };
    if (t.title) e.title = t.title;
    e.visits += 1;
    e.last = now;
    e.times = [...e.times, now].slice(-10);
    h.set(t.url, e);
  };
  const needsTab = (id: string, sentence: string) => {
    tab(id);
    throw new Error(sentence);
  };
  const api: BrowserApi = {
    native: false,
    state: async () => ({
      profiles: [...profiles],
      defaultProfile,
      tabs: [...tabs.values()],
      platform: { os: "preview", profilesIsolated: false, snapshots: false, moveBetweenWindows: false },
    }),
    open: async (url, session, openedBy = "user", options = {}) => {
      if (options.reuseId && tabs.has(options.reuseId)) {
        const t = tabs.get(options.reuseId)!;
        // Waking is a change of the tab like any other: its listeners hear of it.
        if (t.asleep) {
          t.asleep = false;
          announce(t);
        }
        return { ...t };
      }
      const resolved = resolve(url);
      // The shared counter moves only for an id it gives.
      const id = options.reuseId ?? `bt${++counter}`;
      const src = options.duplicateOf ? lists.get(options.duplicateOf) : undefined;
      const list = src ? { list: [...src.list], at: src.at } : { list: [resolved], at: 0 };
      lists.set(id, list);
      const t: TabInfo = {
        id,
        window: "preview",
        session: session ?? { kind: "profile", id: defaultProfile },
        url: list.list[list.at],
        title: (options.duplicateOf && tabs.get(options.duplicateOf)?.title) || hostOf(resolved),
        loading: false,
        canGoBack: list.at > 0,
        canGoForward: list.at < list.list.length - 1,
        zoom: 1,
        openedBy,
        crashed: false,
        agent: { active: false, paused: false, by: "", last: "", log: [] },
        asleep: false,
      };
      tabs.set(id, t);
      consoles.set(id, [{ seq: 1, level: "info", text: `Browser preview: ${resolved} renders in an iframe`, at: Date.now() }]);
      announce(t);
      if (!options.reuseId && !options.restoreFrom && !options.duplicateOf) recordVisit(t);
      return { ...t };
    },
    close: async (id) => {
      if (!tabs.delete(id)) return;
      lists.delete(id);
      emit("browser:tab-closed", { id });
    },
    show: async () => {},
    navigate: async (id, input) => {
      const t = tab(id);
      const url = resolve(input);
      const l = lists.get(id) ?? { list: [], at: -1 };
      l.list = [...l.list.slice(0, l.at + 1), url];
      l.at = l.list.length - 1;
      lists.set(id, l);
      Object.assign(t, { url, title: hostOf(url), canGoBack: l.at > 0, canGoForward: false, loadError: null });
      announce(t);
      recordVisit(t);
      return url;
    },
    inputIsSearch: async (input) => previewIsSearch(input, keywordsOf(browserSettings())),
    takeover: async (id, paused) => {
      const t = tab(id);
      t.agent = { ...t.agent, paused, active: paused ? false : t.agent.active, last: paused ? "You took over" : "Agent may continue" };
      announce(t);
    },
    handoffAnswer: async (id, done) => {
      const t = tab(id);
      const { handoff: _ended, ...agent } = t.agent;
      t.agent = { ...agent, last: done ? "You finished the step" : "Hand-off ended" };
      announce(t);
    },
    move: async () => {},
    thumbnail: async () => null,
    profileAdd: async (name, color) => {
      const trimmed = name.trim();
      if (!trimmed) throw new Error("a profile needs a name");
      if (profiles.length >= MAX_PROFILES) throw new Error(`at most ${MAX_PROFILES} profiles`);
      counter += 1;
      const picked = color ? color.toLowerCase() : PROFILE_COLORS[profiles.length % PROFILE_COLORS.length];
      const p: Profile = { id: `p${counter}`, name: trimmed, color: picked };
      profiles.push(p);
      announceProfiles();
      return { ...p };
    },
    profileRename: async (id, name) => {
      const p = profiles.find((x) => x.id === id);
      if (p) p.name = name;
      announceProfiles();
    },
    profileDefault: async (id) => {
      defaultProfile = id;
      announceProfiles();
    },
    profileRemove: async (id) => {
      if (profiles.length <= 1) throw new Error("the last profile cannot be deleted");
      // An id the list does not hold removes nothing (not the last profile in the list).
      const at = profiles.findIndex((p) => p.id === id);
      if (at >= 0) profiles.splice(at, 1);
      if (defaultProfile === id) defaultProfile = profiles[0].id;
      for (const t of [...tabs.values()]) if (t.session.kind === "profile" && t.session.id === id) await api.close(t.id);
      announceProfiles();
    },
    agent: async (action) => {
      const name = typeof action === "string" ? action : (action as { action?: unknown } | null)?.action;
      if (name === "tabs") return { tabs: [...tabs.values()].map((t) => ({ id: t.id, url: t.url, title: t.title })) };
      throw new Error("Agent control needs the desktop app (browser preview has no page access)");
    },
    permissions: async () => [],
    permissionsReset: async () => {},
    bookmarkletRun: async (_id, tabId) => needsTab(tabId, "Bookmarklets need the desktop app."),
    reader: async (id) => {
      const t = tab(id);
      return { url: t.url, title: t.title, text: "", truncated: false };
    },
    readerImages: async () => ({}),
    share: async (id) => needsTab(id, "Sharing needs the desktop app."),
    pickColor: async () => {
      throw new Error("The colour picker needs the desktop app.");
    },
    sleep: async (id) => {
      const t = tab(id);
      t.asleep = true;
      t.loading = false;
      announce(t);
      return { asleep: id, freed: 0 };
    },
    restart: async (id) => {
      tab(id);
      return 0;
    },
    keepAwake: async (id, on) => {
      const t = tab(id);
      t.keepAwake = on;
      announce(t);
    },
    pin: async (id, on) => {
      const t = tabs.get(id);
      if (!t) return;
      t.pinned = on;
      announce(t);
    },
    endEmulation: async (id) => {
      const t = tab(id);
      t.emulation = null;
      announce(t);
    },
    emulate: async (id, change) => {
      const t = tab(id);
      const e: Record<string, unknown> = { ...(t.emulation ?? {}) };
      for (const key of ["colorScheme", "reducedMotion"] as const) {
        const v = change[key];
        if (v === undefined) continue;
        if (v === "system") delete e[key];
        else e[key] = v;
      }
      if (change.offline === true) e.offline = true;
      else if (change.offline === false) delete e.offline;
      if (change.media !== undefined) {
        if (change.media === "screen") delete e.media;
        else e.media = "print";
      }
      if (change.userAgent !== undefined) {
        if (["", "default", "safari"].includes(change.userAgent)) delete e.userAgent;
        else e.userAgent = change.userAgent;
      }
      if (change.deviceScaleFactor !== undefined) {
        if (change.deviceScaleFactor) e.deviceScaleFactor = change.deviceScaleFactor;
        else delete e.deviceScaleFactor;
      }
      t.emulation = Object.keys(e).length ? e : null;
      announce(t);
      return { emulation: t.emulation };
    },
    print: async (id) => needsTab(id, "Printing needs the desktop app."),
    savePage: async (id) => needsTab(id, "Saving pages needs the desktop app."),
    saveAs: async (id) => needsTab(id, "Saving pages needs the desktop app."),
    screenshot: async (id) => needsTab(id, "Screenshots need the desktop app."),
    pickCancel: async () => {},
    answerPasskey: async (id) => {
      const t = tab(id);
      t.passkey = null;
      announce(t);
    },
    extensions: async () => ({ supported: false, reason: EXTENSIONS_REFUSED, items: [] }),
    extensionAdd: async () => {
      throw new Error(EXTENSIONS_REFUSED);
    },
    extensionEnable: async () => api.extensions(),
    extensionRemove: async () => api.extensions(),
    memory: async () => {
      const rows = [...tabs.values()];
      return {
        tabs: rows.map((t) => ({ id: t.id, window: t.window, state: t.asleep ? "asleep" : "background", footprint: null, cpu: 0 })),
        browser: 0,
        apps: 0,
        kivo: 0,
        asleep: rows.filter((t) => t.asleep).length,
        freed: 0,
        pressure: "normal",
        budget: 0,
        ram: 0,
        at: Date.now(),
      };
    },
    memoryWatch: async () => {},
    history: async (profile, query) => {
      const { id, h } = historyOf(profile);
      const words = (query.text ?? "").toLowerCase().split(/\s+/).filter(Boolean);
      const from = query.from ?? -Infinity;
      const to = query.to ?? Infinity;
      const visits: HistoryVisit[] = [];
      for (const e of h.values()) {
        const hay = `${e.url}\n${e.title}`.toLowerCase();
        if (!words.every((w) => hay.includes(w))) continue;
        for (const at of e.times.length ? e.times : [e.last]) {
          if (at >= from && at < to) visits.push({ url: e.url, title: e.title, at, visits: e.visits, typed: e.typed });
        }
      }
      visits.sort((a, b) => b.at - a.at);
      const limit = query.limit ?? 100;
      return { profile: id, visits: visits.slice(0, limit), more: visits.length > limit };
    },
    historySuggest: async (profile, input, limit) => previewSuggest([...historyOf(profile).h.values()], input, limit ?? 8),
    historyDelete: async (profile, removal) => {
      const { id, h } = historyOf(profile);
      const bare = (host: string) => host.toLowerCase().replace(/^www\./, "");
      const site = removal.site ? bare(removal.site) : null;
      const timed = removal.from != null || removal.to != null;
      const from = removal.from ?? -Infinity;
      const to = removal.to ?? Infinity;
      const entries: HistoryEntry[] = [];
      for (const e of [...h.values()]) {
        let host = "";
        try {
          host = bare(new URL(e.url).hostname);
        } catch {
          /* no host */
        }
        const hit =
          removal.all === true ||
          (removal.urls ?? []).includes(e.url) ||
          (site !== null && host !== "" && (host === site || host.endsWith(`.${site}`))) ||
          (timed && e.last >= from && e.last < to);
        if (!hit) continue;
        h.delete(e.url);
        entries.push(e);
      }
      if (entries.length) emit("browser:history", { profile: id });
      return { profile: id, removed: entries.length, entries };
    },
    historyRestore: async (profile, entries) => {
      const { id, h } = historyOf(profile);
      for (const e of entries) {
        const had = h.get(e.url);
        if (!had) {
          h.set(e.url, { ...e, times: [...e.times].slice(-10) });
          continue;
        }
        had.visits += e.visits;
        had.typed += e.typed;
        had.last = Math.max(had.last, e.last);
        had.times = [...had.times, ...e.times].sort((a, b) => a - b).slice(-10);
        if (!had.title) had.title = e.title;
      }
      emit("browser:history", { profile: id });
    },
    go: async (id, what) => {
      const t = tab(id);
      const l = lists.get(id);
      if (l && what === "back" && l.at > 0) l.at -= 1;
      if (l && what === "forward" && l.at < l.list.length - 1) l.at += 1;
      if (l) Object.assign(t, { url: l.list[l.at], title: hostOf(l.list[l.at]), canGoBack: l.at > 0, canGoForward: l.at < l.list.length - 1 });
      announce(t);
    },
    zoom: async (id, zoom) => {
      const t = tab(id);
      t.zoom = zoom;
      announce(t);
    },
    devtools: async () => false,
    mute: async (id, what) => {
      const t = tab(id);
      if (what.audio !== undefined) t.muted = what.audio;
      if (what.camera !== undefined) t.camera = what.camera ? "muted" : "on";
      if (what.microphone !== undefined) t.microphone = what.microphone ? "muted" : "on";
      announce(t);
      return { ...t };
    },
    clear: async (session) => {
      let n = 0;
      for (const t of tabs.values()) if (JSON.stringify(t.session) === JSON.stringify(session)) n += 1;
      return n;
    },
    console: async (id, clear) => {
      const lines = consoles.get(id) ?? [];
      if (clear) consoles.set(id, []);
      return [...lines];
    },
    find: async () => ({ found: false, count: 0 }),
    focusChrome: async () => {},
    answerDialog: async (tabId, id) => {
      const t = tab(tabId);
      if ((t.dialog as { id?: unknown } | null | undefined)?.id !== id) throw new Error(`that dialog is no longer open in tab ${tabId}`);
      t.dialog = null;
      announce(t);
    },
    chooseFiles: async (tabId, id) => {
      const t = tab(tabId);
      const d = t.dialog as { id?: unknown; kind?: unknown } | null | undefined;
      if (!d || d.id !== id || d.kind !== "file") throw new Error("this file chooser is no longer open");
      t.dialog = { ...d, panel: true };
      announce(t);
    },
    devServers: async () => [],
    defaultStatus: async () => ({ supported: false, isDefault: false, current: null, reason: DEFAULT_REFUSED }),
    defaultSet: async () => {
      throw new Error(DEFAULT_REFUSED);
    },
    recentLinks: async () => [],
    closedTabs: async () => [],
    setHidden: async () => {},
    source: async (id) => {
      const t = tab(id);
      return { url: t.url, contentType: t.contentType ?? "text/html", from: "dom", text: "", chars: 0, truncated: false };
    },
    restoreTabs: async (list) => {
      const out: TabInfo[] = [];
      for (const raw of list as { id: string; url: string; title?: string; session?: SessionSpec }[]) {
        if (tabs.has(raw.id) || raw.session?.kind === "app") continue;
        const t = await api.open(raw.url, raw.session ?? null, "user", { reuseId: raw.id });
        if (raw.title) t.title = raw.title;
        t.asleep = true;
        tabs.set(t.id, { ...t });
        // The record as restored (its own title, asleep) is what listeners keep.
        announce(t);
        out.push(t);
      }
      return out;
    },
    // The preview keeps no pictures of its pages.
    picture: async () => null,
    searchSuggest: async () => [],
    wake: async (id) => {
      const t = tab(id);
      t.asleep = false;
      announce(t);
    },
    downloads: async () => [],
    downloadKeep: async () => {},
    downloadDiscard: async () => {},
    downloadCancel: async () => {},
    downloadResume: async () => {
      throw new Error("Resuming downloads needs the desktop app.");
    },
    downloadsClear: async () => {},
    incomingTake: async () => {
      const out = { links: [...incoming.links], files: [...incoming.files] };
      incoming.links.length = 0;
      incoming.files.length = 0;
      return out;
    },
    linkOpen: async (url, target, session, source = "ui") => {
      if (target === "system") {
        window.open(url, "_blank", "noopener");
        return null;
      }
      const t = await api.open(url, session ?? null, source === "agent" ? "agent" : "link");
      emit("browser:open", { tab: t, select: true, reveal: true });
      return t;
    },
    permissionAnswer: async () => {},
    on: async (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const h = handler as (p: unknown) => void;
      set.add(h);
      return () => set.delete(h);
    },
  };
  previewBookmarks.set(
    api,
    createPreviewBookmarks((tree) => emit("browser:bookmarks", tree)),
  );
  return api;
}

// The preview's bookmark trees, one per preview client, each announcing its changes to that client's listeners.
const previewBookmarks = new WeakMap<BrowserApi, (op: unknown) => Promise<unknown>>();

let current: BrowserApi | null = null;

export function browserApi(): BrowserApi {
  if (!current) current = inDesktopShell ? createNativeApi() : createPreviewApi();
  return current;
}

export function setBrowserApi(api: BrowserApi | null): void {
  current = api;
}

/** One operation on the bookmarks (the back end's `browser_bookmarks`). */
export function bookmarksCommand<T = unknown>(op: unknown): Promise<T> {
  const api = browserApi();
  if (api.native) return call<T>("browser_bookmarks", { op });
  let run = previewBookmarks.get(api);
  if (!run) previewBookmarks.set(api, (run = createPreviewBookmarks()));
  return run(op) as Promise<T>;
}

/** One operation on content blocking (the back end's `browser_blocking`). */
export function blockingCommand<T = unknown>(op: unknown): Promise<T> {
  return call<T>("browser_blocking", { op });
}
