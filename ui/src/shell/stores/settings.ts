/**
 * The window's settings store: normalises the back end's settings document,
 * applies changes at once, saves them as top-level patches after a quiet
 * period, and merges other windows' changes with this window's unsaved ones.
 */
import { create } from "zustand";
import { backend, takeEarly } from "../../native";
import { registerFlushParticipant } from "../window/flush";
import { useTheme, type ThemePref } from "../window/theme";
import { dataFolderHint, errorText, toast } from "./ui";
import { isWindowLabel } from "./windowLabels";

function tell(message: string, kind: "info" | "error"): void {
  toast(message, kind);
}

export interface ZoomSettings {
  pinchSpeed: number;
  wheel: "zoom" | "pan";
  step: number;
}
export interface StageSettings {
  newWindowMode: "scroll" | "fit";
  modifier: "ctrl+alt" | "off" | "alt";
  centerFocused: boolean;
}
export interface DockSettings {
  order?: string[];
  hidden?: string[];
}
export interface UpdatePrefs {
  autoDownload: boolean;
  channel: "beta" | "stable";
}
export type NotifyLevel = "all" | "needs-input" | "off";
export type ViewerMode = "source" | "split" | "preview";

export interface Settings {
  theme: ThemePref;
  editor: string;
  snapToGrid: boolean;
  recentProjects: string[];
  zoom: ZoomSettings;
  terminalNotifications: NotifyLevel;
  stage?: StageSettings;
  terminalNotifyOnSilence?: boolean;
  pullsAllowMerge?: boolean;
  pullsNotifications?: NotifyLevel;
  pullsDetails?: boolean;
  pullsFilesView?: "tree" | "list";
  pullsMuted?: string[];
  viewerModes?: Record<string, ViewerMode>;
  dock?: DockSettings;
  updates?: UpdatePrefs;
  [key: string]: unknown;
}

export const PINCH_SPEED = { min: 0.25, max: 3, step: 0.25 } as const;
export const ZOOM_STEP = { min: 1.05, max: 2 } as const;
export const DEFAULT_ZOOM: ZoomSettings = { pinchSpeed: 1, wheel: "pan", step: 1.2 };
export const DEFAULT_STAGE: StageSettings = { newWindowMode: "fit", modifier: "alt", centerFocused: false };
export const DEFAULT_UPDATES: UpdatePrefs = { autoDownload: true, channel: "stable" };
export const DEFAULT_SETTINGS: Settings = {
  theme: "system",
  editor: "auto",
  snapToGrid: true,
  recentProjects: [],
  zoom: DEFAULT_ZOOM,
  terminalNotifications: "all",
};

/** How long the store waits after the last change before it saves. */
const SAVE_DELAY_MS = 250;
/** How many recent projects are kept. */
const RECENT_MAX = 12;
/** The external editors `open_in_editor` knows; any other stored value reads as "auto". */
const EDITORS: readonly string[] = ["auto", "cursor", "code", "zed", "windsurf", "subl", "system"];
/** How many muted pull requests are remembered. */
const MUTED_MAX = 500;
/** Dock lists are short; anything longer is damage. */
const DOCK_LIST_MAX = 64;

type Doc = Record<string, unknown>;

