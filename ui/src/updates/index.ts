/** The update screens: the dock chip, the window overlays and the settings app's "Updates" section. */
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";

export { UpdateChip } from "./components/UpdateChip";
export { UpdateOverlays } from "./components/UpdateOverlays";
export { startUpdates, useUpdates } from "./client";

export const updatesArea: AreaModule = {
  id: "updates",
  install: () => registerSettingsSection("updates", () => import("./components/UpdatesSettings")),
};
