/**
 * What the comment boxes share: the error's message without its machine prefix, the toast of
 * a comment that was not sent, and the debounced saving of drafts to disk.
 */
import { useCallback, useEffect, useRef } from "react";
import { toast } from "../../shell/stores/ui";
import { SAVE_DEBOUNCE_MS, reviewClient, type DraftIn, type ReviewThread } from "./reviewClient";
import type { ThreadActions } from "./Threads";

export function messageOf(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  const at = text.indexOf(":");
  return at > 0 ? text.slice(at + 1) : text;
}

/** The toast of a send that failed: a refusal because the pull request moved asks the user to look first. */
export function sendFailureText(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  if (text.startsWith("stale:")) return "The pull request changed. Check where your comment goes, then send it again.";
  return `Comment not sent: ${messageOf(e)}`;
}

/** Debounced draft saves, one after another per entry; a save at once answers whether it landed. */
export function useDraftSaver(prKey: string) {
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const chain = useRef(new Map<string, Promise<boolean>>());
  const save = useCallback((draft: DraftIn, now = false): Promise<boolean> => {
    const old = timers.current.get(draft.clientId);
    if (old) clearTimeout(old);
    const run = () => {
      timers.current.delete(draft.clientId);
      const prev = chain.current.get(draft.clientId) ?? Promise.resolve(true);
      const next = prev.then(() => reviewClient.draftSave(prKey, draft)).then(() => true, (e) => {
        toast(`Could not save the draft: ${messageOf(e)}`, "error");
        return false;
      });
      chain.current.set(draft.clientId, next);
      return next;
    };
    if (now) return run();
    timers.current.set(draft.clientId, setTimeout(run, SAVE_DEBOUNCE_MS));
    return Promise.resolve(true);
  }, [prKey]);
  useEffect(() => () => { for (const t of timers.current.values()) clearTimeout(t); }, []);
  return save;
}


/** Runs a conversation command, then `after`; answers null, or the error after its toast. */
export async function runAction(label: string, work: () => Promise<unknown>, after: () => void): Promise<unknown> {
  try {
    await work();
    after();
    return null;
  } catch (e) {
    toast(`${label}: ${messageOf(e)}`, "error");
    return e ?? "failed";
  }
}

/** What a conversation card does: reply as the box asks, and resolve, edit and delete through the host, reloading after. */
export function threadActions(prKey: string, reply: (t: ReviewThread) => void, after: () => void): ThreadActions {
  return {
    reply,
    resolve: (t, resolved) => runAction(resolved ? "Could not resolve" : "Could not unresolve", () => reviewClient.threadResolve(prKey, t.id, resolved), after),
    edit: (t, c, body) => runAction("Could not save the comment", () => reviewClient.commentEdit(prKey, t.id, c.id, body), after),
    remove: (t, c) => runAction("Could not delete the comment", () => reviewClient.commentDelete(prKey, t.id, c.id), after),
  };
}
