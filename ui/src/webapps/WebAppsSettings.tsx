/** The settings app's "Web apps" section: the installed apps, their order and each app's settings. */
import { useEffect, useRef, useState } from "react";
import { Button, Switch, TextInput } from "../lib/primitives";
import { Select } from "../lib/SettingsRow";
import { openInstallDialog, iconFromFile } from "./InstallDialog";
import { AppIcon } from "./dock";
import { startWebAppsBackground } from "./background";
import { addToWorkspace, iconOfApp, moveInWorkspace, profileOfApp, revealWebApp, useWebApps } from "./store";
import { clearWebAppData, removeFromWorkspace, reorderWebApps, uninstallWebApp, updateWebApp } from "./actions";
import { inkOf } from "./marks";
import { currentWorkspace, initialsOf, useWorkspaces } from "../workspaces";
import { OWN, hostOf, type AppSession } from "./urls";
import { toast } from "../shell/stores/ui";
import type { WebAppRow } from "./api";
import { loadParts } from "./parts";
import type { BrowserParts } from "../browser";
import { SessionPicker, useBrowserProfiles } from "./SessionPicker";
import type { ProfileLike } from "./marks";

const sameSession = (a: AppSession, b: AppSession) => a.kind === b.kind && (a.kind === "own" || a.id === (b as { id: string }).id);

/** Stores a different sign-in for the app; its page reopens in the new session. */
async function switchSession(app: WebAppRow, session: AppSession, profiles: readonly ProfileLike[]): Promise<void> {
  if (sameSession(app.session ?? OWN, session)) return;
  if (!(await updateWebApp(app.id, { session }))) return;
  if (session.kind === "own") toast(`“${app.name}” now uses its own environment`, "success");
  else toast(`“${app.name}” now uses the “${profiles.find((p) => p.id === session.id)?.name ?? "browser"}” profile's sign-ins`, "success");
}

/** The memory ceiling's choices; a stored value that is none of them is offered before "Never". */
export function restartChoices(value: number | null | undefined): { value: string; label: string }[] {
  const base = [
    { value: "auto", label: "Automatic" },
    { value: "1024", label: "1 GB" },
    { value: "1536", label: "1.5 GB" },
    { value: "2048", label: "2 GB" },
    { value: "4096", label: "4 GB" },
  ];
  const never = { value: "0", label: "Never" };
  if (value === null || value === undefined || base.some((c) => c.value === String(value)) || value === 0) return [...base, never];
  const label = value >= 1024 ? `${Math.round((value / 1024) * 100) / 100} GB` : `${value} MB`;
  return [...base, { value: String(value), label }, never];
}

export default function WebAppsSettings() {
  const { ready, apps, editing, readOnly, problem } = useWebApps();
  const ws = useWorkspaces((st) => (st.current ? (st.defs[st.current] ?? null) : null));
  useEffect(() => {
    void startWebAppsBackground();
    void useWebApps.getState().refresh().catch(() => {});
  }, []);
  const move = (i: number, d: number) => {
    const ids = apps.map((a) => a.id);
    const j = i + d;
    if (j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j]!, ids[i]!];
    void reorderWebApps(ids);
  };
  return (
    <div data-settings-section-body="webapps" className="flex flex-col gap-3">
      <div className="flex items-start justify-between gap-4">
        <div>
          <p className="text-[12.5px] text-muted">Websites installed as kivo apps (Linear, Jira, Slack…). Each has its own icon in the dock, opens as an app (not a browser tab) and its own storage, so you stay signed in. Each workspace has its own web apps; one login can be used in several workspaces. Right-click a dock icon for more. Install the page you are on from the browser's ⋯ menu.</p>
        </div>
        <Button variant="primary" onClick={() => openInstallDialog()}>Add web app</Button>
      </div>
      {(readOnly || problem) && <div role="alert" className="rounded-md border border-danger/40 px-3 py-2 text-[12.5px] text-danger">{readOnly ?? problem}</div>}
      {ready && apps.length === 0 && <p className="text-[13px] text-muted">No web apps yet.</p>}
      {apps.length > 0 && !ws && (
        <Group title="Installed web apps">
          {apps.map((a, i) => (
            <AppRow key={a.id} app={a} editing={editing === a.id}>
              <Button size="sm" disabled={i === 0} onClick={() => move(i, -1)}>Move up</Button>
              <Button size="sm" disabled={i === apps.length - 1} onClick={() => move(i, 1)}>Move down</Button>
              <Button size="sm" onClick={() => revealWebApp(a.id)}>Open</Button>
            </AppRow>
          ))}
        </Group>
      )}
      {apps.length > 0 && ws && <WorkspaceGroups apps={apps} ws={ws} editing={editing} />}
    </div>
  );
}

