/** Files from outside the projects: the "Default apps" settings section. */
import { registerSettingsSection } from "../shell/settingsSections";

registerSettingsSection("defaultApps", () => import("./DefaultApps"));
