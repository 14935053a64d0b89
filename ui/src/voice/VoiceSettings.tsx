/** The settings app's "Dictation" section: shortcut, engine and models, languages, vocabulary, text, microphone and cloud keys. */
import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { Button, Switch, TextInput } from "../lib/primitives";
import { RadioButtons, Select, SettingsRow } from "../lib/SettingsRow";
import { invokeCommand } from "../native";
import { useSettings } from "../shell/stores/settings";
import { toast } from "../shell/stores/ui";
import { openLinkNow } from "../shell/links/links";
import { DEFAULT_HOTKEY, formatHotkey, hotkeyOf, storedHotkey, VOICE_VERSION, type VoiceSettings as StoredVoice } from "../shell/commands/hotkey";
import { useDictation } from "./controller";
import { useDictationReveal } from "./state";
import { voice, type Catalog, type DownloadProgress, type InputDevice, type ModelEntry } from "./client";
import { HotkeyRecorder } from "./HotkeyRecorder";
import { modelInUse, vocabularyTerms, voicePrefsOf, type VoicePrefs } from "./settings";

export const LANGUAGES: readonly [string, string][] = [
  ["en", "English"], ["ru", "Russian"], ["uk", "Ukrainian"], ["de", "German"], ["fr", "French"], ["es", "Spanish"],
  ["it", "Italian"], ["pt", "Portuguese"], ["pl", "Polish"], ["nl", "Dutch"], ["tr", "Turkish"], ["cs", "Czech"],
  ["sv", "Swedish"], ["fi", "Finnish"], ["he", "Hebrew"], ["ar", "Arabic"], ["hi", "Hindi"], ["zh", "Chinese"],
  ["ja", "Japanese"], ["ko", "Korean"], ["kk", "Kazakh"], ["be", "Belarusian"],
];

interface Provider {
  id: "groq" | "openai" | "custom";
  label: string;
  models: string[];
  note: string;
  keyPage?: string;
}
export const PROVIDERS: readonly Provider[] = [
  { id: "groq", label: "Groq", models: ["whisper-large-v3-turbo", "whisper-large-v3"], keyPage: "https://console.groq.com/keys",
    note: "Whisper large-v3 on Groq hardware: very fast, about $0.04 per hour of audio, free tier available." },
  { id: "openai", label: "OpenAI", models: ["gpt-4o-transcribe", "gpt-4o-mini-transcribe", "whisper-1"], keyPage: "https://platform.openai.com/api-keys",
    note: "gpt-4o-transcribe: strong on accents and mixed languages. Uses the OpenAI key from Settings › AI if you do not add one here." },
  { id: "custom", label: "Custom (OpenAI-compatible)", models: [],
    note: "Any server with POST /audio/transcriptions — a self-hosted faster-whisper / whisper.cpp server, LocalAI, a company gateway." },
];

const TIER_BADGE: Record<string, string> = { recommended: "Recommended", accurate: "More accurate", fast: "Faster" };

/** Sizes as the model list shows them: whole MB below a GB of 10^9 bytes, else GB with two decimals. */
export function sizeText(bytes: number): string {
  return bytes >= 1e9 ? `${(bytes / 1e9).toFixed(2)} GB` : `${Math.round(bytes / 1e6)} MB`;
}
export function ramText(mb: number): string {
  return mb >= 1000 ? `${(mb / 1000).toFixed(1)} GB` : `${mb} MB`;
}
/** A failed download's message. */
export function downloadFailure(error: string | undefined): string {
  const t = (error ?? "").trim();
  if (/^download /i.test(t)) return t.charAt(0).toUpperCase() + t.slice(1);
  return `Download failed: ${t || "unknown error"}`;
}
/** "Last dictation: …" of a finished dictation. */
export function lastLine(last: { audioMs: number; latencyMs: number; engine: string; language: string | null }): string {
  const engine = last.engine.replace(/^(local|cloud):/, "");
  return `Last dictation: ${(last.audioMs / 1000).toFixed(1)} s of audio → text in ${(last.latencyMs / 1000).toFixed(2)} s (${engine}${last.language ? `, ${last.language}` : ""}).`;
}

// Typed API keys survive leaving the screen, never the window; they never reach the settings.
const typedKeys = new Map<string, string>();

function Section({ title, children, at }: { title: string; children: ReactNode; at?: RefObject<HTMLElement | null> }) {
  return (
    <section ref={at} className="pt-4">
      <h3 className="pb-1 text-[11px] font-semibold uppercase tracking-wide text-muted">{title}</h3>
      {children}
    </section>
  );
}

