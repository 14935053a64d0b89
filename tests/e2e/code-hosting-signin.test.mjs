// Signing in to code hosts without typing a token, in the real window of a headless run whose
// code-host test hooks send the public host names to fakes on 127.0.0.1 over TLS: the real
// GitHub CLI (`gh`, with a configuration of its own and no network) hands over its token,
// which is proven with the host and kept in memory only; a Gitea OAuth sign-in waits on a
// loopback listener while the test plays the browser (a callback of another sign-in is
// turned away, the right one is exchanged with its PKCE verifier checked by the fake);
// device-code sign-in to GitHub and Microsoft sign-in to Azure DevOps, their client ids set
// in the settings, show their codes and store the accounts once the fakes approve; by keyboard
// the code panel takes the keyboard and a refused sign-in gives it back to its button. GitLab's
// device sign-in is driven by keyboard alone: the code copied, its page handed over, the
// host's expiry said, a second try connected; leaving the section ends a waiting sign-in.
// Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { startFakeHosts } from './lib/fakehosts.mjs';
import { findFile, invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const CLI_TOKEN = 'gho_e2eFromTheCli0123456789';
const OAUTH_CODE = 'code-e2e-0123456789';
const DEVICE_TOKEN = 'gho_e2eFromTheDevice0123456789';
const GITLAB_TOKEN = 'glo_e2eFromTheDevice0123456789';
const MS_ACCESS = 'eyE2eMicrosoftAccess0123456789';
const MS_RENEWED = 'eyE2eMicrosoftRenewed0123456789';
const SERVER_PAT = 'azsrvE2ePersonalToken0123456789';

// A device authorization server: the code, `pending` answers that wait (and more while
// `gate.open` is false; the user's refusal instead while `gate.deny` is set, the host's
// expiry while `gate.expire` is), then the token.
function deviceServer({ codePath, tokenPath, page, complete, userCode, token, extra = {}, pending = 1, gate = { open: true }, renew = null }) {
  let polls = 0;
  return async (req, res, { url, body }) => {
    const send = (status, json) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(json));
    };
    if (req.method !== 'POST') return false;
    if (url.pathname === codePath) {
      send(200, { device_code: `dc-${userCode}`, user_code: userCode, verification_uri: page,
        ...(complete ? { verification_uri_complete: complete } : {}), expires_in: 900, interval: 5 });
      return true;
    }
    if (url.pathname === tokenPath && renew && new URLSearchParams(body.toString()).get('grant_type') === 'refresh_token') {
      const asked = new URLSearchParams(body.toString());
      if (asked.get('refresh_token') === renew.refresh) send(200, { access_token: renew.token, token_type: 'Bearer', ...renew.extra });
      else send(400, { error: 'invalid_grant' });
      return true;
    }
    if (url.pathname === tokenPath) {
      polls += 1;
      if (gate.deny) send(400, { error: 'access_denied' });
      else if (gate.expire) send(400, { error: 'expired_token' });
      else if (polls <= pending || !gate.open) send(400, { error: 'authorization_pending' });
      else send(200, { access_token: token, token_type: 'bearer', ...extra });
      return true;
    }
    return false;
  };
}
const OAUTH_ACCESS = 'gta_e2eAccess0123456789';

// The fake Gitea's OAuth side: the authorization page is never visited (the test is the
// browser); the token endpoint checks the verifier against the challenge the page was given.
function giteaOAuth(shared) {
  return async (req, res, { url, body }) => {
    const send = (status, json) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(json));
    };
    if (url.pathname === '/login/oauth/access_token' && req.method === 'POST') {
      const form = new URLSearchParams(body.toString());
      const s256 = crypto.createHash('sha256').update(form.get('code_verifier') ?? '').digest('base64url');
      if (form.get('grant_type') !== 'authorization_code' || form.get('code') !== OAUTH_CODE || s256 !== shared.challenge) {
        send(400, { error: 'invalid_grant', error_description: 'the code or its verifier is wrong' });
      } else {
        send(200, { access_token: OAUTH_ACCESS, token_type: 'bearer', refresh_token: 'gtr_e2eRefresh0123', expires_in: 3600 });
      }
      return true;
    }
    if (url.pathname === '/api/v1/user') {
      if (req.headers.authorization === `Bearer ${OAUTH_ACCESS}`) send(200, { login: 'alice', full_name: 'Alice Example' });
      else send(401, { message: 'token is required' });
      return true;
    }
    return false;
  };
}

