/** The settings app's "Connect agents" section, and orchestrator terminals for the palette. */
import { setCommandHooks } from "../shell/commands/hooks";
import { registerSettingsSection } from "../shell/settingsSections";

registerSettingsSection("agentControl", () => import("./AgentControl"));

setCommandHooks({
  startOrchestrator: (agent, root) => void import("./bridge").then((b) => b.startOrchestrator(agent, root)),
});
