/** The settings area: an agent's request to show a settings section (its code loads when first asked). */
import { provide, type AreaModule } from "../shell/slots";

export const settingsArea: AreaModule = {
  id: "settings",
  install: () => provide("showSettingsForAgent", (section) => void import("./agentLink").then((m) => m.showSettingsForAgent(section))),
};
