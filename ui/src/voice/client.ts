/** The voice client: the dictation commands of the back end and its download events. */
import { inDesktopShell, invokeCommand, loadShellCore, loadShellEvents } from "../native";

export interface ModelEntry {
  id: string;
  label: string;
  file: string;
  bytes: number;
  sha256: string;
  tier: string;
  summary: string;
  ramMb: number;
  installed: boolean;
  partial: number;
  recommended: boolean;
}
export interface Catalog {
  models: ModelEntry[];
  dir: string;
  recommended: string;
  gpu: boolean;
}
export interface InputDevice {
  id: string;
  name: string;
  default: boolean;
}
export interface Transcript {
  text: string;
  language: string | null;
  audioMs: number;
  latencyMs: number;
  engine: string;
  reason?: string;
}
export interface DownloadProgress {
  id: string;
  received: number;
  total: number;
  state: "downloading" | "verifying" | "done" | "cancelled" | "error";
  error?: string;
}
export type VoiceMessage =
  | { type: "level"; level: number; seconds: number }
  | { type: "partial"; text: string }
  | { type: "warning"; code: string; message: string }
  | { type: "clear"; code: string };

/** The dictation record the back end reads. */
export interface DictationConfig {
  engine: "local" | "cloud";
  model: string;
  language: string;
  languages: string[];
  vocabulary: string[];
  dropFillers: boolean;
  partials: boolean;
  device: string | null;
  cloudProvider: string;
  cloudModel: string | null;
  cloudBaseUrl: string | null;
}

export const voice = {
  catalog: () => invokeCommand<Catalog>("voice_catalog"),
  download: (model: string) => invokeCommand<null>("voice_download", { model }),
  cancelDownload: (model: string) => invokeCommand<null>("voice_download_cancel", { model }),
  remove: (model: string) => invokeCommand<null>("voice_delete", { model }),
  devices: () => invokeCommand<InputDevice[]>("voice_devices"),
  async start(config: DictationConfig, listener: (m: VoiceMessage) => void): Promise<{ id: number; device: string }> {
    const core = await loadShellCore();
    const onEvent = new core.Channel((m: unknown) => listener(m as VoiceMessage));
    return invokeCommand<{ id: number; device: string }>("voice_start", { config, onEvent });
  },
  stop: (id: number) => invokeCommand<Transcript>("voice_stop", { id }),
  cancel: (id: number) => invokeCommand<null>("voice_cancel", { id }),
  retry: (id: number, config: DictationConfig) => invokeCommand<Transcript>("voice_retry", { id, config }),
  openMicSettings: () => invokeCommand<null>("voice_open_mic_settings"),
  async onDownload(listener: (p: DownloadProgress) => void): Promise<() => void> {
    if (!inDesktopShell) return () => {};
    const events = await loadShellEvents();
    return events.listen<DownloadProgress>("voice:download", (e) => listener(e.payload));
  },
};
