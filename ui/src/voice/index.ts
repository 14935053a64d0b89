/** The voice area: dictation in the window — the controller, the indicator, the dock button, the shortcut and the "Dictation" settings. */
import type { AreaModule } from "../shell/slots";
import { registerSettingsSection } from "../shell/settingsSections";
import { installDictation } from "./dictation";

export { DictationIndicator } from "./Indicator";
export { DictateButton } from "./DictateButton";
export { cancelDictation, startDictation, stopDictation, toggleDictation, useDictation } from "./controller";

export const voiceArea: AreaModule = {
  id: "voice",
  install: () => {
    const offSection = registerSettingsSection("voice", () => import("./VoiceSettings"));
    const offDictation = installDictation();
    return () => {
      offDictation();
      offSection();
    };
  },
};
