/**
 * Review drafts saved a short pause after the last keystroke, one save after another per
 * draft. Drafts still waiting for their pause take part in the window flush: a quit, a
 * logout's SIGTERM or a window close saves them at once instead of losing them.
 */
import { registerFlushParticipant } from "../../shell/window/flush";
import { SAVE_DEBOUNCE_MS, type DraftIn } from "./reviewClient";

export interface DraftSaver {
  /** Saves `draft` after the pause, or at once; answers whether a save at once landed. */
  save(draft: DraftIn, now?: boolean): Promise<boolean>;
  /** Saves every waiting draft now and waits for every save under way. */
  flush(): Promise<void>;
  /**
   * Saves `draft` now, after its running save, for a caller that reports a failure itself:
   * the answer rejects with it instead of it being told here.
   */
  saveOrFail(draft: DraftIn): Promise<void>;
  /** Saves one draft now when its pause is still running; nothing otherwise. */
  flushOne(clientId: string): void;
  /** The save of a draft still under way, or a settled promise when none is. */
  running(clientId: string): Promise<boolean>;
  /** Forgets a waiting save of a draft that is discarded. */
  drop(clientId: string): void;
  /** Forgets the waiting drafts and leaves the window flush. */
  dispose(): void;
}

export function draftSaver(write: (draft: DraftIn) => Promise<unknown>, onFailure: (e: unknown) => void): DraftSaver {
  const waiting = new Map<string, { timer: ReturnType<typeof setTimeout>; draft: DraftIn }>();
  const chain = new Map<string, Promise<boolean>>();
  const failed = new Set<string>();
  const run = (draft: DraftIn, told: (e: unknown) => void = onFailure): Promise<boolean> => {
    waiting.delete(draft.clientId);
    const prev = chain.get(draft.clientId) ?? Promise.resolve(true);
    const next = prev
      .then(() => write(draft))
      .then(
        () => {
          failed.delete(draft.clientId);
          return true;
        },
        (e) => {
          failed.add(draft.clientId);
          told(e);
          return false;
        },
      );
    chain.set(draft.clientId, next);
    return next;
  };
  const flush = async (): Promise<void> => {
    for (const { timer, draft } of [...waiting.values()]) {
      clearTimeout(timer);
      void run(draft);
    }
    await Promise.all([...chain.values()]);
  };
  const off = registerFlushParticipant({
    flush,
    unsaved: () => (failed.size > 0 || waiting.size > 0 ? ["review drafts"] : []),
    unsavedOnFailure: () => ["review drafts"],
  });
  return {
    save(draft, now = false) {
      const old = waiting.get(draft.clientId);
      if (old) clearTimeout(old.timer);
      // A text deleted to nothing stays on screen only: the last words on disk are not
      // overwritten by an empty draft (Cancel or Discard remove a draft).
      if (draft.body === "") {
        waiting.delete(draft.clientId);
        return chain.get(draft.clientId) ?? Promise.resolve(true);
      }
      if (now) return run(draft);
      waiting.set(draft.clientId, { timer: setTimeout(() => void run(draft), SAVE_DEBOUNCE_MS), draft });
      return Promise.resolve(true);
    },
    async saveOrFail(draft) {
      const old = waiting.get(draft.clientId);
      if (old) clearTimeout(old.timer);
      let failure: unknown;
      if (!(await run(draft, (e) => (failure = e)))) throw failure ?? new Error("the draft was not saved");
    },
    flush,
    flushOne(clientId) {
      const old = waiting.get(clientId);
      if (!old) return;
      clearTimeout(old.timer);
      void run(old.draft);
    },
    running: (clientId) => chain.get(clientId) ?? Promise.resolve(true),
    drop(clientId) {
      const old = waiting.get(clientId);
      if (old) clearTimeout(old.timer);
      waiting.delete(clientId);
      failed.delete(clientId);
    },
    dispose() {
      for (const { timer } of waiting.values()) clearTimeout(timer);
      waiting.clear();
      off();
    },
  };
}
