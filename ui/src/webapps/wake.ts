/** What wakes the web apps of a window that started without any: an app installed anywhere, or one the back end opens for an agent. */
import { invokeCommand, loadShellEvents } from "../native";

export type AppOpened = { app?: string; tab?: string; reveal?: boolean };

/** Follows both announcements until the answered function is called. */
export async function followFirstApp(installed: () => void, opened: (p: AppOpened) => void): Promise<() => void> {
  const ev = await loadShellEvents();
  const offs = await Promise.all([
    ev.listen("webapps:changed", () => installed()),
    ev.listen<AppOpened>("webapps:open", (e) => opened(e?.payload ?? {})),
  ]);
  return () => offs.splice(0).forEach((off) => off());
}

/** How many apps the back end lists, asked without loading the store. */
export async function installedCount(): Promise<number> {
  const answer = await invokeCommand<{ apps?: unknown[] }>("webapps_list");
  return Array.isArray(answer?.apps) ? answer.apps.length : 0;
}
