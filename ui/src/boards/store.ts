// The board document store: one entry per open board, autosaved 400 ms after
// the last change, with undo and redo, and outside changes merged in.

import { create } from "zustand";
import {
  emptyBoard,
  mergeBoards,
  parseBoard,
  rebaseHistory,
  relinkFileCards,
  sameBoard,
  serializeBoard,
  splitBoardKey,
  type BoardCamera,
  type BoardDoc,
} from "./doc";
import { boardsEnv } from "./env";
import { registerFlushParticipant } from "../shell/window/flush";

/** Undo and redo keep this many states each; older ones are dropped. */
export const HISTORY_LIMIT = 200;
/** Writes of a board are debounced by this long after its last change. */
export const SAVE_DELAY_MS = 400;

export const DELETED_TEXT = "This file was deleted or moved.";
export const CLOSE_ALL_FAILED = "Some boards have unsaved changes that couldn't be written";
export const EXTERNAL_PARSE_WARNING = "external canvas change could not be parsed";

export type BoardStatus = "loading" | "ready" | "error";

export interface BoardDocEntry {
  path: string;
  root: string;
  rel: string;
  status: BoardStatus;
  data: BoardDoc;
  past: BoardDoc[];
  future: BoardDoc[];
  dirty: boolean;
  saving: boolean;
  lastWritten: string | null;
  error?: string;
  saveError?: string;
  mergedAt?: number;
}

export type BoardChange = (doc: BoardDoc) => BoardDoc;

