// The window's dictation shortcut and the palette's "Start / stop dictation",
// driving the back end's dictation session. Where the back end has no
// dictation, the user is told so instead of nothing happening.

import { invokeCommand } from "../native";
import { useSettings } from "../shell/stores/settings";
import { failureToast, toast } from "../shell/stores/ui";
import { provide } from "../shell/slots";
import { installHotkey, type DictationPhase, type VoiceSettings } from "../shell/commands/hotkey";

let phase: DictationPhase = "idle";
let session: string | null = null;

export function dictationPhase(): DictationPhase {
  return phase;
}

function voiceSettings(): VoiceSettings | undefined {
  return useSettings.getState().settings.voice as VoiceSettings | undefined;
}

async function start(source: string): Promise<void> {
  if (phase !== "idle") return;
  phase = "starting";
  try {
    const answer = await invokeCommand<{ id?: unknown } | string | null>("voice_start", { config: { source } });
    const id = typeof answer === "string" ? answer : typeof answer?.id === "string" ? answer.id : null;
    session = id;
    phase = "recording";
  } catch (e) {
    phase = "idle";
    session = null;
    failureToast("start dictation", e);
  }
}

async function finish(command: "voice_stop" | "voice_cancel", what: string): Promise<void> {
  if (phase === "idle") return;
  const id = session;
  phase = "idle";
  session = null;
  if (id === null) return;
  try {
    await invokeCommand(command, { id });
  } catch (e) {
    failureToast(what, e);
  }
}

export function toggleDictation(source: string): void {
  if (phase === "idle") void start(source);
  else void finish("voice_stop", "stop dictation");
}

/** Installs the shortcut on the window and the palette command's toggle; answers the removal. */
export function installDictation(): () => void {
  const offHook = provide("toggleDictation", (source) => toggleDictation(source));
  const offKeys = installHotkey({
    settings: voiceSettings,
    phase: () => phase,
    start: () => void start("hotkey"),
    stop: () => void finish("voice_stop", "stop dictation"),
    cancel: () => void finish("voice_cancel", "cancel dictation"),
    notice: (text) => toast(text, "info"),
  });
  return () => {
    offKeys();
    offHook();
  };
}
