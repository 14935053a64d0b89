/** The settings app's "Connect agents" section, and orchestrator terminals for the palette. */
import { registerSettingsSection } from "../shell/settingsSections";
import { provide, type AreaModule } from "../shell/slots";

export const agentconnectArea: AreaModule = {
  id: "agentconnect",
  install() {
    const offSection = registerSettingsSection("agentControl", () => import("./AgentControl"));
    const offSlot = provide("startOrchestrator", (agent, root) => void import("./bridge").then((b) => b.startOrchestrator(agent, root)));
    return () => {
      offSlot();
      offSection();
    };
  },
};
