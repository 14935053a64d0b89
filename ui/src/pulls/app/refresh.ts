/**
 * Keeping an open pull request fresh: while it is on screen it is asked again every minute
 * and when the window gets focus, always conditionally, so an unchanged pull request costs
 * the host one cheap question. The asks below come from outside the shown pull request (its
 * tab's menu, a refused send, a submitted review) and are answered by the view that shows it.
 */
import { useEffect, useRef } from "react";
import { create } from "zustand";

export const PR_POLL_MS = 60_000;

interface Versions {
  /** Moves when the user asked for the pull request to be read again in full. */
  asked: Record<string, number>;
  /** Moves when the user asked, from outside the detail, for the checkout sheet. */
  checkout: Record<string, number>;
  /** Moves when what the user last reviewed may have changed (a review was sent or refused). */
  range: Record<string, number>;
  ask: (key: string) => void;
  askRange: (key: string) => void;
  askCheckout: (key: string) => void;
}

export const usePrVersion = create<Versions>((set) => ({
  asked: {},
  checkout: {},
  range: {},
  ask: (key) => set((s) => ({ asked: { ...s.asked, [key]: (s.asked[key] ?? 0) + 1 } })),
  askRange: (key) => set((s) => ({ range: { ...s.range, [key]: (s.range[key] ?? 0) + 1 } })),
  askCheckout: (key) => set((s) => ({ checkout: { ...s.checkout, [key]: (s.checkout[key] ?? 0) + 1 } })),
}));

/** Runs `poll` every `PR_POLL_MS` and on window focus while `visible` and the document is shown. */
export function usePrPoll(visible: boolean, poll: () => void): void {
  const latest = useRef(poll);
  latest.current = poll;
  useEffect(() => {
    if (!visible) return;
    const run = () => {
      if (document.visibilityState !== "hidden") latest.current();
    };
    const timer = window.setInterval(run, PR_POLL_MS);
    window.addEventListener("focus", run);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", run);
    };
  }, [visible]);
}
