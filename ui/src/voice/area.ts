/** The voice area: dictation in the window — the controller, the indicator, the dock button, the shortcut and the "Dictation" settings. */
import type { AreaModule } from "../shell/slots";
import { registerSettingsSection } from "../shell/settingsSections";
import { installDictation } from "./dictation";
import { DictationIndicator } from "./IndicatorSlot";
import { DictateButton } from "./DictateButton";
import { provideAll } from "../shell/slots";
import { contributeAgentActions } from "../agents";

export const voiceArea: AreaModule = {
  id: "voice",
  install: () => {
    const offSection = registerSettingsSection("voice", () => import("./VoiceSettings"));
    const offDictation = installDictation();
    const offSlots = provideAll({ dictateButton: DictateButton, dictationIndicator: DictationIndicator });
    const offActions = contributeAgentActions("voice", () => import("./actions").then((m) => m.voiceActions()), { provides: ["voice."] });
    return () => {
      offActions();
      offSlots();
      offDictation();
      offSection();
    };
  },
};
