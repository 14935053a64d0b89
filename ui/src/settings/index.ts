/** The settings area: an agent's request to show a settings section (its code loads when first asked). */
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { provide, type AreaModule } from "../shell/slots";

const SettingsApp = lazy(() => import("./app"));

export const settingsArea: AreaModule = {
  id: "settings",
  install: () => {
    const offApp = fillApp("settings", { component: SettingsApp });
    const offSlot = provide("showSettingsForAgent", (section) => void import("./agentLink").then((m) => m.showSettingsForAgent(section)));
    return () => {
      offSlot();
      offApp();
    };
  },
};
