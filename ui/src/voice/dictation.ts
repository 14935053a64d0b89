// The window's dictation shortcut and the palette's "Start / stop dictation", driving the
// window's dictation controller (ui/src/voice).

import { cancelDictation, startDictation, stopDictation, toggleDictation as toggle, useDictation } from "./controller";
import { useSettings } from "../shell/stores/settings";
import { toast } from "../shell/stores/ui";
import { provide } from "../shell/slots";
import { installHotkey, type DictationPhase, type VoiceSettings } from "../shell/commands/hotkey";

export function dictationPhase(): DictationPhase {
  return useDictation.getState().phase;
}

function voiceSettings(): VoiceSettings | undefined {
  return useSettings.getState().settings.voice as VoiceSettings | undefined;
}

export function toggleDictation(source: string): void {
  toggle(source === "hotkey" ? "key" : source === "button" ? "button" : "command");
}

/** Installs the shortcut on the window and the palette command's toggle; answers the removal. */
export function installDictation(): () => void {
  const offHook = provide("toggleDictation", (source) => toggleDictation(source));
  const offKeys = installHotkey({
    settings: voiceSettings,
    phase: dictationPhase,
    start: () => void startDictation("key"),
    stop: () => void stopDictation(),
    cancel: cancelDictation,
    notice: (text) => toast(text, "info"),
  });
  return () => {
    offKeys();
    offHook();
  };
}