export default function VoiceSettings() {
  const stored = useSettings((s) => s.settings.voice);
  const secrets = useSettings((s) => s.secrets);
  const prefs = voicePrefsOf(stored);
  const raw = (stored ?? {}) as StoredVoice & { mode?: unknown };
  const last = useDictation((s) => s.last);
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [catalogError, setCatalogError] = useState<string | null>(null);
  const [devices, setDevices] = useState<InputDevice[]>([]);
  const [devicesError, setDevicesError] = useState<string | null>(null);
  const [progress, setProgress] = useState<Record<string, DownloadProgress>>({});
  const microphone = useRef<HTMLElement | null>(null);
  const reveal = useDictationReveal((s) => s.part);
  useEffect(() => {
    if (reveal !== "microphone" || !microphone.current) return;
    microphone.current.scrollIntoView({ block: "start" });
    microphone.current.querySelector<HTMLElement>("select")?.focus({ preventScroll: true });
    useDictationReveal.setState({ part: null });
  }, [reveal]);

  const change = useCallback((patch: Record<string, unknown>) => {
    useSettings.getState().update((s) => {
      const now = (s.voice ?? {}) as Record<string, unknown>;
      return { voice: { ...now, ...voicePrefsOf(now), ...patch } };
    });
  }, []);
  const reload = useCallback(() => {
    void voice.catalog().then(setCatalog, (e: unknown) => setCatalogError(String(e)));
  }, []);
  const listDevices = useCallback(() => {
    void voice.devices().then(
      (d) => {
        setDevices(d);
        setDevicesError(null);
      },
      (e: unknown) => setDevicesError(String(e)),
    );
  }, []);

  useEffect(() => {
    reload();
    listDevices();
    void useSettings.getState().refreshSecrets();
    let off = () => {};
    let gone = false;
    void voice
      .onDownload((p) => {
        setProgress((all) => ({ ...all, [p.id]: p }));
        if (p.state === "done" || p.state === "error" || p.state === "cancelled") reload();
        if (p.state === "error") toast(downloadFailure(p.error), "error");
      })
      .then((f) => (gone ? f() : (off = f)))
      .catch(() => undefined);
    return () => {
      gone = true;
      off();
    };
  }, [reload, listDevices]);

  const shortcut = hotkeyOf(raw);
  const mode = prefs.mode;
  const terms = vocabularyTerms(prefs.vocabulary).length;
  return (
    <div data-settings-section="voice">
      <p className="pb-2 text-sm text-muted">
        Dictate into the terminal or any text field: press <kbd className="rounded border border-line px-1">{formatHotkey(shortcut)}</kbd> (tap to start and stop, or hold to talk) or the microphone at the bottom of the dock. Speech is recognized on this computer by default — free, private, works offline.
      </p>

      <Section title="General">
        <SettingsRow title="Dictation" hint="The shortcut and the dock button.">
          <Switch checked={prefs.enabled} onChange={(on) => change({ enabled: on })} label="Dictation" />
        </SettingsRow>
        <SettingsRow title="Shortcut" hint="Works everywhere in kivo: the terminal, editors, the free layout and web pages (Browser tabs, web apps), where the text is typed into the focused field.">
          <HotkeyRecorder
            label="Dictation shortcut"
            value={storedHotkey(raw) || DEFAULT_HOTKEY}
            fallback={DEFAULT_HOTKEY}
            onChange={(text) => change({ hotkey: text === DEFAULT_HOTKEY ? "" : text, version: VOICE_VERSION })}
          />
        </SettingsRow>
        <SettingsRow title="Shortcut behaviour" hint="Tap or hold: a tap starts and the next tap stops; holding it talks until you let go.">
          <Select
            label="Shortcut behaviour"
            value={mode}
            options={[
              { value: "auto", label: "Tap or hold" },
              { value: "toggle", label: "Tap to start / stop" },
              { value: "hold", label: "Hold to talk" },
            ]}
            onChange={(v) => change({ mode: v })}
          />
        </SettingsRow>
      </Section>

      <Section title="Speech recognition">
        <SettingsRow
          title="Engine"
          hint={prefs.engine === "local"
            ? "On this computer with Whisper (whisper.cpp). Audio never leaves the machine and is never stored."
            : "A cloud service with your own API key. Audio of each dictation is sent to the provider; nothing is stored by kivo."}
        >
          <RadioButtons
            name="Engine"
            value={prefs.engine}
            options={[
              { value: "local", label: "On this computer" },
              { value: "cloud", label: "Cloud API" },
            ]}
            onChange={(v) => change({ engine: v })}
          />
        </SettingsRow>
        {prefs.engine === "local" ? (
          <ModelList catalog={catalog} error={catalogError} clearError={() => setCatalogError(null)} prefs={prefs} progress={progress} setProgress={setProgress} reload={reload} change={change} />
        ) : (
          <ProviderRows prefs={prefs} secrets={secrets} change={change} />
        )}
        {last && <div className="py-2 text-xs text-muted">{lastLine(last)}</div>}
      </Section>

      <Section title="Languages">
        <SettingsRow title="Language" hint="Automatic detects the language of each dictation. Pick one to force it.">
          <Select
            label="Language"
            value={prefs.language}
            options={[
              { value: "auto", label: "Automatic" },
              ...(prefs.language !== "auto" && !LANGUAGES.some(([c]) => c === prefs.language) ? [{ value: prefs.language, label: `Language code “${prefs.language}”` }] : []),
              ...LANGUAGES.map(([value, label]) => ({ value, label })),
            ]}
            onChange={(v) => change({ language: v })}
          />
        </SettingsRow>
        {prefs.language === "auto" && (
          <SettingsRow title="Languages you dictate in" hint="Optional. Automatic detection then chooses only among these — no more Russian heard as Ukrainian. English terms inside other languages stay in English either way.">
            <div className="flex max-w-80 flex-wrap justify-end gap-1">
              {LANGUAGES.map(([code, label]) => {
                const on = prefs.languages.includes(code);
                return (
                  <button
                    key={code}
                    type="button"
                    aria-pressed={on}
                    data-voice-language={code}
                    onClick={() => change({ languages: on ? prefs.languages.filter((l) => l !== code) : [...prefs.languages, code] })}
                    className={`rounded-full border px-2 py-0.5 text-xs ${on ? "border-accent bg-accent/15" : "border-line"}`}
                  >
                    {label}
                  </button>
                );
              })}
            </div>
          </SettingsRow>
        )}
      </Section>

      <Section title="Vocabulary">
        <SettingsRow
          title="Your terms"
          hint={<>Names, libraries, commands and jargon spelled the way you want them written — one per line or comma-separated. They are given to the model as a hint, so “use effect” comes out as <code>useEffect</code>. Keep it to the words that matter (about 100).</>}
        >
          <div className="flex flex-col items-end gap-1">
            <textarea
              aria-label="Dictation vocabulary"
              spellCheck={false}
              placeholder={"Kubernetes\nuseEffect\nPostgreSQL"}
              value={prefs.vocabulary}
              onChange={(e) => change({ vocabulary: e.target.value })}
              className="h-20 w-64 rounded-md border border-line bg-app p-1 text-sm"
            />
            <span className="text-xs text-muted">{terms === 1 ? "1 term" : `${terms} terms`}</span>
          </div>
        </SettingsRow>
        <SettingsRow title="Project vocabulary" hint={<>Also use <code>.kivo/vocabulary.txt</code> of the open project — commit it to share the team's jargon.</>}>
          <Switch checked={prefs.projectVocabulary} onChange={(on) => change({ projectVocabulary: on })} label="Project vocabulary" />
        </SettingsRow>
      </Section>

      <Section title="Text">
        <SettingsRow title="Live preview" hint="Shows the words as you speak (local engine). Text is inserted when you finish.">
          <Switch checked={prefs.partials} onChange={(on) => change({ partials: on })} label="Live preview" />
        </SettingsRow>
        <SettingsRow title="Remove filler words" hint="Drops “um”, “uh”, “э-э” and similar.">
          <Switch checked={prefs.dropFillers} onChange={(on) => change({ dropFillers: on })} label="Remove filler words" />
        </SettingsRow>
        <SettingsRow title="Terminal: press Enter after the text" hint="Off: the text is typed at the prompt and you review it before sending. On: it runs / is sent right away.">
          <Switch checked={prefs.terminalEnter} onChange={(on) => change({ terminalEnter: on })} label="Terminal: press Enter after the text" />
        </SettingsRow>
      </Section>

      <Section title="Microphone" at={microphone}>
        <SettingsRow
          title="Input device"
          hint={devicesError ?? "A remembered device that is unplugged falls back to the system default."}
        >
          <div className="flex items-center gap-2">
            <select aria-label="Microphone" value={prefs.device} onChange={(e) => change({ device: e.target.value })} className="rounded-md border border-line bg-app px-2 py-1 text-sm">
              <option value="">{`System default${devices.find((d) => d.default) ? ` (${devices.find((d) => d.default)!.name})` : ""}`}</option>
              {/* Every device by name, the default one too: choosing it keeps that microphone when the
                  system default changes later. */}
              {devices.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.name}
                </option>
              ))}
            </select>
            <Button size="sm" aria-label="Refresh microphones" onClick={listDevices}>
              ↻
            </Button>
          </div>
        </SettingsRow>
        <SettingsRow title="Microphone access" hint="If nothing is recorded, check the microphone in your system privacy / sound settings.">
          <Button size="sm" onClick={() => void voice.openMicSettings().catch((e: unknown) => toast(String(e), "info"))}>
            Open privacy settings
          </Button>
        </SettingsRow>
      </Section>
    </div>
  );
}

