/** The settings app's "Connect agents" section, and orchestrator terminals for the palette. */
import { registerSettingsSection } from "../shell/settingsSections";
import { provide, type AreaModule } from "../shell/slots";

/** Hands a task to the user's agent in a terminal; the bridge loads on first use. */
export function handToAgent(task: { root?: string | null; title: string; prompt: string }): Promise<void> {
  return import("./bridge").then((b) => b.handToAgent(task));
}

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
