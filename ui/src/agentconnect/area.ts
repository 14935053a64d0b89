/** The settings app's "Connect agents" section, and orchestrator terminals for the palette. */
import type { ComponentType } from "react";
import { loadAgentSettingsParts } from "../agents";
import { registerSettingsSection } from "../shell/settingsSections";
import { provide, type AreaModule } from "../shell/slots";

/** The agent-control settings page with the agent layer it shows. */
export async function loadAgentControlSection(): Promise<{ default: ComponentType }> {
  const [page, parts] = await Promise.all([import("./AgentControl"), loadAgentSettingsParts()]);
  return { default: page.agentControlPage(parts) };
}

export const agentconnectArea: AreaModule = {
  id: "agentconnect",
  install() {
    const offSection = registerSettingsSection("agentControl", loadAgentControlSection);
    const offSlot = provide("startOrchestrator", (agent, root) => void import("./bridge").then((b) => b.startOrchestrator(agent, root)));
    return () => {
      offSlot();
      offSection();
    };
  },
};