function isObject(v: unknown): v is Doc {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function clampNumber(v: unknown, min: number, max: number, fallback: number): number {
  if (v === undefined) return fallback;
  if (typeof v !== "number" || !Number.isFinite(v)) return min;
  return Math.min(max, Math.max(min, v));
}

function notifyLevel(v: unknown): NotifyLevel {
  if (v === false) return "off";
  return v === "needs-input" || v === "off" ? v : "all";
}

function idList(v: unknown): string[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: string[] = [];
  for (const x of v) {
    if (typeof x !== "string" || x.length < 1 || x.length > 63 || out.includes(x)) continue;
    out.push(x);
    if (out.length >= DOCK_LIST_MAX) break;
  }
  return out;
}

export function dockSettingsOf(v: unknown): DockSettings {
  const d = isObject(v) ? v : {};
  const out: DockSettings = {};
  const order = idList(d.order);
  const hidden = idList(d.hidden)?.filter((id) => id !== "settings");
  if (order && order.length > 0) out.order = order;
  if (hidden && hidden.length > 0) out.hidden = hidden;
  return out;
}

export function updatePrefsOf(v: unknown): UpdatePrefs {
  const u = isObject(v) ? v : {};
  return { autoDownload: u.autoDownload !== false, channel: u.channel === "beta" ? "beta" : "stable" };
}

export function terminalNotificationsOf(v: unknown): NotifyLevel {
  return notifyLevel(v);
}

export function viewerModesOf(v: unknown): Record<string, ViewerMode> {
  const out: Record<string, ViewerMode> = {};
  if (!isObject(v)) return out;
  for (const [k, m] of Object.entries(v)) if (m === "source" || m === "split" || m === "preview") out[k] = m;
  return out;
}

function stageOf(v: unknown): StageSettings {
  const s = isObject(v) ? v : {};
  return {
    newWindowMode: s.newWindowMode === "scroll" ? "scroll" : "fit",
    modifier: s.modifier === "ctrl+alt" || s.modifier === "off" ? s.modifier : "alt",
    centerFocused: s.centerFocused === true,
  };
}

/** The settings as the interface sees them, from the stored document. */
export function mergeSettings(stored: Doc): Settings {
  const pass: Doc = {};
  for (const [k, v] of Object.entries(stored)) {
    if (k === "recentWorkspaces" || k === "ai" || k === "secretsVersion") continue;
    pass[k] = v;
  }
  const zoom = isObject(stored.zoom) ? stored.zoom : {};
  const muted = Array.isArray(stored.pullsMuted) ? stored.pullsMuted.filter((x): x is string => typeof x === "string") : [];
  return {
    ...pass,
    theme: stored.theme === "light" || stored.theme === "dark" ? stored.theme : "system",
    editor: typeof stored.editor === "string" && EDITORS.includes(stored.editor) ? stored.editor : "auto",
    snapToGrid: stored.snapToGrid !== false,
    recentProjects: Array.isArray(stored.recentWorkspaces) ? stored.recentWorkspaces.filter((x): x is string => typeof x === "string") : [],
    zoom: {
      pinchSpeed: clampNumber(zoom.pinchSpeed, PINCH_SPEED.min, PINCH_SPEED.max, DEFAULT_ZOOM.pinchSpeed),
      wheel: zoom.wheel === "zoom" ? "zoom" : "pan",
      step: clampNumber(zoom.step, ZOOM_STEP.min, ZOOM_STEP.max, DEFAULT_ZOOM.step),
    },
    terminalNotifications: notifyLevel(stored.terminalNotifications),
    stage: stageOf(stored.stage),
    terminalNotifyOnSilence: stored.terminalNotifyOnSilence === true,
    pullsAllowMerge: stored.pullsAllowMerge === true,
    pullsNotifications: notifyLevel(stored.pullsNotifications),
    pullsDetails: stored.pullsDetails === true,
    pullsFilesView: stored.pullsFilesView === "tree" ? "tree" : "list",
    pullsMuted: muted.slice(-MUTED_MAX),
    viewerModes: viewerModesOf(stored.viewerModes),
    dock: dockSettingsOf(stored.dock),
    updates: updatePrefsOf(stored.updates),
  };
}

/** The stored form of (part of) the settings: `recentProjects` is kept as `recentWorkspaces`. */
export function toStored(values: Doc): Doc {
  const out: Doc = {};
  for (const [k, v] of Object.entries(values)) out[k === "recentProjects" ? "recentWorkspaces" : k] = v;
  return out;
}

interface RecentOp {
  path: string;
  add: boolean;
}

export function applyRecentOps(list: readonly string[], ops: readonly RecentOp[]): string[] {
  let out = [...list];
  for (const op of ops) {
    out = out.filter((p) => p !== op.path);
    if (op.add) out = [op.path, ...out].slice(0, RECENT_MAX);
  }
  return out;
}

interface SettingsState {
  settings: Settings;
  loaded: boolean;
  secrets: string[];
  load: () => Promise<void>;
  update: (patch: Partial<Settings> | ((s: Settings) => Partial<Settings>)) => void;
  flush: () => Promise<string | null>;
  refreshSecrets: () => Promise<void>;
  addRecent: (path: string) => void;
  removeRecent: (path: string) => void;
}

interface InFlight {
  values: Doc;
  recent: RecentOp[];
}

// Per-window save state.
let pending: Doc = {};
let pendingRecent: RecentOp[] = [];
const inFlight = new Set<InFlight>();
let timer: ReturnType<typeof setTimeout> | null = null;
let lastSave: Promise<string | null> = Promise.resolve(null);
/** Keys whose last save failed: kept so that the quit question counts them as unsaved. */
let failedKeys = new Set<string>();
let subscribed = false;
/** Whether this window's settings came from the file (not the defaults of a failed read). */
let readFine = false;
let loadOnce: Promise<void> | null = null;

function schedule(): void {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    void useSettings.getState().flush();
  }, SAVE_DELAY_MS);
}

