/**
 * The agents area: the agent layer (the bridge, its overlay and the action catalogue) loads once
 * the desktop window has declared itself ready (elsewhere once the first screen is up), so that
 * its code does not hold up the window's boot; the pause and the
 * Activity view answer at once, loading what they need.
 */
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { afterMark } from "../shell/perf";
import { provideAll, type AreaModule } from "../shell/slots";
import type { UserActionRecorder } from "../shell/stores/activity";
import { inDesktopShell } from "../native";
import { contributeAgentActions } from "./contributions";
import { loadCanvasLayer } from "../shell/stage/canvasLayerLoad";
import { wantLayer } from "../shell/window/layerHosts";
import { AGENT_LAYER_ID } from "./layerId";

const AGENT_LAYER_FALLBACK_MS = 3000;

const activity = () => import("./activity");

/** Writes a user's step into the activity log; the log's module loads with the first step worth recording, not with the window. */
export const recordUserStep: UserActionRecorder = (action, entry) => activity().then((m) => m.userActionRecorder(action, entry));
const ActivityApp = lazy(() => import("./ActivityApp"));

/** The Activity dock entry's menu: pause or resume every agent. */
async function activityDockMenu() {
  const { useAgentUi } = await import("./store");
  const paused = useAgentUi.getState().paused !== null;
  return [
    {
      items: [
        {
          id: "activity.pause",
          label: paused ? "Resume agents" : "Pause all agents",
          shortcut: "⌥⌘.",
          run: () => void activity().then((m) => m.togglePauseAgents()),
        },
      ],
    },
  ];
}

/**
 * The window's own actions: its snapshot and map of actions, the layout, the windows and the
 * app, each part on its own, so that a call waits only for the part that holds its action (a
 * first snapshot does not wait for the layout's code).
 */
export function contributeWindowActions(): () => void {
  const offs = [
    contributeAgentActions("agents", () => import("./coreActions").then((m) => m.coreActions()), {
      provides: ["state.snapshot", "app.help", "stage.views", "stage.open"],
    }),
    contributeAgentActions(
      "agents",
      // The layout's actions turn the free layout on at once: its picture is loaded with them.
      () => Promise.all([import("./areas/layout/actions"), loadCanvasLayer()]).then(([layout]) => layout.layoutActions()),
      { provides: ["stage.", "view.", "canvas."] },
    ),
    contributeAgentActions("agents", () => import("./areas/window/actions").then((m) => m.windowActions()), { provides: ["window."] }),
    contributeAgentActions("agents", () => import("./areas/app/actions").then((m) => m.appActions()), { provides: ["app."] }),
  ];
  return () => {
    for (const off of offs.reverse()) off();
  };
}

export const agentsArea: AreaModule = {
  id: "agents",
  install() {
    const offApp = fillApp("activity", { component: ActivityApp, dockMenu: activityDockMenu });
    const off = provideAll({
      toggleAgentsPause: () => void activity().then((m) => m.togglePauseAgents()),
      // Showing Activity while the badge counts failures brings the newest one into view.
      openActivity: (focus) => void activity().then((m) => m.openActivity(focus ?? m.unseenFailure())),
      userActionRecorder: recordUserStep,
    });
    const offActions = contributeWindowActions();
    // The layer's root is made with the window's, while the page is small (see layer.ts); what
    // it shows comes with the bridge.
    if (inDesktopShell) wantLayer(AGENT_LAYER_ID);
    let gone = false;
    // Its loading must not stand between the first screen's paint and the ready message.
    afterMark(inDesktopShell ? "quit-ready" : "interactive", AGENT_LAYER_FALLBACK_MS, () => {
      if (gone) return;
      import("./boot").catch((failure) => console.warn("kivo agent control did not start", failure));
    });
    return () => {
      gone = true;
      offActions();
      off();
      offApp();
    };
  },
};
