/** The pull-requests area: its app in place of the shell's placeholder entry, and its settings
 *  section, Settings › Code hosting. */
import { lazy } from "react";
import { appById, registerApp } from "../shell/apps/registry";
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";

const PullsApp = lazy(() => import("./app"));

export { useProjectPulls } from "./projectPulls";

export const pullsArea: AreaModule = {
  id: "pulls",
  install: () => {
    const base = appById("pulls");
    // The shell's entry keeps its sizes, column and view state; the area brings the view.
    if (base) registerApp({ ...base, component: PullsApp });
    return registerSettingsSection("codeHosting", () => import("./settings/CodeHosting"));
  },
};
