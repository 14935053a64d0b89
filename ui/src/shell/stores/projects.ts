/**
 * The window's projects: which are open here and in which order, which one is
 * active, each one's file tree (listed lazily, folder by folder), and the
 * file operations that must also update open boards and editors.
 */
import { create } from "zustand";
import { backend, type FsChange, type ListEntry, type Listing } from "../../native";
import { discardEditors, flushEditors, markMoving } from "./editors";
import { fileTextCache } from "./fileText";
import { baseName, isBoardPath, normalizeRelative, parentPath } from "../paths";
import { useSettings } from "./settings";
import { errorText, failureToast, toast } from "./ui";
import { peek } from "../slots/table";
import type { BoardHooks, MembershipOp } from "../slots/types";
export type { BoardHooks, MembershipOp } from "../slots/types";

export const PROJECT_COLORS = ["#19b5b0", "#a78bfa", "#f59e0b", "#60a5fa", "#f472b6", "#4ade80", "#fb7185", "#facc15"];

/** A stable colour per root, the same in every window and run. */
export function colorFor(root: string): string {
  let h = 0;
  for (let i = 0; i < root.length; i++) h = (Math.imul(h, 31) + root.charCodeAt(i)) >>> 0;
  return PROJECT_COLORS[h % 8]!;
}

export interface ProjectItem {
  root: string;
  name: string;
  color: string;
  files: ListEntry[];
  loading: boolean;
  expanded: Record<string, boolean>;
  truncated?: boolean;
}

export interface ParkedGroup {
  order: string[];
  activeRoot: string | null;
}

export interface ProjectsState {
  items: Record<string, ProjectItem>;
  order: string[];
  activeRoot: string | null;
  parkedBy: Record<string, ParkedGroup>;
  shownGroup: string;
  connecting: { path: string; name: string }[];
  /** Opens a folder as a project of a workspace (default: the shown one). */
  addProject: (path: string, options?: { group?: string; activate?: boolean; internal?: boolean; retry?: () => void }) => Promise<string | null>;
  open: (path: string, options?: { group?: string; activate?: boolean; internal?: boolean }) => Promise<string | null>;
  ensureLoaded: (path: string, options?: { retry?: () => void }) => Promise<string | null>;
  close: (root: string) => Promise<boolean>;
  removeProject: (root: string, options?: { group?: string; internal?: boolean }) => Promise<boolean>;
  park: (group: string, parked: ParkedGroup) => void;
  swapGroups: (from: string | null, to: string) => void;
  activate: (root: string) => void;
  move: (root: string, index: number) => void;
  moveProject: (root: string, index: number) => void;
  refresh: (root: string, options?: { deep?: boolean }) => Promise<void>;
  loadDir: (root: string, dir: string) => Promise<void>;
  toggleExpanded: (root: string, dir: string, value?: boolean) => void;
  collapseAll: () => void;
  createCanvas: (root: string, name: string, options?: { content?: string; open?: boolean }) => Promise<string | null>;
  createSample: (root: string) => Promise<boolean>;
  renamePath: (root: string, from: string, to: string, options?: { report?: { relinked?: number }; quiet?: boolean }) => Promise<boolean>;
  trashPath: (root: string, path: string, options?: { quiet?: boolean }) => Promise<boolean>;
}

export class NotInGroupError extends Error {
  readonly root: string;
  constructor(root: string) {
    super(`${root} is not a project of the shown workspace`);
    this.name = "NotInGroupError";
    this.root = root;
  }
}

/** What the stage and the board panes are told as projects come and go. */
export interface ProjectHooks {
  activated?: (root: string) => void;
  closed?: (root: string, nextActive: string | null) => void;
  removed?: (root: string, parkedGroup: string | null, nextActive: string | null) => void;
}

let projectHooks: ProjectHooks = {};
const boards = (): BoardHooks => peek("boardHooks") ?? {};
let membershipHook: ((group: string, op: MembershipOp) => void) | null = null;
const membership = (group: string, op: MembershipOp): void => membershipHook?.(group, op);
const closeHandlers = new Set<(root: string) => void | Promise<void>>();

