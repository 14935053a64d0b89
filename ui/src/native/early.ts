/**
 * The answers a window's boot reads first, asked with the page's first message.
 *
 * The boot asks for the home folder, the settings, why the window was opened and the
 * workspace session one after another, and only once the interface's code has been evaluated
 * and its first render is done. Asked while the rest of that code still waits to be
 * evaluated, the answers travel meanwhile, and the boot finds them in. Each is taken once: a
 * later ask goes to the back end as before. An answer that a change announced since it was
 * asked may have made stale is dropped, and the boot asks again.
 */
import type { CommandName } from "./commands";
import { toCommandError } from "./errors";
import { commandArgs, inDesktopShell } from "./invoke";
import { internals, invoke } from "./shell/core";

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
  stop: () => void;
}

const asked = new Map<EarlyCommand, Early>();

/** Posts every early command at once (in the desktop shell only; the preview has no back end to ask). */
export function askEarly(): void {
  if (!inDesktopShell || asked.size > 0) return;
  const shell = internals();
  for (const name of Object.keys(EARLY_ASKS) as EarlyCommand[]) {
    let answer: Promise<unknown>;
    try {
      answer = invoke<unknown>(name, commandArgs(name)).catch((failure: unknown) => {
        throw toCommandError(failure);
      });
    } catch (failure) {
      answer = Promise.reject(toCommandError(failure));
    }
    // Taken or not, a failure here is the taker's to report.
    answer.catch(() => undefined);
    const early: Early = { answer, stale: false, stop: () => undefined };
    const ids = EARLY_ASKS[name].map((event) => shell.listen(event, () => void (early.stale = true)));
    early.stop = () => ids.forEach((id) => shell.unlisten(id));
    asked.set(name, early);
  }
}

/** The early answer of `name`, once; null when it was never asked, is taken already or may be stale. */
export function takeEarly<T>(name: EarlyCommand): Promise<T> | null {
  const early = asked.get(name);
  if (!early) return null;
  asked.delete(name);
  early.stop();
  return early.stale ? null : (early.answer as Promise<T>);
}
