/**
 * Code worth having loaded before the window first needs it, whose loading must not stand
 * between the first screen's paint and the window's ready message: on a start to the welcome
 * screen its parsing and evaluation would land in that very frame.
 */
import { inDesktopShell, platformCaps } from "../native";
import { afterMark } from "./perf";

/** Something the window fills while it boots (a store), and whether what it holds needs the code now. */
export interface Need {
  holds(): boolean;
  subscribe(listener: () => void): () => void;
}

/** Without the agent bridge's mark (a boot that failed before it) the deferred load starts after this long. */
export const WARMUP_FALLBACK_MS = 3000;

/** The mark the agent bridge sets once its first calls are answered and none is running. */
export const AGENT_ANSWERED_MARK = "agent-answered";

/**
 * Runs `fn` now; in a window without a screen that an agent's call already waits for, once
 * the bridge has answered that call and any that came with it (at the latest after
 * WARMUP_FALLBACK_MS). Nobody looks
 * at such a window, and code loaded ahead for a person's first steps would only hold up the
 * answer: the window's thread is the one that runs the call.
 */
export function unlessCallWaits(fn: () => void): void {
  if (inDesktopShell && platformCaps().agentCallWaiting === true) afterMark(AGENT_ANSWERED_MARK, WARMUP_FALLBACK_MS, fn);
  else fn();
}

/**
 * Runs `load` once, as soon as one of `needs` holds (a project, a file or a view opened at start or
 * later, whose views use the code in their first render). A window that stays on the welcome
 * screen needs none of it and loads nothing: the code would only hold memory for the window's life.
 */
export function warmUpWhenNeeded(load: () => void, needs: Need[]): void {
  let done = false;
  const offs: (() => void)[] = [];
  const go = () => {
    if (done) return;
    done = true;
    offs.splice(0).forEach((off) => off());
    unlessCallWaits(load);
  };
  for (const need of needs) {
    if (need.holds()) {
      go();
      return;
    }
    offs.push(need.subscribe(() => void (need.holds() && go())));
  }
}
