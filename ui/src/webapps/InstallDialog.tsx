/** The install dialog: a site's address or a catalogue entry, read into a draft, then installed as an app. */
import { useEffect, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { create } from "zustand";
import { Button, Spinner, Switch, TextInput } from "../lib/primitives";
import { Dialog } from "../shell/notices/Dialog";
import { errorText, toast } from "../shell/stores/ui";
import { currentWorkspace, workspaceName } from "../workspaces";
import { browserParts } from "../browser";
import { webAppsApi, type CatalogEntry, type InstallArgs, type SiteCandidate, type WebAppRow } from "./api";
import { installWebApp, type LoginSource } from "./actions";
import { AppIcon } from "./dock";
import { profileMark, type Mark, type ProfileLike } from "./marks";
import { addToWorkspace, appById, choiceTitle, iconOfApp, loginChoices, namesText, revealWebApp, sameService, separateAccount, useWebApps } from "./store";
import { SessionPicker, useBrowserProfiles } from "./SessionPicker";
import { siteOf } from "./site";
import { OWN, fillTemplate, hostOf, profileOf, type AppSession } from "./urls";

export { siteOf } from "./site";
export { SessionPicker, ProfileDot } from "./SessionPicker";

export interface Draft {
  name: string;
  account: string;
  startUrl: string;
  scope: string;
  icon: string | null;
  themeColor: string | null;
  catalog?: string | null;
  site?: string | null;
  cand?: SiteCandidate | null;
  session: AppSession;
  /** A browser profile to copy a sign-in from once, at install. */
  copyFrom: string | null;
}

export interface InstallOptions {
  url?: string;
  tab?: string;
  sibling?: string;
}

interface Opening extends InstallOptions {
  seq: number;
}

const useInstall = create<{ open: Opening | null }>()(() => ({ open: null }));

let host: { root: Root; el: HTMLElement } | null = null;

/** The icon's side in pixels, and the longest image file kept as read when it cannot be redrawn. */
const ICON_SIZE = 192;
const ICON_FILE_MAX = 250_000;
let seq = 0;

/** Opens the dialog (a second call while it is open does nothing); it lives in an element of its own while open. */
export function openInstallDialog(options: InstallOptions = {}): void {
  if (useInstall.getState().open) return;
  if (!host) {
    const el = document.createElement("div");
    el.dataset.webappInstallHost = "";
    document.body.appendChild(el);
    host = { root: createRoot(el), el };
    host.root.render(<InstallHost />);
  }
  useInstall.setState({ open: { ...options, seq: ++seq } });
}

function closeInstallDialog(): void {
  useInstall.setState({ open: null });
  const h = host;
  host = null;
  // Unmounted after the close has rendered, so the dialog's own cleanup runs first.
  if (h) setTimeout(() => { h.root.unmount(); h.el.remove(); }, 0);
}

function InstallHost() {
  const open = useInstall((s) => s.open);
  return open ? <InstallDialog key={open.seq} options={open} onClose={closeInstallDialog} /> : null;
}

/** A picked image file as a 192 × 192 PNG data address, the picture centred and scaled to fit; null when it is no image. */
export async function iconFromFile(file: File): Promise<string | null> {
  const data = await new Promise<string | null>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : null);
    reader.onerror = () => resolve(null);
    reader.readAsDataURL(file);
  });
  if (!data || !data.startsWith("data:image/")) return null;
  const img = new Image();
  const loaded = await new Promise<boolean>((resolve) => {
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = data;
  });
  if (!loaded) return null;
  // Without a canvas to draw on, a small enough file is used as it is.
  const asRead = data.length < ICON_FILE_MAX ? data : null;
  try {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = ICON_SIZE;
    const ctx = canvas.getContext("2d");
    if (!ctx || !img.width || !img.height) return asRead;
    const k = Math.min(ICON_SIZE / img.width, ICON_SIZE / img.height);
    const w = img.width * k;
    const h = img.height * k;
    ctx.drawImage(img, (ICON_SIZE - w) / 2, (ICON_SIZE - h) / 2, w, h);
    return canvas.toDataURL("image/png");
  } catch {
    return asRead;
  }
}

