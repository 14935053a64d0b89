/** The settings app's "Browser & links" section: the search engine for words typed in the address bar. */
import { useEffect, useState } from "react";
import { SettingsRow } from "../lib/SettingsRow";
import { useSettings } from "../shell/stores/settings";
import { SearchEngineChooser } from "./SearchEngineChooser";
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
    </div>
  );
}