export function setProjectHooks(hooks: ProjectHooks): void {
  projectHooks = hooks;
}
/** Who is told of the user's membership changes (group, op); null tells no one. */
export function setMembershipHook(fn: ((group: string, op: MembershipOp) => void) | null): void {
  membershipHook = fn;
}
/** Shows a board of an open project in this window's boards view (opened when there is none). */
export function showBoardInWindow(root: string, board: string, options?: { history?: boolean }): void {
  boards().showBoard?.(root, board, options);
}
/** A file or folder of a project renamed or moved to the Trash from this window. */
export type PathChange = { kind: "renamed"; root: string; from: string; to: string } | { kind: "removed"; root: string; path: string };
const pathListeners = new Set<(change: PathChange) => void>();
/** Listens to renames and removals made through the project store; answers the function that stops it. */
export function onPathChange(listener: (change: PathChange) => void): () => void {
  pathListeners.add(listener);
  return () => pathListeners.delete(listener);
}
function tellPathChange(change: PathChange): void {
  for (const l of pathListeners) {
    try {
      l(change);
    } catch {
      // One listener's failure leaves the others told.
    }
  }
}

export function onProjectClose(handler: (root: string) => void | Promise<void>): () => void {
  closeHandlers.add(handler);
  return () => {
    closeHandlers.delete(handler);
  };
}

/** How many open timings the perf record keeps. */
const OPEN_TIMINGS_MAX = 20;
export const projectOpens: { root: string; openMs: number; listedMs?: number; at: number }[] = [];

/** Expanded lazy folders are loaded at most this many at a time, so a damaged map cannot loop. */
const EXPAND_LOADS_MAX = 64;
/** A change inside a loaded folder relists it after this long quiet. */
const DIR_RELOAD_MS = 150;
/** Changes from other windows or programs relist the root after this long quiet. */
const OTHER_REFRESH_MS = 150;
/** This window's own changes have been applied already; the relist can wait a little longer. */
const OWN_REFRESH_MS = 250;
/** Ignored paths and rescans relist after this long. */
const RESCAN_MS = 300;
/** Small content-only changes are checked file by file up to this many paths. */
const SMALL_CHANGE_MAX = 32;

const pendingOpens = new Map<string, Promise<string | null>>();
const listed = new Map<string, Promise<void>>();
const loaded = new Map<string, Set<string>>();
const unwatchedNotes = new Map<string, string>();
let watching = false;

function expandedKey(root: string): string {
  return `kivo.expanded:${root}`;
}

function readExpanded(root: string): Record<string, boolean> {
  try {
    const v = JSON.parse(localStorage.getItem(expandedKey(root)) ?? "{}") as unknown;
    return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, boolean>) : {};
  } catch {
    return {};
  }
}

function writeExpanded(root: string, map: Record<string, boolean>): void {
  try {
    localStorage.setItem(expandedKey(root), JSON.stringify(map));
  } catch {
    // A full or missing storage only loses the remembered folders.
  }
}

function sameEntry(a: ListEntry, b: ListEntry): boolean {
  return a.name === b.name && a.isDir === b.isDir && a.kind === b.kind && a.size === b.size && a.ignored === b.ignored && a.lazy === b.lazy;
}

/** Keeps the identity of unchanged entries, and of the whole list when nothing changed. */
export function reconcileFiles(old: ListEntry[], next: ListEntry[]): ListEntry[] {
  const byPath = new Map(old.map((e) => [e.path, e]));
  let changed = old.length !== next.length;
  const out = next.map((e, i) => {
    const prev = byPath.get(e.path);
    const keep = prev && sameEntry(prev, e) ? prev : e;
    if (keep !== old[i]) changed = true;
    return keep;
  });
  return changed ? out : old;
}

const under = (path: string, dir: string) => path.startsWith(dir + "/");

/**
 * Keeps the listed contents of loaded folders that the new root listing marks
 * lazy again: the topmost of them are un-lazied and their old descendants kept.
 */
export function carryLoaded(old: ListEntry[], next: ListEntry[], loadedDirs: Set<string>): ListEntry[] {
  const keep = [...loadedDirs].filter((d) => next.some((e) => e.path === d && e.isDir && e.lazy));
  const top = keep.filter((d) => !keep.some((o) => o !== d && under(d, o)));
  if (top.length === 0) return next;
  const nextPaths = new Set(next.map((e) => e.path));
  const out = next.map((e) => (top.includes(e.path) ? { ...e, lazy: undefined } : e)).map((e) => {
    if (e.lazy === undefined && "lazy" in e) {
      const { lazy: _l, ...rest } = e;
      return rest as ListEntry;
    }
    return e;
  });
  for (const e of old) if (!nextPaths.has(e.path) && top.some((d) => under(e.path, d))) out.push(e);
  return out.sort((a, b) => a.path.localeCompare(b.path));
}

