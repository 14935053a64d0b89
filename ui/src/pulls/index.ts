/** The pull-requests area: its app in place of the shell's placeholder entry, and its settings
 *  section, Settings › Code hosting. */
import { lazy } from "react";
import { appById, registerApp } from "../shell/apps/registry";
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";
import { inDesktopShell } from "../native";

const PullsApp = lazy(() => import("./app"));

export { pullChipState, pullChipText, useProjectPulls, type ProjectPull } from "./projectPulls";

/**
 * The pull-request status of one project root as soon as the back end has answered it (null
 * when there is none to give); the status code loads on the first call.
 */
export async function projectStatusNow(root: string, force: boolean, signal?: AbortSignal): Promise<unknown> {
  const status = await import("./project/status");
  return status.projectStatusNow(root, force, signal);
}

export const pullsArea: AreaModule = {
  id: "pulls",
  install: () => {
    const base = appById("pulls");
    // The shell's entry keeps its sizes, column and view state; the area brings the view.
    if (base) registerApp({ ...base, component: PullsApp });
    const offSettings = registerSettingsSection("codeHosting", () => import("./settings/CodeHosting"));
    // The notifier and the project status start once the window is idle after starting, so
    // they never delay the first paint.
    let stopNotifier: (() => void) | null = null;
    let stopStatus: (() => void) | null = null;
    let gone = false;
    const start = () => {
      if (!inDesktopShell) return;
      void import("./inbox/notifier").then((m) => {
        if (!gone) stopNotifier = m.startPullsBackground();
      });
      void import("./project/status").then((m) => {
        if (!gone) stopStatus = m.startProjectStatus();
      });
    };
    const idle = typeof window !== "undefined" && "requestIdleCallback" in window
      ? window.requestIdleCallback(start, { timeout: 5000 })
      : setTimeout(start, 2000);
    // Automated checks of the real window read and refresh the inbox the way the stage exposes its own store.
    if (typeof navigator !== "undefined" && navigator.webdriver && typeof window !== "undefined")
      Object.defineProperty(window, "__KIVO_PULLS__", {
        configurable: true,
        value: async () => {
          const [store, seen, status] = await Promise.all([import("./inbox/store"), import("./inbox/seen"), import("./project/status")]);
          return { refreshInbox: store.refreshInbox, useInbox: store.useInbox, useSeen: seen.useSeen, useProjectStatus: status.useProjectStatus };
        },
      });
    return () => {
      gone = true;
      if (typeof window !== "undefined" && "cancelIdleCallback" in window) window.cancelIdleCallback(idle as number);
      clearTimeout(idle as ReturnType<typeof setTimeout>);
      stopNotifier?.();
      stopStatus?.();
      offSettings();
    };
  },
};