/** A stored document with this window's unsaved values laid over it: those not yet sent and
 * those on their way, which the document read may predate. */
function withUnsaved(stored: Doc): Settings {
  let merged: Doc = { ...stored };
  for (const f of inFlight) merged = { ...merged, ...toStored(f.values) };
  merged = { ...merged, ...toStored(pending) };
  const next = mergeSettings(merged);
  const ops = [...[...inFlight].flatMap((f) => f.recent), ...pendingRecent];
  if (ops.length > 0) {
    const incoming = Array.isArray(stored.recentWorkspaces)
      ? stored.recentWorkspaces.filter((x): x is string => typeof x === "string")
      : [];
    next.recentProjects = applyRecentOps(incoming, ops);
    if ("recentProjects" in pending) pending.recentProjects = next.recentProjects;
  }
  return next;
}

function recoveredNotice(recovered: string): void {
  tell(`settings.json couldn't be read, so kivo kept it as ${recovered} and saved your settings in a new one.`, "info");
}

function adopt(stored: Doc): void {
  const next = withUnsaved(stored);
  useSettings.setState({ settings: next });
  useTheme.getState().setPref(next.theme);
}

/**
 * The file was set aside by a change no window made (the browser's per-site blocking switch):
 * no window would send its settings again, and adopting the fresh document, which holds only
 * that change, would lose every other setting. So every window takes the change over its own
 * settings and saves them all, as the window that made a change does.
 */
function saveAllOver(stored: Doc, recovered: string): void {
  recoveredNotice(recovered);
  const state = useSettings.getState();
  const next = withUnsaved({ ...toStored(state.settings), ...stored });
  useSettings.setState({ settings: next });
  useTheme.getState().setPref(next.theme);
  pending = { ...next };
  void state.flush();
}

function handleChange(stored: Doc, origin: string | null, recovered: string | null): Promise<void> | undefined {
  const label = backend.windowLabel();
  const state = useSettings.getState();
  if (origin === label) {
    if (!recovered) return undefined;
    recoveredNotice(recovered);
    pending = { ...state.settings };
    void state.flush();
    return undefined;
  }
  // A window that never read the file holds only defaults: saving those over the others' would
  // undo their settings, so it takes the document as it comes.
  if (recovered && readFine) {
    return isWindowLabel(origin).then((byWindow) => (byWindow ? adopt(stored) : saveAllOver(stored, recovered)));
  }
  adopt(stored);
  return undefined;
}

// While it is being asked whether a recovered change came from a window, later changes wait
// their turn, so none is applied before the one it follows.
let asking: Promise<void> | null = null;

function onChanged(stored: Doc, origin: string | null, recovered: string | null): void {
  const turn = asking ? asking.then(() => handleChange(stored, origin, recovered)) : handleChange(stored, origin, recovered);
  if (!turn) return;
  const settled: Promise<void> = turn
    .catch((failure: unknown) => console.warn("settings change not applied", failure))
    .finally(() => {
      if (asking === settled) asking = null;
    });
  asking = settled;
}

