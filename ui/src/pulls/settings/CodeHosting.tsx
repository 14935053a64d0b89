/**
 * Settings › Code hosting: the connected code-host accounts with check and disconnect, and
 * connecting one with an access token. Tokens go to the back end once and are never shown
 * again; the field is cleared after saving.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { Button, Spinner, Switch, TextInput } from "../../lib/primitives";
import { Select, SettingsRow } from "../../lib/SettingsRow";
import { pullsClient, type TokenSignIn } from "../client";
import { loadAccounts, usePulls } from "../store";
import { inboxWatched, refreshInbox } from "../inbox/store";
import { openLink } from "../../shell/links/open";
import { useSettings } from "../../shell/stores/settings";
import { confirmDialog } from "../../shell/stores/ui";
import { DevicePanel, useDeviceFlow } from "./DeviceSignIn";
import OAuthForm from "./OAuthForm";
import { handOn, keyboardPlace } from "./focus";
import {
  DEFAULT_HOSTS,
  KIND_NAMES,
  TOKEN_HELP,
  mutedText,
  tokenPage,
  TOKEN_KINDS,
  azureOrg,
  checkLine,
  detailLine,
  displayName,
  errorMessage,
  healthBadge,
  probeLabel,
  probedHost,
  unsentMessage,
  validEmail,
  type Account,
  type ServerProbe,
  type TokenKind,
} from "./model";

function AccountRow({ account, busy, onCheck, onDisconnect }: { account: Account; busy: boolean; onCheck: () => void; onDisconnect: () => void }) {
  const name = displayName(account);
  const hint = (
    <>
      <span>{detailLine(account)}</span>
      <span className="mt-1.5 flex flex-wrap gap-2">
        <Button size="sm" data-account-check={account.id} disabled={busy} onClick={onCheck}>{`Check ${name}`}</Button>
        <Button size="sm" data-account-disconnect={account.id} variant="ghost" disabled={busy} onClick={onDisconnect}>Disconnect</Button>
      </span>
    </>
  );
  return (
    <SettingsRow id={`account-${account.id}`} title={`${KIND_NAMES[account.kind] ?? account.kind} · ${name}`} hint={hint}>
      <span data-testid="account-health" className={`rounded px-1.5 py-0.5 text-[11px] ${account.health === "ok" ? "bg-accent/15 text-fg" : "bg-hover text-muted"}`}>
        {healthBadge(account.health)}
      </span>
    </SettingsRow>
  );
}

function TokenForm({ onSaved, statusLine }: { onSaved: (message: string) => void; statusLine: () => HTMLElement | null }) {
  const [kind, setKind] = useState<TokenKind>("github");
  const [second, setSecond] = useState("");
  const [token, setToken] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [found, setFound] = useState<string | null>(null);
  const shownError = useCallback((p: HTMLParagraphElement | null) => p?.scrollIntoView?.({ block: "nearest" }), []);
  const form = useRef<HTMLDivElement>(null);

  const org = kind === "azure" ? azureOrg(second) : null;
  const secondOk =
    kind === "bitbucket" ? validEmail(second) : kind === "azure" ? org !== null : kind === "bitbucket-dc" || kind === "azure-server" ? second.trim() !== "" : true;
  const canSave = !saving && token.trim() !== "" && secondOk;

  const secondLabel =
    kind === "azure" ? "Azure DevOps organization" : kind === "bitbucket" ? "Atlassian account email" : kind === "azure-server" ? "Collection URL" : kind === "bitbucket-dc" ? "Server" : "Server (optional)";
  const placeholder =
    kind === "azure"
      ? "Organization — e.g. fabrikam"
      : kind === "bitbucket"
        ? "you@example.com"
        : kind === "azure-server"
          ? "https://tfs.example.com/tfs/DefaultCollection"
          : kind === "bitbucket-dc"
            ? "https://bitbucket.example.com"
            : `${DEFAULT_HOSTS[kind] ?? ""} — or https://git.example.com`;

  const save = async () => {
    const place = keyboardPlace(form.current);
    setSaving(true);
    setError(null);
    // What an earlier probe found was about that try: a server that does not answer now must
    // not stand beside it.
    setFound(null);
    try {
      let host = second.trim() || DEFAULT_HOSTS[kind as keyof typeof DEFAULT_HOSTS] || "";
      let label: string | null = null;
      const probes = kind !== "bitbucket" && kind !== "azure" && kind !== "azure-server" && (second.trim() !== "" || kind === "gitea");
      if (probes) {
        const probe = await pullsClient.probe<ServerProbe>(kind, host);
        host = probedHost(kind, probe);
        label = probeLabel(kind, probe);
        setFound(label);
      }
      let args: TokenSignIn;
      if (kind === "azure-server") args = { kind: "azure", host: "", token, username: null, org: second.trim() };
      else if (kind === "azure") args = { kind, host: DEFAULT_HOSTS.azure!, token, username: null, org };
      else if (kind === "bitbucket") args = { kind, host: DEFAULT_HOSTS.bitbucket!, token, username: second.trim(), org: null };
      else args = { kind, host, token, username: null, org: null };
      const account = await pullsClient.addToken<Account>(args);
      setToken("");
      setSecond("");
      setFound(null);
      onSaved(`Connected ${displayName(account)}${label ? ` (${label})` : ""} as ${account.login}`);
      // The form is empty again; the line that says what was connected takes the keyboard.
      place(statusLine);
    } catch (e) {
      setError(errorMessage(e));
      place(() => form.current?.querySelector<HTMLElement>("[data-token-save]"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div ref={form} data-testid="token-form">
      <SettingsRow title="Code host">
        <Select label="Code host" value={kind} options={TOKEN_KINDS} onChange={(k) => { setKind(k); setError(null); setFound(null); }} />
      </SettingsRow>
      <SettingsRow title={secondLabel}>
        <TextInput aria-label={secondLabel} type={kind === "bitbucket" ? "email" : "text"} value={second} placeholder={placeholder} onChange={(e) => { setSecond(e.currentTarget.value); setFound(null); }} className="w-56" />
        {found && <span data-testid="probe-found" className="ml-2 text-xs text-muted">{`${found} found`}</span>}
      </SettingsRow>
      <SettingsRow title="Access token">
        <TextInput aria-label="Access token" type="password" autoComplete="off" value={token} placeholder="Paste a personal access token" onChange={(e) => setToken(e.currentTarget.value)} className="w-56" />
      </SettingsRow>
      <p className="mt-2 text-xs leading-snug text-muted">
        {TOKEN_HELP[kind]}
        {tokenPage(kind, second) && (
          <Button size="sm" data-testid="token-create" className="ml-2" onClick={() => void openLink(tokenPage(kind, second)!, { source: "ui" })}>Create a token ↗</Button>
        )}
      </p>
      {/* The refusal stands beside the button that was pressed, in view, not under it below the fold. */}
      <div className="mt-3 flex items-start justify-end gap-3">
        {error && <p key={error} ref={shownError} role="alert" data-testid="token-error" className="mr-auto min-w-0 text-xs text-danger">{error}</p>}
        <Button data-token-save variant="primary" disabled={!canSave} onClick={() => void save()}>Verify and save</Button>
      </div>
    </div>
  );
}

