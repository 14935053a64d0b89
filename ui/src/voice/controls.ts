/**
 * Dictation as the window's start offers it: the dock button, the indicator and the shortcut
 * call these, and the controller's code (with the voice client) comes in with the first of
 * them, not with the window. A start that never dictates keeps neither in its memory.
 * Once the controller is in, each call is made at once, as a direct call would be.
 */
import type * as Controller from "./controller";
import { useDictation, type Via } from "./state";

let controller: typeof Controller | null = null;
let loading: Promise<typeof Controller> | null = null;

/** The controller, loaded once; a failed load is tried again on the next call. */
export function loadController(): Promise<typeof Controller> {
  loading ??= import("./controller").then(
    (m) => (controller = m),
    (failure: unknown) => {
      loading = null;
      throw failure;
    },
  );
  return loading;
}

function withController(run: (c: typeof Controller) => unknown): void {
  if (controller) {
    void run(controller);
    return;
  }
  loadController().then(run, (failure: unknown) => console.debug("kivo: the dictation controller did not load", failure));
}

export function startDictation(via: Via = "command"): void {
  withController((c) => c.startDictation(via));
}

export function stopDictation(): void {
  withController((c) => c.stopDictation());
}

export function toggleDictation(via: Via = "command"): void {
  withController((c) => c.toggleDictation(via));
}

/** Nothing runs while the phase is idle, so nothing is loaded for it. */
export function cancelDictation(): void {
  if (!controller && useDictation.getState().phase === "idle") return;
  withController((c) => c.cancelDictation());
}

export function openDictationSettings(): void {
  withController((c) => c.openDictationSettings());
}

export { useDictation };
