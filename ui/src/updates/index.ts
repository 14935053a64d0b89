/** The update screens: the dock chip, the window overlays and the settings app's "Updates" section. */
import { registerSettingsSection } from "../shell/settingsSections";

export { UpdateChip } from "./components/UpdateChip";
export { UpdateOverlays } from "./components/UpdateOverlays";
export { startUpdates, useUpdates } from "./client";

registerSettingsSection("updates", () => import("./components/UpdatesSettings"));