/** With a shown workspace: its apps in dock order, then those other workspaces use, then those none uses. */
function WorkspaceGroups({ apps, ws, editing }: { apps: WebAppRow[]; ws: NonNullable<ReturnType<typeof currentWorkspace>>; editing: string | null }) {
  const { order, defs } = useWorkspaces();
  const byId = new Map(apps.map((a) => [a.id, a]));
  const here = ws.webApps.map((id) => byId.get(id)).filter((a): a is WebAppRow => !!a);
  const listedElsewhere = new Set(order.filter((w) => w !== ws.id).flatMap((w) => defs[w]?.webApps ?? []));
  const inHere = new Set(ws.webApps);
  const others = apps.filter((a) => !inHere.has(a.id) && listedElsewhere.has(a.id));
  const unused = apps.filter((a) => !inHere.has(a.id) && !listedElsewhere.has(a.id));
  const use = async (app: WebAppRow, suffix: string) => {
    if (await addToWorkspace(app.id, ws.id)) toast(`“${app.label}” is now in ${ws.name}${suffix}`, "success");
  };
  return (
    <>
      <Group title={`In ${ws.name}`} hint="Dock order" id="here">
        {here.length === 0 && <p className="py-2 text-[12.5px] text-muted">No web apps in this workspace yet — add one, or add one of the others below.</p>}
        {here.map((a, i) => (
          <AppRow key={a.id} app={a} editing={editing === a.id}>
            <Button size="sm" disabled={i === 0} onClick={() => void moveInWorkspace(a.id, ws.id, here[i - 1]?.id ?? null)}>Move up</Button>
            <Button size="sm" disabled={i === here.length - 1} onClick={() => void moveInWorkspace(a.id, ws.id, here[i + 2]?.id ?? null)}>Move down</Button>
            <Button size="sm" onClick={() => revealWebApp(a.id)}>Open</Button>
            <Button size="sm" onClick={() => void removeFromWorkspace(a, ws.id)}>{`Remove from ${ws.name}`}</Button>
          </AppRow>
        ))}
      </Group>
      {others.length > 0 && (
        <Group title="In other workspaces" id="others">
          {others.map((a) => (
            <AppRow key={a.id} app={a} editing={editing === a.id}>
              <Button size="sm" onClick={() => void use(a, " — the same login")}>{`Use in ${ws.name} (same login)`}</Button>
            </AppRow>
          ))}
        </Group>
      )}
      {unused.length > 0 && (
        <Group title="Not in any workspace" hint="Logins kept" id="unused">
          {unused.map((a) => (
            <AppRow key={a.id} app={a} editing={editing === a.id}>
              <Button size="sm" onClick={() => void use(a, " — with its saved login")}>{`Use in ${ws.name} (saved login)`}</Button>
            </AppRow>
          ))}
        </Group>
      )}
    </>
  );
}

function Group({ title, hint, id, children }: { title: string; hint?: string; id?: string; children: React.ReactNode }) {
  return (
    <section data-webapp-group={id ?? "all"}>
      <h3 className="mb-1 text-[13px] font-medium">
        {title}
        {hint && <span className="ml-2 text-[11.5px] font-normal text-muted">{hint}</span>}
      </h3>
      <ul className="flex flex-col">{children}</ul>
    </section>
  );
}

