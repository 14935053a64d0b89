/**
 * The window's side of the quit handshake: the back end asks every listening
 * window to flush with "app:flush" and a round number; the window saves what
 * it can and answers with what it could not save.
 */
import { loadShellEvents } from "../../native";
import { windowsApi } from "./close";
import { flushSession, flushWindow, unsavedInWindow } from "./flush";
import { reach } from "../perf";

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
    await windowsApi.flushed(round, unsaved);
  } catch {
    // The back end stops waiting at its deadline.
  }
}

/**
 * Listens to this window's "app:flush" with `answerQuit` as the handler and, once the
 * subscription is in place, tells the back end that the window takes part in quit rounds.
 * Part of the close handling that the root installs when it mounts; a round that comes before
 * then is not this window's to answer (the back end does not wait for a window it was never
 * told about). Answers the teardown, which may run before the subscription is in place.
 */
export function installQuitAnswer(): () => void {
  let tornDown = false;
  let off: (() => void) | null = null;
  const listening = (async () => {
    const events = await loadShellEvents();
    return events.listen<number>(FLUSH_EVENT, (e) => {
      if (!tornDown && typeof e.payload === "number") void answerQuit(e.payload);
    });
  })().catch(() => null);
  void (async () => {
    const unlisten = await listening;
    // Without the subscription the window is simply not waited for.
    if (!unlisten) return;
    if (tornDown) {
      unlisten();
      return;
    }
    off = unlisten;
    await windowsApi.quitReady().catch(() => undefined);
    // From here on a quit round waits for this window's answer.
    reach("quit-ready");
  })();
  return () => {
    if (tornDown) return;
    tornDown = true;
    off?.();
    off = null;
  };
}
