/** The pull-requests area as the window installs it: its app in place of the shell's placeholder
 *  entry, and its settings section, Settings › Code hosting. */
import { lazy } from "react";
import { appById, registerApp } from "../shell/apps/registry";
import { registerBackgroundStart } from "../shell/background";
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";
import { contributeAgentActions } from "../agents";
import { inDesktopShell } from "../native";
import { pullsClient } from "./client";
import { registerLinkHandler } from "../shell/links/open";
import { PULLS_LINK_HANDLER, pullRequestLink } from "./linkKeys";

const PullsApp = lazy(() => import("./app"));

/** Without an account, the list is asked again this often for the first two minutes, then once a minute. */
const ACCOUNT_QUICK_CHECK_MS = 3_000;
const ACCOUNT_QUICK_CHECKS_MS = 120_000;
const ACCOUNT_CHECK_MS = 60_000;

export const pullsArea: AreaModule = {
  id: "pulls",
  install: () => {
    const base = appById("pulls");
    // The shell's entry keeps its sizes, column and view state; the area brings the view.
    if (base) registerApp({ ...base, component: PullsApp });
    const offSettings = registerSettingsSection("codeHosting", () => import("./settings/CodeHosting"));
    const offActions = contributeAgentActions("pulls", () => import("./agentActions").then((m) => m.pullsActions()), { provides: ["pulls.", "git.prunePullRefs"] });
    // A pull request's page on a connected host opens in Pull Requests, ahead of web apps: the
    // app shows it with the review tools the page would lack here.
    const offLinks = registerLinkHandler({
      id: PULLS_LINK_HANDLER,
      priority: 40,
      match: (url) => {
        const key = pullRequestLink(url);
        return key ? { label: "Open in Pull Requests", open: () => import("./inbox/notifier").then((m) => m.openPr(key)) } : null;
      },
    });
    // The notifier and the project status start with the window's background services, once
    // it has booted and is idle, so they never delay the first paint. The notifier waits for a
    // code-host account as well: without one it has nothing to follow, and its code stays
    // unloaded. The back end
    // announces no new account, so the list is asked again, often just after the start (when
    // a sign-in is likeliest), then once a minute.
    let stopNotifier: (() => void) | null = null;
    let stopStatus: (() => void) | null = null;
    let statusStarted = false;
    let gone = false;
    let recheck: ReturnType<typeof setTimeout> | undefined;
    const started = Date.now();
    const start = () => {
      if (!inDesktopShell || gone) return;
      if (!statusStarted) {
        statusStarted = true;
        void import("./project/status").then((m) => {
          if (!gone) stopStatus = m.startProjectStatus();
        });
      }
      // The client notes the answer for the link handler.
      void pullsClient.accounts().then(
        (accounts) => {
          if (gone) return;
          if (Array.isArray(accounts) && accounts.length > 0)
            void import("./inbox/notifier").then((m) => {
              if (!gone) stopNotifier = m.startPullsBackground();
            });
          else recheck = setTimeout(start, Date.now() - started < ACCOUNT_QUICK_CHECKS_MS ? ACCOUNT_QUICK_CHECK_MS : ACCOUNT_CHECK_MS);
        },
        () => {
          if (!gone) recheck = setTimeout(start, ACCOUNT_CHECK_MS);
        },
      );
    };
    registerBackgroundStart("pull-requests", start);
    // Automated checks of the real window read and refresh the inbox the way the stage exposes its own store.
    if (typeof navigator !== "undefined" && navigator.webdriver && typeof window !== "undefined")
      Object.defineProperty(window, "__KIVO_PULLS__", {
        configurable: true,
        value: async () => {
          const [store, seen, status] = await Promise.all([import("./inbox/store"), import("./inbox/seen"), import("./project/status")]);
          // `following`: the window's project status service runs (it starts with the
          // window's background services, a moment after the boot), so git changes are followed.
          return {
            refreshInbox: store.refreshInbox,
            useInbox: store.useInbox,
            useSeen: seen.useSeen,
            useProjectStatus: status.useProjectStatus,
            following: () => stopStatus !== null,
          };
        },
      });
    return () => {
      gone = true;
      clearTimeout(recheck);
      stopNotifier?.();
      stopStatus?.();
      offActions();
      offSettings();
      offLinks();
    };
  },
};
