/**
 * Files other programs hand to this window: the queue's two calls, apart from the code that
 * opens a file, which the window loads only once a file comes.
 */
import { inDesktopShell, invokeCommand, loadShellEvents } from "../native";

export interface IncomingFile {
  path: string;
  dir: boolean;
}

export async function takeIncoming(): Promise<IncomingFile[]> {
  if (!inDesktopShell) return [];
  return invokeCommand<IncomingFile[]>("openfile_take");
}

/** Calls `callback` on every "openfile:incoming"; answers the function that stops listening. */
export function onIncoming(callback: () => void): () => void {
  if (!inDesktopShell) return () => {};
  let stop: (() => void) | null = null;
  let stopped = false;
  void loadShellEvents()
    .then(async (events) => {
      const unlisten = await events.listen("openfile:incoming", () => callback());
      if (stopped) unlisten();
      else stop = unlisten;
    })
    .catch(() => undefined);
  return () => {
    stopped = true;
    stop?.();
  };
}