// Merging from kivo is off until the user turns it on here; agents cannot change it. The
// switch is saved at once, not after the usual pause.
function AllowMerging() {
  const on = useSettings((s) => s.settings.pullsAllowMerge === true);
  return (
    <SettingsRow title="Allow merging from kivo" hint="Shows a merge box in the pull request Overview. Merging always asks for confirmation and is refused if the pull request changed since you reviewed it.">
      <Switch label="Allow merging from kivo" checked={on} onChange={(v) => {
        useSettings.getState().update({ pullsAllowMerge: v });
        void useSettings.getState().flush();
      }} />
    </SettingsRow>
  );
}

const NOTIFY_CHOICES = [
  { value: "all", label: "All" },
  { value: "needs-input", label: "Needs me" },
  { value: "off", label: "Off" },
] as const;

function Notifications() {
  const level = useSettings((s) => s.settings.pullsNotifications ?? "all");
  return (
    <SettingsRow title="Pull request notifications"
      hint="Review requests, approvals and requested changes, checks on your pull requests, and new comments. Needs me: only what needs your answer. kivo checks every 5 minutes while it runs.">
      <div role="radiogroup" aria-label="Pull request notifications" data-testid="code-hosting-notifications" className="flex gap-3 text-xs">
        {NOTIFY_CHOICES.map((c) => (
          <label key={c.value} className="flex items-center gap-1">
            <input type="radio" name="pulls-notifications" value={c.value} checked={level === c.value}
              onChange={() => useSettings.getState().update({ pullsNotifications: c.value })} />
            {c.label}
          </label>
        ))}
      </div>
    </SettingsRow>
  );
}

function Muted() {
  const n = useSettings((s) => ((s.settings.pullsMuted as string[] | undefined) ?? []).length);
  if (n === 0) return null;
  return (
    // The row has no title of its own: the count is its text, under the two preferences above.
    <SettingsRow id="pullsMuted" title="" hint={mutedText(n)}>
      <Button size="sm" data-testid="code-hosting-unmute" onClick={() => useSettings.getState().update({ pullsMuted: [] })}>Unmute all</Button>
    </SettingsRow>
  );
}

