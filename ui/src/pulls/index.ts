/** The pull-requests area's settings section: Settings › Code hosting. */
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";

export { useProjectPulls } from "./projectPulls";

export const pullsArea: AreaModule = {
  id: "pulls",
  install: () => registerSettingsSection("codeHosting", () => import("./settings/CodeHosting")),
};