function loadedOf(root: string): Set<string> {
  let s = loaded.get(root);
  if (!s) loaded.set(root, (s = new Set()));
  return s;
}

function patchItem(root: string, patch: Partial<ProjectItem>): void {
  const items = useProjects.getState().items;
  const item = items[root];
  if (!item) return;
  useProjects.setState({ items: { ...items, [root]: { ...item, ...patch } } });
}

// Refreshes: at most one runs and one waits per root.
const running = new Map<string, Promise<void>>();
const waiting = new Map<string, { deep: boolean; promise: Promise<void> }>();

async function doRefresh(root: string, deep: boolean): Promise<void> {
  if (!useProjects.getState().items[root]) return;
  let listing: Listing;
  try {
    listing = await backend.projectList(root);
  } catch (failure) {
    failureToast("list files", failure);
    return;
  }
  const item = useProjects.getState().items[root];
  if (!item) return;
  const dirs = loadedOf(root);
  for (const d of [...dirs]) {
    const e = listing.find((x) => x.path === d);
    if (!e || !e.isDir) dirs.delete(d);
    else if (!e.lazy) dirs.delete(d);
  }
  let files: ListEntry[] = carryLoaded(item.files, [...listing], dirs);
  files = reconcileFiles(item.files, files);
  const patch: Partial<ProjectItem> = { files };
  if (listing.truncated) patch.truncated = true;
  else if (item.truncated) patch.truncated = false;
  patchItem(root, patch);
  if (deep) for (const d of [...dirs]) await loadDirNow(root, d);
  await loadExpanded(root);
}

function refresh(root: string, deep = false): Promise<void> {
  const w = waiting.get(root);
  if (w) {
    w.deep ||= deep;
    return w.promise;
  }
  const current = running.get(root);
  if (!current) {
    const p = doRefresh(root, deep).finally(() => {
      if (running.get(root) === p) running.delete(root);
    });
    running.set(root, p);
    return p;
  }
  const slot = { deep, promise: Promise.resolve() };
  slot.promise = current.then(() => {
    waiting.delete(root);
    return refresh(root, slot.deep);
  });
  waiting.set(root, slot);
  return slot.promise;
}

// Lazy folders: one load per folder, with a repeat flag.
const dirLoads = new Map<string, { promise: Promise<void>; again: boolean }>();

function loadDirNow(root: string, dir: string): Promise<void> {
  const key = `${root}//${dir}`;
  const cur = dirLoads.get(key);
  if (cur) {
    cur.again = true;
    return cur.promise;
  }
  const slot = { promise: Promise.resolve(), again: false };
  slot.promise = (async () => {
    do {
      slot.again = false;
      await loadDirOnce(root, dir);
    } while (slot.again);
  })().finally(() => dirLoads.delete(key));
  dirLoads.set(key, slot);
  return slot.promise;
}

async function loadDirOnce(root: string, dir: string): Promise<void> {
  const dirs = loadedOf(root);
  let listing: Listing;
  try {
    listing = await backend.listDir(root, dir);
  } catch {
    dirs.delete(dir);
    const item = useProjects.getState().items[root];
    if (!item) return;
    // The folder closes again: left open it would show "Loading…" for good and be tried
    // again at every start.
    const { [dir]: _closed, ...expanded } = item.expanded;
    patchItem(root, {
      files: item.files.filter((e) => !under(e.path, dir)).map((e) => (e.path === dir ? { ...e, lazy: true } : e)),
      expanded,
    });
    writeExpanded(root, expanded);
    return;
  }
  if (listing.truncated) toast(`${dir} is very large: showing its first ${listing.length.toLocaleString()} entries`, "warning");
  dirs.add(dir);
  const item = useProjects.getState().items[root];
  if (!item) return;
  const childPaths = new Set(listing.map((e) => e.path));
  const kept = item.files.filter((e) => {
    if (!under(e.path, dir)) return true;
    const rest = e.path.slice(dir.length + 1);
    if (!rest.includes("/")) return false; // direct children come from the answer
    const top = `${dir}/${rest.slice(0, rest.indexOf("/"))}`;
    return childPaths.has(top) && dirs.has(top);
  });
  for (const d of [...dirs]) {
    if (under(d, dir) && !kept.some((e) => e.path === d) && !childPaths.has(d)) dirs.delete(d);
  }
  const fresh = listing.map((e) => (e.isDir && dirs.has(e.path) ? withoutLazy(e) : e));
  const merged = [...kept.map((e) => (e.path === dir ? withoutLazy(e) : e)), ...fresh].sort((a, b) => a.path.localeCompare(b.path));
  patchItem(root, { files: reconcileFiles(item.files, merged) });
}

