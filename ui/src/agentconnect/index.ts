/** The settings app's "Connect agents" section. */
import { registerSettingsSection } from "../shell/settingsSections";

registerSettingsSection("agentControl", () => import("./AgentControl"));
