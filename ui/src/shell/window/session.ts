/**
 * The window's session persister: keeps this window's pointer and the
 * arrangements of its workspaces saved in the back end's window sessions.
 *
 * What was last written is remembered only once the write succeeded, so a
 * failed write is written again with the next save instead of being taken for
 * done.
 */
import { setSessionFlush } from "./flush";
import { lastBoards } from "./lastBoards";
import { useProjects } from "../stores/projects";
import { stageSnapshot, useStage, type StageData } from "../stage";
import { useColumns } from "../stage/columns";
import { sessionClient, useWorkspaces, type Arrangement, type Seed, type WindowPointer } from "./workspaces";

/** Saves wait for this long a pause in changes, so a drag or a resize is one write. */
export const SAVE_MS = 400;

export interface ParkedSnapshot {
  projects: string[];
  arrangement: Arrangement;
}

type Snapshot = () => Arrangement;
type ParkedSnapshots = () => Record<string, ParkedSnapshot>;

/** Membership operations still in flight; closing waits for them so catalogue and arrangement agree. */
export const queuedOps = new Set<Promise<unknown>>();

let snapshotFn: Snapshot | null = null;
let parkedFn: ParkedSnapshots | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let chain: Promise<void> = Promise.resolve();
let closed = false;
let lastSlot = new Map<string, string>();
let lastPointer: string | null = null;
let dropped = new Set<string>();
let adopted = new Set<string>();
let held: (() => boolean) | null = null;
let unsubscribe: (() => void)[] = [];

function onChain(step: () => Promise<void>): Promise<void> {
  const run = chain.then(step);
  chain = run.catch(() => undefined);
  return chain;
}

/**
 * The JSON text of a value with every object's keys in sorted order. The back end
 * keeps its documents with sorted keys, so what it answers at boot and what this
 * window builds compare equal as texts only in one key order.
 */
export function sessionText(v: unknown): string {
  return JSON.stringify(v, (_key, value: unknown) => {
    if (!value || typeof value !== "object" || Array.isArray(value)) return value;
    const sorted: Record<string, unknown> = {};
    for (const k of Object.keys(value).sort()) sorted[k] = (value as Record<string, unknown>)[k];
    return sorted;
  });
}

const text = sessionText;

async function writeSlot(id: string, entry: Arrangement): Promise<void> {
  if (dropped.has(id) || !(id in useWorkspaces.getState().defs)) return;
  const json = text(entry);
  if (lastSlot.get(id) === json) return;
  const adopt = adopted.has(id);
  await sessionClient().arrangementPut(id, entry, adopt);
  lastSlot.set(id, json);
  if (adopt) adopted.delete(id);
}

async function writePointer(pointer: WindowPointer): Promise<void> {
  const json = text(pointer);
  if (json === lastPointer) return;
  await sessionClient().windowPut(pointer);
  lastPointer = json;
}

async function save(): Promise<void> {
  if (!snapshotFn) return;
  if (held) {
    if (!held()) return;
    held = null;
  }
  try {
    const ws = useWorkspaces.getState();
    const snap = snapshotFn();
    if (ws.satellite) {
      await writePointer({ ...snap, satellite: ws.satellite });
      return;
    }
    if (!ws.current) return;
    // The project list lives in the catalogue and the app widths in the pointer, not in the slot.
    const { workspaces: _projects, appWidths: _widths, ...arrangement } = snap;
    await writeSlot(ws.current, arrangement);
    for (const [id, parked] of Object.entries(parkedFn?.() ?? {})) {
      if (id === ws.current) continue;
      try {
        await writeSlot(id, parked.arrangement);
      } catch (error) {
        console.warn("saving a parked workspace failed", id, error);
      }
    }
    const appWidths = (snap.appWidths && typeof snap.appWidths === "object" ? snap.appWidths : {}) as Record<string, number>;
    await writePointer({ workspace: ws.current, appWidths });
  } catch (error) {
    console.warn("saving the window session failed", error);
  }
}

