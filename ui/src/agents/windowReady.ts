import { inDesktopShell, invokeCommand } from "../native";

/** How long an action that opened a window waits for it to take agent calls. */
export const WINDOW_READY_MS = 5000;

/**
 * Waits until a window that an agent's action opened has attached itself as an action host,
 * so that the agent's next call can name it and `app.windows` lists it; at most
 * WINDOW_READY_MS. Answers whether it did; a failure counts as not ready.
 */
export async function windowReady(label: string): Promise<boolean> {
  if (!inDesktopShell) return false;
  try {
    return (await invokeCommand<boolean>("control_window_ready", { label, timeoutMs: WINDOW_READY_MS })) === true;
  } catch {
    return false;
  }
}