function withoutLazy(e: ListEntry): ListEntry {
  if (!e.lazy) return e;
  const { lazy: _l, ...rest } = e;
  return rest as ListEntry;
}

async function loadExpanded(root: string): Promise<void> {
  for (let i = 0; i < EXPAND_LOADS_MAX; i++) {
    const item = useProjects.getState().items[root];
    if (!item) return;
    const open = (p: string) => item.expanded[p] === true;
    const ancestorsOpen = (p: string) => {
      for (let q = parentPath(p); q !== ""; q = parentPath(q)) if (!open(q)) return false;
      return true;
    };
    const next = item.files
      .filter((e) => e.isDir && e.lazy && open(e.path) && ancestorsOpen(e.path))
      .sort((a, b) => a.path.split("/").length - b.path.split("/").length)[0];
    if (!next) return;
    await loadDirNow(root, next.path);
    const after = useProjects.getState().items[root]?.files.find((e) => e.path === next.path);
    if (!after || after.lazy) return;
  }
}

// Event-driven refreshes: debounced per root, and per loaded folder.
const refreshTimers = new Map<string, { handle: ReturnType<typeof setTimeout>; deep: boolean }>();
const dirTimers = new Map<string, ReturnType<typeof setTimeout>>();

function scheduleRefresh(root: string, ms: number, deep: boolean): void {
  const cur = refreshTimers.get(root);
  if (cur) clearTimeout(cur.handle);
  const slot = { deep: deep || (cur?.deep ?? false), handle: setTimeout(() => {} , 0) };
  clearTimeout(slot.handle);
  slot.handle = setTimeout(() => {
    refreshTimers.delete(root);
    void refresh(root, slot.deep);
  }, ms);
  refreshTimers.set(root, slot);
}

function scheduleDir(root: string, dir: string): void {
  const key = `${root}//${dir}`;
  const cur = dirTimers.get(key);
  if (cur) clearTimeout(cur);
  dirTimers.set(
    key,
    setTimeout(() => {
      dirTimers.delete(key);
      void loadDirNow(root, dir);
    }, DIR_RELOAD_MS),
  );
}

function showUnwatched(root: string, text: string): void {
  const item = useProjects.getState().items[root];
  toast(`Live updates are off for ${item?.name ?? baseName(root)}: changes made outside kivo show after Refresh. (${text})`, "info");
}

async function onFsChanged(change: FsChange): Promise<void> {
  const { root } = change;
  const item = useProjects.getState().items[root];
  if (change.unwatched) {
    if (item) showUnwatched(root, change.unwatched);
    else unwatchedNotes.set(root, change.unwatched);
    return;
  }
  if (!item) return;
  const paths = change.paths ?? [];
  const ignoredPaths = change.ignored ?? [];
  const own = change.origin === backend.windowLabel();
  if (change.rescan) {
    scheduleRefresh(root, RESCAN_MS, true);
    fileTextCache.invalidateRoot(root);
    boards().externalChange?.(root, null);
  }
  if (!own && (paths.length > 0 || ignoredPaths.length > 0)) {
    fileTextCache.invalidate(root, [...paths, ...ignoredPaths]);
    boards().externalChange?.(root, [...paths, ...ignoredPaths]);
  }
  const dirs = loadedOf(root);
  for (const d of dirs) if ([...paths, ...ignoredPaths].some((p) => under(p, d))) scheduleDir(root, d);
  if ([...paths, ...ignoredPaths].some((p) => baseName(p) === ".gitignore" || baseName(p) === ".ignore")) {
    scheduleRefresh(root, DIR_RELOAD_MS, true);
    return;
  }
  const files = item.files;
  const isListedFile = (p: string) => files.some((e) => e.path === p && !e.isDir);
  const listedDir = (p: string) => {
    const parent = parentPath(p);
    return parent === "" || files.some((e) => e.path === parent && e.isDir && !e.lazy);
  };
  if (paths.length === 0 && ignoredPaths.length > 0) {
    if (ignoredPaths.some((p) => !files.some((e) => e.path === p) && listedDir(p))) scheduleRefresh(root, RESCAN_MS, false);
    else if (ignoredPaths.length <= SMALL_CHANGE_MAX && ignoredPaths.every(isListedFile)) await dropMissing(root, ignoredPaths);
    return;
  }
  if (paths.length > 0 && paths.length <= SMALL_CHANGE_MAX && paths.every(isListedFile)) {
    if (own) return;
    try {
      await dropMissing(root, paths);
    } catch {
      scheduleRefresh(root, OTHER_REFRESH_MS, false);
    }
    return;
  }
  scheduleRefresh(root, own ? OWN_REFRESH_MS : OTHER_REFRESH_MS, false);
}

