/**
 * Untitled buffers: scratch texts that belong to no project. They live in the
 * back end's key-value store, are shown by files views, and are shared live
 * between windows (the newest `updatedAt` wins; a window's own unsaved edit
 * wins over an equal timestamp).
 *
 * A write that fails is not dropped: the buffer stays marked unsaved, is
 * written again shortly after, and counts as unsaved for the quit question.
 */
import { create } from "zustand";
import { backend, broadcast, currentWindowLabel, onBroadcast } from "../native";
import { registerFlushParticipant } from "../shell/window/flush";
import { isOnStage, stageViewIds, useStage, type StageData, type ViewRecord } from "../shell/stage";

export const INDEX_KEY = "untitled-index";
export const UNTITLED_STATE = "untitled";
export const UNTITLED_EVENT = "untitled:changed";
/** Edits are written this long after the last keystroke, so typing is not a write per key. */
export const PERSIST_MS = 300;
/** A failed write is tried again after this long, so a passing fault loses nothing. */
export const RETRY_MS = 2000;
const FILES_APP = "files";
const DEFAULT_NAME = "Untitled";

export interface UntitledBuffer {
  id: string;
  name: string;
  lang: string | null;
  text: string;
  createdAt: number;
  updatedAt: number;
}

export interface UntitledChange {
  id: string;
  buffer: UntitledBuffer | null;
}

interface UntitledState {
  loaded: boolean;
  buffers: Record<string, UntitledBuffer>;
  order: string[];
}

export const useUntitled = create<UntitledState>()(() => ({ loaded: false, buffers: {}, order: [] }));

const ID_RE = /^[a-z0-9-]{1,40}$/;

export function isUntitledId(id: unknown): id is string {
  return typeof id === "string" && ID_RE.test(id);
}

export function bufferKey(id: string): string {
  return `untitled.${id}`;
}

/** A stored value as a buffer, or null when it is not one. */
export function parseBuffer(value: unknown, id?: string): UntitledBuffer | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.text !== "string") return null;
  const bid = v.id ?? id;
  if (!isUntitledId(bid)) return null;
  if (id !== undefined && bid !== id) return null;
  const now = Date.now();
  const time = (t: unknown) => (typeof t === "number" && Number.isFinite(t) ? t : now);
  return {
    id: bid,
    name: typeof v.name === "string" && v.name !== "" ? v.name : DEFAULT_NAME,
    lang: typeof v.lang === "string" && v.lang !== "" ? v.lang : null,
    text: v.text,
    createdAt: time(v.createdAt),
    updatedAt: time(v.updatedAt),
  };
}

let counter = 0;

