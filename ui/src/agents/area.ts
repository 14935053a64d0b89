/**
 * The agents area: the window's own agent actions, the Activity view and the pause, which answer
 * at once and load what they need. The agent layer itself (the bridge, its overlay and the action
 * catalogue) is started by the page once its root is rendered (see start.ts).
 */
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { provideAll, type AreaModule } from "../shell/slots";
import type { UserActionRecorder } from "../shell/stores/activity";
import { contributeAgentActions } from "./contributions";
import { loadCanvasLayer } from "../shell/stage/canvasLayerLoad";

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
      openActivity: (focus) => void activity().then((m) => m.openActivity(focus)),
      userActionRecorder: recordUserStep,
    });
    const offActions = contributeWindowActions();
    return () => {
      offActions();
      off();
      offApp();
    };
  },
};
