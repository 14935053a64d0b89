/**
 * The parts of "Browser & links" that the browser keeps itself and the section only shows:
 * the default-browser row, tracker blocking, profiles, site permissions and extensions.
 * Each is read fresh from the browser's commands and read again after every change.
 */
import { useCallback, useEffect, useState } from "react";
import { Button, LetterDot, Switch, TextInput } from "../lib/primitives";
import { SettingsRow } from "../lib/SettingsRow";
import { confirmChoice, errorText, showDialog, toastSlot, type ToastSlot } from "../shell/stores/ui";
import { browserApi, type ExtensionItem, type ExtensionView, type Profile } from "./api";
import { blockingStatus, privacyPrefs, switchSite, updateBlockingLists, updatedAgo, type BlockingReport } from "./privacy";
import { Heading, useBrowserPrefs } from "./settingsParts";
import { useBrowser } from "./store";
import { clearSiteData } from "./sessions";
import { SitePermissionList } from "./SitePermissionList";


// Each part of the section says one thing at a time: a later answer there (another profile
// created, a second failure) takes the place of the notice before it instead of standing beside it.
const blockingNotice = toastSlot();
const profileNotice = toastSlot();
const extensionNotice = toastSlot();

function failedIn(notice: ToastSlot): (f: unknown) => void {
  return (f) => void notice(errorText(f), "error");
}

export function blockingLine(s: BlockingReport | null): string {
  if (!s) return "Filter lists load with the browser.";
  if (!s.available) return "Not available on this system yet.";
  if (!s.on) return "Off.";
  const ready = s.lists.filter((l) => l.ready).map((l) => l.title);
  const parts = [ready.length ? ready.join(", ") : "Loading the lists…"];
  if (s.rules) parts.push(`${s.rules.toLocaleString("en-US")} rules`);
  const latest = Math.max(0, ...s.lists.map((l) => l.updatedAt ?? 0));
  if (s.state === "updating") parts.push("updating…");
  else if (latest) parts.push(`updated ${updatedAgo(latest)}`);
  const bad = s.lists.find((l) => l.error);
  return parts.join(" · ") + (bad ? ` — ${bad.title}: ${bad.error}` : "");
}

export function BlockingRows() {
  const [b, patch] = useBrowserPrefs("privacy");
  const profiles = useBrowser((s) => s.profiles);
  const [status, setStatus] = useState<BlockingReport | null>(null);
  const [updating, setUpdating] = useState(false);
  // The switch is the stored choice, whether or not this system can block yet: only the
  // list update needs the engine.
  const { blockTrackers: stored, httpsUpgrade, offSites: sites, offProfiles } = privacyPrefs(b);
  const load = useCallback(() => blockingStatus(null).then(setStatus, () => undefined), []);
  useEffect(() => void load(), [load, stored, sites.join("\n")]); // eslint-disable-line react-hooks/exhaustive-deps
  const update = () => {
    setUpdating(true);
    updateBlockingLists()
      .catch((f: unknown) => blockingNotice(`Couldn't update the filter lists: ${errorText(f)}`, "error"))
      .finally(() => {
        setUpdating(false);
        void load();
      });
  };
  const siteOn = (site: string) => switchSite(site, true, null, sites, (blockingOffSites) => patch({ blockingOffSites })).catch(failedIn(blockingNotice));
  return (
    <div data-settings-privacy="">
      <Heading>Privacy</Heading>
      <SettingsRow
        id="block-trackers"
        title="Block trackers and ads"
        hint={
          <>
            Works in Browser tabs, not in web apps: the EasyList and EasyPrivacy lists, plus kivo's own list that works offline. A site that breaks is turned off from the shield in the address bar.
            <span data-blocking-status="" className="mt-1 block">
              {blockingLine(status)}
            </span>
          </>
        }
      >
        {stored && status?.available && (
          <Button size="sm" disabled={updating} onClick={update}>
            {updating ? "Updating…" : "Update now"}
          </Button>
        )}
        <Switch checked={stored} label="Block trackers and ads" onChange={(v) => patch({ blockTrackers: v })} />
      </SettingsRow>
      {stored && (
        <SettingsRow id="blocking-sites" title="Turned off for these sites" hint={sites.length ? "Blocking is off on these sites and their subdomains." : "None. Turn it off for a site from the shield in the address bar."}>
          {sites.map((s) => (
            <span key={s} className="inline-flex items-center gap-1 rounded-full border border-line px-2 py-0.5 text-xs">
              {s}
              <button type="button" aria-label={`Turn blocking back on for ${s}`} className="text-muted hover:text-fg" onClick={() => void siteOn(s)}>
                ×
              </button>
            </span>
          ))}
        </SettingsRow>
      )}
      {stored && profiles.length > 1 && (
        <SettingsRow id="blocking-profiles" title="Profiles" hint="Blocking can be off in a profile (for example one used to test your own ads or analytics).">
          {profiles.map((p) => (
            <span key={p.id} className="inline-flex items-center gap-1.5 text-[13px]">
              <LetterDot name={p.name} color={p.color} />
              {p.name}
              <Switch
                checked={!offProfiles.includes(p.id)}
                label={`Block in ${p.name}`}
                onChange={(v) => patch({ blockingOffProfiles: v ? offProfiles.filter((x) => x !== p.id) : [...offProfiles.filter((x) => x !== p.id), p.id] })}
              />
            </span>
          ))}
        </SettingsRow>
      )}
      <SettingsRow id="https-upgrade" title="Upgrade to HTTPS" hint="Sites known to serve HTTPS load over HTTPS, even from an http:// link. Fraudulent-site warnings stay on. Applies to tabs opened after a change.">
        <Switch checked={httpsUpgrade} label="Upgrade to HTTPS" onChange={(v) => patch({ httpsUpgrade: v })} />
      </SettingsRow>
    </div>
  );
}

