/**
 * The agents area: the agent layer (the bridge, its overlay and the action catalogue) loads once
 * the desktop window has declared itself ready (elsewhere once the first screen is up), so that
 * its code does not hold up the window's boot; the pause and the
 * Activity view answer at once, loading what they need. A window nobody sees that an agent's
 * calls wait for starts it once its session is restored, before its first screen.
 */
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { afterMark } from "../shell/perf";
import { provideAll, type AreaModule } from "../shell/slots";
import type { UserActionRecorder } from "../shell/stores/activity";
import { inDesktopShell, platformCaps } from "../native";
import { useStage } from "../shell/stage/store";
import { useProjects, whenListed } from "../shell/stores/projects";
import { contributeAgentActions } from "./contributions";
import { loadCanvasLayer } from "../shell/stage/canvasLayerLoad";
import { wantLayer } from "../shell/window/layerHosts";
import { AGENT_LAYER_ID } from "./layerId";
import { catalogBase } from ".";

const AGENT_LAYER_FALLBACK_MS = 3000;

const activity = () => import("./activity");

/**
 * For a call that already waits (an instance without a screen, started for an agent): the
 * catalogue's own entries load with the bridge, once the window is ready, rather than when the
 * call reaches the bridge, which then loads the call's area first; loading them during the boot
 * would only slow the boot down.
 */
function loadCatalogForWaitingCall(): void {
  void Promise.all([import("./bridge"), catalogBase()]).catch(() => undefined);
}

/** The longest a window nobody sees holds its first screen for the agent calls that waited for it. */
const FIRST_SCREEN_HOLD_MS = 500;
/** How long after the bridge attached, or after its answers, a call that came with them may still arrive. */
const FIRST_SCREEN_GRACE_MS = 20;
/** The apps whose views show an agent nothing that their drawing makes: it reads them from the stores. */
const SCREEN_FREE_APPS: ReadonlySet<string> = new Set(["files"]);

/**
 * Whether drawing a boards view changes nothing an agent reads: its empty pane opens the
 * project's first board once the project is listed, so only a view of a project with no board
 * (or of none) is drawn as it stands.
 */
async function boardsViewStays(root: string | null | undefined): Promise<boolean> {
  if (!root) return true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([whenListed(root), new Promise<void>((r) => (timer = setTimeout(r, FIRST_SCREEN_HOLD_MS)))]);
  clearTimeout(timer);
  const item = useProjects.getState().items[root];
  return !!item && !item.loading && !item.files.some((f) => !f.isDir && f.path.endsWith(".canvas"));
}

/**
 * Whether the booted window answers the agent calls that waited for it before its first screen:
 * only a window nobody sees (an instance without a screen, started for an agent), and only when
 * what it restored holds no view whose state its drawing makes (a terminal's tabs load with
 * its view, a browser view opens its tabs as it is drawn, a boards view may open a board).
 */
async function answersBeforeFirstScreen(): Promise<boolean> {
  if (!inDesktopShell || platformCaps().agentCallWaiting !== true) return false;
  const views = Object.values(useStage.getState().views);
  if (!views.every((v) => SCREEN_FREE_APPS.has(v.app) || v.app === "boards")) return false;
  for (const v of views) if (v.app === "boards" && !(await boardsViewStays(v.root))) return false;
  return true;
}

// Asked by the page before its root renders and again by the root: the calls are answered once
// per installed area.
let answering: Promise<void> | null = null;

/** The bridge started and the waiting calls answered (see holdFirstScreen); never fails. */
async function answerWaitingCallsFirst(): Promise<void> {
  try {
    if (!(await answersBeforeFirstScreen())) return;
    const { holdFirstScreen } = await import("./bridge");
    const held = holdFirstScreen(FIRST_SCREEN_HOLD_MS, FIRST_SCREEN_GRACE_MS);
    await import("./boot");
    await held;
  } catch {
    // The screen comes; the bridge starts once the window is ready, as for any other window.
  }
}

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
    answering = null;
    const offApp = fillApp("activity", { component: ActivityApp, dockMenu: activityDockMenu });
    const off = provideAll({
      toggleAgentsPause: () => void activity().then((m) => m.togglePauseAgents()),
      // Showing Activity while the badge counts failures brings the newest one into view.
      openActivity: (focus) => void activity().then((m) => m.openActivity(focus ?? m.unseenFailure())),
      userActionRecorder: recordUserStep,
      beforeFirstScreen: () => (inDesktopShell && platformCaps().agentCallWaiting === true ? (answering ??= answerWaitingCallsFirst()) : undefined),
    });
    const offActions = contributeWindowActions();
    // The layer's root is made with the window's, while the page is small (see layer.ts); what
    // it shows comes with the bridge.
    if (inDesktopShell) wantLayer(AGENT_LAYER_ID);
    let gone = false;
    // Its loading must not stand between the first screen's paint and the ready message.
    afterMark(inDesktopShell ? "quit-ready" : "interactive", AGENT_LAYER_FALLBACK_MS, () => {
      if (gone) return;
      if (inDesktopShell && platformCaps().agentCallWaiting === true) loadCatalogForWaitingCall();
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