export interface BoardDocsState {
  docs: Record<string, BoardDocEntry>;
  /** Reads a board in; with `written`, the text the caller has just put on disk, taken as read. */
  open(key: string, written?: string): Promise<void>;
  apply(key: string, change: BoardChange, options?: { record?: boolean }): boolean;
  checkpoint(key: string): void;
  discardCheckpointIfUnchanged(key: string): void;
  undo(key: string): void;
  redo(key: string): void;
  flush(key: string): Promise<void>;
  flushAll(): Promise<void>;
  close(key: string, options?: { discard?: boolean }): Promise<boolean>;
  closeAll(): Promise<boolean>;
  rename(from: string, to: string): void;
  handleExternal(root: string, relPaths: string[]): Promise<void>;
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();
const inFlight = new Map<string, Promise<void>>();
// A board's first read while it runs: a second opener (an agent's edit while the pane loads it) waits for it.
const loads = new Map<string, Promise<void>>();

const message = (failure: unknown): string => (failure instanceof Error ? failure.message : String(failure));
const keepLast = <T>(list: T[]): T[] => (list.length > HISTORY_LIMIT ? list.slice(list.length - HISTORY_LIMIT) : list);
const keepFirst = <T>(list: T[]): T[] => (list.length > HISTORY_LIMIT ? list.slice(0, HISTORY_LIMIT) : list);

function cancelSave(key: string): void {
  const timer = timers.get(key);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(key);
}

export const useBoardDocs = create<BoardDocsState>()((set, get) => {
  const entry = (key: string): BoardDocEntry | undefined => get().docs[key];
  const patch = (key: string, fields: Partial<BoardDocEntry>): void => {
    const current = get().docs[key];
    if (!current) return;
    set({ docs: { ...get().docs, [key]: { ...current, ...fields } } });
  };

  const schedule = (key: string): void => {
    cancelSave(key);
    timers.set(
      key,
      setTimeout(() => {
        timers.delete(key);
        void save(key);
      }, SAVE_DELAY_MS),
    );
  };

  const save = async (key: string): Promise<void> => {
    while (inFlight.has(key)) await inFlight.get(key);
    const e = entry(key);
    if (!e || !e.dirty || e.status !== "ready") return;
    const text = serializeBoard(e.data);
    const written = e.data;
    const previous = e.lastWritten;
    patch(key, { saving: true, lastWritten: text });
    const run = (async () => {
      try {
        await boardsEnv.files.writeText(e.root, e.rel, text);
        boardsEnv.cachePut(e.root, e.rel, text);
        const now = entry(key);
        if (now) patch(key, { saving: false, saveError: undefined, dirty: now.data !== written });
      } catch (failure) {
        const text2 = message(failure);
        const now = entry(key);
        if (now) {
          const fields: Partial<BoardDocEntry> = { saving: false, saveError: text2 };
          if (now.lastWritten === text) fields.lastWritten = previous;
          if (text2 !== now.saveError) boardsEnv.notice(`Couldn't save ${now.rel}: ${text2}`, "error");
          patch(key, fields);
        }
      }
    })();
    inFlight.set(key, run);
    try {
      await run;
    } finally {
      inFlight.delete(key);
    }
    const after = entry(key);
    if (after && after.dirty && !after.saveError && after.status === "ready") schedule(key);
  };

  const flush = async (key: string): Promise<void> => {
    cancelSave(key);
    await save(key);
  };

  const waitInFlight = async (key: string): Promise<void> => {
    while (inFlight.has(key)) await inFlight.get(key);
  };

  return {
    docs: {},

    async open(key, written) {
      const existing = entry(key);
      if (existing && existing.status === "loading") return loads.get(key);
      if (existing && existing.status !== "error") return;
      const { root, rel } = splitBoardKey(key);
      // A board this window just wrote is ready without reading it back.
      const fresh: BoardDocEntry = {
        path: key,
        root,
        rel,
        status: written === undefined ? "loading" : "ready",
        data: written === undefined ? emptyBoard() : parseBoard(written),
        past: [],
        future: [],
        dirty: false,
        saving: false,
        lastWritten: written ?? null,
      };
      set({ docs: { ...get().docs, [key]: fresh } });
      if (written !== undefined) return;
      const load = (async () => {
        try {
          const text = await boardsEnv.files.readText(root, rel);
          const data = parseBoard(text);
          if (entry(key) !== fresh) return;
          patch(key, { status: "ready", data, lastWritten: text });
        } catch (failure) {
          if (entry(key) !== fresh) return;
          patch(key, { status: "error", error: message(failure) });
        }
      })();
      loads.set(key, load);
      try {
        await load;
      } finally {
        if (loads.get(key) === load) loads.delete(key);
      }
    },

    apply(key, change, options = {}) {
      const e = entry(key);
      if (!e || e.status !== "ready") return false;
      const next = change(e.data);
      if (next === e.data) return true;
      const record = options.record ?? true;
      patch(key, {
        data: next,
        dirty: true,
        ...(record ? { past: keepLast([...e.past, e.data]), future: [] } : {}),
      });
      schedule(key);
      return true;
    },

    checkpoint(key) {
      const e = entry(key);
      if (!e || e.status !== "ready") return;
      patch(key, { past: keepLast([...e.past, e.data]), future: [] });
    },

    discardCheckpointIfUnchanged(key) {
      const e = entry(key);
      if (!e || e.past.length === 0) return;
      const last = e.past[e.past.length - 1];
      const rest = e.past.slice(0, -1);
      if (last === e.data) {
        patch(key, { past: rest });
        return;
      }
      if (!sameBoard(last, e.data)) return;
      const fields: Partial<BoardDocEntry> = { data: last, past: rest };
      if (e.lastWritten !== null && e.lastWritten === serializeBoard(last)) {
        cancelSave(key);
        fields.dirty = false;
      }
      patch(key, fields);
    },

    undo(key) {
      const e = entry(key);
      if (!e || e.status !== "ready" || e.past.length === 0) return;
      const state = e.past[e.past.length - 1];
      patch(key, { data: state, past: e.past.slice(0, -1), future: keepFirst([e.data, ...e.future]), dirty: true });
      schedule(key);
    },

    redo(key) {
      const e = entry(key);
      if (!e || e.status !== "ready" || e.future.length === 0) return;
      const [state, ...rest] = e.future;
      patch(key, { data: state, future: rest, past: keepLast([...e.past, e.data]), dirty: true });
      schedule(key);
    },

    flush,

    async flushAll() {
      await Promise.all(Object.keys(get().docs).map((key) => flush(key)));
    },

    async close(key, options = {}) {
      if (!entry(key)) return true;
      if (options.discard) {
        cancelSave(key);
        await waitInFlight(key);
      } else {
        await flush(key);
        const e = entry(key);
        if (e?.dirty) {
          boardsEnv.notice(`${e.rel} has unsaved changes that couldn't be written — keeping it open`, "error");
          return false;
        }
      }
      cancelSave(key);
      const { [key]: _gone, ...rest } = get().docs;
      void _gone;
      set({ docs: rest });
      useBoardCameras.getState().forget(key);
      return true;
    },

    async closeAll() {
      await get().flushAll();
      const docs = get().docs;
      if (Object.values(docs).some((e) => e.dirty)) {
        boardsEnv.notice(CLOSE_ALL_FAILED, "error");
        return false;
      }
      for (const key of Object.keys(docs)) {
        cancelSave(key);
        useBoardCameras.getState().forget(key);
      }
      set({ docs: {} });
      return true;
    },

    rename(from, to) {
      const e = entry(from);
      if (!e || from === to) return;
      cancelSave(from);
      const { root, rel } = splitBoardKey(to);
      const { [from]: _old, ...rest } = get().docs;
      void _old;
      set({ docs: { ...rest, [to]: { ...e, path: to, root, rel } } });
      useBoardCameras.getState().rename(from, to);
      if (e.dirty) schedule(to);
    },

    async handleExternal(root, relPaths) {
      for (const rel of relPaths) {
        const key = `${root}//${rel}`;
        let e = entry(key);
        if (!e || e.status === "loading") continue;
        await waitInFlight(key);
        e = entry(key);
        if (!e) continue;
        let text: string;
        try {
          text = await boardsEnv.files.readText(root, rel);
        } catch {
          let exists = false;
          try {
            exists = await boardsEnv.files.exists(root, rel);
          } catch {
            exists = false;
          }
          if (exists) continue;
          const now = entry(key);
          if (!now) continue;
          if (now.dirty) boardsEnv.notice(`${rel} was deleted on disk — your unsaved edits will recreate it`, "info");
          else patch(key, { status: "error", error: DELETED_TEXT });
          continue;
        }
        e = entry(key);
        if (!e) continue;
        if (text === e.lastWritten) continue;
        if (e.status === "error") {
          await get().open(key);
          continue;
        }
        let theirs: BoardDoc;
        try {
          theirs = parseBoard(text);
        } catch (failure) {
          boardsEnv.warn(EXTERNAL_PARSE_WARNING, failure);
          continue;
        }
        e = entry(key);
        if (!e || e.status !== "ready") continue;
        if (e.dirty) {
          let base: BoardDoc;
          try {
            base = parseBoard(e.lastWritten ?? "");
          } catch {
            base = emptyBoard();
          }
          const merged = mergeBoards(base, e.data, theirs);
          const dirty = serializeBoard(merged) !== text;
          patch(key, {
            data: merged,
            lastWritten: text,
            past: rebaseHistory(e.past, e.data, merged),
            future: [],
            dirty,
            mergedAt: boardsEnv.now(),
          });
          if (dirty) schedule(key);
          else cancelSave(key);
          boardsEnv.notice(`${rel} changed elsewhere — merged with your edits`, "info");
        } else {
          patch(key, { data: theirs, lastWritten: text, past: rebaseHistory(e.past, e.data, theirs), future: [] });
        }
      }
    },
  };
});

// A board edit waits SAVE_DELAY_MS before it is written; a quit, a logout's SIGTERM or a
// window close in that time writes it at once, and a board that could not be written is
// named in the quit question instead of being lost without a word.
const unsavedBoards = (which: (e: BoardDocEntry) => boolean): string[] =>
  Object.values(useBoardDocs.getState().docs)
    .filter((e) => e.dirty && which(e))
    .map((e) => e.rel);

registerFlushParticipant({
  flush: () => useBoardDocs.getState().flushAll(),
  // Still dirty (its write failed, or it changed while the write was under way) or still saving.
  unsaved: () => Object.values(useBoardDocs.getState().docs).filter((e) => e.dirty || e.saving).map((e) => e.rel),
  unsavedOnFailure: () => unsavedBoards(() => true),
});

/** Points file cards of every ready board of a project at renamed files; answers how many boards changed. */
export function relinkOpenBoards(root: string, map: (path: string) => string): number {
  const store = useBoardDocs.getState();
  let count = 0;
  for (const e of Object.values(store.docs)) {
    if (e.root !== root || e.status !== "ready") continue;
    const before = e.data;
    store.apply(e.path, (doc) => relinkFileCards(doc, map, root));
    if (useBoardDocs.getState().docs[e.path]?.data !== before) count++;
  }
  return count;
}

/**
 * Relinks the boards on disk that are not open and ready (those follow through
 * `relinkOpenBoards`); answers how many were rewritten. A board that cannot be
 * read, parsed or written keeps its old links, and the others go on.
 *
 * A board whose load ends while its file is rewritten may have read the old
 * text: it takes the new text in as a change from outside, so that its next
 * save does not put the old links back.
 */
export async function relinkClosedBoards(
  root: string,
  files: readonly { path: string; kind?: string; isDir?: boolean }[],
  map: (path: string) => string,
): Promise<number> {
  let written = 0;
  for (const file of files) {
    if (file.kind !== "canvas" || file.isDir) continue;
    const key = `${root}//${file.path}`;
    if (useBoardDocs.getState().docs[key]?.status === "ready") continue;
    try {
      const text = await boardsEnv.files.readText(root, file.path);
      const doc = parseBoard(text);
      const next = relinkFileCards(doc, map, root);
      if (next === doc) continue;
      const out = serializeBoard(next);
      // Written only over the text just read: a board changed meanwhile by someone else is
      // left to them rather than overwritten with links relinked from an older text.
      const { writeTextIfUnchanged } = boardsEnv.files;
      if (writeTextIfUnchanged) {
        if (!(await writeTextIfUnchanged(root, file.path, text, out)).written) continue;
      } else {
        await boardsEnv.files.writeText(root, file.path, out);
      }
      boardsEnv.cachePut(root, file.path, out);
      written++;
      const now = useBoardDocs.getState().docs[key];
      if (now?.status === "ready" && now.lastWritten !== out) await useBoardDocs.getState().handleExternal(root, [file.path]);
    } catch {
      continue;
    }
  }
  return written;
}

// Cameras ----------------------------------------------------------------

export interface BoardCamerasState {
  cameras: Record<string, BoardCamera>;
  byView: Record<string, Record<string, BoardCamera>>;
  setCamera(key: string, camera: BoardCamera, viewId?: string): void;
  rename(from: string, to: string): void;
  forget(key: string): void;
  cameraFor(key: string, viewId?: string): BoardCamera | undefined;
}

const sameCamera = (a: BoardCamera | undefined, b: BoardCamera) => !!a && a.x === b.x && a.y === b.y && a.zoom === b.zoom;

export const useBoardCameras = create<BoardCamerasState>()((set, get) => ({
  cameras: {},
  byView: {},
  setCamera(key, camera, viewId) {
    const { cameras, byView } = get();
    const viewSame = viewId === undefined || sameCamera(byView[key]?.[viewId], camera);
    if (sameCamera(cameras[key], camera) && viewSame) return;
    const next: Partial<BoardCamerasState> = { cameras: { ...cameras, [key]: { ...camera } } };
    if (viewId !== undefined) next.byView = { ...byView, [key]: { ...byView[key], [viewId]: { ...camera } } };
    set(next);
  },
  rename(from, to) {
    const { cameras, byView } = get();
    if (!(from in cameras) && !(from in byView)) return;
    const { [from]: cam, ...restCams } = cameras;
    const { [from]: views, ...restViews } = byView;
    set({
      cameras: cam ? { ...restCams, [to]: cam } : restCams,
      byView: views ? { ...restViews, [to]: views } : restViews,
    });
  },
  forget(key) {
    const { cameras, byView } = get();
    if (!(key in cameras) && !(key in byView)) return;
    const { [key]: _c, ...restCams } = cameras;
    const { [key]: _v, ...restViews } = byView;
    void _c;
    void _v;
    set({ cameras: restCams, byView: restViews });
  },
  cameraFor(key, viewId) {
    const { cameras, byView } = get();
    if (viewId !== undefined && byView[key]?.[viewId]) return byView[key][viewId];
    return cameras[key];
  },
}));

/** Cancels every timer and forgets every entry; for tests and page teardown. */
export function resetBoardDocs(): void {
  for (const key of [...timers.keys()]) cancelSave(key);
  inFlight.clear();
  loads.clear();
  useBoardDocs.setState({ docs: {} });
  useBoardCameras.setState({ cameras: {}, byView: {} });
}
