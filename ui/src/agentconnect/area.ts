/** The settings app's "Connect agents" section, and orchestrator terminals for the palette. */
import type { ComponentType } from "react";
import { loadAgentSettingsParts } from "../agents";
import { inDesktopShell } from "../native";
import { registerBackgroundStart } from "../shell/background";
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
    const offSlot = provide("startOrchestrator", (agent) => void import("./bridge").then((b) => b.startOrchestrator(agent)));
    // The agent rows come from the back end, which the preview has none of.
    let stopped = false;
    registerBackgroundStart("agent-bridge", () => (stopped || !inDesktopShell ? undefined : import("./bridge").then((b) => b.checkAgents())));
    // Automated checks of the real window read the rows the way the terminals expose their store.
    if (typeof navigator !== "undefined" && navigator.webdriver && typeof window !== "undefined") {
      Object.defineProperty(window, "__KIVO_AGENT_BRIDGE__", {
        configurable: true,
        value: async () => (await import("./bridge")).useAgentBridge.getState().agents,
      });
    }
    return () => {
      stopped = true;
      offSlot();
      offSection();
    };
  },
};
