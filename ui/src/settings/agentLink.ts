/** An agent's request to show a settings section. */
import { openSettings } from "../shell/commands/registry";
import { isUserBusy } from "../shell/stage/focus";
import { showDialog, type SettingsSection } from "../shell/stores/ui";

/** Opens the section; while the user is busy it asks first, without taking the keyboard. */
export function showSettingsForAgent(section: string): void {
  const open = () => openSettings(section as SettingsSection);
  if (!isUserBusy()) return open();
  showDialog({ kind: "confirm", title: `open Settings › ${section}`, message: "An agent", confirmLabel: "Open", origin: "async", onConfirm: open });
}

