/**
 * Work a window starts ahead of need (its background starts), held back in a window whose
 * only reader is an agent's call until that call has its answer.
 */
import { inDesktopShell, platformCaps } from "../native";
import { afterMark } from "./perf";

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