async function dropMissing(root: string, paths: string[]): Promise<void> {
  const gone: string[] = [];
  for (const p of paths) if (!(await backend.exists(root, p))) gone.push(p);
  if (gone.length === 0) return;
  const item = useProjects.getState().items[root];
  if (item) patchItem(root, { files: item.files.filter((e) => !gone.includes(e.path)) });
}

function installWatcher(): void {
  if (watching) return;
  watching = true;
  backend.onFsChanged((c) => void onFsChanged(c)).catch(() => {
    watching = false;
  });
}

function nextActive(order: string[], removedIndex: number): string | null {
  if (order.length === 0) return null;
  return order[Math.min(removedIndex, order.length - 1)] ?? null;
}

function firstBoard(files: ListEntry[]): string | null {
  const boards = files.filter((e) => !e.isDir && isBoardPath(e.path));
  // Ties go by the paths' own order (code units), as the boards view picks its default board.
  boards.sort((a, b) => a.path.split("/").length - b.path.split("/").length || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  return boards[0]?.path ?? null;
}

const removals = new Map<string, Promise<boolean>>();

export const useProjects = create<ProjectsState>()((set, get) => ({
  items: {},
  order: [],
  activeRoot: null,
  parkedBy: {},
  shownGroup: "",
  connecting: [],

  async addProject(path, options = {}) {
    let group = options.group ?? get().shownGroup;
    const shownAtStart = group === get().shownGroup;
    const known = get().items[path] !== undefined || pendingOpens.has(path);
    const placeholder = { path, name: path.split("/").filter(Boolean).at(-1) ?? path };
    let placeholderUp = shownAtStart && !known;
    if (placeholderUp) set({ connecting: [...get().connecting, placeholder] });
    const dropPlaceholder = () => {
      if (!placeholderUp) return;
      placeholderUp = false;
      set({ connecting: get().connecting.filter((c) => c !== placeholder) });
    };
    let root: string | null = null;
    try {
      root = await get().ensureLoaded(path, { retry: options.retry ?? (() => void get().addProject(path, options)) });
    } finally {
      dropPlaceholder();
    }
    if (root === null) return null;
    // Closed again before it was added: nothing is left to show.
    if (!get().items[root]) return root;
    // A project asked for before the window's first workspace was shown joins that workspace:
    // the group "" it was asked for is gone once one is shown, so it would be parked out of sight.
    if (options.group === undefined && group === "" && get().shownGroup !== "") group = get().shownGroup;
    const shown = group === get().shownGroup;
    if (shown) {
      if (!get().order.includes(root)) set({ order: [...get().order, root] });
    } else {
      const parked = get().parkedBy[group] ?? { order: [], activeRoot: null };
      if (!parked.order.includes(root)) {
        set({ parkedBy: { ...get().parkedBy, [group]: { order: [...parked.order, root], activeRoot: parked.activeRoot ?? root } } });
      }
    }
    if (!options.internal) membership(group, { op: "add", value: root });
    if (shown && options.activate !== false) get().activate(root);
    return root;
  },

  open(path, options) {
    return get().addProject(path, options);
  },

  ensureLoaded(path, options = {}) {
    installWatcher();
    const existing = get().items[path];
    if (existing) return Promise.resolve(existing.root);
    const pending = pendingOpens.get(path);
    if (pending) return pending;
    const started = performance.now();
    const p = (async () => {
      try {
        const opened = await backend.projectOpen(path);
        const openMs = performance.now() - started;
        const root = opened.root;
        const timing = { root, openMs, at: started };
        projectOpens.push(timing);
        if (projectOpens.length > OPEN_TIMINGS_MAX) projectOpens.shift();
        if (!get().items[root]) {
          set({
            items: {
              ...get().items,
              [root]: { root, name: opened.name, color: colorFor(root), files: [], loading: true, expanded: readExpanded(root) },
            },
          });
          useSettings.getState().addRecent(root);
          const note = unwatchedNotes.get(root);
          if (note) {
            unwatchedNotes.delete(root);
            showUnwatched(root, note);
          }
          const listing = refresh(root).then(() => {
            (timing as { listedMs?: number }).listedMs = performance.now() - started;
            patchItem(root, { loading: false });
            const item = get().items[root];
            if (item) boards().defaultBoardShown?.(root, firstBoard(item.files));
          });
          listed.set(root, listing);
        }
        return root;
      } catch (failure) {
        failureToast("open folder", failure, options.retry);
        return null;
      } finally {
        pendingOpens.delete(path);
      }
    })();
    pendingOpens.set(path, p);
    return p;
  },

  async close(root) {
    await flushEditors(root);
    if ((await boards().closeBoardsOf?.(root)) === false) return false;
    for (const handler of [...closeHandlers]) {
      try {
        await handler(root);
      } catch (failure) {
        console.warn("project close handler failed", root, failure);
      }
    }
    fileTextCache.clearRoot(root);
    loaded.delete(root);
    listed.delete(root);
    backend.projectClose(root).catch(() => {});
    const { order, items, activeRoot, parkedBy } = get();
    const index = order.indexOf(root);
    const nextOrder = order.filter((r) => r !== root);
    const nextItems = { ...items };
    delete nextItems[root];
    const nextParked: Record<string, ParkedGroup> = {};
    for (const [g, p] of Object.entries(parkedBy)) {
      const i = p.order.indexOf(root);
      const o = p.order.filter((r) => r !== root);
      nextParked[g] = { order: o, activeRoot: p.activeRoot === root ? nextActive(o, i) : p.activeRoot };
    }
    const active = activeRoot === root ? nextActive(nextOrder, index) : activeRoot;
    set({ order: nextOrder, items: nextItems, parkedBy: nextParked, activeRoot: active });
    const parkedNext: Record<string, string | null> = {};
    for (const [g, p] of Object.entries(nextParked)) parkedNext[g] = p.activeRoot;
    boards().projectClosed?.(root, active, parkedNext);
    projectHooks.closed?.(root, active);
    return true;
  },

  removeProject(root, options = {}) {
    const prev = removals.get(root) ?? Promise.resolve(true);
    const p = prev.then(async () => {
      const group = options.group ?? get().shownGroup;
      const shown = group === get().shownGroup;
      const list = shown ? get().order : (get().parkedBy[group]?.order ?? []);
      if (!list.includes(root)) return false;
      const memberships = (get().order.includes(root) ? 1 : 0) + Object.values(get().parkedBy).filter((g) => g.order.includes(root)).length;
      if (memberships === 1) {
        await flushEditors(root);
        if ((await boards().closeBoardsOf?.(root)) === false) return false;
      }
      // The waits above let the workspaces swap: the group may have been parked,
      // shown or unmounted meanwhile, so where it is and what it holds are read now.
      const now = get();
      const nowShown = group === now.shownGroup;
      const held = nowShown ? { order: now.order, activeRoot: now.activeRoot } : now.parkedBy[group];
      if (!held) return false;
      const index = held.order.indexOf(root);
      if (index < 0) return false;
      const nextList = held.order.filter((r) => r !== root);
      const next = held.activeRoot === root ? nextActive(nextList, index) : held.activeRoot;
      if (nowShown) set({ order: nextList, activeRoot: next });
      else set({ parkedBy: { ...now.parkedBy, [group]: { order: nextList, activeRoot: next } } });
      boards().projectLeft?.(root, nowShown ? null : group, next);
      projectHooks.removed?.(root, nowShown ? null : group, next);
      if (!options.internal) membership(group, { op: "remove", value: root });
      const still = get().order.includes(root) || Object.values(get().parkedBy).some((g) => g.order.includes(root));
      if (!still) await get().close(root);
      return true;
    });
    const tail = p.catch(() => false);
    removals.set(root, tail);
    void tail.then(() => {
      if (removals.get(root) === tail) removals.delete(root);
    });
    return p;
  },

  park(group, parked) {
    set({ parkedBy: { ...get().parkedBy, [group]: parked } });
  },

  swapGroups(from, to) {
    const { order, activeRoot, parkedBy } = get();
    const next = { ...parkedBy };
    if (from) next[from] = { order, activeRoot };
    const incoming = next[to] ?? { order: [], activeRoot: null };
    delete next[to];
    set({ parkedBy: next, order: incoming.order, activeRoot: incoming.activeRoot, shownGroup: to });
  },

  activate(root) {
    if (!get().items[root]) return;
    if (!get().order.includes(root)) throw new NotInGroupError(root);
    if (get().activeRoot !== root) set({ activeRoot: root });
    // Without a stage to follow the project, the boards view moves to it itself.
    if (projectHooks.activated) projectHooks.activated(root);
    else boards().projectActivated?.(root);
  },

  move(root, index) {
    const order = get().order.filter((r) => r !== root);
    if (order.length === get().order.length) return;
    order.splice(Math.max(0, Math.min(index, order.length)), 0, root);
    set({ order });
  },

  moveProject(root, index) {
    const before = get().order;
    get().move(root, index);
    const after = get().order;
    if (before.join("\n") === after.join("\n") || get().shownGroup === "") return;
    membership(get().shownGroup, { op: "move", value: root, before: after[after.indexOf(root) + 1] ?? null });
  },

  refresh(root, options = {}) {
    return refresh(root, options.deep === true);
  },

  loadDir(root, dir) {
    return loadDirNow(root, dir);
  },

  toggleExpanded(root, dir, value) {
    const item = get().items[root];
    if (!item) return;
    const on = value ?? !item.expanded[dir];
    const expanded = { ...item.expanded, [dir]: on };
    if (on) for (let p = parentPath(dir); p !== ""; p = parentPath(p)) expanded[p] = true;
    patchItem(root, { expanded });
    writeExpanded(root, expanded);
    if (on) void loadExpanded(root);
  },

  collapseAll() {
    const items = { ...get().items };
    for (const [root, item] of Object.entries(items)) {
      items[root] = { ...item, expanded: {} };
      writeExpanded(root, {});
    }
    set({ items });
  },

  async createCanvas(root, name, options = {}) {
    const rel = normalizeRelative(name.trim());
    if (!rel) return null;
    // A name already ending in the extension, in whatever letter case, gets no second one.
    const path = isBoardPath(rel) ? rel : `${rel}.canvas`;
    try {
      if (await backend.exists(root, path)) {
        toast(`${path} already exists`, "error");
        return null;
      }
      await backend.writeText(root, path, options.content ?? JSON.stringify({ nodes: [], edges: [] }, null, 2) + "\n");
      await refresh(root);
      const dir = parentPath(path);
      if (dir) get().toggleExpanded(root, dir, true);
      if (options.open !== false) boards().showBoard?.(root, path);
      return path;
    } catch (failure) {
      failureToast("create board", failure);
      return null;
    }
  },

  async createSample(root) {
    try {
      // The sample's texts load with the first sample made, not with the window.
      const { SAMPLE_ENTRY, SAMPLE_FILES } = await import("../preview/sample");
      for (const [path, content] of Object.entries(SAMPLE_FILES)) {
        if (!(await backend.exists(root, path))) await backend.writeText(root, path, content);
      }
      await refresh(root);
      get().toggleExpanded(root, "kivo-sample", true);
      boards().showBoard?.(root, SAMPLE_ENTRY);
      return true;
    } catch (failure) {
      failureToast("create sample", failure);
      return false;
    }
  },

  async renamePath(root, from, to, options = {}) {
    const target = normalizeRelative(to.trim());
    if (!target || target === from) return false;
    // Open boards under the path are saved first, so what moves is what the user sees; after
    // the move they stay open under their new paths (a save still pending moves along with them).
    await boards().saveBoardsOf?.(root, from);
    await flushEditors(root, from);
    const unmark = markMoving(root, from);
    try {
      await backend.rename(root, from, target);
      fileTextCache.invalidate(root, [from, target]);
      boards().renameBoardsOf?.(root, from, target);
      tellPathChange({ kind: "renamed", root, from, to: target });
      boards().pathRenamed?.(root, from, target);
      const map = movedPath(from, target);
      let relinked = relinkOpen(root, map);
      await refresh(root);
      relinked += await relinkClosed(root, map);
      if (options.report) options.report.relinked = relinked;
      if (relinked > 0 && !options.quiet) toast(relinkedNotice(relinked), "info");
      return true;
    } catch (failure) {
      if (options.quiet) throw failure;
      failureToast("rename", failure);
      return false;
    } finally {
      unmark();
    }
  },

  async trashPath(root, path, options = {}) {
    try {
      await boards().closeBoardsOf?.(root, true, path);
      discardEditors(root, path);
      boards().pathRemoved?.(root, path);
      await backend.trash(root, path);
      tellPathChange({ kind: "removed", root, path });
      await refresh(root);
      if (!options.quiet) toast(`Moved ${baseName(path)} to Trash`, "success");
      return true;
    } catch (failure) {
      if (options.quiet) throw failure;
      failureToast("delete", failure);
      return false;
    }
  },
}));

/** Where a path goes when `from` became `to`: itself, or what was under it, under the new place. */
function movedPath(from: string, to: string): (path: string) => string {
  return (p) => (p === from ? to : p.startsWith(from + "/") ? to + p.slice(from.length) : p);
}

/** Open boards take the move in as an edit of theirs; a failure there leaves the move done. */
function relinkOpen(root: string, map: (path: string) => string): number {
  try {
    return boards().relinkOpen?.(root, map) ?? 0;
  } catch (failure) {
    console.warn("relinking open boards after a rename failed", failure);
    return 0;
  }
}

/**
 * The boards on disk follow the move too. The move itself has happened by now: a board that
 * could not be relinked keeps its old links and the rename still counts as done.
 */
async function relinkClosed(root: string, map: (path: string) => string): Promise<number> {
  const relink = boards().relinkClosed;
  if (!relink) return 0;
  try {
    return await relink(root, useProjects.getState().items[root]?.files ?? [], map);
  } catch (failure) {
    console.warn("relinking boards after a rename failed", failure);
    return 0;
  }
}

/** The notice after a rename rewrote file cards: "Updated links in 1 board", "… in 2 boards". */
export function relinkedNotice(n: number): string {
  return `Updated links in ${n} board${n === 1 ? "" : "s"}`;
}

export function useActiveProject(): ProjectItem | null {
  return useProjects((s) => (s.activeRoot ? (s.items[s.activeRoot] ?? null) : null));
}

/** The first listing of a project being opened; resolved when there is none. */
export function whenListed(root: string): Promise<void> {
  return listed.get(root) ?? Promise.resolve();
}

/** Settles once the listing of `root` that runs or waits to run now has ended. */
export function whenRefreshed(root: string): Promise<void> {
  return waiting.get(root)?.promise ?? running.get(root) ?? Promise.resolve();
}

/** Writes a file, then treats it as changed from outside so caches and boards reload. */
export async function writeAsExternal(root: string, path: string, text: string): Promise<void> {
  await backend.writeText(root, path, text);
  fileTextCache.invalidate(root, [path]);
  boards().externalChange?.(root, [path]);
}

/** Forgets every project, timer and pending map; for window resets and tests. */
export function resetProjects(): void {
  for (const t of refreshTimers.values()) clearTimeout(t.handle);
  for (const t of dirTimers.values()) clearTimeout(t);
  refreshTimers.clear();
  dirTimers.clear();
  pendingOpens.clear();
  listed.clear();
  loaded.clear();
  unwatchedNotes.clear();
  running.clear();
  waiting.clear();
  dirLoads.clear();
  removals.clear();
  projectOpens.length = 0;
  watching = false;
  projectHooks = {};
  closeHandlers.clear();
  useProjects.setState({ items: {}, order: [], activeRoot: null, parkedBy: {}, shownGroup: "", connecting: [] });
}

export { errorText };
