import { COMMAND_ARGS, type CommandName } from "./commands";
import { toCommandError } from "./errors";
import { loadCore } from "./modules";

/** True when the page runs inside the desktop shell; everything else is the preview. */
export const inDesktopShell: boolean = typeof window !== "undefined" && window.__KIVO_INTERNALS__ != null;

/** The window label when the page is created; "main" when the shell gives none. */
export function readWindowLabel(): string {
  try {
    const label = window.__KIVO_INTERNALS__?.metadata?.currentWindow?.label;
    return typeof label === "string" && label !== "" ? label : "main";
  } catch {
    return "main";
  }
}

/**
 * The full argument record of a command: every key the command takes is
 * present, and the ones the caller left out travel as null.
 */
export function commandArgs(name: CommandName, args?: Record<string, unknown>): Record<string, unknown> | undefined {
  const keys = COMMAND_ARGS[name] ?? [];
  if (keys.length === 0 && args === undefined) return undefined;
  const full: Record<string, unknown> = { ...args };
  for (const key of keys) if (full[key] === undefined) full[key] = null;
  return full;
}

type Core = Awaited<ReturnType<typeof loadCore>>;

// The core module once loaded, and how many calls still wait for it: a call made once it is in
// and none waits goes out at once, in the caller's own turn. Waiting a turn for it would let
// whatever was queued meanwhile (a render of a change just made) run first, and the back end's
// work would wait for that instead of running beside it. Calls still waiting for the module go
// first, so calls leave in the order they were made.
let core: Core | null = null;
let waiting = 0;

/** The shell's core module once a command has loaded it; null before. */
export function loadedCore(): Core | null {
  return core;
}

/**
 * Calls a back-end command and resolves with its answer. Failures arrive as
 * errors whose message is the back end's text. Outside the shell this fails;
 * callers that can run in the preview check `inDesktopShell` first.
 */
export function invokeCommand<T = unknown>(name: CommandName, args?: Record<string, unknown>): Promise<T> {
  if (core && waiting === 0) {
    try {
      return core.invoke<T>(name, commandArgs(name, args)).catch((failure: unknown) => {
        throw toCommandError(failure);
      });
    } catch (failure) {
      return Promise.reject(toCommandError(failure));
    }
  }
  return invokeAfterLoad<T>(name, args);
}

async function invokeAfterLoad<T>(name: CommandName, args?: Record<string, unknown>): Promise<T> {
  waiting += 1;
  let loaded: Core;
  try {
    loaded = await loadCore();
  } catch (failure) {
    throw toCommandError(failure);
  } finally {
    waiting -= 1;
  }
  core = loaded;
  try {
    return await loaded.invoke<T>(name, commandArgs(name, args));
  } catch (failure) {
    throw toCommandError(failure);
  }
}