export const persister = {
  /** What the session already holds for this window, so an unchanged window writes nothing. */
  seed(seed: Seed): void {
    if (seed.group && seed.arrangement) lastSlot.set(seed.group, text(seed.arrangement));
    if (seed.group && seed.adopted) adopted.add(seed.group);
    if (seed.pointer) lastPointer = text(seed.pointer);
  },

  /**
   * Keeps what the session holds for this window, writing nothing, until `released` answers
   * true; from then on the window is saved as usual. A window that could not bring back what
   * its entry describes shows something else, and saving that would lose the entry.
   */
  hold(released: () => boolean): void {
    held = released;
  },

  start(snapshot: Snapshot, parkedSnapshot: ParkedSnapshots | null = null): void {
    if (snapshotFn) return;
    snapshotFn = snapshot;
    parkedFn = parkedSnapshot;
    closed = false;
    const schedule = () => persister.schedule();
    unsubscribe.push(
      useProjects.subscribe((s, p) => {
        if (s.order !== p.order || s.activeRoot !== p.activeRoot || s.parkedBy !== p.parkedBy) schedule();
      }),
      // The column preferences and the widths belong with the board panes' state (the column
      // store keeps them for the layout that reads them): a change of either is a change of the
      // panes. Widths the user dragged are kept per window, in its pointer; a view's shown or
      // hidden columns are part of the workspace's arrangement.
      useColumns.subscribe((s, p) => {
        if (s.appWidths !== p.appWidths || s.columns !== p.columns) schedule();
      }),
      lastBoards.subscribe(schedule),
      useStage.subscribe((s, p) => {
        const keys: (keyof StageData)[] = ["tree", "views", "focused", "maximized", "panel", "mode", "scroll", "canvas", "parked", "viewWs"];
        if (keys.some((k) => s[k] !== p[k])) schedule();
      }),
    );
    setSessionFlush(() => persister.flush());
    schedule();
  },

  schedule(): void {
    if (closed || !snapshotFn) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void onChain(save);
    }, SAVE_MS);
  },

  flush(): Promise<void> {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (closed || !snapshotFn) return chain;
    return onChain(save);
  },

  async finish(): Promise<void> {
    while (queuedOps.size > 0) await Promise.allSettled([...queuedOps]);
    await persister.flush();
    closed = true;
  },

  /** Finishes, then removes the window from the session (its pointer and slots). */
  async forget(): Promise<void> {
    const started = snapshotFn !== null;
    await persister.finish();
    if (!started) return;
    try {
      if (useWorkspaces.getState().satellite) await sessionClient().windowPut(null);
      else await sessionClient().windowClose();
    } catch {
      // The back end prunes sessions of windows that are gone.
    }
  },

  /** A deleted workspace: never written again, and its last arrangement no longer kept. */
  dropGroup(id: string): void {
    dropped.add(id);
    lastSlot.delete(id);
  },

  reset(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    for (const off of unsubscribe) off();
    unsubscribe = [];
    snapshotFn = null;
    parkedFn = null;
    chain = Promise.resolve();
    closed = false;
    lastSlot = new Map();
    lastPointer = null;
    dropped = new Set();
    adopted = new Set();
    held = null;
    queuedOps.clear();
    setSessionFlush(null);
  },
};


/**
 * The column settings that belong to one workspace's arrangement: those of its
 * own views, and app-wide ones (keys without "#") that are not a view of
 * another workspace.
 */
export function columnsOf(ws: string, s: StageData = useStage.getState(), all = useColumns.getState().columns): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(all)) {
    const owner = s.views[key] ? (s.viewWs[key] ?? "") : null;
    if (owner === ws || (owner === null && !key.includes("#"))) out[key] = value;
  }
  return out;
}

/** The shown workspace's arrangement as the session keeps it. */
export function sessionSnapshot(appWidths: Record<string, number> = {}): Arrangement {
  const p = useProjects.getState();
  const s = useStage.getState();
  return {
    workspaces: [...p.order],
    activeRoot: p.activeRoot,
    appWidths,
    lastBoard: lastBoards.shown(),
    columns: columnsOf(s.current, s),
    stage: stageSnapshot(s),
  };
}

/** The arrangement of this window with the widths its user gave the apps. */
export function windowSnapshot(): Arrangement {
  return sessionSnapshot(useColumns.getState().appWidths);
}

/** Each parked workspace with at least one view, as the session keeps it. */
export function parkedSnapshots(): Record<string, ParkedSnapshot> {
  const p = useProjects.getState();
  const s = useStage.getState();
  const out: Record<string, ParkedSnapshot> = {};
  for (const ws of Object.keys(s.parked)) {
    if (!Object.values(s.viewWs).includes(ws)) continue;
    const group = p.parkedBy[ws] ?? { order: [], activeRoot: null };
    out[ws] = {
      projects: [...group.order],
      arrangement: { activeRoot: group.activeRoot, lastBoard: lastBoards.parked(ws) ?? {}, columns: columnsOf(ws, s), stage: stageSnapshot(s, ws) },
    };
  }
  return out;
}