export const useSettings = create<SettingsState>()((set, get) => ({
  settings: DEFAULT_SETTINGS,
  loaded: false,
  secrets: [],

  load() {
    loadOnce ??= (async () => {
      if (!subscribed) {
        subscribed = true;
        backend.onSettingsChanged(onChanged).catch(() => {});
        backend.onSecretsChanged(() => void get().refreshSecrets()).catch(() => {});
      }
      try {
        const doc = await (takeEarly<Record<string, unknown>>("settings_load") ?? backend.settingsLoad());
        // A change made while the document was being read stays, here as in the save it started.
        set({ settings: withUnsaved(isObject(doc) ? doc : {}), loaded: true });
        readFine = true;
      } catch (failure) {
        const text = errorText(failure);
        console.warn("settings load failed", failure);
        set({ settings: mergeSettings({}), loaded: true });
        if (text.includes("is corrupt") || text.includes("not an object")) {
          tell(
            `kivo couldn't read settings.json (${text}), so it uses the default settings. Your next change saves a new file; the damaged one is kept beside it.`,
            "error",
          );
        } else {
          tell(`Couldn't read settings: ${text}.${dataFolderHint(text)}`, "error");
        }
      }
      useTheme.getState().setPref(get().settings.theme);
      void get().refreshSecrets();
    })();
    return loadOnce;
  },

  update(patch) {
    const values = typeof patch === "function" ? patch(get().settings) : patch;
    set({ settings: { ...get().settings, ...values } });
    if (values.theme !== undefined) useTheme.getState().setPref(values.theme);
    pending = { ...pending, ...values };
    schedule();
  },

  flush() {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    // Keys of a failed save go out again with the next flush.
    for (const key of failedKeys) if (!(key in pending)) pending[key] = get().settings[key];
    if (Object.keys(pending).length === 0) return lastSave;
    const record: InFlight = { values: pending, recent: pendingRecent };
    pending = {};
    pendingRecent = [];
    inFlight.add(record);
    const keys = Object.keys(record.values);
    lastSave = (async () => {
      try {
        await backend.settingsPatch(toStored(record.values));
        for (const k of keys) failedKeys.delete(k);
        return null;
      } catch (failure) {
        const text = errorText(failure);
        console.warn("settings save failed", failure);
        tell(`Couldn't save settings: ${text}.${dataFolderHint(text)}`, "error");
        for (const k of keys) failedKeys.add(k);
        return text;
      } finally {
        inFlight.delete(record);
      }
    })();
    return lastSave;
  },

  async refreshSecrets() {
    try {
      const names = await backend.secretList();
      set({ secrets: Array.isArray(names) ? names : [] });
    } catch {
      set({ secrets: [] });
    }
  },

  addRecent(path) {
    pendingRecent.push({ path, add: true });
    get().update((s) => ({ recentProjects: applyRecentOps(s.recentProjects, [{ path, add: true }]) }));
  },

  removeRecent(path) {
    pendingRecent.push({ path, add: false });
    get().update((s) => ({ recentProjects: applyRecentOps(s.recentProjects, [{ path, add: false }]) }));
  },
}));

/** Whether settings wait to be written (pending, in flight, or failed last time). */
export function settingsUnsaved(): boolean {
  return Object.keys(pending).length > 0 || inFlight.size > 0 || failedKeys.size > 0;
}

// The window's flush saves the settings; a failed save counts as unsaved.
registerFlushParticipant({
  flush: async () => {
    const failure = await useSettings.getState().flush();
    if (failure !== null) throw new Error(failure);
  },
  unsaved: () => (failedKeys.size > 0 ? ["settings.json"] : []),
  unsavedOnFailure: () => ["settings.json"],
});

/** Forgets the save state; for tests. */
export function resetSettingsForTests(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  pending = {};
  pendingRecent = [];
  inFlight.clear();
  failedKeys = new Set();
  lastSave = Promise.resolve(null);
  subscribed = false;
  loadOnce = null;
  asking = null;
  readFine = false;
  useSettings.setState({ settings: DEFAULT_SETTINGS, loaded: false, secrets: [] });
}
