/**
 * The undo history of the text editor. Typing runs coalesce into one step until a pause
 * of more than a second, a word boundary, or a change of direction; a replaced selection
 * is always a step of its own.
 */
export interface EditorState {
  value: string;
  selStart: number;
  selEnd: number;
}

export type ChangeKind = "insert" | "delete" | "boundary";

/** Undo states kept; the oldest go first. */
export const UNDO_LIMIT = 500;
/** Changes closer together than this coalesce into one undo step. */
export const COALESCE_MS = 1000;

export interface History {
  undoStack: EditorState[];
  redoStack: EditorState[];
  lastKind: ChangeKind | null;
  lastTime: number;
}

export const emptyHistory = (): History => ({ undoStack: [], redoStack: [], lastKind: null, lastTime: 0 });

/** Records a change from `old` to `next` at `time`; `forced` makes it a step of its own. */
export function recordChange(h: History, old: EditorState, next: string, time: number, forced = false): History {
  if (next === old.value) return h;
  const replace = old.selStart !== old.selEnd;
  const kind: "replace" | "insert" | "delete" = replace ? "replace" : next.length > old.value.length ? "insert" : "delete";
  const push =
    forced || h.lastKind === null || h.lastKind === "boundary" || kind === "replace" || kind !== h.lastKind || time - h.lastTime > COALESCE_MS;
  const undoStack = push ? [...h.undoStack, old].slice(-UNDO_LIMIT) : h.undoStack;
  let inserted = "";
  if (kind === "insert") {
    // The inserted text: what the new value holds at the old caret beyond the old value.
    inserted = next.slice(old.selStart, old.selStart + (next.length - old.value.length));
  }
  const boundary = forced || kind === "replace" || (kind === "insert" && /\s/.test(inserted));
  return { undoStack, redoStack: [], lastKind: boundary ? "boundary" : kind, lastTime: time };
}

/** Undoes one step: the state to show and the new history, or null when there is nothing to undo. */
export function undo(h: History, current: EditorState): { state: EditorState; history: History } | null {
  const state = h.undoStack.at(-1);
  if (!state) return null;
  return { state, history: { undoStack: h.undoStack.slice(0, -1), redoStack: [...h.redoStack, current], lastKind: "boundary", lastTime: h.lastTime } };
}

/** Redoes one step, or null when there is nothing to redo. */
export function redo(h: History, current: EditorState): { state: EditorState; history: History } | null {
  const state = h.redoStack.at(-1);
  if (!state) return null;
  return { state, history: { undoStack: [...h.undoStack, current].slice(-UNDO_LIMIT), redoStack: h.redoStack.slice(0, -1), lastKind: "boundary", lastTime: h.lastTime } };
}
