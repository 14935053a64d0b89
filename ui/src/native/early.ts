/**
 * The answers a window's boot reads first, asked from the page's first script.
 *
 * The boot asks for the home folder, the settings, why the window was opened and the
 * workspace session one after another, and only once the interface's code has been evaluated
 * and its first render is done. Asked as soon as the shell's modules they need are in, the
 * answers travel meanwhile, and the boot finds them in. Each is taken once: a later ask goes
 * to the back end as before. An answer that a change announced since it was asked may have
 * made stale is dropped, and the boot asks again.
 */
import type { CommandName } from "./commands";
import { toCommandError } from "./errors";
import { inDesktopShell, invokeCommand } from "./invoke";
import { loadEvent } from "./modules";

/** Each early command, with the events after which its answer is no longer trusted. */
export const EARLY_ASKS = {
  path_home: [],
  settings_load: ["settings:changed"],
  window_init: [],
  ws_load: ["workspaces:changed"],
} as const satisfies Partial<Record<CommandName, readonly string[]>>;

export type EarlyCommand = keyof typeof EARLY_ASKS;

interface Early {
  answer: Promise<unknown>;
  stale: boolean;
  /** Set once taken: listening for changes is of no use after. */
  taken: boolean;
  stops: (() => void)[];
}

const asked = new Map<EarlyCommand, Early>();

/** Asks every early command in one go (in the desktop shell only; the preview has no back end to ask). */
export function askEarly(): void {
  if (!inDesktopShell || asked.size > 0) return;
  // The event module brings the command module with it. Listening starts before the command
  // leaves, so no change announced after the ask can slip by unseen.
  const events = loadEvent();
  for (const name of Object.keys(EARLY_ASKS) as EarlyCommand[]) {
    const early: Early = { answer: Promise.resolve(), stale: false, taken: false, stops: [] };
    early.answer = events.then(
      (shell) => {
        if (!early.taken) {
          for (const event of EARLY_ASKS[name]) {
            // The handler is in place once listen returns; its promise only carries the stop.
            // Not listening, a change could go unseen: the answer is not trusted then.
            const stop = shell.listen(event, () => void (early.stale = true)).catch(() => {
              early.stale = true;
              return () => undefined;
            });
            early.stops.push(() => void stop.then((unlisten) => unlisten()));
          }
        }
        return invokeCommand<unknown>(name);
      },
      (failure: unknown) => {
        throw toCommandError(failure);
      },
    );
    // Taken or not, a failure here is the taker's to report.
    early.answer.catch(() => undefined);
    asked.set(name, early);
  }
}

/** The early answer of `name`, once; null when it was never asked, is taken already or may be stale. */
export function takeEarly<T>(name: EarlyCommand): Promise<T> | null {
  const early = asked.get(name);
  if (!early) return null;
  asked.delete(name);
  early.taken = true;
  for (const stop of early.stops.splice(0)) stop();
  return early.stale ? null : (early.answer as Promise<T>);
}
