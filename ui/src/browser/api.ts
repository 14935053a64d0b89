/**
 * The browser app's one gateway to the back end: `browserApi()`. In the desktop app each
 * method calls one back-end command; in an ordinary web page (Vite dev, tests) an in-memory
 * preview answers instead, so the Browser view can be laid out and exercised without pages.
 */
import { inDesktopShell, invokeCommand, loadShellEvents, type CommandName } from "../native";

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
  /** Why a failed download failed, in words. */
  error?: string;
}

/** Links and files other applications handed over while kivo is the default browser. */
export interface Incoming {
  links: string[];
  files: string[];
}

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
  takeOver(id: string, paused: boolean): Promise<void>;
  /** The user's answer to an agent's hand-off: done (true) or not now (false). */
  answerHandoff(id: string, done: boolean): Promise<void>;
  zoom(id: string, zoom: number): Promise<void>;
  devtools(id: string, open?: boolean | null): Promise<boolean>;
  console(id: string, clear?: boolean | null): Promise<ConsoleRow[]>;
  /** Records the muting of a tab's sound, camera or microphone (a missing one is left as it is). */
  mute(id: string, what: { audio?: boolean; camera?: boolean; microphone?: boolean }): Promise<void>;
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

function nativeApi(): BrowserApi {
  return {
    native: true,
    state: () => call("browser_state"),
    open: (url, session, openedBy = "user", options = {}) =>
      call("browser_tab_open", {
        args: { url, session: session ?? null, openedBy, reuseId: options.reuseId ?? null, restoreFrom: options.restoreFrom ?? null, duplicateOf: options.duplicateOf ?? null },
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
    takeOver: (id, paused) => call("browser_agent_takeover", { id, paused }),
    answerHandoff: (id, done) => call("browser_agent_handoff", { id, done }),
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

/** The address typed text opens in the preview. */
export function previewResolve(input: string, engineTemplate: string = DEFAULT_SEARCH): string {
  const t = input.trim();
  if (/^https?:\/\//i.test(t) || t === "about:blank") return t;
  if (/^(javascript|file|data|kivoasset|kivoproto|kivo):/i.test(t)) throw new Error(UNSUPPORTED);
  if (/^(localhost|127\.0\.0\.1|\[::1\])(:\d+)?(\/|$)/i.test(t)) return `http://${t}`;
  if (!/\s/.test(t) && t.includes(".")) return `https://${t}`;
  return engineTemplate.replace("%s", encodeURIComponent(t).replace(/%20/g, "+"));
}

/** Whether the preview reads the input as a web search. */
export function previewIsSearch(input: string): boolean {
  const t = input.trim();
  if (/^[a-z][a-z0-9+.-]*:/i.test(t)) return false;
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
  const api: BrowserApi = {
    native: false,
    state: async () => ({
      profiles: [...profiles],
      defaultProfile: "default",
      tabs: [...tabs.values()],
      platform: { os: "preview", profilesIsolated: false, snapshots: false, moveBetweenWindows: false },
    }),
    open: async (url, session, openedBy = "user", options = {}) => {
      if (options.reuseId && tabs.has(options.reuseId)) {
        const t = tabs.get(options.reuseId)!;
        t.asleep = false;
        return t;
      }
      const resolved = previewResolve(url);
      counter += 1;
      const id = options.reuseId ?? `bt${counter}`;
      const src = options.duplicateOf ? lists.get(options.duplicateOf) : undefined;
      const list = src ? { list: [...src.list], at: src.at } : { list: [resolved], at: 0 };
      lists.set(id, list);
      const t: TabInfo = {
        id,
        window: "preview",
        session: session ?? { kind: "profile", id: "default" },
        url: list.list[list.at],
        title: hostOf(resolved),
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
      const url = previewResolve(input);
      const l = lists.get(id) ?? { list: [], at: -1 };
      l.list = [...l.list.slice(0, l.at + 1), url];
      l.at = l.list.length - 1;
      lists.set(id, l);
      Object.assign(t, { url, title: hostOf(url), canGoBack: l.at > 0, canGoForward: false, loadError: null });
      announce(t);
      return url;
    },
    inputIsSearch: async (input) => previewIsSearch(input),
    // No agent drives a preview tab.
    takeOver: async () => undefined,
    answerHandoff: async () => undefined,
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
      announce(t);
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
    // A preview page shows no dialogs of its own.
    answerDialog: async (id) => {
      throw `no dialog is open in tab ${id}`;
    },
    chooseFiles: async (id) => {
      throw `no dialog is open in tab ${id}`;
    },
    devServers: async () => [],
    defaultStatus: async () => ({ supported: false, isDefault: false, current: null, reason: "the preview cannot change the default browser" }),
    defaultSet: async () => {
      throw "the preview cannot change the default browser";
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
        out.push(t);
      }
      return out;
    },
    // The preview keeps no pictures of its pages.
    picture: async () => null,
    searchSuggest: async () => [],
    wake: async (id) => {
      tab(id).asleep = false;
    },
    downloads: async () => [],
    downloadKeep: async () => {},
    downloadDiscard: async () => {},
    downloadCancel: async () => {},
    downloadResume: async () => {
      throw "Resuming downloads needs the desktop app.";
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
  return api;
}

let current: BrowserApi | null = null;

export function browserApi(): BrowserApi {
  if (!current) current = inDesktopShell ? nativeApi() : createPreviewApi();
  return current;
}

export function setBrowserApi(api: BrowserApi | null): void {
  current = api;
}
