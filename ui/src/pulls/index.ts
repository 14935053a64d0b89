/** The pull-requests area's settings section: Settings › Code hosting. */
import { registerSettingsSection } from "../shell/settingsSections";

registerSettingsSection("codeHosting", () => import("./settings/CodeHosting"));