/** The draft for another account of an installed app: a free browser profile when there is one, else an own environment. */
export function siblingDraft(app: WebAppRow, profiles: readonly ProfileLike[], apps: readonly WebAppRow[]): Draft {
  const used = new Set(apps.filter((a) => a.startUrl === app.startUrl || a.scope === app.scope).map(profileOf).filter((p): p is string => !!p));
  const free = profiles.find((p) => !used.has(p.id));
  const session: AppSession = profileOf(app) && !free ? OWN : free && profiles.length > 1 ? { kind: "profile", id: free.id } : OWN;
  return {
    name: app.name,
    startUrl: app.startUrl,
    scope: app.scope,
    icon: app.icon ?? null,
    themeColor: app.themeColor ?? null,
    catalog: app.catalog ?? null,
    account: session.kind === "profile" ? (profiles.find((p) => p.id === session.id)?.name ?? "") : "",
    session,
    copyFrom: null,
  };
}

/** The account label follows a new session while it is empty or names a browser profile; a typed label stays. */
export function accountFor(account: string, session: AppSession, profiles: readonly ProfileLike[]): string {
  const t = account.trim();
  if (t && !profiles.some((p) => p.name.trim() === t)) return account;
  return session.kind === "profile" ? (profiles.find((p) => p.id === session.id)?.name ?? "") : "";
}

type Step = "choose" | "login" | "details";

