/**
 * Flushing a window: every part of the window that holds unsaved work takes
 * part, and the window reports what it still could not save.
 *
 * A part whose save fails counts as unsaved with what it names in
 * `unsavedOnFailure`, so that a quit question lists it instead of claiming
 * nothing is lost.
 */
export interface FlushParticipant {
  /**
   * Puts what this part holds but has not handed on yet into the stores other parts save
   * from (a change drawn only with the next frame). Runs for every part before any saves.
   */
  settle?(): void;
  /** Saves what this part holds now. */
  flush(): Promise<void>;
  /** What stays unsaved after a flush (relative paths of files, names of buffers). */
  unsaved(): readonly string[];
  /** What is lost when `flush` failed. */
  unsavedOnFailure(): readonly string[];
}

const participants = new Set<FlushParticipant>();
let sessionFlush: (() => Promise<void>) | null = null;

/** Adds a part to the window's flush; answers the function that removes it. */
export function registerFlushParticipant(participant: FlushParticipant): () => void {
  participants.add(participant);
  return () => {
    participants.delete(participant);
  };
}

/** Sets the window's session saver flush, run after the window's own flush. */
export function setSessionFlush(flush: (() => Promise<void>) | null): void {
  sessionFlush = flush;
}

/** Every part's settle, before the first save reads what another part holds. */
function settleAll(list: Iterable<FlushParticipant>): void {
  for (const p of list) {
    try {
      p.settle?.();
    } catch {
      // A part that cannot settle still saves, and the others settle.
    }
  }
}

function unique(entries: Iterable<string>): string[] {
  return [...new Set(entries)];
}

/** What the window's parts report unsaved right now, each entry once. */
export function unsavedInWindow(): string[] {
  const out: string[] = [];
  for (const p of participants) {
    try {
      out.push(...p.unsaved());
    } catch {
      // A part that cannot even say what it holds reports nothing.
    }
  }
  return unique(out);
}

/** One turn of the event loop, so that a blurred editor can commit its edit. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * Saves every part of the window together and answers what is still unsaved.
 * By default the focused element is blurred first, so an edit in progress is
 * committed before the saves start.
 */
export async function flushWindow(options: { blur?: boolean } = {}): Promise<string[]> {
  if (options.blur !== false) {
    const active = document.activeElement;
    if (active instanceof HTMLElement) active.blur();
    await nextTask();
  }
  const list = [...participants];
  settleAll(list);
  const failed: string[] = [];
  await Promise.all(
    list.map(async (p) => {
      try {
        await p.flush();
      } catch {
        try {
          failed.push(...p.unsavedOnFailure());
        } catch {
          // Nothing more to report for this part.
        }
      }
    }),
  );
  return unique([...unsavedInWindow(), ...failed]);
}

/**
 * Starts the same saves as `flushWindow` at once and waits for none of them: a page
 * that is unloading gets no further turn, so nothing is blurred and nothing awaited.
 */
export function flushWindowNow(): void {
  settleAll(participants);
  for (const p of participants) {
    try {
      void p.flush().catch(() => undefined);
    } catch {
      // A part that throws as it starts does not keep the others from saving.
    }
  }
}

/** Runs the session saver's flush, ignoring its failure. */
export async function flushSession(): Promise<void> {
  if (!sessionFlush) return;
  try {
    await sessionFlush();
  } catch {
    // The session is saved again on the next change.
  }
}