describe('Settings › Code hosting sign-ins without a typed token', { timeout: 240_000 }, () => {
  let app;
  let fakes;
  let ghConfig;
  const oauth = {};
  // The GitHub device sign-in is approved only once the test has seen its panel waiting.
  const githubApproval = { open: false };
  const gitlabApproval = { open: true };
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
  const clickButton = async (label) => {
    const xpath = `//button[normalize-space(.)=${JSON.stringify(label)}]`;
    await waitFor(async () => (await app.driver.findElement(By.xpath(xpath))).isEnabled(), { what: `${label} enabled`, timeoutMs: 10_000 });
    await app.driver.findElement(By.xpath(xpath)).click();
  };
  const shot = (name) => viewShot(app, name);
  // Headless, the interface names the page it would hand to the browser instead of opening it:
  // the names are gathered from here on.
  const watchOpened = () => js(`window.__e2eOpened = [];
    if (!window.__e2eWatching) {
      window.__e2eWatching = true;
      const log = console.log;
      console.log = (...a) => { if (a[0] === "[kivo headless] not opening") window.__e2eOpened.push(a[1]); log(...a); };
    }`);
  const status = (pred, what) => waitFor(async () => {
    const s = await text('[data-testid=code-hosting-status]');
    return s && pred(s) ? s : null;
  }, { what, timeoutMs: 30_000 });

  before(async () => {
    fakes = await startFakeHosts({
      'api.github.com': {},
      'gitea.test': { handle: giteaOAuth(oauth) },
      'github.com': { handle: deviceServer({ codePath: '/login/device/code', tokenPath: '/login/oauth/access_token',
        page: 'https://github.com/login/device', userCode: 'WDJB-MJHT', token: DEVICE_TOKEN, pending: 1, gate: githubApproval }) },
      'gitlab.com': { handle: deviceServer({ codePath: '/oauth/authorize_device', tokenPath: '/oauth/token',
        page: 'https://gitlab.com/oauth/device', complete: 'https://gitlab.com/oauth/device?user_code=GLAB-7K2Q', userCode: 'GLAB-7K2Q',
        token: GITLAB_TOKEN, pending: 0, gate: gitlabApproval }) },
      'login.microsoftonline.com': { handle: deviceServer({ codePath: '/organizations/oauth2/v2.0/devicecode',
        tokenPath: '/organizations/oauth2/v2.0/token', page: 'https://microsoft.com/devicelogin', userCode: 'MSCODE12',
        // The token set lasts 30 s, less than the minute before its expiry in which a renewable
        // sign-in is renewed; the fake would renew it, but a Microsoft sign-in is not renewed.
        token: MS_ACCESS, extra: { refresh_token: 'msRefresh0123456', expires_in: 30 },
        renew: { refresh: 'msRefresh0123456', token: MS_RENEWED, extra: { refresh_token: 'msRefresh-next-0123', expires_in: 3600 } } }) },
      'dev.azure.com': {},
      'azure.test': {},
    });
    // An on-premises Azure DevOps Server that no longer speaks 7.1 but accepts 7.0.
    const basic = `Basic ${Buffer.from(`:${SERVER_PAT}`).toString('base64')}`;
    fakes.hosts['azure.test'].routes = [
      { path: '/tfs/defaultcollection/_apis/projects?$top=1&api-version=7.1', status: 400, json: { typeKey: 'VssVersionOutOfRangeException' } },
      { path: '/tfs/defaultcollection/_apis/projects?$top=1&api-version=7.0', auth: basic, json: { count: 0, value: [] } },
      { path: '/tfs/defaultcollection/_apis/connectionData', auth: basic,
        json: { authenticatedUser: { id: '0a9e-41', providerDisplayName: 'Dana Server', properties: { Account: { $value: 'dana' } } } } },
      { prefix: '/', status: 401, json: { message: 'unauthorized' } },
    ].map((r) => ({ ...r, used: 0 }));
    fakes.hosts['dev.azure.com'].routes = [
      { path: '/fabrikam/_apis/connectionData', auth: `Bearer ${MS_ACCESS}`,
        json: { authenticatedUser: { id: '5d2b1c7e-0000-4000-8000-00000000abcd', providerDisplayName: 'Mona Lisa', properties: { Account: { $value: 'mona@fabrikam.example' } } } } },
      { path: '/fabrikam/_apis/connectionData', auth: `Bearer ${MS_RENEWED}`,
        json: { authenticatedUser: { id: '5d2b1c7e-0000-4000-8000-00000000abcd', providerDisplayName: 'Mona Lisa', properties: { Account: { $value: 'mona@fabrikam.example' } } } } },
      { prefix: '/', status: 401, body: '<html>sign in</html>' },
    ].map((r) => ({ ...r, used: 0 }));
    fakes.hosts['gitlab.com'].routes = [
      { path: '/api/v4/user', auth: `Bearer ${GITLAB_TOKEN}`, json: { id: 41, username: 'gale', name: 'Gale Lab' } },
      // A token from a browser sign-in is no personal access token: GitLab knows no scopes of it here.
      { path: '/api/v4/personal_access_tokens/self', auth: `Bearer ${GITLAB_TOKEN}`, status: 404, json: { message: '404 Not found' } },
      { prefix: '/', status: 401, json: { message: '401 Unauthorized' } },
    ].map((r) => ({ ...r, used: 0 }));
    fakes.hosts['api.github.com'].routes = [
      { path: '/user', auth: `Bearer ${CLI_TOKEN}`, headers: { 'x-oauth-scopes': 'repo, read:org' }, json: { login: 'octo', name: 'Octo Cat' } },
      { path: '/user', auth: `Bearer ${DEVICE_TOKEN}`, headers: { 'x-oauth-scopes': 'repo, read:org' }, json: { login: 'devi' } },
      { prefix: '/', status: 401, json: { message: 'Bad credentials' } },
    ].map((r) => ({ ...r, used: 0 }));
    ghConfig = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-gh-'));
    fs.writeFileSync(path.join(ghConfig, 'hosts.yml'), `github.com:\n    oauth_token: ${CLI_TOKEN}\n    user: octo\n    git_protocol: https\n`);
    app = await startApp({ env: { ...fakes.env, GH_CONFIG_DIR: ghConfig } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    // The client ids of browser sign-in are settings; none ship with the application.
    await invokeOk(app.driver, 'settings_patch', { patch: {
      codeHostDeviceClients: [{ kind: 'github', host: 'github.com', clientId: 'Iv1.e2eclient' },
        { kind: 'gitlab', host: 'gitlab.com', clientId: 'gl-e2e-application' }],
      codeHostMicrosoftClientId: '00000000-e2e0-4000-8000-000000000001',
    } });
    assert.deepEqual(await invokeOk(app.driver, 'pr_device_hosts'),
      [{ kind: 'github', host: 'github.com' }, { kind: 'gitlab', host: 'gitlab.com' }, { kind: 'azure', host: 'dev.azure.com' }]);
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings"])');
    await waitFor(() => js('return !!document.querySelector("[data-settings-app]")'), { what: 'the settings app' });
    await app.driver.findElement(By.css('[data-settings-section="codeHosting"]')).click();
    await waitFor(() => js('return document.querySelector("[data-testid=settings-code-hosting]")?.textContent.includes("No code hosts connected yet.")'),
      { what: 'the empty account list' });
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
    if (ghConfig) fs.rmSync(ghConfig, { recursive: true, force: true });
  });

  test('the GitHub CLI sign-in is used without storing its token', async () => {
    await clickButton('Use GitHub CLI sign-in');
    const line = await status((s) => s.startsWith('Connected') || s.includes(':'), 'the CLI sign-in line');
    assert.equal(line, 'Connected github.com as octo (GitHub CLI)');
    await waitFor(() => js('return document.querySelector("[data-testid=account-health]")?.textContent === "Connected"'), { what: 'the badge' });
    const file = findFile(app.home.dir, 'forge-accounts.json');
    const [account] = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(account.authMethod, 'ghCli');
    assert.equal(account.login, 'octo');
    assert.deepEqual(account.scopes, ['repo', 'read:org']);
    const row = await text(`[data-settings-row="account-${account.id}"]`);
    assert.match(row, /@octo · GitHub CLI · repo, read:org/);
    // No secret was stored for it: the secret store's index names no such key.
    const index = findFile(app.home.dir, 'secrets-index.json');
    if (index) assert.ok(!fs.readFileSync(index, 'utf8').includes(`forge.${account.id}`));
    const journal = fakes.hosts['api.github.com'].journal;
    assert.equal(journal.filter((j) => j.path === '/user').length, 1);
    // A check reuses the token kept in memory.
    await clickButton('Check github.com');
    assert.equal(await status((s) => s.startsWith('github.com:'), 'the check line'), 'github.com: connected as octo');
    await shot('code-hosting-gh-cli.png');
  });

  test('the OAuth form signs in to the normalised server, and a fixed port below 1024 keeps its button disabled', async () => {
    const replace = async (css, value) => {
      const input = await app.driver.findElement(By.css(css));
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys(Key.BACK_SPACE);
      if (value) await input.sendKeys(value);
    };
    const signIn = () => js('return [...document.querySelectorAll("button")].find((b) => b.textContent === "Sign in with OAuth")');
    // A fixed port below 1024 keeps the button disabled; nothing is said beside it.
    await replace('input[aria-label="OAuth Client ID"]', 'kivo-e2e-client');
    await app.driver.findElement(By.css('[data-testid=oauth-form] input[type=checkbox]')).click();
    await replace('input[aria-label="Loopback port"]', '80');
    assert.equal(await js('return arguments[0].disabled', await signIn()), true);
    assert.equal(await text('[data-testid=oauth-port-problem]'), null);
    assert.equal(await text('[data-testid=oauth-error]'), null);
    await shot('code-hosting-oauth-port.png');
    await replace('input[aria-label="Loopback port"]', '1024');
    assert.equal(await js('return arguments[0].disabled', await signIn()), false);
    await app.driver.findElement(By.css('[data-testid=oauth-form] input[type=checkbox]')).click();
    // A plain http address is read as its server: the server named by "Open …" is the one signed in
    // to, and its sign-in can be cancelled.
    await replace('input[aria-label="Gitea / Forgejo server"]', 'http://Gitea.test/');
    assert.ok(await js('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Open gitea.test")'));
    const from = app.output().length;
    await clickButton('Sign in with OAuth');
    const link = await waitFor(() => app.output().slice(from).match(/kivo: headless: sign-in page not opened: (\S+)/)?.[1], { what: 'the authorization page', timeoutMs: 20_000 });
    assert.equal(new URL(link).origin, 'https://gitea.test');
    await clickButton('Cancel');
    await waitFor(() => js('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Sign in with OAuth")'), { what: 'the sign-in cancelled' });
    assert.equal(await text('[data-testid=oauth-error]'), null, 'a cancel is not shown');
    await replace('input[aria-label="Gitea / Forgejo server"]', '');
    await replace('input[aria-label="OAuth Client ID"]', '');
  });

  test('a Gitea OAuth sign-in comes back through the loopback listener', async () => {
    await app.driver.findElement(By.css('input[aria-label="Gitea / Forgejo server"]')).sendKeys('https://Gitea.test/');
    assert.equal(await js('return [...document.querySelectorAll("button")].find((b) => b.textContent === "Sign in with OAuth").disabled'), true,
      'no sign-in without a client id');
    await app.driver.findElement(By.css('input[aria-label="OAuth Client ID"]')).sendKeys('kivo-e2e-client');
    // (From here on: an earlier sign-in named its own page.)
    const from = app.output().length;
    await clickButton('Sign in with OAuth');
    await waitFor(() => js('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Waiting for the browser…")'), { what: 'the waiting button' });
    // Headless, the page is not opened: its address is named on standard error.
    const link = await waitFor(() => app.output().slice(from).match(/kivo: headless: sign-in page not opened: (\S+)/)?.[1], { what: 'the authorization page', timeoutMs: 20_000 });
    const page = new URL(link);
    assert.equal(page.origin, 'https://gitea.test');
    assert.equal(page.pathname, '/login/oauth/authorize');
    assert.equal(page.searchParams.get('client_id'), 'kivo-e2e-client');
    assert.equal(page.searchParams.get('code_challenge_method'), 'S256');
    assert.equal(page.searchParams.get('scope'), 'read:user write:repository write:issue');
    oauth.challenge = page.searchParams.get('code_challenge');
    const redirect = new URL(page.searchParams.get('redirect_uri'));
    assert.equal(redirect.hostname, '127.0.0.1');
    assert.equal(redirect.pathname, '/callback');
    const state = page.searchParams.get('state');
    assert.equal(state.length, 32);

    const icon = await fetch(new URL('/favicon.ico', redirect));
    assert.equal(icon.status, 404);
    const other = await fetch(`${redirect}?code=${OAUTH_CODE}&state=not-this-one`);
    assert.equal(other.status, 400);
    assert.equal(await other.text(), 'This sign-in response does not belong to the sign-in in progress.');
    const ok = await fetch(`${redirect}?code=${OAUTH_CODE}&state=${encodeURIComponent(state)}`);
    assert.equal(ok.status, 200);
    assert.match(await ok.text(), /<h1>Signed in<\/h1><p>You can close this tab and return to kivo\.<\/p>/);

    const line = await waitFor(async () => (await text('[data-testid=oauth-error]')) ??
      ((await text('[data-testid=code-hosting-status]'))?.includes('(OAuth)') ? text('[data-testid=code-hosting-status]') : null), { what: 'the OAuth line' });
    assert.equal(line, 'Connected gitea.test as alice (OAuth)');
    const accounts = JSON.parse(fs.readFileSync(findFile(app.home.dir, 'forge-accounts.json'), 'utf8'));
    const gitea = accounts.find((a) => a.kind === 'gitea');
    assert.equal(gitea.authMethod, 'oauth');
    assert.equal(gitea.host, 'gitea.test');
    const exchange = fakes.hosts['gitea.test'].journal.filter((j) => j.path === '/login/oauth/access_token');
    assert.equal(exchange.length, 1);
    const form = new URLSearchParams(exchange[0].body);
    assert.equal(form.get('redirect_uri'), redirect.href);
    assert.equal(form.get('client_id'), 'kivo-e2e-client');
  });

  test('a device sign-in refuses an event channel it cannot read, before asking the host', async () => {
    const cases = [
      ['not-a-channel', 'invalid args `onEvent` for command `pr_account_device_start`: invalid channel value `not-a-channel`, expected a string in the `__CHANNEL__:ID` format'],
      ['__CHANNEL__:x', 'invalid args `onEvent` for command `pr_account_device_start`: invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format'],
      [7, 'invalid args `onEvent` for command `pr_account_device_start`: expected a channel'],
    ];
    for (const [onEvent, want] of cases)
      assert.equal((await invoke(app.driver, 'pr_account_device_start', { kind: 'github', host: 'github.com', onEvent })).error, want);
  });

  test('a device sign-in names an unknown kind before the host, and a host without a client id by its canonical name', async () => {
    const onEvent = '__CHANNEL__:4242';
    const cases = [
      [{ kind: 'nope', host: 'not a host' }, 'bad:unknown code host kind nope'],
      [{ kind: 'gitlab', host: 'GitLab.Example.ORG/' }, 'bad:device sign-in is not configured for gitlab.example.org'],
      [{ kind: 'github', host: 'GitHub.example.org/' }, 'bad:device sign-in is not configured for github.example.org'],
    ];
    for (const [args, want] of cases)
      assert.equal((await invoke(app.driver, 'pr_account_device_start', { ...args, onEvent })).error, want);
    // Cancelling a flow that is not running is no error.
    assert.equal(await invokeOk(app.driver, 'pr_account_device_cancel', { flowId: 'flow-00000000' }), null);
  });

  test('a device-code sign-in to GitHub shows its code and connects once approved', async () => {
    await clickButton('Sign in to GitHub in the browser');
    await waitFor(() => text('[data-testid=device-code]'), { what: 'the code panel' });
    const panel = await text('[data-testid=device-code]');
    assert.match(panel, /^Enter this code on github\.com:/);
    assert.equal(await text('[data-testid=device-user-code]'), 'WDJB-MJHT');
    assert.ok(panel.includes('Waiting for approval…'), panel);
    assert.ok(panel.includes('Open github.com'), panel);
    // GitHub names no page with the code in it: the plain verification page is the one handed over.
    await watchOpened();
    await clickButton('Open github.com');
    assert.deepEqual(await waitFor(async () => {
      const o = await js('return window.__e2eOpened');
      return o.length ? o : null;
    }, { what: 'the verification page handed over' }), ['https://github.com/login/device']);
    await js('document.querySelector("[data-testid=device-code]").scrollIntoView({ block: "center" })');
    await shot('code-hosting-device.png');
    // Still waiting after the polls so far were answered "pending".
    await waitFor(() => fakes.hosts['github.com'].journal.some((j) => j.path === '/login/oauth/access_token'), { what: 'a first poll', timeoutMs: 20_000 });
    assert.ok((await text('[data-testid=device-code]')).includes('Waiting for approval…'));
    githubApproval.open = true;
    assert.equal(await status((s) => s.includes('devi') || s.includes(':'), 'the device line'), 'Connected github.com as devi');
    assert.equal(await text('[data-testid=device-code]'), null, 'the panel closes');
    const accounts = JSON.parse(fs.readFileSync(findFile(app.home.dir, 'forge-accounts.json'), 'utf8'));
    const github = accounts.filter((a) => a.kind === 'github');
    assert.equal(github.length, 1, 'the new sign-in replaced the CLI one of the same host');
    assert.equal(github[0].authMethod, 'device');
    const body = new URLSearchParams(fakes.hosts['github.com'].journal.find((j) => j.path === '/login/device/code').body);
    assert.equal(body.get('client_id'), 'Iv1.e2eclient');
    assert.equal(body.get('scope'), 'repo read:org');
  });

  test('a Microsoft sign-in stores an Azure DevOps account for the organization', async () => {
    assert.equal(await js('return [...document.querySelectorAll("button")].find((b) => b.textContent === "Sign in with Microsoft").disabled'), true);
    // An organization the form cannot read keeps the button disabled; nothing is said beside it.
    const org = await app.driver.findElement(By.css('input[aria-label="Azure DevOps organization for Microsoft sign-in"]'));
    await org.sendKeys('fab rikam');
    assert.equal(await js('return [...document.querySelectorAll("button")].find((b) => b.textContent === "Sign in with Microsoft").disabled'), true);
    assert.equal(await text('[data-testid=ms-org-needs]'), null);
    await shot('code-hosting-ms-org.png');
    await org.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await org.sendKeys(Key.BACK_SPACE);
    await org.sendKeys('Fabrikam');
    await clickButton('Sign in with Microsoft');
    await waitFor(() => text('[data-testid=device-user-code]'), { what: 'the Microsoft code' });
    assert.equal(await text('[data-testid=device-user-code]'), 'MSCODE12');
    assert.match(await text('[data-testid=device-code]'), /^Enter this code on microsoft\.com:/);
    assert.equal(await status((s) => s.includes('mona') || s.includes(':'), 'the Microsoft line'), 'Connected dev.azure.com as mona@fabrikam.example');
    const accounts = JSON.parse(fs.readFileSync(findFile(app.home.dir, 'forge-accounts.json'), 'utf8'));
    const azure = accounts.find((a) => a.kind === 'azure');
    assert.equal(azure.authMethod, 'device');
    assert.equal(azure.org, 'fabrikam');
    assert.equal(azure.basePath, '/fabrikam');
    assert.equal(azure.name, 'Mona Lisa');
    const asked = new URLSearchParams(fakes.hosts['login.microsoftonline.com'].journal[0].body);
    assert.equal(asked.get('scope'), '499b84ac-1321-427f-aa17-267ca6975798/.default offline_access');
    // Its hour (here 30 s) nearly up, the sign-in ends: the check finds it needs a new sign-in,
    // Microsoft is not asked to renew it and Azure DevOps never sees another token.
    const checked = await invokeOk(app.driver, 'pr_account_check', { accountId: azure.id });
    assert.equal(checked.health, 'reauth');
    const renewals = fakes.hosts['login.microsoftonline.com'].journal
      .map((j) => new URLSearchParams(j.body)).filter((b) => b.get('grant_type') === 'refresh_token');
    assert.deepEqual(renewals, []);
    assert.ok(!fakes.hosts['dev.azure.com'].journal.some((j) => j.headers.authorization === `Bearer ${MS_RENEWED}`),
      'no renewed token reached Azure DevOps');
  });

  test('a collection of an Azure DevOps Server connects with a token and keeps the version it accepts', async () => {
    await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="azure-server"]')).click();
    await app.driver.findElement(By.css('input[aria-label="Collection URL"]')).sendKeys('https://azure.test/tfs/DefaultCollection');
    await app.driver.findElement(By.css('input[aria-label="Access token"]')).sendKeys(SERVER_PAT);
    await clickButton('Verify and save');
    assert.equal(await status((s) => s.includes('dana') || s.includes(':'), 'the server line'),
      'Connected azure.test/tfs/defaultcollection as dana');
    await js('document.querySelector("[data-testid=code-hosting-status]").scrollIntoView({ block: "center" })');
    await shot('code-hosting-azure-server.png');
    const raw = fs.readFileSync(findFile(app.home.dir, 'forge-accounts.json'), 'utf8');
    assert.ok(!raw.includes(SERVER_PAT), 'no token in the account file');
    const server = JSON.parse(raw).find((a) => a.host === 'azure.test');
    assert.equal(server.kind, 'azure');
    assert.equal(server.org, 'defaultcollection');
    assert.equal(server.basePath, '/tfs/defaultcollection');
    assert.equal(server.apiVersion, '7.0');
    assert.equal(server.authMethod, 'pat');
  });

  test('a GitLab device sign-in by keyboard: the code is copied, its page opened, an expired code says so, and a second try connects', async () => {
    const focused = () => js(`const a = document.activeElement;
      return !a || a === document.body ? "body" : (a.getAttribute("aria-label") ?? a.textContent);`);
    const onFocus = (want) => waitFor(async () => ((await focused()) === want ? true : null), { what: `the keyboard on "${want}"` })
      .catch(async (e) => { throw new Error(`${e.message}, not on ${await js('return document.activeElement?.outerHTML.slice(0, 160)')}`); });
    await watchOpened();
    gitlabApproval.expire = true;
    const start = await app.driver.findElement(By.css('[data-device-start="gitlab"]'));
    assert.equal(await start.getText(), 'Sign in to GitLab in the browser');
    await js('arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus()', start);
    await start.sendKeys(Key.ENTER);
    assert.equal(await waitFor(() => text('[data-testid=device-user-code]'), { what: 'the GitLab code' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[data-testid=device-message]')} ${await text('[data-testid=code-hosting-status]')}`); }), 'GLAB-7K2Q');
    const panel = await text('[data-testid=device-code]');
    assert.equal(panel, 'Enter this code on gitlab.com:GLAB-7K2QCopy codeOpen gitlab.comWaiting for approval…');
    await onFocus('Copy code');
    await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
    const copied = await app.driver.executeAsyncScript(`const done = arguments[0];
      navigator.clipboard.readText().then((t) => done({ t }), (e) => done({ e: String(e) }));`);
    assert.deepEqual(copied, { t: 'GLAB-7K2Q' });
    await app.driver.switchTo().activeElement().sendKeys(Key.TAB);
    await onFocus('Open gitlab.com');
    await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
    assert.deepEqual(await waitFor(async () => {
      const o = await js('return window.__e2eOpened');
      return o.length ? o : null;
    }, { what: 'the verification page handed over' }), ['https://gitlab.com/oauth/device?user_code=GLAB-7K2Q']);
    await js('document.querySelector("[data-testid=device-code]").scrollIntoView({ block: "center" })');
    await shot('code-hosting-gitlab-device.png');
    // The host says the code expired: the panel goes, the words say so, the keyboard is back on the button.
    assert.equal(await waitFor(() => text('[data-testid=device-message]'), { what: 'the expiry', timeoutMs: 20_000 }),
      'The sign-in code expired. Try again.');
    assert.equal(await text('[data-testid=device-code]'), null, 'the panel closes');
    await onFocus('Sign in to GitLab in the browser');
    await shot('code-hosting-gitlab-expired.png');
    gitlabApproval.expire = false;
    await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await waitFor(() => text('[data-testid=device-user-code]'), { what: 'the second code' });
    // However quickly the code comes back, the keyboard goes on from the start button to the code.
    await onFocus('Copy code');
    assert.equal(await text('[data-testid=device-message]'), null, 'the expiry words left with the new try');
    assert.equal(await status((s) => s.includes('gale'), 'the GitLab line')
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[data-testid=device-message]')} ${JSON.stringify(fakes.hosts['gitlab.com'].journal.map((j) => j.path))}`); }),
    'Connected gitlab.com as gale');
    await onFocus('Connected gitlab.com as gale');
    const accounts = JSON.parse(fs.readFileSync(findFile(app.home.dir, 'forge-accounts.json'), 'utf8'));
    const gitlab = accounts.find((a) => a.kind === 'gitlab');
    assert.equal(gitlab.authMethod, 'device');
    assert.equal(gitlab.host, 'gitlab.com');
    assert.equal(gitlab.login, 'gale');
    const row = await text(`[data-settings-row="account-${gitlab.id}"]`);
    assert.match(row, /@gale · browser sign-in/);
    const asked = fakes.hosts['gitlab.com'].journal.filter((j) => j.path === '/oauth/authorize_device').map((j) => new URLSearchParams(j.body));
    assert.equal(asked.length, 2);
    assert.equal(asked[0].get('client_id'), 'gl-e2e-application');
    assert.equal(asked[0].get('scope'), 'api');
    const polled = fakes.hosts['gitlab.com'].journal.filter((j) => j.path === '/oauth/token').map((j) => new URLSearchParams(j.body));
    assert.equal(polled.at(-1).get('device_code'), 'dc-GLAB-7K2Q');
    assert.equal(polled.at(-1).get('grant_type'), 'urn:ietf:params:oauth:grant-type:device_code');
  });

  test('leaving the section ends a device sign-in that waits for approval', async () => {
    gitlabApproval.open = false;
    const polls = () => fakes.hosts['gitlab.com'].journal.filter((j) => j.path === '/oauth/token').length;
    const before = polls();
    await clickButton('Sign in to GitLab in the browser');
    await waitFor(() => text('[data-testid=device-user-code]'), { what: 'the code panel' });
    await waitFor(() => polls() > before, { what: 'a first poll', timeoutMs: 20_000 });
    await app.driver.findElement(By.css('[data-settings-section="general"]')).click();
    await waitFor(() => js('return !document.querySelector("[data-testid=settings-code-hosting]")'), { what: 'the section left' });
    const left = polls();
    // Two poll intervals later the host has heard nothing more (a poll already on its way may land).
    await new Promise((r) => setTimeout(r, 11_000));
    assert.ok(polls() <= left + 1, `${polls() - left} polls after leaving`);
    await app.driver.findElement(By.css('[data-settings-section="codeHosting"]')).click();
    await waitFor(() => js('return !!document.querySelector("[data-testid=settings-code-hosting]")'), { what: 'the section again' });
    assert.equal(await text('[data-testid=device-code]'), null, 'no code waits any more');
    gitlabApproval.open = true;
  });

  test('by keyboard a device sign-in hands the keyboard to its code, and back to its button once the user refuses it', async () => {
    const focused = () => js(`const a = document.activeElement;
      return !a || a === document.body ? "body" : (a.getAttribute("aria-label") ?? a.textContent);`);
    githubApproval.deny = true;
    const start = await app.driver.findElement(By.xpath('//button[normalize-space(.)="Sign in to GitHub in the browser"]'));
    await js('arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus()', start);
    await start.sendKeys(Key.ENTER);
    await waitFor(() => text('[data-testid=device-user-code]'), { what: 'the code panel' });
    await waitFor(async () => ((await focused()) === 'Copy code' ? true : null), { what: 'the keyboard on "Copy code"' });
    assert.equal(await waitFor(() => text('[data-testid=device-message]'), { what: 'the refusal', timeoutMs: 20_000 }), 'access denied');
    assert.equal(await text('[data-testid=device-code]'), null, 'the panel closes');
    await waitFor(async () => ((await focused()) === 'Sign in to GitHub in the browser' ? true : null), { what: 'the keyboard back on the button' });
    githubApproval.deny = false;
  });

  // Last: it ends the application.
  test('quitting while a device sign-in waits for approval ends it at once', async () => {
    githubApproval.open = false;
    await clickButton('Sign in to GitHub in the browser');
    await waitFor(() => text('[data-testid=device-user-code]'), { what: 'the code panel' });
    const started = Date.now();
    await app.terminate();
    assert.ok(Date.now() - started < 5_000, `quit took ${Date.now() - started} ms`);
    assert.ok(!app.output().includes('still running at quit'), app.output().slice(-2000));
  });
});