/** One app: its icon, its label and where it runs, the workspaces using it when there are several, and the group's buttons. */
function AppRow({ app, editing, children }: { app: WebAppRow; editing: boolean; children: React.ReactNode }) {
  const { order, defs } = useWorkspaces();
  const using = order.length >= 2 ? order.filter((w) => defs[w]?.webApps.includes(app.id)) : [];
  const profile = profileOfApp(app);
  return (
    <li data-webapp-row={app.id} className="border-b border-line py-2 last:border-b-0">
      <div className="flex items-center gap-2">
        <AppIcon entry={iconOfApp(app)} size={20} />
        <button type="button" className="min-w-0 flex-1 text-left" onClick={() => useWebApps.setState({ editing: editing ? null : app.id })}>
          <div className="truncate text-[13px] text-fg">{app.label}</div>
          <div className="truncate text-[11.5px] text-muted">
            {hostOf(app.startUrl)}
            {profile ? ` · browser profile ${profile.name}` : ""}
            {app.tab ? " · running" : ""}
            {app.background ? " · in background" : ""}
          </div>
        </button>
        {using.map((w) => (
          <span key={w} data-webapp-ws-chip={w} title={defs[w]?.name} className="rounded px-1 text-[10.5px] font-semibold" style={{ background: defs[w]?.color, color: inkOf(defs[w]?.color ?? "") }}>
            {initialsOf(defs[w]?.name ?? "")}
          </span>
        ))}
        {children}
      </div>
      {editing && <Editor app={app} />}
    </li>
  );
}