export default function CodeHosting() {
  const [accounts, setAccounts] = useState<Account[] | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const section = useRef<HTMLDivElement>(null);
  const statusLine = useCallback(() => section.current?.querySelector<HTMLElement>("[data-testid=code-hosting-status]") ?? null, []);
  const inSection = (css: string) => () => section.current?.querySelector<HTMLElement>(css) ?? statusLine();

  const reload = useCallback(async () => {
    try {
      setAccounts(await pullsClient.accounts<Account>());
      setLoadError(null);
    } catch (e) {
      setAccounts([]);
      setLoadError(errorMessage(e));
    }
  }, []);
  // After a sign-in was added, checked, renewed or removed here: a pull-requests view that
  // already holds the accounts (one open beside these settings, or hidden) shows them as they
  // are now, and an inbox on screen is read again at once, so a renewed sign-in loses its
  // "sign-in expired" and a new one shows its pull requests without waiting for the next poll.
  // An inbox no one looks at (the notifications' own) waits for its usual turn.
  const changed = useCallback(async () => {
    await reload();
    if (usePulls.getState().accounts !== null) void loadAccounts();
    if (inboxWatched()) void refreshInbox(true);
  }, [reload]);

  useEffect(() => void reload(), [reload]);

  const [deviceHosts, setDeviceHosts] = useState<{ kind: string; host: string }[]>([]);
  useEffect(() => {
    pullsClient.deviceHosts().then(setDeviceHosts, () => setDeviceHosts([]));
  }, []);
  const offers = (kind: "github" | "gitlab" | "azure") => deviceHosts.some((h) => h.kind === kind && h.host === DEFAULT_HOSTS[kind]);
  // The device panel goes away with its outcome: the keyboard goes to the line that says what
  // was connected, or back to the button that started the sign-in.
  const device = useDeviceFlow(
    (m) => {
      keyboardPlace(section.current)(statusLine);
      setStatus(m);
      void changed();
    },
    (kind) => keyboardPlace(section.current)(inSection(`[data-device-start="${kind}"]`)),
  );
  const [deviceKind, setDeviceKind] = useState<string | null>(null);
  const [msOrg, setMsOrg] = useState("");
  const msOrgValid = azureOrg(msOrg);
  const startDevice = async (kind: "github" | "gitlab" | "azure") => {
    const place = keyboardPlace(section.current);
    const button = section.current?.querySelector<HTMLElement>(`[data-device-start="${kind}"]`) ?? null;
    const fromButton = button !== null && document.activeElement === button;
    setDeviceKind(kind);
    const waiting = await device.start(kind, DEFAULT_HOSTS[kind] ?? "", kind === "azure" ? msOrgValid : null);
    // The code's panel takes the keyboard at its first button once it is drawn, also when the
    // code came back so quickly that the start button never lost the keyboard; a refusal leaves
    // it on the start button.
    const codeButton = () => section.current?.querySelector<HTMLElement>("[data-testid=device-code] button") ?? null;
    if (waiting && fromButton) handOn(button, codeButton);
    else place(() => (waiting ? codeButton() : null) ?? section.current?.querySelector<HTMLElement>(`[data-device-start="${kind}"]`));
  };
  const deviceOutput = (kind: string) =>
    deviceKind === kind && (
      <>
        {device.flow && <DevicePanel flow={device.flow} />}
        {device.message && <p data-testid="device-message" className="mt-2 text-xs text-fg">{device.message}</p>}
      </>
    );

  const check = async (a: Account) => {
    const place = keyboardPlace(section.current);
    setBusy(a.id);
    try {
      setStatus(checkLine(displayName(a), await pullsClient.check<Account>(a.id)));
    } catch {
      setStatus(checkLine(displayName(a), null));
    } finally {
      setBusy(null);
      await changed();
      place(inSection(`[data-account-check="${CSS.escape(a.id)}"]`));
    }
  };

  const disconnect = async (a: Account) => {
    const place = keyboardPlace(section.current);
    const name = displayName(a);
    setBusy(a.id);
    try {
      let count: number | null = null;
      try {
        count = await pullsClient.outboxCount(a.id);
      } catch {
        count = null;
      }
      if (count !== 0) {
        const ok = await confirmDialog({ title: `Disconnect ${name}?`, message: unsentMessage(count), confirmLabel: "Disconnect", danger: true });
        if (!ok) return;
      }
      await pullsClient.remove(a.id);
      setStatus(`Disconnected ${name}`);
    } catch (e) {
      setStatus(errorMessage(e));
    } finally {
      setBusy(null);
      await changed();
      // A row kept (the confirmation was declined, or the removal failed) keeps the keyboard on
      // its button; a row gone leaves it on the line that says so.
      place(inSection(`[data-account-disconnect="${CSS.escape(a.id)}"]`));
    }
  };

  const useGhCli = async () => {
    const place = keyboardPlace(section.current);
    setBusy("gh-cli");
    try {
      const account = await pullsClient.useGhCli<Account>(DEFAULT_HOSTS.github!);
      setStatus(`Connected ${account.host} as ${account.login} (GitHub CLI)`);
    } catch (e) {
      setStatus(errorMessage(e));
    } finally {
      setBusy(null);
      await changed();
      place(inSection("[data-gh-cli]"));
    }
  };

  return (
    <div ref={section} data-testid="settings-code-hosting" className="max-w-3xl">
      <h2 className="pb-3 text-base font-semibold text-fg">Code hosting</h2>
      <p data-testid="code-hosting-intro" className="text-xs text-muted">
        Your own GitHub, GitLab, Gitea / Forgejo, Bitbucket and Azure DevOps sign-ins for the Pull Requests app. They stay on this computer in the system keyring, are never shown again after saving, and are never sent to Tarnwick.
      </p>

      <h3 className="mt-5 text-[13px] font-semibold text-fg">Connected</h3>
      <div data-testid="code-hosting-accounts">
        {accounts === null ? (
          <Spinner />
        ) : accounts.length === 0 ? (
          <p className="py-2 text-xs text-muted">No code hosts connected yet.</p>
        ) : (
          accounts.map((a) => <AccountRow key={a.id} account={a} busy={busy === a.id} onCheck={() => void check(a)} onDisconnect={() => void disconnect(a)} />)
        )}
      </div>
      {loadError && <p className="mt-1 text-xs text-danger">{loadError}</p>}
      {status && <p data-testid="code-hosting-status" tabIndex={-1} aria-live="polite" className="mt-2 text-xs text-fg">{status}</p>}

      <h3 className="mt-6 text-[13px] font-semibold text-fg">GitHub</h3>
      <div data-testid="code-hosting-github" className="mt-2 flex flex-wrap items-center gap-2">
        {offers("github") && (
          <Button size="sm" data-device-start="github" disabled={device.starting} onClick={() => void startDevice("github")}>{`Sign in to ${KIND_NAMES.github} in the browser`}</Button>
        )}
        <Button size="sm" data-gh-cli disabled={busy === "gh-cli"} onClick={() => void useGhCli()}>Use GitHub CLI sign-in</Button>
      </div>
      {deviceOutput("github")}
      <p className="mt-1 text-xs text-muted">
        Reuses <code className="font-mono">gh auth login</code>. The token is read from the GitHub CLI when needed and kept in memory only.
      </p>

      {offers("gitlab") && (
        <>
          <h3 className="mt-6 text-[13px] font-semibold text-fg">GitLab</h3>
          <div className="mt-2">
            <Button size="sm" data-device-start="gitlab" disabled={device.starting} onClick={() => void startDevice("gitlab")}>{`Sign in to ${KIND_NAMES.gitlab} in the browser`}</Button>
          </div>
          {deviceOutput("gitlab")}
        </>
      )}

      {offers("azure") && (
        <>
          <h3 className="mt-6 text-[13px] font-semibold text-fg">Azure DevOps — Microsoft sign-in</h3>
          <SettingsRow title="Azure DevOps organization for Microsoft sign-in" hint="Replaces a personal access token saved for this organization.">
            <TextInput aria-label="Azure DevOps organization for Microsoft sign-in" value={msOrg} placeholder="Organization — e.g. fabrikam" onChange={(e) => setMsOrg(e.currentTarget.value)} className="w-56" />
          </SettingsRow>
          <div className="mt-2">
            <Button size="sm" data-device-start="azure" disabled={device.starting || msOrgValid === null} onClick={() => void startDevice("azure")}>Sign in with Microsoft</Button>
          </div>
          <p className="mt-1 text-xs text-muted">Work or school accounts. If your organization blocks device sign-in (Conditional Access), use a personal access token below.</p>
          {deviceOutput("azure")}
        </>
      )}

      <h3 className="mt-6 text-[13px] font-semibold text-fg">Gitea / Forgejo — OAuth sign-in with your own application</h3>
      <OAuthForm statusLine={statusLine} onConnected={(m) => { setStatus(m); void changed(); }} />

      <h3 className="mt-6 text-[13px] font-semibold text-fg">Access token</h3>
      <p className="mt-1 text-xs text-muted">
        Works with GitHub and GitHub Enterprise, GitLab.com and self-managed GitLab, Gitea / Forgejo, Bitbucket Cloud, Bitbucket Data Center and Azure DevOps.
      </p>
      <h4 className="mt-3 text-xs font-medium text-fg">Add an access token</h4>
      <TokenForm statusLine={statusLine} onSaved={(m) => { setStatus(m); void changed(); }} />

      <h3 className="mt-6 text-[13px] font-semibold text-fg">Pull request preferences</h3>
      <div data-testid="code-hosting-merging">
        <AllowMerging />
      </div>
      <Notifications />
      <Muted />
    </div>
  );
}
