/** The install dialog: a site's address or a catalogue entry, read into a draft, then installed as an app. */
import { useEffect, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { create } from "zustand";
import { Button, Spinner, TextInput } from "../lib/primitives";
import { Dialog } from "../shell/notices/Dialog";
import { errorText } from "../shell/stores/ui";
import { webAppsApi, type CatalogEntry, type InstallArgs, type SiteCandidate } from "./api";
import { installWebApp } from "./actions";
import { AppIcon } from "./dock";
import { appById, sameService, useWebApps } from "./store";
import { OWN, fillTemplate, hostOf, toUrl, type AppSession } from "./urls";

interface Draft {
  name: string;
  account: string;
  startUrl: string;
  scope: string;
  icon: string | null;
  color: string | null;
  backgroundColor: string | null;
  manifestUrl: string | null;
  shortcuts: SiteCandidate["shortcuts"];
  catalog: string | null;
  site: string | null;
  session: AppSession;
  inspected: SiteCandidate | null;
}

interface Opening {
  url?: string;
  siblingOf?: string;
  seq: number;
}

const useInstall = create<{ open: Opening | null }>()(() => ({ open: null }));

let root: Root | null = null;
let seq = 0;

/** Opens the dialog (a second call while it is open does nothing). */
export function openInstallDialog(options: { url?: string; siblingOf?: string } = {}): void {
  if (useInstall.getState().open) return;
  if (!root) {
    const el = document.createElement("div");
    el.dataset.webappInstallHost = "";
    document.body.appendChild(el);
    root = createRoot(el);
    root.render(<InstallHost />);
  }
  useInstall.setState({ open: { ...options, seq: ++seq } });
}

function InstallHost() {
  const open = useInstall((s) => s.open);
  return open ? <InstallDialog key={open.seq} opening={open} onClose={() => useInstall.setState({ open: null })} /> : null;
}

/** A picked image file as a 192 × 192 PNG data address, the picture centred and scaled to fit; null when it is no image. */
export async function iconFromFile(file: File): Promise<string | null> {
  if (!file.type.startsWith("image/")) return null;
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    await new Promise<void>((resolve, reject) => {
      img.onload = () => resolve();
      img.onerror = () => reject(new Error("not an image"));
      img.src = url;
    });
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 192;
    const ctx = canvas.getContext("2d");
    if (!ctx || !img.width || !img.height) return null;
    const k = Math.min(192 / img.width, 192 / img.height);
    const w = img.width * k;
    const h = img.height * k;
    ctx.drawImage(img, (192 - w) / 2, (192 - h) / 2, w, h);
    return canvas.toDataURL("image/png");
  } catch {
    return null;
  } finally {
    URL.revokeObjectURL(url);
  }
}

function draftFrom(c: SiteCandidate | null, entry: CatalogEntry | null, site: string | null, url: string): Draft {
  const fill = (t: string | undefined) => (t && site !== null ? fillTemplate(t, site) : (t ?? ""));
  return {
    name: c?.name || entry?.name || hostOf(url),
    account: "",
    startUrl: c?.startUrl || fill(entry?.startUrl) || url,
    scope: c?.scope || fill(entry?.scope) || "",
    icon: c?.icon ?? null,
    color: c?.themeColor ?? entry?.color ?? null,
    backgroundColor: c?.backgroundColor ?? null,
    manifestUrl: c?.manifestUrl ?? null,
    shortcuts: c?.shortcuts ?? [],
    catalog: entry?.id ?? null,
    site,
    session: OWN,
    inspected: c,
  };
}

