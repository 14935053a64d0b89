/** Voice dictation in the window: the controller, the indicator, the dock button and the "Dictation" settings. */
import { registerSettingsSection } from "../shell/settingsSections";

export { DictationIndicator } from "./Indicator";
export { DictateButton } from "./DictateButton";
export { cancelDictation, startDictation, stopDictation, toggleDictation, useDictation } from "./controller";

registerSettingsSection("voice", () => import("./VoiceSettings"));
