/** The settings app's "Browser & links" section: the search engine for words typed in the address bar, and which signed-in sessions agents may use. */
import { useEffect, useState } from "react";
import { Switch } from "../lib/primitives";
import { SettingsRow } from "../lib/SettingsRow";
import { useSettings } from "../shell/stores/settings";
import { startBrowserBackground } from "./background";
import { SearchEngineChooser } from "./SearchEngineChooser";
import { useBrowser } from "./store";
import { choicePatch, CUSTOM_ENGINE, checkTemplate, engineChoice, type EngineChoice } from "./searchEngines";

export default function BrowserSettings() {
  const browser = useSettings((st) => st.settings.browser);
  const update = useSettings((st) => st.update);
  const stored = engineChoice(browser);
  // The custom template is kept while it is typed and stored once it is usable.
  const [choice, setChoice] = useState<EngineChoice>(stored);
  useEffect(() => setChoice((c) => (c.engine === CUSTOM_ENGINE && stored.engine === CUSTOM_ENGINE ? c : engineChoice(browser))), [browser]); // eslint-disable-line react-hooks/exhaustive-deps
  const change = (next: EngineChoice) => {
    setChoice(next);
    if (next.engine && (next.engine !== CUSTOM_ENGINE || checkTemplate(next.custom).ok)) update(choicePatch(browser, next));
  };
  return (
    <div data-settings-section-body="browser">
      <SettingsRow title="Search engine" hint="Words typed in the address bar search with it." />
      <SearchEngineChooser value={choice} onChange={change} />
      <AgentSharing />
    </div>
  );
}

/** Agents › which browser profiles coding agents may see and drive; clean, project and window tabs are always theirs. */
function AgentSharing() {
  const browser = useSettings((st) => st.settings.browser) as Record<string, unknown> | undefined;
  const update = useSettings((st) => st.update);
  const profiles = useBrowser((s) => s.profiles);
  useEffect(() => void startBrowserBackground(), []);
  const b = browser && typeof browser === "object" ? browser : {};
  const all = b.shareWithAgents !== false;
  const withheld = Array.isArray(b.notSharedWithAgents) ? b.notSharedWithAgents.filter((k): k is string => typeof k === "string") : [];
  const patch = (next: Record<string, unknown>) => update({ browser: { ...b, ...next } } as never);
  const share = (id: string, on: boolean) => patch({ notSharedWithAgents: on ? withheld.filter((k) => k !== id) : [...withheld.filter((k) => k !== id), id] });
  return (
    <div data-settings-agents="">
      <SettingsRow id="agents" title="Agents" hint="Coding agents may work in your signed-in browser profiles only when you share them. Clean and guest tabs are always theirs, and agents never type passwords.">
        <Switch checked={all} label="Share signed-in profiles with agents" onChange={(on) => patch({ shareWithAgents: on })} />
      </SettingsRow>
      {profiles.map((p) => (
        <SettingsRow key={p.id} id={`agents-${p.id}`} title={`Share “${p.name}” with agents`}>
          <Switch checked={all && !withheld.includes(p.id)} disabled={!all} label={`Share “${p.name}” with agents`} onChange={(on) => share(p.id, on)} />
        </SettingsRow>
      ))}
      <SettingsRow id="agents-reveal" title="Show a tab when an agent starts on it">
        <Switch checked={b.revealOnAgent === true} label="Show a tab when an agent starts on it" onChange={(on) => patch({ revealOnAgent: on })} />
      </SettingsRow>
    </div>
  );
}