function ModelList({ catalog, error, clearError, prefs, progress, setProgress, reload, change }: {
  catalog: Catalog | null;
  error: string | null;
  clearError: () => void;
  prefs: VoicePrefs;
  progress: Record<string, DownloadProgress>;
  setProgress: (f: (all: Record<string, DownloadProgress>) => Record<string, DownloadProgress>) => void;
  reload: () => void;
  change: (patch: Record<string, unknown>) => void;
}) {
  if (error) return <div className="py-2 text-xs text-red-500">{error}</div>;
  if (!catalog) return <div className="py-2 text-xs text-muted">Loading models…</div>;
  const installed = catalog.models.filter((m) => m.installed);
  const recommended = catalog.models.find((m) => m.id === catalog.recommended);
  const inUse = modelInUse(catalog, prefs.model);
  // The radio of the model in use is checked even when nothing was chosen yet; a click on it
  // makes that choice the user's own, so it stays when another model is installed later.
  const choose = (id: string) => {
    if (prefs.model !== id) change({ model: id });
  };
  const download = async (m: ModelEntry) => {
    const none = installed.length === 0;
    setProgress((all) => ({ ...all, [m.id]: { id: m.id, received: m.partial, total: m.bytes, state: "downloading" } }));
    try {
      await voice.download(m.id);
      if (none) change({ model: m.id });
    } catch (e: unknown) {
      // The message itself arrives with the download's event.
      if ((e instanceof Error ? e.message : String(e)) !== "cancelled") clearError();
    }
    reload();
  };
  const remove = async (m: ModelEntry) => {
    try {
      await voice.remove(m.id);
    } catch {
      return;
    }
    setProgress((all) => {
      const next = { ...all };
      delete next[m.id];
      return next;
    });
    if (prefs.model === m.id) change({ model: "" });
    reload();
  };
  return (
    <div data-voice-models="" className="border-b border-line py-2">
      {installed.length === 0 && recommended && (
        <div className="mb-2 rounded-md border border-line bg-card p-2 text-xs">
          Download a speech model to start dictating. <b>{recommended.label}</b> is recommended for this computer{catalog.gpu ? " (GPU acceleration available)" : ""}.
        </div>
      )}
      {catalog.models.map((m) => {
        const p = progress[m.id];
        const busy = p && (p.state === "downloading" || p.state === "verifying");
        const badge = m.id === catalog.recommended ? "Recommended here" : TIER_BADGE[m.tier] ?? "";
        return (
          <div key={m.id} data-voice-model={m.id} data-installed={m.installed ? "true" : "false"} className="flex items-center gap-3 py-1.5">
            <input type="radio" name="voice-model" aria-label={`Use ${m.label}`} disabled={!m.installed} checked={m.installed && inUse === m.id} onChange={() => choose(m.id)} onClick={() => choose(m.id)} />
            <div className="flex-1">
              <div className="text-sm">
                {m.label}
                {badge && <span className="ml-2 rounded bg-hover px-1 text-[11px] text-muted">{badge}</span>}
                {inUse === m.id && <span className="text-xs text-muted"> · in use</span>}
              </div>
              <div className="text-xs text-muted">
                {m.summary} {sizeText(m.bytes)} · ~{ramText(m.ramMb)} RAM
              </div>
              {busy && (
                <div className="flex items-center gap-2 text-xs text-muted">
                  <progress aria-label={`Downloading ${m.label}`} max={100} value={Math.round((p.received / Math.max(1, p.total)) * 100)} />
                  {p.state === "verifying" ? "Verifying…" : `${sizeText(p.received)} / ${sizeText(p.total)}`}
                </div>
              )}
            </div>
            {m.installed ? (
              <>
                <span className="text-xs text-muted" aria-label="Downloaded">✓</span>
                <Button size="sm" aria-label={`Delete ${m.label}`} onClick={() => void remove(m)}>
                  Delete
                </Button>
              </>
            ) : busy ? (
              <Button size="sm" disabled={p.state === "verifying"} onClick={() => void voice.cancelDownload(m.id)}>
                Cancel
              </Button>
            ) : (
              <Button size="sm" variant={m.id === catalog.recommended ? "primary" : undefined} onClick={() => void download(m)}>
                {m.partial > 0 ? "Resume" : "Download"}
              </Button>
            )}
          </div>
        );
      })}
      <div className="mt-1 text-xs text-muted">
        The official whisper.cpp models from their model host, checked with SHA-256 and kept in <code>{catalog.dir}</code>. Downloads resume after an interruption; the first one also fetches a 0.9 MB voice-activity model that keeps pauses from turning into made-up text.
      </div>
    </div>
  );
}

