/**
 * The agents area: the agent layer (the bridge, its overlay and the action catalogue) loads once
 * the first screen is up, so that its code does not hold up the window's boot; the pause and the
 * Activity view answer at once, loading what they need.
 */
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { afterMark } from "../shell/perf";
import { provideAll, type AreaId, type AreaModule } from "../shell/slots";
import type { UserActionRecorder } from "../shell/stores/activity";
import { inDesktopShell } from "../native";
import { agentLayerRoot } from "./layer";
import type { ActionDescriptor } from "./registry";

export type { ActionDescriptor, Args, CallerInfo, RunContext } from "./registry";
export type { AuditRecord, StatusMark } from "./store";

/** Runs an agent action as the user; the agent layer loads on first use. */
export async function runAction(...args: Parameters<typeof import("./registry").runAction>) {
  return (await import("./registry")).runAction(...args);
}

/** The descriptor of an action of the catalogue, or none; the agent layer loads on first use. */
export async function describeAction(id: string): Promise<ActionDescriptor | undefined> {
  return (await import("./registry")).getAction(id);
}

/** The agent layer's parts the agent-control settings page shows; they load with that page. */
export const loadAgentSettingsParts = () => import("./settingsParts");
export type AgentSettingsParts = Awaited<ReturnType<typeof loadAgentSettingsParts>>;

/** Writes a user's own step into the activity log; the log loads on first use. */
export async function recordUserAction(...args: Parameters<typeof import("./activity").recordUserAction>) {
  return (await import("./activity")).recordUserAction(...args);
}

/**
 * The files outside the open projects the user agreed to let a page have in this call (an
 * upload or a drop); empty when the call names none. Asks on the agent layer's cards and
 * fails the call when the user says no.
 */
export async function agreeToHandOver(name: string, args: import("./registry").Args, context: import("./registry").RunContext, action: string): Promise<string[]> {
  return (await import("./handOver")).agreedFiles(name, args, context, action);
}

/** An area's agent actions: loaded with the agent layer, not with the window. */
export interface ActionContribution {
  area: AreaId;
  load: () => Promise<ActionDescriptor[]>;
  /** Whether the catalogue's tool and ask-every-time marks apply; else the descriptors keep their own. */
  flagged: boolean;
}

const contributions: ActionContribution[] = [];
const loaded = new Map<ActionContribution, ActionDescriptor[]>();
const listeners = new Set<(c: ActionContribution, actions: ActionDescriptor[]) => void>();

/** An area pushes its agent actions while installed; answers their removal from the list. */
export function contributeAgentActions(area: AreaId, load: () => Promise<ActionDescriptor[]>, options: { flagged?: boolean } = {}): () => void {
  const c: ActionContribution = { area, load, flagged: options.flagged ?? true };
  contributions.push(c);
  return () => {
    const i = contributions.indexOf(c);
    if (i >= 0) contributions.splice(i, 1);
    loaded.delete(c);
  };
}

/** Loads every contribution's actions (a failing one is left out); the catalogue merges them. */
export async function loadContributedActions(): Promise<void> {
  await Promise.all(
    contributions.map(async (c) => {
      if (loaded.has(c)) return;
      try {
        const actions = await c.load();
        if (!contributions.includes(c)) return;
        loaded.set(c, actions);
        for (const l of listeners) l(c, actions);
      } catch (failure) {
        console.warn(`kivo: the agent actions of ${c.area} did not load`, failure);
      }
    }),
  );
}

/** The whole catalogue, the areas' actions merged: for callers that run actions outside the bridge. */
export async function catalogReady(): Promise<void> {
  await loadContributedActions();
  (await import("./catalog")).loadFullCatalog();
}

/** The loaded contributions in the order the areas pushed them. */
export function contributedActions(): { contribution: ActionContribution; actions: ActionDescriptor[] }[] {
  return contributions.flatMap((c) => (loaded.has(c) ? [{ contribution: c, actions: loaded.get(c)! }] : []));
}

/** Calls `listener` for each contribution that loads from now on. */
export function onContributedActions(listener: (c: ActionContribution, actions: ActionDescriptor[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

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
    // The layer's root is made now, while the page is small (see layer.ts); what it shows
    // comes with the bridge.
    if (inDesktopShell) agentLayerRoot();
    let gone = false;
    afterMark("interactive", AGENT_LAYER_FALLBACK_MS, () => {
      if (gone) return;
      import("./boot").catch((failure) => console.warn("kivo agent control did not start", failure));
    });
    return () => {
      gone = true;
      off();
      offApp();
    };
  },
};
