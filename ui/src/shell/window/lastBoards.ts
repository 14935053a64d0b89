/**
 * The last board shown per project, as the window session keeps it with each
 * workspace's arrangement. The boards area owns the maps (its board panes) and
 * offers them through the `lastBoardStore` slot; the shell only carries them
 * between the session and that store: what a mounted workspace brings, what a
 * switch swaps, what a save writes. Until the boards area provides its store,
 * the maps wait here so that nothing read is lost.
 */
import { peek, watchSlot } from "../slots/table";
import type { LastBoardMap, LastBoardStore } from "../slots/types";
export type { LastBoardMap, LastBoardStore } from "../slots/types";

/** A stored board path is used only when it is a plain path inside its project. */
function isBoardPath(v: unknown): v is string {
  if (typeof v !== "string" || v === "" || v.startsWith("/") || v.includes("\\") || v.includes("\0")) return false;
  return v.split("/").every((seg) => seg !== "" && seg !== "." && seg !== "..");
}

/** Cleans a stored map: project roots to project-relative board paths; anything else goes. */
export function cleanLastBoard(v: unknown): LastBoardMap {
  const out: LastBoardMap = {};
  if (!v || typeof v !== "object" || Array.isArray(v)) return out;
  for (const [root, board] of Object.entries(v)) if (root !== "" && isBoardPath(board)) out[root] = board;
  return out;
}

// The maps kept while no store is plugged in.
let waiting: { shown: LastBoardMap; parked: Record<string, LastBoardMap> } = { shown: {}, parked: {} };
let current: LastBoardStore | null = null;
const listeners = new Set<() => void>();
let unplug: (() => void) | null = null;

const tell = () => {
  for (const l of listeners) l();
};

/** Follows the boards' store as it is provided and taken out; what waited here moves into it. */
function follow(): void {
  const next = peek("lastBoardStore") ?? null;
  if (next === current) return;
  unplug?.();
  unplug = null;
  current = next;
  if (!next) return;
  const { shown, parked } = waiting;
  waiting = { shown: {}, parked: {} };
  for (const [ws, map] of Object.entries(parked)) next.park(ws, map);
  if (Object.keys(shown).length > 0) next.show({ ...next.shown(), ...shown });
  unplug = next.subscribe(tell);
}

watchSlot("lastBoardStore", follow);

/** The boards' store when it is provided (a provider that came before this module was read is taken up here). */
function plugged(): LastBoardStore | null {
  follow();
  return current;
}

export const lastBoards = {
  shown(): LastBoardMap {
    const s = plugged();
    return s ? s.shown() : { ...waiting.shown };
  },

  parked(ws: string): LastBoardMap | null {
    const s = plugged();
    return s ? s.parked(ws) : (waiting.parked[ws] ?? null);
  },

  /** The shown workspace's map from a restored arrangement; it wins over what the window noted before. */
  show(map: unknown): void {
    const clean = cleanLastBoard(map);
    const store = plugged();
    if (store) store.show({ ...store.shown(), ...clean });
    else waiting = { ...waiting, shown: { ...waiting.shown, ...clean } };
    tell();
  },

  park(ws: string, map: unknown): void {
    const clean = cleanLastBoard(map);
    const store = plugged();
    if (store) store.park(ws, clean);
    else waiting = { ...waiting, parked: { ...waiting.parked, [ws]: clean } };
    tell();
  },

  /**
   * Switching the shown workspace. Leaving the window's unnamed start (from
   * "") parks nothing: what was noted there belongs to the workspace shown
   * now, under the workspace's own saved entries.
   */
  swap(from: string, to: string): void {
    if (from === to) return;
    const store = plugged();
    if (from === "") {
      const incoming = lastBoards.parked(to) ?? {};
      const noted = lastBoards.shown();
      if (store) {
        store.swap("", to);
        store.drop("");
        store.show({ ...noted, ...incoming });
      } else {
        const parked = { ...waiting.parked };
        delete parked[to];
        waiting = { shown: { ...noted, ...incoming }, parked };
      }
    } else if (store) {
      store.swap(from, to);
    } else {
      const parked = { ...waiting.parked, [from]: waiting.shown };
      const shown = parked[to] ?? {};
      delete parked[to];
      waiting = { shown, parked };
    }
    tell();
  },

  drop(ws: string): void {
    const store = plugged();
    if (store) store.drop(ws);
    else {
      const parked = { ...waiting.parked };
      delete parked[ws];
      waiting = { ...waiting, parked };
    }
    tell();
  },

  /**
   * Boards panes on a project without a board go to its last board, from the map shown or the
   * one parked for `ws` (without the boards' store there are no panes).
   */
  showLast(panes: string[], ws?: string | null): void {
    plugged()?.showLast(panes, ws);
  },

  subscribe(fn: () => void): () => void {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },

  /** Back to nothing known; for tests and window resets. */
  reset(): void {
    waiting = { shown: {}, parked: {} };
  },
};