function ProviderRows({ prefs, secrets, change }: { prefs: VoicePrefs; secrets: string[]; change: (patch: Record<string, unknown>) => void }) {
  const provider = PROVIDERS.find((p) => p.id === prefs.cloudProvider) ?? PROVIDERS[0]!;
  const name = `voice.${provider.id}`;
  const [typed, setTyped] = useState(() => typedKeys.get(name) ?? "");
  useEffect(() => setTyped(typedKeys.get(name) ?? ""), [name]);
  const type = (v: string) => {
    typedKeys.set(name, v);
    setTyped(v);
  };
  const saved = secrets.includes(name);
  const store = async (value: string | null) => {
    try {
      await invokeCommand("secret_set", { provider: name, value });
      await useSettings.getState().refreshSecrets();
      type("");
      toast(value === null ? `${provider.label} key removed` : `${provider.label} key saved in the system keyring`, "success");
    } catch (e) {
      toast(`Could not save the key: ${e instanceof Error ? e.message : String(e)}`, "error");
    }
  };
  const usesAiKey = provider.id === "openai" && !saved && secrets.includes("openai");
  return (
    <>
      <SettingsRow title="Provider" hint={provider.note}>
        <Select label="Cloud provider" value={provider.id} options={PROVIDERS.map((p) => ({ value: p.id, label: p.label }))} onChange={(v) => change({ cloudProvider: v, cloudModel: "" })} />
      </SettingsRow>
      {provider.id === "custom" && (
        <SettingsRow title="Base URL" hint="The API root; kivo calls {base}/audio/transcriptions.">
          <TextInput aria-label="Base URL" placeholder="http://localhost:8000/v1" value={prefs.cloudBaseUrl} onChange={(e) => change({ cloudBaseUrl: e.target.value })} />
        </SettingsRow>
      )}
      <SettingsRow
        title="API key"
        hint={
          <>
            Stored in the system keyring, never in settings files.{usesAiKey ? " Using the OpenAI key from Settings › AI." : ""}
            {provider.keyPage && (
              <>
                {" "}
                <button type="button" className="underline" onClick={() => void openLinkNow(provider.keyPage!, { source: "settings" })}>
                  Get a key
                </button>
              </>
            )}
            {provider.id === "custom" ? " Optional for servers without authentication." : ""}
          </>
        }
      >
        {saved ? (
          <div className="flex items-center gap-2 text-sm">
            <span aria-hidden>✓</span> Key saved
            <Button size="sm" onClick={() => void store(null)}>
              Remove
            </Button>
          </div>
        ) : (
          <form
            className="flex gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              if (typed.trim()) void store(typed.trim());
            }}
          >
            <TextInput aria-label={`${provider.label} API key`} type="password" autoComplete="off" placeholder="Paste key" value={typed} onChange={(e) => type(e.target.value)} />
            <Button size="sm" type="submit" disabled={!typed.trim()}>
              Save
            </Button>
          </form>
        )}
      </SettingsRow>
      <SettingsRow title="Model" hint={provider.models.length ? "Leave as default unless you need another model." : "The model name your server expects."}>
        {provider.models.length ? (
          <Select label="Cloud model" value={prefs.cloudModel || provider.models[0]!} options={provider.models.map((m) => ({ value: m, label: m }))} onChange={(v) => change({ cloudModel: v })} />
        ) : (
          <TextInput aria-label="Cloud model" placeholder="whisper-1" value={prefs.cloudModel} onChange={(e) => change({ cloudModel: e.target.value })} />
        )}
      </SettingsRow>
    </>
  );
}