function InstallDialog({ opening, onClose }: { opening: Opening; onClose: () => void }) {
  const catalog = useWebApps((s) => s.catalog);
  const sibling = opening.siblingOf ? appById(opening.siblingOf) : undefined;
  const [step, setStep] = useState<"choose" | "details">(opening.url || sibling ? "details" : "choose");
  const [address, setAddress] = useState(opening.url ?? "");
  const [entry, setEntry] = useState<CatalogEntry | null>(null);
  const [site, setSite] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [showAddress, setShowAddress] = useState(false);
  const [reading, setReading] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void useWebApps.getState().refresh().catch(() => {});
    if (sibling) setDraft({ ...draftFrom(null, null, null, sibling.startUrl), name: sibling.name, startUrl: sibling.startUrl, scope: sibling.scope, icon: sibling.icon ?? null, color: sibling.themeColor ?? null, catalog: sibling.catalog ?? null });
    else if (opening.url) void read(opening.url, null, null);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  async function read(text: string, e: CatalogEntry | null, siteText: string | null) {
    setError(null);
    let url: string;
    try {
      url = e ? fillTemplate(e.startUrl, siteText ?? "") : toUrl(text);
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    setBusy(true);
    setReading(url);
    setStep("details");
    try {
      const c = await webAppsApi().inspect(url, null).catch((failure) => {
        if (e) return null;
        throw failure;
      });
      setDraft(draftFrom(c, e, e ? (siteText ?? "") : null, url));
    } catch (failure) {
      setError(errorText(failure));
      setStep("choose");
    } finally {
      setBusy(false);
      setReading(null);
    }
  }

  const onContinue = () => {
    if (entry && (entry.siteLabel || entry.startUrl.includes("{"))) void read("", entry, site);
    else if (entry) void read("", entry, null);
    else if (address.trim()) void read(address, null, null);
  };

  const install = async () => {
    if (!draft) return;
    // Both checks stay in the window: the back end is not asked until the draft can be told apart.
    if (!draft.name.trim()) return setError("Give the app a name");
    const matches = sameService(useWebApps.getState().apps, draft);
    if (matches.length && !draft.account.trim()) {
      return setError(`“${matches[0]!.label}” is already installed — label this one (e.g. Work, Client) to tell the accounts apart`);
    }
    setError(null);
    const args: InstallArgs = {
      name: draft.name.trim(),
      startUrl: draft.startUrl,
      scope: draft.scope || null,
      icon: draft.icon,
      themeColor: draft.color,
      backgroundColor: draft.backgroundColor,
      manifestUrl: draft.manifestUrl,
      account: draft.account.trim() || null,
      catalog: draft.catalog,
      site: draft.site,
      shortcuts: draft.shortcuts,
      session: draft.session,
    };
    setBusy(true);
    const made = await installWebApp(args);
    setBusy(false);
    if (made) onClose();
  };

  const title = sibling ? `Add another ${sibling.name} account` : opening.url ? "Install as app" : "Add web app";
  const back = !opening.url && !sibling && (
    <Button onClick={() => { setStep("choose"); setError(null); setDraft(null); }}>← Back</Button>
  );
  const footer =
    step === "details" && draft ? (
      <div className="flex w-full justify-end gap-2">
        {back}
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={busy} onClick={() => void install()}>{busy ? "Installing…" : "Install"}</Button>
      </div>
    ) : (
      <div className="flex w-full justify-end gap-2">
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={busy || (!address.trim() && !entry)} onClick={onContinue}>{busy ? "Reading…" : "Continue"}</Button>
      </div>
    );

  return (
    <Dialog open onClose={onClose} title={title} width={520} footer={footer}>
      <div data-webapp-install={step} className="flex flex-col gap-3 text-[13px]">
        {error && <div role="alert" className="select-text rounded-md border border-danger/40 bg-danger/10 px-3 py-2 text-danger">{error}</div>}
        {step === "choose" && (
          <>
            <p className="text-muted">Install any website as a kivo app: it gets its own icon in the dock, opens in an app view (no tabs or address bar) and keeps you signed in.</p>
            <form onSubmit={(e) => { e.preventDefault(); if (address.trim()) void read(address, null, null); }} className="flex flex-col gap-1">
              <label htmlFor="webapp-address" className="font-medium">Website address</label>
              <TextInput id="webapp-address" autoFocus value={address} placeholder="linear.app or https://team.example.com/app" onChange={(e) => { setAddress(e.target.value); setEntry(null); }} />
            </form>
            {busy && <div className="flex items-center gap-2 text-muted"><Spinner /> Reading the site (manifest, icon)…</div>}
            {catalog.length > 0 && (
              <>
                <h3 className="mt-1 font-medium">Popular</h3>
                <div role="group" aria-label="Popular web apps" className="grid grid-cols-3 gap-1.5">
                  {catalog.map((c) => (
                    <button key={c.id} type="button" data-catalog={c.id} onClick={() => { setEntry(c); setSite(""); if (!c.siteLabel && !c.startUrl.includes("{")) void read("", c, null); }} className={`flex items-center gap-2 rounded-md border px-2 py-1.5 text-left hover:bg-hover ${entry?.id === c.id ? "border-accent" : "border-line"}`}>
                      <AppIcon entry={{ label: c.name, icon: null, color: c.color ?? null, mark: null }} size={18} />
                      <span className="truncate">{c.name}</span>
                    </button>
                  ))}
                </div>
              </>
            )}
            {entry && (entry.siteLabel || entry.startUrl.includes("{")) && (
              <form aria-label={`${entry.siteLabel ?? "Site"} for ${entry.name}`} onSubmit={(e) => { e.preventDefault(); void read("", entry, site); }} className="flex items-center gap-1">
                <span className="text-muted">https://</span>
                <TextInput autoFocus value={site} placeholder={entry.siteHint ?? ""} onChange={(e) => setSite(e.target.value)} />
                <span className="text-muted">{entry.startUrl.split(/\{site\}|\{org\}/)[1] ?? ""}</span>
              </form>
            )}
          </>
        )}
        {step === "details" && !draft && (
          <div className="flex items-center gap-2 text-muted"><Spinner /> {reading ? `Reading ${hostOf(reading)}…` : "Reading the site…"}</div>
        )}
        {step === "details" && draft && (
          <div className="flex gap-4">
            <div className="flex flex-col items-center gap-1">
              <button type="button" aria-label="Change icon" title="Change icon (image file)" onClick={() => file.current?.click()} className="rounded-lg p-1 hover:bg-hover">
                <AppIcon entry={{ label: draft.name || "?", icon: draft.icon, color: draft.color, mark: null }} size={56} />
              </button>
              <input ref={file} type="file" accept="image/*" hidden onChange={async (e) => { const f = e.target.files?.[0]; if (!f) return; const icon = await iconFromFile(f); if (icon) setDraft((d) => (d ? { ...d, icon } : d)); }} />
              {draft.icon && <button type="button" className="text-[11px] text-muted hover:text-fg" onClick={() => setDraft({ ...draft, icon: null })}>letter</button>}
            </div>
            <div className="flex min-w-0 flex-1 flex-col gap-2">
              <label className="flex flex-col gap-1">
                <span className="font-medium">Name</span>
                <TextInput autoFocus maxLength={60} value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
              </label>
              <label className="flex flex-col gap-1">
                <span className="font-medium">Account label <span className="font-normal text-muted">(optional)</span></span>
                <TextInput maxLength={40} placeholder="Work, Personal, Client A…" value={draft.account} onChange={(e) => setDraft({ ...draft, account: e.target.value })} />
              </label>
              <div className="rounded-md border border-line bg-panel px-3 py-2 text-[12px] text-muted">
                <div className="flex items-center gap-1">
                  <svg aria-hidden width={12} height={12} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2"><rect x="5" y="11" width="14" height="10" rx="2" /><path d="M8 11V8a4 4 0 0 1 8 0v3" /></svg>
                  Opens {draft.startUrl}
                </div>
                <div>{`Inside the app: ${draft.scope || "the whole site"} · links elsewhere open in your browser; sign-in pages (Google, Microsoft, Okta…) stay in the app.`}</div>
                {draft.inspected && <div>{draft.inspected.hasManifest ? "Uses the site’s web app manifest (name, icon, colour, scope)." : "No web app manifest — name and icon come from the page."}</div>}
              </div>
              <div data-webapp-session={draft.session.kind} className="flex flex-col gap-1">
                <span className="font-medium">Sign-in</span>
                <div role="radiogroup" aria-label="Sign-in" className="flex gap-2">
                  <label data-session-own="" className="flex items-center gap-1"><input type="radio" checked={draft.session.kind === "own"} onChange={() => setDraft({ ...draft, session: OWN })} /> Own environment</label>
                </div>
                <p data-session-hint="" className="text-[12px] text-muted">Starts signed out and keeps its own sign-in. Not affected when you clear a browser profile; other apps and the browser don't share it.</p>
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