function askName(title: string, value: string, confirmLabel: string): Promise<string | null> {
  return new Promise((resolve) =>
    showDialog({
      kind: "prompt",
      title,
      label: "Name",
      value,
      confirmLabel,
      validate: (v) => (v.trim() ? null : "Enter a name"),
      onSubmit: (v) => resolve(v.trim()),
      onCancel: () => resolve(null),
    }),
  );
}

function ProfileRow({ p, isDefault, only }: { p: Profile; isDefault: boolean; only: boolean }) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const after = (done: Promise<unknown>, message?: string) =>
    done.then(
      () => {
        if (message) profileNotice(message, "info");
        return useBrowser.getState().refreshProfiles();
      },
      (f: unknown) => {
        failedIn(profileNotice)(f);
        return useBrowser.getState().refreshProfiles();
      },
    );
  const save = () => {
    const name = renaming?.trim() ?? "";
    setRenaming(null);
    if (name && name !== p.name) void after(browserApi().profileRename(p.id, name));
  };
  const remove = async () => {
    const { answer } = await confirmChoice({
      title: `Delete profile “${p.name}”?`,
      message: "Closes its tabs and deletes its cookies, storage and cache. Signed-in accounts in it are signed out.",
      confirmLabel: "Delete",
      danger: true,
    });
    if (answer !== "confirm") return;
    void after(browserApi().profileRemove(p.id), `Deleted “${p.name}”`);
  };
  return (
    <div data-profile-row={p.id} className="flex items-center gap-2 border-b border-line py-2 text-[13px] last:border-b-0">
      <LetterDot name={p.name} color={p.color} />
      {renaming !== null ? (
        <>
          <TextInput aria-label="Profile name" value={renaming} autoFocus onChange={(e) => setRenaming(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && save()} />
          <Button size="sm" onClick={save}>
            Save
          </Button>
        </>
      ) : (
        <span className="min-w-0 truncate font-medium" title={p.name}>
          {p.name}
        </span>
      )}
      <span className="ml-auto flex shrink-0 items-center gap-1.5">
        {isDefault ? (
          <span className="text-xs text-muted">Default</span>
        ) : (
          <button type="button" className="whitespace-nowrap text-xs text-accent hover:underline" onClick={() => void after(browserApi().profileDefault(p.id))}>
            Make default
          </button>
        )}
        <Button size="sm" aria-label={`Rename ${p.name}`} onClick={() => setRenaming(p.name)}>
          Rename
        </Button>
        <Button size="sm" aria-label={`Clear cookies & site data of ${p.name}`} onClick={() => void after(clearSiteData({ kind: "profile", id: p.id }, profileNotice))}>
          Clear data
        </Button>
        <Button size="sm" aria-label={`Delete ${p.name}`} disabled={only} onClick={() => void remove()}>
          Delete
        </Button>
      </span>
    </div>
  );
}

