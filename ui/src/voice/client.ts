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

const native = {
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

/* ---------- the browser preview: the same operations, simulated ---------- */

const PREVIEW_DEVICE = "Built-in Microphone (preview)";
const PREVIEW_MODELS: Omit<ModelEntry, "installed" | "partial" | "recommended">[] = [
  { id: "large-v3-turbo-q5_0", label: "Whisper large-v3 turbo (q5)", file: "ggml-large-v3-turbo-q5_0.bin", bytes: 574041195, sha256: "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", tier: "recommended", summary: "Near large-v3 accuracy at several times the speed. Best default.", ramMb: 900 },
  { id: "large-v3-turbo-q8_0", label: "Whisper large-v3 turbo (q8)", file: "ggml-large-v3-turbo-q8_0.bin", bytes: 874188075, sha256: "317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1", tier: "accurate", summary: "Turbo with lighter quantization: a little more accurate, a little slower.", ramMb: 1200 },
  { id: "large-v3-q5_0", label: "Whisper large-v3 (q5)", file: "ggml-large-v3-q5_0.bin", bytes: 1081140203, sha256: "d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1", tier: "accurate", summary: "Most accurate for rare languages and heavy accents; 3–4× slower than turbo.", ramMb: 1900 },
  { id: "small-q5_1", label: "Whisper small (q5)", file: "ggml-small-q5_1.bin", bytes: 190085487, sha256: "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb", tier: "fast", summary: "Fast on older CPUs without a GPU; noticeably weaker on jargon and mixed languages.", ramMb: 500 },
  { id: "base-q5_1", label: "Whisper base (q5)", file: "ggml-base-q5_1.bin", bytes: 59707625, sha256: "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898", tier: "fast", summary: "Tiny and instant, for low-end machines; English-centric quality.", ramMb: 250 },
];
const PREVIEW_RECOMMENDED = "large-v3-turbo-q5_0";

/** A voice client with no back end, for the interface outside the application. */
export function previewVoice(): typeof native {
  const installed = new Set<string>();
  const downloading = new Map<string, ReturnType<typeof setInterval>>();
  const listeners = new Set<(p: DownloadProgress) => void>();
  const sessions = new Map<number, ReturnType<typeof setInterval>>();
  let next = 1;
  const tell = (p: DownloadProgress) => listeners.forEach((l) => l(p));
  const catalog = (): Catalog => ({
    models: PREVIEW_MODELS.map((m) => ({ ...m, installed: installed.has(m.id), partial: 0, recommended: m.id === PREVIEW_RECOMMENDED })),
    dir: "~/.local/share/kivo/voice/models (preview)",
    recommended: PREVIEW_RECOMMENDED,
    gpu: false,
  });
  const labelOf = (id: string) => PREVIEW_MODELS.find((m) => m.id === id)?.label ?? id;
  return {
    catalog: async () => catalog(),
    download: (model: string) =>
      new Promise<null>((resolve) => {
        const total = PREVIEW_MODELS.find((m) => m.id === model)?.bytes ?? 1;
        let step = 0;
        const timer = setInterval(() => {
          step++;
          if (step < 10) return tell({ id: model, received: Math.round((total * step) / 10), total, state: "downloading" });
          clearInterval(timer);
          downloading.delete(model);
          installed.add(model);
          tell({ id: model, received: total, total, state: "done" });
          resolve(null);
        }, 60);
        downloading.set(model, timer);
      }),
    cancelDownload: async (model: string) => {
      const timer = downloading.get(model);
      if (timer === undefined) return null;
      clearInterval(timer);
      downloading.delete(model);
      tell({ id: model, received: 0, total: 0, state: "cancelled" });
      return null;
    },
    remove: async (model: string) => (installed.delete(model), null),
    devices: async () => [
      { id: "preview-builtin", name: PREVIEW_DEVICE, default: true },
      { id: "preview-usb", name: "USB Microphone (preview)", default: false },
    ],
    async start(config: DictationConfig, listener: (m: VoiceMessage) => void) {
      const model = config.model || PREVIEW_RECOMMENDED;
      if (config.engine === "local" && !installed.has(model))
        throw `${labelOf(model)} is not downloaded yet — download it in Settings › Dictation`;
      const id = next++;
      const began = Date.now();
      sessions.set(id, setInterval(() => {
        const seconds = (Date.now() - began) / 1000;
        listener({ type: "level", level: 0.3 + 0.3 * Math.abs(Math.sin(seconds * 5)), seconds });
        if (config.partials && seconds >= 1.2) listener({ type: "partial", text: "Simulated dictation" });
      }, 60));
      return { id, device: PREVIEW_DEVICE };
    },
    stop: (id: number) => {
      const timer = sessions.get(id);
      if (timer === undefined) return Promise.reject("this dictation already ended");
      clearInterval(timer);
      sessions.delete(id);
      return new Promise<Transcript>((resolve) =>
        setTimeout(() => resolve({ text: "Simulated dictation from the browser preview.", language: "en", audioMs: 3000, latencyMs: 350, engine: "preview" }), 350),
      );
    },
    cancel: async (id: number) => {
      clearInterval(sessions.get(id));
      sessions.delete(id);
      return null;
    },
    retry: async () => {
      throw "nothing to retry: the browser preview keeps no recordings";
    },
    openMicSettings: async () => null,
    async onDownload(listener: (p: DownloadProgress) => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

export const voice: typeof native = inDesktopShell ? native : previewVoice();
