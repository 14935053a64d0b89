// Signing in to code hosts without typing a token, in the real window of a headless run whose
// code-host test hooks send the public host names to fakes on 127.0.0.1 over TLS: the real
// GitHub CLI (`gh`, with a configuration of its own and no network) hands over its token,
// which is proven with the host and kept in memory only.
// Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { startFakeHosts } from './lib/fakehosts.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

const CLI_TOKEN = 'gho_e2eFromTheCli0123456789';

function findFile(dir, name) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (entry.name === name) {
      return p;
    }
  }
  return null;
}

describe('Settings › Code hosting sign-ins without a typed token', { timeout: 240_000 }, () => {
  let app;
  let fakes;
  let ghConfig;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
  const clickButton = async (label) => {
    const xpath = `//button[normalize-space(.)=${JSON.stringify(label)}]`;
    await waitFor(async () => (await app.driver.findElement(By.xpath(xpath))).isEnabled(), { what: `${label} enabled`, timeoutMs: 10_000 });
    await app.driver.findElement(By.xpath(xpath)).click();
  };
  // A headless window lies off-screen, so the view itself is captured.
  const shot = async (name) => {
    if (!process.env.KIVO_E2E_SHOTS) return;
    fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, name), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  };
  const status = (pred, what) => waitFor(async () => {
    const s = await text('[data-testid=code-hosting-status]');
    return s && pred(s) ? s : null;
  }, { what, timeoutMs: 30_000 });

  before(async () => {
    fakes = await startFakeHosts({ 'api.github.com': {} });
    fakes.hosts['api.github.com'].routes = [
      { path: '/user', auth: `Bearer ${CLI_TOKEN}`, headers: { 'x-oauth-scopes': 'repo, read:org' }, json: { login: 'octo', name: 'Octo Cat' } },
      { prefix: '/', status: 401, json: { message: 'Bad credentials' } },
    ].map((r) => ({ ...r, used: 0 }));
    ghConfig = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-gh-'));
    fs.writeFileSync(path.join(ghConfig, 'hosts.yml'), `github.com:\n    oauth_token: ${CLI_TOKEN}\n    user: octo\n    git_protocol: https\n`);
    app = await startApp({ env: { ...fakes.env, GH_CONFIG_DIR: ghConfig } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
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
});
