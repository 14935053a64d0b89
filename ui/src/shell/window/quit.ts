/**
 * The window's side of the quit handshake: the back end asks every listening
 * window to flush with "app:flush" and a round number; the window saves what
 * it can and answers with what it could not save.
 */
import { invokeCommand, loadShellEvents } from "../../native";
import { flushSession, flushWindow, unsavedInWindow } from "./flush";
import { mark } from "../perf";

export const FLUSH_EVENT = "app:flush";

/** Flushes the window and answers round `round`; every failure is swallowed. */
export async function answerQuit(round: number): Promise<void> {
  let unsaved: string[];
  try {
    unsaved = await flushWindow();
  } catch {
    unsaved = unsavedInWindow();
  }
  await flushSession();
  try {
    await invokeCommand("window_flushed", { round, unsaved });
  } catch {
    // The back end stops waiting at its deadline.
  }
}

/**
 * Listens to this window's "app:flush" and tells the back end that the window
 * takes part in quit rounds. Answers the teardown, which may run before the
 * subscription is in place.
 */
export function installQuitAnswer(): () => void {
  let tornDown = false;
  let stop: (() => void) | null = null;
  void (async () => {
    try {
      const events = await loadShellEvents();
      const unlisten = await events.listen<number>(FLUSH_EVENT, (e) => {
        if (typeof e.payload === "number") void answerQuit(e.payload);
      });
      if (tornDown) {
        unlisten();
        return;
      }
      stop = unlisten;
      await invokeCommand("window_quit_ready").catch(() => undefined);
      // From here on a quit round waits for this window's answer.
      mark("quit-ready");
    } catch {
      // Without the subscription the window is simply not waited for.
    }
  })();
  return () => {
    tornDown = true;
    stop?.();
    stop = null;
  };
}
