/**
 * What the comment boxes share: the error's message without its machine prefix, the toast of
 * a comment that was not sent, and the debounced saving of drafts to disk.
 */
import { useCallback, useEffect, useMemo } from "react";
import { create } from "zustand";
import { toast } from "../../shell/stores/ui";
import { usePrVersion } from "../app/refresh";
import { reviewClient, type DraftIn, type ReviewThread } from "./reviewClient";
import { draftSaver } from "./saver";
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

/**
 * A send the back end refused or could not make. A refusal because the pull request moved
 * reads the pull request again at once, so what the user checks is its new head, not the old
 * one still on screen.
 */
export function sendFailed(prKey: string, e: unknown): void {
  toast(sendFailureText(e), "error");
  const text = e instanceof Error ? e.message : String(e);
  if (text.startsWith("stale:")) usePrVersion.getState().ask(prKey);
}

/**
 * Grows, per pull request, whenever a comment box sent, kept or dropped an entry: the
 * unsent-comment banner outside the review panel reads the outbox again.
 */
export const useOutboxTick = create<{ byKey: Record<string, number>; tick: (key: string) => void }>((set) => ({
  byKey: {},
  tick: (key) => set((s) => ({ byKey: { ...s.byKey, [key]: (s.byKey[key] ?? 0) + 1 } })),
}));

export { outboxListFailed } from "../store";

/**
 * Debounced draft saves, one after another per entry; a save at once answers whether it landed.
 * A draft still waiting when its box goes is saved, not dropped, and the window's flush writes
 * what waits at a quit.
 */
export function useDraftSaver(prKey: string) {
  const saver = useMemo(
    () => draftSaver((draft) => reviewClient.draftSave(prKey, draft), (e) => toast(`Could not save the draft: ${messageOf(e)}`, "error")),
    [prKey],
  );
  useEffect(() => () => {
    void saver.flush();
    saver.dispose();
  }, [saver]);
  const save = useCallback((draft: DraftIn, now = false) => saver.save(draft, now), [saver]);
  const drop = useCallback((clientId: string) => saver.drop(clientId), [saver]);
  return { save, drop };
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
