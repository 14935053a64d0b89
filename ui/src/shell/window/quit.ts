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

/** The window's subscription to "app:flush", taken once; rounds reach `answering` only. */
interface Subscription {
  listening: Promise<(() => void) | null>;
  answering: boolean;
}

let subscription: Subscription | null = null;

function subscribe(): Subscription {
  if (subscription) return subscription;
  const sub: Subscription = { listening: Promise.resolve(null), answering: false };
  sub.listening = (async () => {
    const events = await loadShellEvents();
    return events.listen<number>(FLUSH_EVENT, (e) => {
      if (sub.answering && typeof e.payload === "number") void answerQuit(e.payload);
    });
  })().catch(() => null);
  subscription = sub;
  return sub;
}

/**
 * Starts listening to "app:flush" ahead of the first screen, so that the window can declare
 * itself ready as soon as that screen is up instead of waiting for the subscription's round
 * trip then. Until `installQuitAnswer` runs, rounds are not answered, as when nothing listened.
 */
export function prepareQuitAnswer(): void {
  subscribe();
}

/**
 * Listens to this window's "app:flush" and tells the back end that the window
 * takes part in quit rounds. Answers the teardown, which may run before the
 * subscription is in place.
 */
export function installQuitAnswer(): () => void {
  let tornDown = false;
  const sub = subscribe();
  const stop = () => {
    sub.answering = false;
    if (subscription === sub) subscription = null;
    void sub.listening.then((unlisten) => unlisten?.());
  };
  void (async () => {
    const unlisten = await sub.listening;
    if (tornDown) return;
    // Without the subscription the window is simply not waited for.
    if (!unlisten) return;
    sub.answering = true;
    await windowsApi.quitReady().catch(() => undefined);
    // From here on a quit round waits for this window's answer.
    reach("quit-ready");
  })();
  return () => {
    if (tornDown) return;
    tornDown = true;
    stop();
  };
}
