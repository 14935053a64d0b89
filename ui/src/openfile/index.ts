/** Files from outside the projects: the "Default apps" settings section. */
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";

/** Saves text through the system's save panel; the panel's code loads on first use. */
export async function saveAsNative(name: string, content: string) {
  return (await import("./client")).saveAsNative(name, content);
}
export { showLooseFile } from "./store";

export const openfileArea: AreaModule = {
  id: "openfile",
  install: () => registerSettingsSection("defaultApps", () => import("./DefaultApps")),
};
