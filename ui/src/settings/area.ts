/** The settings area: its app, an agent's request to show a settings section (its code loads when first asked), and its agent actions. */
import { lazy } from "react";
import { contributeAgentActions } from "../agents";
import { fillApp } from "../shell/apps/registry";
import { provide, type AreaModule } from "../shell/slots";

const SettingsApp = lazy(() => import("./app"));

export const settingsArea: AreaModule = {
  id: "settings",
  install: () => {
    const offApp = fillApp("settings", { component: SettingsApp });
    const offSlot = provide("showSettingsForAgent", (section) => void import("./agentLink").then((m) => m.showSettingsForAgent(section)));
    // Showing a page of Settings, and reading and changing the preferences an agent may change.
    const offActions = contributeAgentActions("settings", () => import("./agentActions").then((m) => [m.settingsOpenAction(), ...m.settingsActions()]), {
      provides: ["settings."],
    });
    return () => {
      offActions();
      offSlot();
      offApp();
    };
  },
};
