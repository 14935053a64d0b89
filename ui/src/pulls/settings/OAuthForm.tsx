/**
 * Gitea / Forgejo sign-in through the user's own OAuth2 application: the back end opens the
 * server's authorization page in the browser and waits for it to come back to a loopback
 * address on this machine. No client secret is asked for or kept.
 */
import { useEffect, useRef, useState } from "react";
import { Button, TextInput } from "../../lib/primitives";
import { SettingsRow } from "../../lib/SettingsRow";
import { backend } from "../../native";
import { pullsClient } from "../client";
import { keyboardPlace } from "./focus";
import { DEFAULT_HOSTS, errorMessage, oauthRedirectUri, oauthServer, validOAuthPort, type Account } from "./model";

export default function OAuthForm({ onConnected, statusLine }: { onConnected: (message: string) => void; statusLine: () => HTMLElement | null }) {
  const [server, setServer] = useState("");
  const [clientId, setClientId] = useState("");
  const [fixed, setFixed] = useState(false);
  const [port, setPort] = useState("53682");
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef<string | null>(null);
  const form = useRef<HTMLDivElement>(null);
  const inForm = (css: string) => () => form.current?.querySelector<HTMLElement>(css);

  // One server throughout: the page "Open {server}" leads to is the one signed in to and the
  // one a cancel names.
  const host = oauthServer(server);
  const portOk = !fixed || validOAuthPort(port);
  const redirect = oauthRedirectUri(fixed ? port : null);

  // Leaving the section stops a sign-in that still waits for the browser.
  useEffect(
    () => () => {
      if (running.current !== null) void pullsClient.oauthCancel(running.current).catch(() => undefined);
    },
    [],
  );

  const start = async () => {
    // While the browser is awaited the keyboard waits on "Cancel"; afterwards it goes to the
    // line that says what was connected, or back to the sign-in button.
    const place = keyboardPlace(form.current);
    setWaiting(true);
    place(inForm("[data-oauth-cancel]"));
    setError(null);
    running.current = host;
    try {
      const account = await pullsClient.oauthStart<Account>("gitea", host, clientId.trim(), fixed ? Number(port) : null);
      setClientId("");
      onConnected(`Connected ${account.host} as ${account.login} (OAuth)`);
      place(statusLine);
    } catch (e) {
      const message = errorMessage(e);
      if (!message.includes("cancelled")) setError(message);
      place(inForm("[data-oauth-start]"));
    } finally {
      running.current = null;
      setWaiting(false);
    }
  };

  // A refusal was of the address as it stood: editing it takes the refusal away.
  const editServer = (value: string) => {
    setServer(value);
    setError(null);
  };

  const cancel = () => void pullsClient.oauthCancel(running.current ?? host).catch(() => undefined);

  return (
    <div ref={form} data-testid="oauth-form">
      <h4 className="mt-3 text-xs font-medium text-fg">Gitea / Forgejo OAuth sign-in</h4>
      <ol className="mt-1 list-decimal space-y-1 pl-4 text-xs text-muted">
        <li>
          On your server open Settings › Applications and create an OAuth2 application. Leave <em>Confidential client</em> unchecked.{" "}
          <Button size="sm" variant="ghost" onClick={() => void backend.openUrl(`https://${host}/user/settings/applications`).catch(() => undefined)}>{`Open ${host}`}</Button>
        </li>
        <li>
          Use this redirect URI: <code data-testid="oauth-redirect" className="font-mono">{redirect}</code>{" "}
          <Button size="sm" variant="ghost" onClick={() => void navigator.clipboard?.writeText(redirect)}>Copy redirect URI</Button>
        </li>
        <li>Paste the application’s Client ID below (no client secret is needed).</li>
      </ol>
      <SettingsRow title="Gitea / Forgejo server">
        <TextInput aria-label="Gitea / Forgejo server" value={server} placeholder={`${DEFAULT_HOSTS.gitea} — or https://git.example.com`} onChange={(e) => editServer(e.currentTarget.value)} className="w-56" />
      </SettingsRow>
      <SettingsRow title="OAuth Client ID">
        <TextInput aria-label="OAuth Client ID" value={clientId} placeholder="Client ID" onChange={(e) => setClientId(e.currentTarget.value)} className="w-56" />
      </SettingsRow>
      <label className="mt-2 flex items-center gap-2 text-xs text-fg">
        <input type="checkbox" checked={fixed} onChange={(e) => setFixed(e.currentTarget.checked)} />
        Use a fixed port (if your server rejects the redirect URI above)
      </label>
      {fixed && (
        <SettingsRow title="Loopback port">
          <TextInput aria-label="Loopback port" inputMode="numeric" value={port} onChange={(e) => setPort(e.currentTarget.value.replace(/\D/g, ""))} className="w-24" />
        </SettingsRow>
      )}
      <div className="mt-3 flex items-center justify-end gap-2">
        {waiting && <Button size="sm" data-oauth-cancel variant="ghost" onClick={cancel}>Cancel</Button>}
        <Button data-oauth-start variant="primary" disabled={waiting || clientId.trim() === "" || !portOk} onClick={() => void start()}>
          {waiting ? "Waiting for the browser…" : "Sign in with OAuth"}
        </Button>
      </div>
      {error && <p data-testid="oauth-error" className="mt-2 text-xs text-danger">{error}</p>}
      <p className="mt-2 text-xs text-muted">
        kivo asks for read access to your user profile and write access to repositories and issues. Some servers ignore OAuth scopes and give the application full access to your account; use an access token instead if that is a concern.
      </p>
    </div>
  );
}
