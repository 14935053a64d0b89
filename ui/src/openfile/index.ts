/** Files from outside the projects: the "Default apps" settings section. */
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";

export const openfileArea: AreaModule = {
  id: "openfile",
  install: () => registerSettingsSection("defaultApps", () => import("./DefaultApps")),
};