export function ProfileRows() {
  const profiles = useBrowser((s) => s.profiles);
  const def = useBrowser((s) => s.defaultProfile);
  useEffect(() => void useBrowser.getState().refreshProfiles().catch(() => undefined), []);
  const add = async () => {
    const name = await askName("New browser profile", "", "Create");
    if (!name) return;
    try {
      // The stored name is the cleaned one (cut to 40 characters), so the notice names that.
      const made = await browserApi().profileAdd(name, null);
      profileNotice(`Created “${made.name}”`, "info");
    } catch (f) {
      failedIn(profileNotice)(f);
    }
    await useBrowser.getState().refreshProfiles().catch(() => undefined);
  };
  return (
    <div data-settings-profiles="">
      <Heading>Browser profiles</Heading>
      <p className="mb-1 text-xs text-muted">Like Chrome users: each profile keeps its own signed-in accounts, cookies and storage. New tabs open in the workspace's profile (below), else the default one.</p>
      {profiles.map((p) => (
        <ProfileRow key={p.id} p={p} isDefault={p.id === def} only={profiles.length <= 1} />
      ))}
      <Button size="sm" className="mt-2" onClick={() => void add()}>
        Add profile
      </Button>
    </div>
  );
}

export function SitePermissionRows() {
  const profiles = useBrowser((s) => s.profiles);
  return (
    <div data-settings-permissions="">
      <Heading>Site permissions</Heading>
      <p className="mb-1 text-xs text-muted">Camera, microphone, location, notifications, clipboard and the like are denied until you allow them for a site — per session (profile, guest, clean tab).</p>
      {profiles.map((p) => (
        <SitePermissionList key={p.id} session={{ kind: "profile", id: p.id }} title={p.name} />
      ))}
    </div>
  );
}


function extensionStatus(e: ExtensionItem): string {
  if (!e.enabled) return "Off";
  if (e.error) return `Doesn't run: ${e.error}`;
  return e.loaded ? "Running" : "Runs in the next tab you open";
}

export function ExtensionRows() {
  const [view, setView] = useState<ExtensionView | null>(null);
  const load = useCallback(() => browserApi().extensions().then(setView, () => undefined), []);
  useEffect(() => {
    void load();
    let off: (() => void) | null = null;
    let gone = false;
    void browserApi()
      .on("browser:extensions", () => void load())
      .then((o) => (gone ? o() : (off = o)))
      .catch(() => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }, [load]);
  if (!view) return null;
  return (
    <div data-settings-extensions="">
      <Heading>Extensions</Heading>
      <p className="mb-1 text-xs text-muted">
        Unpacked extensions (a folder with manifest.json, Manifest V2 or V3): kivo runs their content scripts, background and blocking rules in profile and guest tabs you open after adding them — not in clean tabs or web apps. Toolbar pop-ups, options pages, native messaging and extension stores are not supported yet, so password managers can't unlock here.
      </p>
      {!view.supported && (
        <div data-extensions-reason="" className="text-[13px] text-muted">
          {view.reason}
        </div>
      )}
      {/* Without support only the browser's reason shows: a list there could not be turned on or removed. */}
      {view.supported && view.items.map((e) => (
        <div key={e.id} data-extension-row={e.id} className="border-b border-line py-2 text-[13px]">
          <div className="font-medium">
            {e.name} {e.version}
          </div>
          <div className="text-xs text-muted">{e.path}</div>
          <div className={`text-xs ${e.enabled && e.error ? "text-danger" : ""}`}>{extensionStatus(e)}</div>
          <div className="text-xs">{e.sites.length ? `Can read and change: ${e.sites.join(", ")}` : "No site access"}</div>
          {e.limits.map((l) => (
            <div key={l} className="text-xs text-muted">
              {l}
            </div>
          ))}
          <div className="mt-1 flex gap-2">
            <Switch checked={e.enabled} label={`Turn ${e.name} on`} onChange={(on) => browserApi().extensionEnable(e.id, on).then(setView, failedIn(extensionNotice))} />
            <Button size="sm" aria-label={`Remove ${e.name}`} onClick={() => browserApi().extensionRemove(e.id).then((v) => (setView(v), extensionNotice(`${e.name} removed (its folder stays)`, "info")), failedIn(extensionNotice))}>
              Remove
            </Button>
          </div>
        </div>
      ))}
    </div>
  );
}
