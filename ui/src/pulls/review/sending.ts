/**
 * What the comment boxes share: the error's message without its machine prefix, the toast of
 * a comment that was not sent, and the outbox's change count.
 */
import { create } from "zustand";
import { toast } from "../../shell/stores/ui";
import { usePrVersion } from "../app/refresh";

export function messageOf(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  const at = text.indexOf(":");
  // The markers that tell programs what happened ("not-supported:", "state-unknown:") are not
  // words for the person reading the toast.
  return (at > 0 ? text.slice(at + 1) : text).replace(/^(?:not-supported|state-unknown):\s*/, "");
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