function newId(): string {
  let rand = "";
  for (let i = 0; i < 4; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return `${Date.now().toString(36)}-${(counter++).toString(36)}${rand}`;
}

/** The first of "Untitled-1", "Untitled-2", … that no buffer is named. */
export function nextUntitledName(buffers: Iterable<UntitledBuffer>): string {
  const taken = new Set([...buffers].map((b) => b.name));
  for (let n = 1; ; n++) {
    const name = `${DEFAULT_NAME}-${n}`;
    if (!taken.has(name)) return name;
  }
}

// ---- the write chain ---------------------------------------------------

let chain: Promise<void> = Promise.resolve();

/** Runs `step` after every earlier step; a failing step does not stop the chain. */
function onChain(step: () => Promise<void>): Promise<void> {
  const run = chain.then(step);
  chain = run.catch(() => undefined);
  return run;
}

const dirty = new Set<string>();
/** Buffers whose last write failed; they are written again and count as unsaved. */
const failed = new Set<string>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();
/** Buffers whose index entry could not be written yet. */
const unindexed = new Set<string>();

function cancelTimer(id: string): void {
  const t = timers.get(id);
  if (t !== undefined) clearTimeout(t);
  timers.delete(id);
}

function schedule(id: string, ms: number): void {
  cancelTimer(id);
  timers.set(
    id,
    setTimeout(() => {
      timers.delete(id);
      void persist(id);
    }, ms),
  );
}

async function addToIndex(id: string): Promise<void> {
  const stored = await backend.kvLoad<{ ids?: unknown }>(INDEX_KEY);
  const ids = Array.isArray(stored?.ids) ? stored.ids.filter(isUntitledId) : [];
  if (!ids.includes(id)) ids.push(id);
  await backend.kvSave(INDEX_KEY, { ids });
}

async function removeFromIndex(id: string): Promise<void> {
  const stored = await backend.kvLoad<{ ids?: unknown }>(INDEX_KEY);
  const ids = Array.isArray(stored?.ids) ? stored.ids.filter(isUntitledId) : [];
  await backend.kvSave(INDEX_KEY, { ids: ids.filter((x) => x !== id) });
}

/**
 * Writes the buffer as it is now (and its index entry when that is not written
 * yet), then tells the other windows. Each is its own step on the chain, so a
 * failing write does not keep the others from running.
 */
function persist(id: string): Promise<void> {
  dirty.delete(id);
  let buffer: UntitledBuffer | undefined;
  let written = false;
  const retry = (error: unknown) => {
    console.warn("untitled buffer save failed", error);
    failed.add(id);
    if (!timers.has(id)) schedule(id, RETRY_MS);
  };
  void onChain(async () => {
    buffer = useUntitled.getState().buffers[id];
    if (!buffer) return;
    try {
      await backend.kvSave(bufferKey(id), buffer);
      written = true;
    } catch (error) {
      retry(error);
    }
  });
  void onChain(async () => {
    if (!buffer || !unindexed.has(id)) return;
    try {
      await addToIndex(id);
      unindexed.delete(id);
    } catch (error) {
      // Without its index entry the buffer would not come back at the next start.
      written = false;
      retry(error);
    }
  });
  return onChain(async () => {
    if (!buffer) return;
    if (written && useUntitled.getState().buffers[id]) failed.delete(id);
    try {
      await broadcast<UntitledChange>(UNTITLED_EVENT, { id, buffer });
    } catch {
      // Other windows catch up on their next load.
    }
  });
}

// ---- loading -------------------------------------------------------------

let loadOnce: Promise<void> | null = null;
let unsubscribers: (() => void)[] = [];

export function loadUntitled(): Promise<void> {
  loadOnce ??= (async () => {
    const self = currentWindowLabel();
    try {
      const off = await onBroadcast<UntitledChange>(UNTITLED_EVENT, (change, origin) => {
        if (origin === self) return;
        applyUntitledChange(change);
      });
      unsubscribers.push(off);
    } catch {
      // Without the event this window still works on its own copy.
    }
    unsubscribers.push(watchStage());
    const loaded: UntitledBuffer[] = [];
    try {
      const index = await backend.kvLoad<{ ids?: unknown }>(INDEX_KEY);
      const ids = Array.isArray(index?.ids) ? [...new Set(index.ids.filter(isUntitledId))] : [];
      for (const id of ids) {
        let value: unknown = null;
        try {
          value = await backend.kvLoad(bufferKey(id));
        } catch {
          value = null;
        }
        const buffer = parseBuffer(value, id);
        if (buffer) loaded.push(buffer);
      }
    } catch (error) {
      console.warn("untitled buffers load failed", error);
    }
    const s = useUntitled.getState();
    const buffers = { ...s.buffers };
    const first: string[] = [];
    for (const b of loaded) {
      if (buffers[b.id]) continue;
      buffers[b.id] = b;
      first.push(b.id);
    }
    useUntitled.setState({ loaded: true, buffers, order: [...first, ...s.order.filter((id) => !first.includes(id))] });
  })();
  return loadOnce;
}

// ---- editing -------------------------------------------------------------

export function createUntitled(opts: { lang?: string | null; text?: string } = {}): UntitledBuffer {
  const s = useUntitled.getState();
  const now = Date.now();
  let id = newId();
  while (s.buffers[id]) id = newId();
  const buffer: UntitledBuffer = {
    id,
    name: nextUntitledName(Object.values(s.buffers)),
    lang: opts.lang ?? null,
    text: opts.text ?? "",
    createdAt: now,
    updatedAt: now,
  };
  useUntitled.setState({ buffers: { ...s.buffers, [id]: buffer }, order: [...s.order, id] });
  unindexed.add(id);
  void persist(id);
  return buffer;
}

function edit(id: string, patch: Partial<Pick<UntitledBuffer, "text" | "lang">>): void {
  const s = useUntitled.getState();
  const b = s.buffers[id];
  if (!b) return;
  useUntitled.setState({ buffers: { ...s.buffers, [id]: { ...b, ...patch, updatedAt: Date.now() } } });
  dirty.add(id);
  schedule(id, PERSIST_MS);
}

export function setUntitledText(id: string, text: string): void {
  const b = useUntitled.getState().buffers[id];
  if (b && b.text !== text) edit(id, { text });
}

export function setUntitledLang(id: string, lang: string | null): void {
  const b = useUntitled.getState().buffers[id];
  if (b && b.lang !== lang) edit(id, { lang });
}

/** The local part of a removal: the buffer leaves the store and every view that showed it. */
function dropLocal(id: string): boolean {
  cancelTimer(id);
  dirty.delete(id);
  failed.delete(id);
  const s = useUntitled.getState();
  if (!s.buffers[id]) return false;
  const buffers = { ...s.buffers };
  delete buffers[id];
  useUntitled.setState({ buffers, order: s.order.filter((x) => x !== id) });
  shownBefore.delete(id);
  const stage = useStage.getState();
  for (const v of Object.values(stage.views)) {
    if (v.app === FILES_APP && v.state[UNTITLED_STATE] === id) {
      const state = { ...v.state };
      delete state[UNTITLED_STATE];
      useStage.setState({ views: { ...useStage.getState().views, [v.id]: { ...v, state } } });
    }
  }
  return true;
}

export function removeUntitled(id: string): Promise<void> {
  if (!dropLocal(id)) return Promise.resolve();
  unindexed.delete(id);
  void onChain(async () => {
    try {
      await removeFromIndex(id);
    } catch (error) {
      console.warn("untitled buffer index removal failed", error);
    }
  });
  void onChain(async () => {
    try {
      await backend.kvSave(bufferKey(id), null);
    } catch (error) {
      console.warn("untitled buffer removal failed", error);
    }
  });
  return onChain(async () => {
    try {
      await broadcast<UntitledChange>(UNTITLED_EVENT, { id, buffer: null });
    } catch {
      // Other windows drop it on their next load.
    }
  });
}

/**
 * Writes every buffer with unsaved changes now, including those whose earlier
 * write failed; resolves when every write has run.
 */
export async function flushUntitled(): Promise<void> {
  // Writes already queued run first, so one that fails there is tried once more below.
  await onChain(async () => undefined);
  for (const id of [...dirty, ...failed]) {
    cancelTimer(id);
    void persist(id);
  }
  await onChain(async () => undefined);
}

/** Names of the buffers whose changes are not written yet. */
export function untitledUnsaved(): string[] {
  const { buffers } = useUntitled.getState();
  return [...new Set([...dirty, ...failed])].flatMap((id) => (buffers[id] ? [buffers[id].name] : []));
}

registerFlushParticipant({
  flush: flushUntitled,
  unsaved: () => {
    const { buffers } = useUntitled.getState();
    return [...failed].flatMap((id) => (buffers[id] ? [buffers[id].name] : []));
  },
  unsavedOnFailure: untitledUnsaved,
});

// ---- other windows -------------------------------------------------------

export function applyUntitledChange(change: UntitledChange): void {
  if (!change || !isUntitledId(change.id)) return;
  if (change.buffer === null) {
    dropLocal(change.id);
    return;
  }
  const incoming = parseBuffer(change.buffer, change.id);
  if (!incoming) return;
  const s = useUntitled.getState();
  const local = s.buffers[incoming.id];
  if (local) {
    if (local.updatedAt > incoming.updatedAt) return;
    if (local.updatedAt === incoming.updatedAt && (dirty.has(local.id) || failed.has(local.id))) return;
  }
  cancelTimer(incoming.id);
  dirty.delete(incoming.id);
  failed.delete(incoming.id);
  useUntitled.setState({
    buffers: { ...s.buffers, [incoming.id]: incoming },
    order: s.order.includes(incoming.id) ? s.order : [...s.order, incoming.id],
  });
}

// ---- views ---------------------------------------------------------------

function isFilesView(v: ViewRecord | undefined): v is ViewRecord {
  return !!v && v.app === FILES_APP;
}

/** Views holding each buffer, from every view record of the window. */
function shownIds(views: StageData["views"]): Set<string> {
  const out = new Set<string>();
  for (const v of Object.values(views)) {
    const id = v.state?.[UNTITLED_STATE];
    if (v.app === FILES_APP && typeof id === "string") out.add(id);
  }
  return out;
}

const shownBefore = new Set<string>();

/** Removes an empty buffer once no files view shows it any more. */
function watchStage(): () => void {
  for (const id of shownIds(useStage.getState().views)) shownBefore.add(id);
  return useStage.subscribe((s, prev) => {
    if (s.views === prev.views) return;
    const now = shownIds(s.views);
    const gone = [...shownBefore].filter((id) => !now.has(id));
    shownBefore.clear();
    for (const id of now) shownBefore.add(id);
    for (const id of gone) {
      const b = useUntitled.getState().buffers[id];
      if (b && b.text === "") void removeUntitled(id);
    }
  });
}

function isShown(s: StageData, id: string): boolean {
  return isOnStage(s, id) || s.panel === id;
}

/** The files views on the stage or in the side panel showing the buffer. */
export function viewsShowingUntitled(id: string): string[] {
  const s = useStage.getState();
  return Object.values(s.views)
    .filter((v) => isFilesView(v) && v.state[UNTITLED_STATE] === id && isShown(s, v.id))
    .map((v) => v.id);
}

function reveal(viewId: string): void {
  const st = useStage.getState();
  if (st.panel === viewId) st.setPanel(viewId);
  else st.focus(viewId, { reveal: true });
}

/** Shows the buffer in a files view and answers that view's id (null when none could show it). */
export function showUntitled(id: string, viewId?: string): string | null {
  const s = useStage.getState();
  if (!viewId) {
    const [already] = viewsShowingUntitled(id);
    if (already) {
      reveal(already);
      return already;
    }
  }
  let target: string | undefined;
  if (viewId && isFilesView(s.views[viewId])) target = viewId;
  else {
    const ranked = [s.focused, ...s.mru, ...stageViewIds(s), ...(s.panel ? [s.panel] : [])];
    target = ranked.find((v) => isFilesView(s.views[v]) && isShown(s, v));
  }
  if (target) {
    s.setViewState(target, { [UNTITLED_STATE]: id });
    reveal(target);
    return target;
  }
  const anchor = isOnStage(s, s.focused) ? s.focused : stageViewIds(s)[0];
  const added = anchor
    ? s.addView(FILES_APP, { at: { target: anchor, side: "right" }, state: { [UNTITLED_STATE]: id } })
    : s.addView(FILES_APP, { state: { [UNTITLED_STATE]: id } });
  if (added) {
    useStage.getState().focus(added, { reveal: true });
    return added;
  }
  // The panel may bring back an older hidden files view instead of a new one: it shows the buffer too.
  const panel = useStage.getState().openInPanel(FILES_APP, { state: { [UNTITLED_STATE]: id } });
  if (panel && useStage.getState().views[panel]?.state[UNTITLED_STATE] !== id) useStage.getState().setViewState(panel, { [UNTITLED_STATE]: id });
  return panel;
}

/** "New file" without a folder: a new buffer shown in a files view. */
export async function newUntitledFile(opts: { lang?: string | null; text?: string } = {}): Promise<{
  id: string;
  name: string;
  view: string | null;
}> {
  await loadUntitled();
  const b = createUntitled(opts);
  return { id: b.id, name: b.name, view: showUntitled(b.id) };
}

/** Forgets everything; for tests. */
export function resetUntitledForTests(): void {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  dirty.clear();
  failed.clear();
  unindexed.clear();
  shownBefore.clear();
  for (const off of unsubscribers) off();
  unsubscribers = [];
  loadOnce = null;
  chain = Promise.resolve();
  counter = 0;
  useUntitled.setState({ loaded: false, buffers: {}, order: [] });
}