export function InstallDialog({ options, onClose }: { options: InstallOptions; onClose: () => void }) {
  const catalog = useWebApps((s) => s.catalog);
  const apps = useWebApps((s) => s.apps);
  const profiles = useBrowserProfiles();
  // Fixed when the dialog opens: the sibling, the workspace it installs into, and whether the tab is a clean one.
  const [fixed] = useState(() => {
    const ws = currentWorkspace();
    return { sibling: options.sibling ? appById(options.sibling) : undefined, workspace: ws?.id ?? null, workspaceName: ws ? workspaceName(ws.id) : null };
  });
  const [clean, setClean] = useState(false);
  // The sign-in copy is offered everywhere: where the platform cannot copy cookies, the back
  // end refuses it after the install and the install's warning says so.
  const [keep, setKeep] = useState(true);
  const { sibling, workspace } = fixed;
  const wsName = fixed.workspaceName ?? "this workspace";
  const [step, setStep] = useState<Step>(options.url || sibling ? "details" : "choose");
  const [address, setAddress] = useState(options.url ?? "");
  const [form, setForm] = useState<{ entry: CatalogEntry; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(() => (sibling ? siblingDraft(sibling, [], useWebApps.getState().apps) : null));
  const [showAddress, setShowAddress] = useState(false);
  const [reading, setReading] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const matches = draft ? sameService(apps, draft) : [];
  // The login step's group takes the keyboard once, as the step opens: later renders (the app
  // list changing meanwhile) leave it on the choice the user moved to.
  const loginGroup = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (step === "login") loginGroup.current?.focus();
  }, [step]);

  useEffect(() => {
    if (!useWebApps.getState().ready) void useWebApps.getState().refresh().catch(() => {});
    if (options.tab) {
      void browserParts()
        .then((b) => {
          if (b.useBrowser.getState().tabs[options.tab!]?.session.kind === "clean") {
            setClean(true);
            setKeep(false);
          }
        })
        .catch(() => {});
    }
    if (options.url) void read(options.url, null, null);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Another account of an app: the free profile is known once the profiles are, and follows their number.
  const profileCount = profiles.length;
  useEffect(() => {
    if (!sibling) return;
    setDraft((d) => (!d || (d.session.kind === "own" && !d.account.trim() && profileCount > 1) ? siblingDraft(sibling, profiles, useWebApps.getState().apps) : d));
  }, [profileCount]); // eslint-disable-line react-hooks/exhaustive-deps

  async function read(text: string, entry: CatalogEntry | null, siteText: string | null) {
    setBusy(true);
    setError(null);
    try {
      let url: string;
      let scope = "";
      if (entry) {
        url = fillTemplate(entry.startUrl, siteText ?? "");
        scope = fillTemplate(entry.scope ?? "", siteText ?? "");
      } else url = text.trim(); // the back end reads the typed address and answers in its own words
      setReading(url);
      const c = await webAppsApi()
        .inspect(url, options.tab ?? null)
        .catch((failure) => {
          if (entry) return null;
          throw failure;
        });
      const next: Draft = {
        name: entry?.name || c?.name || hostOf(url),
        startUrl: entry ? url : c?.startUrl || url,
        scope: entry ? scope : c?.scope || "",
        icon: c?.icon ?? null,
        themeColor: entry?.color ?? c?.themeColor ?? null,
        account: "",
        ...(entry ? { catalog: entry.id } : {}),
        ...(siteText !== null && entry ? { site: siteText } : {}),
        cand: c,
        session: OWN,
        copyFrom: null,
      };
      setDraft(next);
      setStep(sameService(useWebApps.getState().apps, next).length ? "login" : "details");
    } catch (failure) {
      setError(errorText(failure));
      setStep("choose");
      setDraft(null);
    } finally {
      setBusy(false);
      setReading(null);
    }
  }

  const onContinue = () => {
    if (form) void read("", form.entry, form.text);
    else if (address.trim()) void read(address, null, null);
  };

  const pick = (entry: CatalogEntry) => {
    if (entry.siteLabel) setForm({ entry, text: "" });
    else void read(entry.startUrl, entry, null);
  };

  const useLogin = async (choice: { app: WebAppRow; workspaces: string[] }) => {
    setBusy(true);
    const ok = await addToWorkspace(choice.app.id, workspace);
    setBusy(false);
    if (!ok) return;
    const rest = choice.workspaces.length ? `the same login as in ${namesText(choice.workspaces)}` : "with its saved login";
    toast(`“${choice.app.label}” is now in ${wsName} — ${rest}`, "success");
    onClose();
    setTimeout(() => revealWebApp(choice.app.id), 0);
  };

  const separately = () => {
    if (draft && !draft.account.trim()) setDraft({ ...draft, account: separateAccount(workspace, matches) });
    setError(null);
    setStep("details");
  };

  const setSession = (session: AppSession) => draft && setDraft({ ...draft, session, account: accountFor(draft.account, session, profiles) });

  const install = async () => {
    if (!draft) return;
    // Both checks stay in the window: the back end is not asked until the draft can be told apart.
    if (!draft.name.trim()) return setError("Give the app a name");
    if (matches.length && !draft.account.trim()) {
      return setError(`“${matches[0]!.label}” is already installed — label this one (e.g. Work, Client) to tell the accounts apart`);
    }
    setError(null);
    const own = draft.session.kind === "own";
    const source: LoginSource | null =
      own && options.tab && keep ? { tab: options.tab } : own && !options.tab && draft.copyFrom ? { session: { kind: "profile", id: draft.copyFrom } } : null;
    const args: InstallArgs = {
      name: draft.name.trim(),
      startUrl: draft.startUrl,
      ...(draft.scope ? { scope: draft.scope } : {}),
      icon: draft.icon,
      themeColor: draft.themeColor,
      backgroundColor: draft.cand?.backgroundColor ?? null,
      manifestUrl: draft.cand?.manifestUrl ?? null,
      shortcuts: draft.cand?.shortcuts ?? [],
      account: draft.account.trim() || null,
      catalog: draft.catalog ?? null,
      site: draft.site ?? null,
      session: draft.session,
    };
    setBusy(true);
    const made = await installWebApp(args, true, workspace, source);
    setBusy(false);
    if (made) onClose();
  };

  const title = sibling ? `Add another ${sibling.name} account` : options.url ? "Install as app" : "Add web app";
  const backButton = (to: boolean) =>
    to && (
      <Button onClick={() => { setStep("choose"); setError(null); }}>← Back</Button>
    );
  const footer =
    step === "login" ? (
      <div className="flex w-full justify-end gap-2">
        {backButton(!options.url)}
        <Button onClick={onClose}>Cancel</Button>
      </div>
    ) : step === "details" && draft ? (
      <div className="flex w-full justify-end gap-2">
        {backButton(!options.url && !sibling)}
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={busy} onClick={() => void install()}>{busy ? "Installing…" : "Install"}</Button>
      </div>
    ) : (
      <div className="flex w-full justify-end gap-2">
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={busy || (!address.trim() && !form)} onClick={onContinue}>{busy ? "Reading…" : "Continue"}</Button>
      </div>
    );

  const site = draft ? siteOf(hostOf(draft.startUrl)) : "";
  const choices = step === "login" ? loginChoices(matches, workspace) : null;
  const separateLabel = step === "login" ? separateAccount(workspace, matches) : "";
  const draftProfile = draft?.session.kind === "profile" ? profiles.find((p) => p.id === (draft.session as { id: string }).id) : undefined;
  const draftMark: Mark | null = draftProfile ? profileMark(draftProfile) : null;

  return (
    <Dialog open onClose={onClose} title={title} width={520} footer={footer}>
      <div data-webapp-install={step} className="flex flex-col gap-3 text-[13px]">
        {error && <div role="alert" className="select-text rounded-md border border-danger/40 bg-danger/10 px-3 py-2 text-danger">{error}</div>}
        {step === "choose" && (
          <>
            <p className="text-muted">Install any website as a kivo app: it gets its own icon in the dock, opens in an app view (no tabs or address bar) and keeps you signed in.</p>
            <form onSubmit={(e) => { e.preventDefault(); if (address.trim()) void read(address, null, null); }} className="flex flex-col gap-1">
              <label htmlFor="webapp-address" className="font-medium">Website address</label>
              <TextInput id="webapp-address" autoFocus value={address} placeholder="linear.app or https://team.example.com/app" onChange={(e) => { setAddress(e.target.value); setForm(null); }} />
            </form>
            {busy && <div className="flex items-center gap-2 text-muted"><Spinner /> Reading the site (manifest, icon)…</div>}
            {catalog.length > 0 && (
              <>
                <h3 className="mt-1 font-medium">Popular</h3>
                <div role="group" aria-label="Popular web apps" className="grid grid-cols-3 gap-1.5">
                  {catalog.map((c) => (
                    <button key={c.id} type="button" data-catalog={c.id} onClick={() => pick(c)} className={`flex items-center gap-2 rounded-md border px-2 py-1.5 text-left hover:bg-hover ${form?.entry.id === c.id ? "border-accent" : "border-line"}`}>
                      <AppIcon entry={{ label: c.name, icon: null, color: c.color ?? null, mark: null }} size={18} />
                      <span className="truncate">{c.name}</span>
                    </button>
                  ))}
                </div>
              </>
            )}
            {form && (
              <form aria-label={`${form.entry.siteLabel} for ${form.entry.name}`} onSubmit={(e) => { e.preventDefault(); void read("", form.entry, form.text); }} className="flex items-center gap-1">
                <span className="text-muted">https://</span>
                <TextInput autoFocus value={form.text} placeholder={form.entry.siteHint ?? ""} onChange={(e) => setForm({ ...form, text: e.target.value })} />
                <span className="text-muted">{form.entry.startUrl.split(/\{site\}|\{org\}/)[1] ?? ""}</span>
              </form>
            )}
          </>
        )}
        {step === "login" && draft && choices && (
          <div role="group" aria-label="Choose a login" data-webapp-login="" tabIndex={-1} ref={loginGroup} className="flex flex-col gap-2 outline-none">
            <p>{`${draft.name} is already set up in kivo. Use an existing login for ${wsName}, or sign in separately with a new one.`}</p>
            {choices.here.length > 0 && (
              <p data-login-here="" className="text-muted">{`${choices.here.map((a) => `“${a.label}”`).join(", ")} ${choices.here.length === 1 ? "is" : "are"} already in this workspace.`}</p>
            )}
            <div role="list" aria-label="Logins" className="flex flex-col gap-1.5">
              {choices.offered.map((c) => (
                <button key={c.app.id} type="button" role="listitem" data-login-share={c.app.id} disabled={busy} onClick={() => void useLogin(c)} className="flex items-center gap-2 rounded-md border border-line px-3 py-2 text-left hover:bg-hover disabled:opacity-50">
                  <AppIcon entry={iconOfApp(c.app)} size={24} />
                  <span className="min-w-0">
                    <span className="block font-medium">{choiceTitle(c)}</span>
                    <span className="block truncate text-[12px] text-muted">{`${c.app.label} · ${c.workspaces.length ? `used in ${namesText(c.workspaces)}` : "not in any workspace"} · stays signed in`}</span>
                  </span>
                </button>
              ))}
              <button type="button" role="listitem" data-login-separate="" disabled={busy} onClick={separately} className="flex flex-col rounded-md border border-dashed border-line px-3 py-2 text-left hover:bg-hover disabled:opacity-50">
                <span className="font-medium">Sign in separately</span>
                <span className="text-[12px] text-muted">{`A new ${draft.name} with its own login${separateLabel ? `, labelled “${draft.name} · ${separateLabel}”` : ""}`}</span>
              </button>
            </div>
          </div>
        )}
        {step === "details" && !draft && (
          <div className="flex items-center gap-2 text-muted"><Spinner /> {reading ? `Reading ${hostOf(reading)}…` : "Reading the site…"}</div>
        )}
        {step === "details" && draft && (
          <div className="flex gap-4">
            <div className="flex flex-col items-center gap-1">
              <button type="button" aria-label="Change icon" title="Change icon (image file)" onClick={() => file.current?.click()} className="rounded-lg p-1 hover:bg-hover">
                <AppIcon entry={{ label: draft.name || "?", icon: draft.icon, color: draft.themeColor, mark: draftMark }} size={56} />
              </button>
              <input ref={file} type="file" accept="image/*" hidden onChange={async (e) => { const f = e.target.files?.[0]; if (!f) return; const icon = await iconFromFile(f); if (icon) setDraft((d) => (d ? { ...d, icon } : d)); }} />
              {draft.icon && <button type="button" className="text-[11px] text-muted hover:text-fg" title="Use the first letter of the name as the icon instead of this image" onClick={() => setDraft({ ...draft, icon: null })}>letter</button>}
            </div>
            <div className="flex min-w-0 flex-1 flex-col gap-2">
              <label className="flex flex-col gap-1">
                <span className="font-medium">Name</span>
                <TextInput autoFocus maxLength={60} value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
              </label>
              <label className="flex flex-col gap-1">
                <span className="font-medium">Account label <span className="font-normal text-muted">{matches.length ? "(required — already installed)" : "(optional)"}</span></span>
                <TextInput maxLength={40} placeholder="Work, Personal, Client A…" value={draft.account} onChange={(e) => setDraft({ ...draft, account: e.target.value })} />
              </label>
              <div className="rounded-md border border-line bg-panel px-3 py-2 text-[12px] text-muted">
                <div className="flex items-center gap-1">
                  <svg aria-hidden width={12} height={12} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2"><rect x="5" y="11" width="14" height="10" rx="2" /><path d="M8 11V8a4 4 0 0 1 8 0v3" /></svg>
                  Opens {draft.startUrl}
                </div>
                <div>{`Inside the app: ${draft.scope || "the whole site"} · links elsewhere open in your browser; sign-in pages (Google, Microsoft, Okta…) stay in the app.`}</div>
                {draft.cand && <div>{draft.cand.hasManifest ? "Uses the site’s web app manifest (name, icon, colour, scope)." : "No web app manifest — name and icon come from the page."}</div>}
              </div>
              <div className="flex flex-col gap-1.5">
                <span className="font-medium">Sign-in</span>
                <SessionPicker value={draft.session} onChange={setSession} profiles={profiles} />
                {draft.session.kind === "own" && options.tab && (
                  <div data-keep-login="" className="flex items-start justify-between gap-3 rounded-md border border-line px-3 py-2">
                    <div>
                      <div className="font-medium">Keep me signed in</div>
                      <div className="text-[12px] text-muted">
                        {`Copies this tab's sign-in for ${site} (and the app's other domains, plus Google / Microsoft / Okta… sign-in cookies) into the app — once; nothing else is shared.${clean ? " This is a clean (private) tab: off by default." : ""}`}
                      </div>
                    </div>
                    <Switch label="Keep me signed in" checked={keep} onChange={setKeep} />
                  </div>
                )}
                {draft.session.kind === "own" && !options.tab && profiles.length > 0 && (
                  <div data-copy-login="" className="flex items-start justify-between gap-3 rounded-md border border-line px-3 py-2">
                    <div>
                      <div className="font-medium">Copy sign-in from a browser profile once</div>
                      <div className="text-[12px] text-muted">
                        {draft.copyFrom ? (
                          <>
                            {"From "}
                            {profiles.length > 1 ? (
                              <select aria-label="Copy from profile" value={draft.copyFrom} onChange={(e) => setDraft({ ...draft, copyFrom: e.target.value })} className="rounded border border-line bg-transparent px-1">
                                {profiles.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
                              </select>
                            ) : (
                              (profiles[0]?.name ?? "")
                            )}
                            {` — its cookies for ${site}; afterwards the two are independent.`}
                          </>
                        ) : (
                          "Off: sign in once in the app."
                        )}
                      </div>
                    </div>
                    <Switch label="Copy sign-in from a browser profile once" checked={!!draft.copyFrom} onChange={(on) => setDraft({ ...draft, copyFrom: on ? (profiles[0]?.id ?? null) : null })} />
                  </div>
                )}
              </div>
              <button type="button" className="self-start text-[12px] text-accent" onClick={() => setShowAddress((v) => !v)}>{showAddress ? "Hide address settings" : "Edit address…"}</button>
              {showAddress && (
                <>
                  <label className="flex flex-col gap-1"><span className="font-medium">Start address</span><TextInput value={draft.startUrl} onChange={(e) => setDraft({ ...draft, startUrl: e.target.value })} /></label>
                  <label className="flex flex-col gap-1"><span className="font-medium">Scope (pages inside the app)</span><TextInput placeholder="https://site/ (default: the whole site)" value={draft.scope} onChange={(e) => setDraft({ ...draft, scope: e.target.value })} /></label>
                </>
              )}
            </div>
          </div>
        )}
      </div>
    </Dialog>
  );
}
