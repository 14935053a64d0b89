/** The settings body while this build has only the "Connect agents" section of its own. */
import AppPlaceholder from "../shell/apps/Placeholder";
import { useUi } from "../shell/ui";
import AgentControl from "./AgentControl";

export default function SettingsBody({ viewId }: { viewId: string; visible: boolean }) {
  const section = useUi((s) => s.settingsSection);
  if (section === "agentControl") return <AgentControl />;
  return <AppPlaceholder viewId={viewId} app="settings" />;
}
