/** App pages the back end opens (for an agent) while a window's web-apps background is still starting. */
import { loadShellEvents } from "../native";

export type AppOpened = { app?: string; tab?: string; reveal?: boolean };

/** Follows the openings until the answered function is called. */
export async function followOpened(opened: (p: AppOpened) => void): Promise<() => void> {
  const ev = await loadShellEvents();
  const off = await ev.listen<AppOpened>("webapps:open", (e) => opened(e?.payload ?? {}));
  return () => off();
}
