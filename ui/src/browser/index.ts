/** The browser's screens that stand without the browser app: its settings section. */
import { registerSettingsSection } from "../shell/settingsSections";

export { ChooseSearchEngineDialog } from "./ChooseSearchEngineDialog";
export { SearchEngineChooser } from "./SearchEngineChooser";

registerSettingsSection("browser", () => import("./BrowserSettings"));
