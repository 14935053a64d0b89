/** The settings app's "Dictation" section: engine, models, microphone and cloud service. */
import { useEffect, useState } from "react";
import { Button, Switch, TextInput } from "../lib/primitives";
import { RadioButtons, SettingsRow } from "../lib/SettingsRow";
import { invokeCommand } from "../native";
import { useSettings } from "../shell/stores/settings";
import { useDictation } from "./controller";
import { voice, type Catalog, type DownloadProgress, type InputDevice } from "./client";
import { voicePrefsOf, type VoicePrefs } from "./settings";

const mb = (bytes: number) => `${Math.round(bytes / 1e6)} MB`;

export default function VoiceSettings() {
  const prefs = voicePrefsOf(useSettings((s) => s.settings.voice));
  const last = useDictation((s) => s.last);
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [devices, setDevices] = useState<InputDevice[]>([]);
  const [progress, setProgress] = useState<Record<string, DownloadProgress>>({});
  const [error, setError] = useState("");
  const [keys, setKeys] = useState<string[]>([]);
  const [key, setKey] = useState("");
  const keyName = `voice.${prefs.cloudProvider}`;
  const loadKeys = () => void invokeCommand<string[]>("secret_list").then(setKeys, () => setKeys([]));
  const saveKey = async () => {
    try {
      await invokeCommand("secret_set", { provider: keyName, value: key.trim() === "" ? null : key.trim() });
      setKey("");
      loadKeys();
    } catch (e) {
      setError(String(e));
    }
  };

  const change = (patch: Partial<VoicePrefs>) => {
    const store = useSettings.getState();
    store.update({ voice: { ...(store.settings.voice as object | undefined), ...patch } });
  };
  const reload = () => void voice.catalog().then(setCatalog, (e: unknown) => setError(String(e)));

  useEffect(() => {
    reload();
    loadKeys();
    void voice.devices().then(setDevices, () => setDevices([]));
    let off = () => {};
    void voice
      .onDownload((p) => {
        setProgress((all) => ({ ...all, [p.id]: p }));
        if (p.state === "done") reload();
      })
      .then((f) => (off = f));
    return () => off();
  }, []);

  const inUse = prefs.model || catalog?.recommended || "";
  return (
    <div data-settings-section="voice">
      <SettingsRow title="Dictation" hint="Speak instead of typing, into any field, terminal or page.">
        <Switch checked={prefs.enabled} onChange={(on) => change({ enabled: on })} label="Dictation" />
      </SettingsRow>
      <SettingsRow title="Speech recognition" hint="On this computer, or through a cloud service you choose.">
        <RadioButtons
          name="Speech recognition"
          value={prefs.engine}
          options={[
            { value: "local", label: "On this computer" },
            { value: "cloud", label: "Cloud service" },
          ]}
          onChange={(v) => change({ engine: v })}
        />
      </SettingsRow>
      {prefs.engine === "local" && (
        <div data-voice-models="" className="border-b border-line py-3">
          <div className="mb-2 text-[13px] font-medium text-fg">Models</div>
          {error && <div className="text-xs text-red-500">{error}</div>}
          {catalog?.models.map((m) => {
            const p = progress[m.id];
            const busy = p && (p.state === "downloading" || p.state === "verifying");
            return (
              <div key={m.id} data-voice-model={m.id} data-installed={m.installed ? "true" : "false"} className="flex items-center gap-3 py-1.5">
                <input type="radio" name="voice-model" aria-label={m.label} checked={inUse === m.id} onChange={() => change({ model: m.id })} />
                <div className="flex-1">
                  <div className="text-sm">
                    {m.label}
                    {m.recommended && <span className="ml-2 text-xs text-muted">Recommended</span>}
                  </div>
                  <div className="text-xs text-muted">
                    {m.summary} · {mb(m.bytes)} · {m.ramMb} MB RAM
                  </div>
                  {busy && (
                    <div className="text-xs text-muted">
                      {p.state === "verifying" ? "Verifying…" : `Downloading ${Math.floor((100 * p.received) / Math.max(1, p.total))}%`}
                    </div>
                  )}
                  {p?.state === "error" && <div className="text-xs text-red-500">{p.error}</div>}
                </div>
                {m.installed ? (
                  <>
                    <span className="text-xs text-muted">Installed</span>
                    <Button size="sm" onClick={() => void voice.remove(m.id).then(reload, (e: unknown) => setError(String(e)))}>
                      Delete
                    </Button>
                  </>
                ) : busy ? (
                  <Button size="sm" onClick={() => void voice.cancelDownload(m.id)}>
                    Cancel
                  </Button>
                ) : (
                  <Button size="sm" onClick={() => void voice.download(m.id).then(reload, () => reload())}>
                    Download
                  </Button>
                )}
              </div>
            );
          })}
          {catalog && <div className="mt-1 text-xs text-muted">Models are kept in {catalog.dir}</div>}
        </div>
      )}
      {prefs.engine === "cloud" && (
        <>
          <SettingsRow title="Service">
            <RadioButtons
              name="Service"
              value={prefs.cloudProvider}
              options={[
                { value: "openai", label: "OpenAI" },
                { value: "groq", label: "Groq" },
                { value: "custom", label: "Custom" },
              ]}
              onChange={(v) => change({ cloudProvider: v })}
            />
          </SettingsRow>
          {prefs.cloudProvider === "custom" && (
            <SettingsRow title="Base URL" hint="https://, or http:// on this computer only.">
              <TextInput aria-label="Base URL" value={prefs.cloudBaseUrl} onChange={(e) => change({ cloudBaseUrl: e.target.value })} />
            </SettingsRow>
          )}
          <SettingsRow
            title="API key"
            hint={keys.includes(keyName) ? "A key is stored in the keychain. Enter another to replace it, or save an empty field to remove it." : prefs.cloudProvider === "custom" ? "Only when your server asks for one." : "Stored in the keychain, never shown again."}
          >
            <div className="flex gap-2">
              <TextInput aria-label="API key" type="password" autoComplete="off" value={key} onChange={(e) => setKey(e.target.value)} />
              <Button size="sm" onClick={() => void saveKey()}>
                Save
              </Button>
            </div>
          </SettingsRow>
          <SettingsRow title="Model" hint="Empty uses the service's default.">
            <TextInput aria-label="Cloud model" value={prefs.cloudModel} onChange={(e) => change({ cloudModel: e.target.value })} />
          </SettingsRow>
        </>
      )}
      <SettingsRow title="Microphone">
        <select aria-label="Microphone" value={prefs.device} onChange={(e) => change({ device: e.target.value })} className="rounded-md border border-line bg-app px-2 py-1 text-sm">
          <option value="">System default</option>
          {devices.map((d) => (
            <option key={d.id} value={d.id}>
              {d.name}
            </option>
          ))}
        </select>
      </SettingsRow>
      <SettingsRow title="Language" hint='A language code such as "en", or "auto" to detect it.'>
        <TextInput aria-label="Language" value={prefs.language} onChange={(e) => change({ language: e.target.value })} />
      </SettingsRow>
      <SettingsRow title="Vocabulary" hint="Words and names to expect, one a line.">
        <textarea aria-label="Vocabulary" value={prefs.vocabulary} onChange={(e) => change({ vocabulary: e.target.value })} className="h-20 w-64 rounded-md border border-line bg-app p-1 text-sm" />
      </SettingsRow>
      <SettingsRow
        title="Project vocabulary"
        hint={
          <>
            Also use <code>.kivo/vocabulary.txt</code> of the open project — commit it to share the team's jargon.
          </>
        }
      >
        <Switch checked={prefs.projectVocabulary} onChange={(on) => change({ projectVocabulary: on })} label="Project vocabulary" />
      </SettingsRow>
      <SettingsRow title="Live preview" hint="Shows the words as you speak (local engine). Text is inserted when you finish.">
        <Switch checked={prefs.partials} onChange={(on) => change({ partials: on })} label="Live preview" />
      </SettingsRow>
      <SettingsRow title="Remove filler words" hint="Drops “um”, “uh”, “э-э” and similar.">
        <Switch checked={prefs.dropFillers} onChange={(on) => change({ dropFillers: on })} label="Remove filler words" />
      </SettingsRow>
      <SettingsRow
        title="Terminal: press Enter after the text"
        hint="Off: the text is typed at the prompt and you review it before sending. On: it runs / is sent right away."
      >
        <Switch checked={prefs.terminalEnter} onChange={(on) => change({ terminalEnter: on })} label="Terminal: press Enter after the text" />
      </SettingsRow>
      {last && (
        <div className="py-3 text-xs text-muted">
          Last dictation: {(last.audioMs / 1000).toFixed(1)} s of audio, {last.latencyMs} ms to text with {last.engine}
        </div>
      )}
    </div>
  );
}