function Editor({ app }: { app: WebAppRow }) {
  const [name, setName] = useState(app.name);
  const [account, setAccount] = useState(app.account ?? "");
  const [start, setStart] = useState(app.startUrl);
  const [refreshing, setRefreshing] = useState(false);
  const file = useRef<HTMLInputElement>(null);
  // The fields show the stored record: a change from elsewhere replaces them, and an edit the
  // back end refused ("Couldn't save") is put back.
  useEffect(() => {
    setName(app.name);
    setAccount(app.account ?? "");
    setStart(app.startUrl);
  }, [app.name, app.account, app.startUrl]);
  const profile = profileOfApp(app);
  const own = !profile;
  const profiles = useBrowserProfiles();
  const [parts, setParts] = useState<BrowserParts | null>(null);
  useEffect(() => void loadParts().then(setParts, () => {}), []);
  return (
    <div data-webapp-editor={app.id} className="mt-2 flex flex-col gap-2 rounded-md border border-line bg-panel p-3 text-[12.5px]">
      <div className="flex items-center gap-3">
        <button type="button" aria-label="Change icon" title="Change icon (image file)" onClick={() => file.current?.click()} className="rounded-lg p-1 hover:bg-hover">
          <AppIcon entry={iconOfApp(app)} size={40} />
        </button>
        <input ref={file} type="file" accept="image/*" hidden onChange={async (e) => { const f = e.target.files?.[0]; if (!f) return; const icon = await iconFromFile(f); if (icon) void updateWebApp(app.id, { icon }); }} />
        <Button size="sm" disabled={refreshing} onClick={async () => { setRefreshing(true); if (await updateWebApp(app.id, { refresh: true })) toast(`Name and icon read from ${hostOf(app.startUrl)}`, "success"); setRefreshing(false); }}>{refreshing ? "Reading the site…" : "Refresh name and icon from the site"}</Button>
        {app.icon && <Button size="sm" onClick={() => void updateWebApp(app.id, { icon: "" })}>Use a letter icon</Button>}
      </div>
      <label className="flex flex-col gap-1"><span className="font-medium">Name</span>
        <TextInput maxLength={60} value={name} onChange={(e) => setName(e.target.value)} onBlur={() => { if (!name.trim()) setName(app.name); else if (name !== app.name) void updateWebApp(app.id, { name }).then((ok) => ok || setName(app.name)); }} />
      </label>
      <label className="flex flex-col gap-1"><span className="font-medium">Account label</span>
        <TextInput maxLength={40} placeholder="Work…" value={account} onChange={(e) => setAccount(e.target.value)} onBlur={() => { if (account !== (app.account ?? "")) void updateWebApp(app.id, { account }).then((ok) => ok || setAccount(app.account ?? "")); }} />
      </label>
      <label className="flex flex-col gap-1"><span className="font-medium">Start address</span>
        <TextInput value={start} onChange={(e) => setStart(e.target.value)} onBlur={() => { if (!start.trim()) setStart(app.startUrl); else if (start !== app.startUrl) void updateWebApp(app.id, { startUrl: start }).then((ok) => ok || setStart(app.startUrl)); }} />
        <span className="text-muted">{`Inside the app: ${app.scope}`}</span>
      </label>
      <div data-webapp-signin="" className="flex flex-col gap-1 border-t border-line pt-2">
        <div className="font-medium">Sign-in</div>
        <SessionPicker value={app.session ?? OWN} onChange={(session) => void switchSession(app, session, profiles)} profiles={profiles} />
        <p className="text-[11.5px] text-muted">Switching reopens the app's page. Its own environment's sign-in is kept until you delete the app.</p>
      </div>
      <Row title="Notifications" hint="Page notifications show as kivo toasts, or system notifications when kivo is in the background.">
        <Switch label="Notifications" checked={app.notifications !== false} onChange={(on) => void updateWebApp(app.id, { notifications: on })} />
      </Row>
      <Row title="Run in the background" hint="Starts with kivo and keeps running when its view is closed — unread badges and notifications without opening it.">
        <Switch label="Run in the background" checked={!!app.background} onChange={(on) => void updateWebApp(app.id, { background: on })} />
      </Row>
      <Row title="Open where I left off" hint="Off: always open the start page.">
        <Switch label="Open where I left off" checked={app.restoreLast !== false} onChange={(on) => void updateWebApp(app.id, { restoreLast: on })} />
      </Row>
      <Row title="Restart when it uses more than" hint="While hidden, a page that grew this big starts again in a fresh process, which frees its memory — you stay signed in. Automatic: 1 GB on computers with 16 GB or less, else 1.5 GB.">
        <Select label="Restart when it uses more than" value={app.restartAboveMb === null || app.restartAboveMb === undefined ? "auto" : String(app.restartAboveMb)} options={restartChoices(app.restartAboveMb)} onChange={(v) => void updateWebApp(app.id, { restartAboveMb: v === "auto" ? null : Number(v) })} />
      </Row>
      <div data-webapp-permissions="" className="flex flex-col gap-1 border-t border-line pt-2">
        <div className="font-medium">Site permissions</div>
        {profile ? (
          <p className="text-[11.5px] text-muted">{`Camera, microphone, location… are those of the “${profile.name}” browser profile (Settings › Browser).`}</p>
        ) : (
          <>
            <p className="text-[11.5px] text-muted">Camera, microphone (calls), screen sharing, location… are asked the first time the app wants them and remembered for this app only.</p>
            {parts && <parts.SitePermissionList session={{ kind: "app", id: app.id }} title={app.label} tab={app.tab} />}
          </>
        )}
      </div>
      <div className="flex flex-wrap gap-2 pt-1">
        <Button size="sm" onClick={() => void clearWebAppData(app.id)}>{own ? "Sign out / clear data…" : "Sign out…"}</Button>
        <Button size="sm" onClick={() => openInstallDialog({ sibling: app.id })}>Add another account…</Button>
        <Button size="sm" variant="danger" onClick={() => void uninstallWebApp(app.id)}>{own ? "Delete app and login…" : "Delete app…"}</Button>
      </div>
    </div>
  );
}

function Row({ title, hint, children }: { title: string; hint: string; children: React.ReactNode }) {
  return (
    <div className="flex items-start justify-between gap-4 border-t border-line pt-2">
      <div><div className="font-medium">{title}</div><div className="text-[11.5px] text-muted">{hint}</div></div>
      {children}
    </div>
  );
}
