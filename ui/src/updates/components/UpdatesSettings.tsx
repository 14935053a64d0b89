/** The settings app's "Updates" section: the running version, the next step, and the two preferences. */
import { useEffect, useState } from "react";
import { Button, Switch } from "../../lib/primitives";
import { RadioButtons, SettingsRow } from "../../lib/SettingsRow";
import { DEFAULT_UPDATES, useSettings, type UpdatePrefs } from "../../shell/stores/settings";
import { restartToUpdate, startUpdates, updates, useUpdates, versionHint } from "../client";

function Notes({ title, text }: { title: string; text: string }) {
  return (
    <div className="border-b border-line py-3 last:border-b-0">
      <div className="mb-1 text-[13px] font-medium text-fg">{title}</div>
      <div className="max-h-[15rem] overflow-y-auto rounded-md bg-app p-2 text-xs whitespace-pre-wrap text-muted select-text">{text}</div>
    </div>
  );
}

export default function UpdatesSettings() {
  const status = useUpdates((s) => s.status);
  const prefs = useSettings((s) => s.settings.updates ?? DEFAULT_UPDATES);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    void startUpdates();
  }, []);

  const checkNow = async () => {
    setChecking(true);
    try {
      useUpdates.getState().set(await updates.check());
    } catch {
      // The status events show the outcome.
    } finally {
      setChecking(false);
    }
  };

  const change = async (patch: Partial<UpdatePrefs>, thenCheck: boolean) => {
    const store = useSettings.getState();
    store.update({ updates: { ...(store.settings.updates ?? DEFAULT_UPDATES), ...patch } });
    if (!thenCheck || !useUpdates.getState().status?.active) return;
    await store.flush();
    await checkNow();
  };

  const phase = status?.phase;
  const available = status?.available;
  let action;
  if (status && phase === "ready") {
    action = (
      <Button variant="primary" onClick={() => void restartToUpdate()}>
        Restart to update
      </Button>
    );
  } else if (status && phase === "available" && available) {
    action = <Button onClick={() => void updates.download().catch(() => {})}>{`Download ${available.version}`}</Button>;
  } else {
    const disabled = !status || !status.active || checking || phase === "checking" || phase === "downloading";
    action = (
      <Button disabled={disabled} onClick={() => void checkNow()}>
        Check now
      </Button>
    );
  }

  return (
    <div data-settings-section-body="updates">
      <SettingsRow id="version" title="Version" hint={versionHint(status, checking)}>
        <span className="text-[13px] text-muted">{status ? `kivo ${status.version}` : "kivo —"}</span>
        {action}
      </SettingsRow>
      <SettingsRow
        id="autoDownload"
        title="Automatically download updates"
        hint="Updates download in the background; kivo asks before it restarts. Updates are signed and checked before they are installed."
      >
        <Switch label="Automatically download updates" checked={prefs.autoDownload} onChange={(on) => void change({ autoDownload: on }, on)} />
      </SettingsRow>
      <SettingsRow
        id="channel"
        title="Channel"
        hint="Beta gets new versions first, before they reach everyone. You can switch back any time; kivo does not go back to an older version."
      >
        <RadioButtons
          name="Update channel"
          value={prefs.channel}
          options={[
            { value: "stable", label: "Stable" },
            { value: "beta", label: "Beta" },
          ]}
          onChange={(channel) => void change({ channel }, true)}
        />
      </SettingsRow>
      {available?.notes && phase !== "upToDate" && <Notes title={`What's in kivo ${available.version}`} text={available.notes} />}
      {status?.installedNotes && status.installedNotes.version === status.version && (
        <Notes title={`Release notes · kivo ${status.version}`} text={status.installedNotes.notes} />
      )}
    </div>
  );
}
