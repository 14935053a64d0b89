// Settings › Code hosting as a new user meets it, in the real window with a real Secret
// Service: no accounts at first; a GitLab token that the host refuses stores nothing; one it
// accepts is verified and saved (the record in forge-accounts.json without the token, the
// token in the keychain under "forge.{id}"); after the host revokes it a check asks to sign
// in again; disconnecting removes the row and the secret; by keyboard alone the same steps
// keep the keyboard in the section, and a check the host does not answer is not called a dead
// sign-in. The fake GitLab listens on
// 127.0.0.1 and is reached as localhost over plain http, as a local server would be.
// Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { FakeHost } from '../fakes/kit.mjs';
import { defaultState as githubState, startGithub } from '../fakes/github.mjs';
import { findDir, findFile, invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { startKeyring } from './lib/keyring.mjs';

const GOOD = 'glpat-e2e-accepted-0123456789';
const BAD = 'glpat-e2e-refused-9876543210';

function gitlabKnowing(token) {
  return [
    { path: '/api/v4/user', auth: `Bearer ${token}`, json: { username: 'alice', name: 'Alice Example' } },
    { path: '/api/v4/personal_access_tokens/self', auth: `Bearer ${token}`, json: { scopes: ['api'] } },
    { prefix: '/api/', status: 401, json: { message: '401 Unauthorized' } },
  ].map((r) => ({ ...r, used: 0 }));
}

describe('Settings › Code hosting in the real window', { timeout: 240_000 }, () => {
  let app;
  let keyring;
  let gitlab;
  let server;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
  const clickButton = async (label) => {
    const xpath = `//button[normalize-space(.)=${JSON.stringify(label)}]`;
    await waitFor(async () => (await app.driver.findElement(By.xpath(xpath))).isEnabled(), { what: `${label} enabled`, timeoutMs: 10_000 });
    // The page may still be scrolling a line it just changed into view; the click waits until
    // the button is on screen and nothing lies over its middle.
    await waitFor(() => js(`const b = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
      if (!b) return false;
      b.scrollIntoView({ block: "nearest" });
      const r = b.getBoundingClientRect();
      return b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));`, xpath), { what: `${label} on screen`, timeoutMs: 10_000 });
    await app.driver.findElement(By.xpath(xpath)).click();
  };
  const accountsFile = () => findFile(app.home.dir, 'forge-accounts.json');

  before(async () => {
    keyring = await startKeyring();
    gitlab = await new FakeHost().start();
    server = `localhost:${gitlab.port}`;
    // A visible run: headless mode keeps secrets in its sealed file, and this test shows them
    // in the desktop keychain as a user's run keeps them.
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    await gitlab?.close();
    await keyring?.stop();
  });

  test('a new user finds no code hosts and the token form', async () => {
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings"])');
    await waitFor(() => js('return !!document.querySelector("[data-settings-app]")'), { what: 'the settings app' });
    await app.driver.findElement(By.css('[data-settings-section="codeHosting"]')).click();
    await waitFor(() => js('return document.querySelector("[data-testid=settings-code-hosting]")?.textContent.includes("No code hosts connected yet.")'),
      { what: 'the empty account list' });
    assert.match(await text('[data-testid=code-hosting-intro]'), /^Your own GitHub, GitLab, Gitea \/ Forgejo, Bitbucket and Azure DevOps sign-ins/);
    assert.equal(await js('return [...document.querySelectorAll("button")].find((b) => b.textContent === "Verify and save").disabled'), true);
    // The back end behind it: an empty list, no host with browser sign-in (no device client
    // ids ship), and a check of an account that does not exist.
    assert.deepEqual(await invokeOk(app.driver, 'pr_accounts_list'), []);
    assert.deepEqual(await invokeOk(app.driver, 'pr_device_hosts'), []);
    const missing = await invoke(app.driver, 'pr_account_check', { accountId: 'gl-00000000' });
    assert.equal(missing.ok, false);
    assert.match(missing.error, /notfound:no such account/);
  });

  test('a token the host refuses is not stored', async () => {
    gitlab.routes = gitlabKnowing(GOOD);
    await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="gitlab"]')).click();
    await app.driver.findElement(By.css('input[aria-label="Server (optional)"]')).sendKeys(`http://${server}`);
    await app.driver.findElement(By.css('input[aria-label="Access token"]')).sendKeys(BAD);
    await clickButton('Verify and save');
    const error = await waitFor(() => text('[data-testid=token-error]'), { what: 'the refusal' });
    assert.ok(!error.includes(BAD), `the token is not shown: ${error}`);
    assert.equal(accountsFile(), null);
    assert.equal(await js('return document.querySelector("[data-testid=code-hosting-accounts]").textContent'), 'No code hosts connected yet.');
  });

  test('the token form waits for an e-mail or organization it can use, its button disabled, with no words of its own', async () => {
    const replace = async (css, value) => {
      const input = await app.driver.findElement(By.css(css));
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys(Key.BACK_SPACE);
      if (value) await input.sendKeys(value);
    };
    const token = 'e2e-token-0123456789';
    const saveDisabled = () => js('return [...document.querySelectorAll("button")].find((b) => b.textContent === "Verify and save").disabled');
    const cases = [
      { kind: 'bitbucket', label: 'Atlassian account email', typed: '', disabled: true },
      { kind: 'bitbucket', label: 'Atlassian account email', typed: 'me@', disabled: true },
      { kind: 'bitbucket', label: 'Atlassian account email', typed: 'me@example.test', disabled: false },
      { kind: 'azure', label: 'Azure DevOps organization', typed: '', disabled: true },
      { kind: 'azure', label: 'Azure DevOps organization', typed: 'fabrikam.example', disabled: true },
      // Only a name, its cloud address or its older address: not a clone address with an account name.
      { kind: 'azure', label: 'Azure DevOps organization', typed: 'https://alice@dev.azure.com/Contoso/Project/_git/repo', disabled: true },
      { kind: 'azure', label: 'Azure DevOps organization', typed: 'https://dev.azure.com/Contoso/Project', disabled: false },
      { kind: 'azure', label: 'Azure DevOps organization', typed: 'Fabrikam', disabled: false },
    ];
    for (const c of cases) {
      await app.driver.findElement(By.css(`select[aria-label="Code host"] option[value="${c.kind}"]`)).click();
      await replace(`input[aria-label="${c.label}"]`, c.typed);
      await replace('input[aria-label="Access token"]', token);
      await waitFor(async () => (await saveDisabled()) === c.disabled, { what: `the button for ${c.kind} ${JSON.stringify(c.typed)}` });
      assert.equal(await text('[data-testid=token-needs]'), null);
      assert.equal(await text('[data-testid=token-error]'), null);
      if (process.env.KIVO_E2E_SHOTS && c.typed === 'me@') execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'code-hosting-needs.png')]);
    }
    await replace('input[aria-label="Azure DevOps organization"]', '');
    await replace('input[aria-label="Access token"]', '');
    assert.equal(accountsFile(), null);
  });

  test('what the back end refuses in the form is said in its own words, and nothing is stored', async () => {
    const replace = async (css, value) => {
      const input = await app.driver.findElement(By.css(css));
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys(Key.BACK_SPACE);
      if (value) await input.sendKeys(value);
    };
    const cases = [
      // The server answers the check (a 401 counts as GitLab); the token is refused on this side.
      { kind: 'gitlab', server: `http://${server}`, token: 'glpat with-a-space', want: 'the token looks malformed' },
      { kind: 'github', server: 'http://github.example.test', token: 'ghp_e2e', want: 'only https servers are supported' },
      { kind: 'gitlab', server: 'ftp://git.example.test', token: 'glpat-e2e', want: 'not a valid server address: ftp://git.example.test' },
      { kind: 'gitlab', server: 'https://me@git.example.test', token: 'glpat-e2e', want: 'not a valid server address: https://me@git.example.test' },
      // A Gitea server is reached over https only, a local one included.
      { kind: 'gitea', server: `http://${server}`, token: 'gitea-e2e', want: 'only https servers are supported' },
    ];
    gitlab.routes = gitlabKnowing(GOOD);
    for (const c of cases) {
      await app.driver.findElement(By.css(`select[aria-label="Code host"] option[value="${c.kind}"]`)).click();
      await replace('input[aria-label="Server (optional)"]', c.server);
      await replace('input[aria-label="Access token"]', c.token);
      await clickButton('Verify and save');
      const error = await waitFor(() => text('[data-testid=token-error]'), { what: `the refusal of ${c.kind} ${c.server}` });
      assert.equal(error, c.want, `${c.kind} ${c.server}`);
      assert.equal(accountsFile(), null);
    }
    await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="gitlab"]')).click();
    await replace('input[aria-label="Server (optional)"]', `http://${server}`);
  });

  test('an accepted token is verified, saved apart from the record and shown as connected', async () => {
    const tokenInput = await app.driver.findElement(By.css('input[aria-label="Access token"]'));
    // As a user replaces a pasted text: select it all and paste over it.
    await tokenInput.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await tokenInput.sendKeys(Key.BACK_SPACE);
    await tokenInput.sendKeys(GOOD);
    assert.equal(await js('return document.querySelector(\'input[aria-label="Access token"]\').value'), GOOD);
    await clickButton('Verify and save');
    const status = await waitFor(async () => {
      const s = await text('[data-testid=code-hosting-status]');
      return s && s.endsWith('as alice') ? s : null;
    }, { what: 'the connected line' }).catch(async (e) => {
      throw new Error(`${e.message}; the form says: ${await text('[data-testid=token-error]')}`);
    });
    assert.equal(status, `Connected ${server} as alice`);
    await waitFor(() => js('return document.querySelector("[data-testid=account-health]")?.textContent === "Connected"'), { what: 'the badge' });
    assert.equal(await js('return document.querySelector("input[aria-label=\\"Access token\\"]").value'), '', 'the token field clears');

    const file = accountsFile();
    assert.ok(file, 'forge-accounts.json was written');
    const raw = fs.readFileSync(file, 'utf8');
    assert.ok(!raw.includes(GOOD), 'no token in the account file');
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    const [account] = JSON.parse(raw);
    assert.equal(account.login, 'alice');
    assert.equal(account.host, server);
    assert.equal(keyring.lookup(`forge.${account.id}`), GOOD);
    const row = await text(`[data-settings-row="account-${account.id}"]`);
    assert.match(row, /GitLab · localhost:\d+/);
    assert.match(row, /@alice · token · api/);

    if (process.env.KIVO_E2E_SHOTS) {
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'code-hosting-connected.png')]);
    }
  });

  test('after the host revokes the token a check asks to sign in again', async () => {
    gitlab.routes = gitlabKnowing('some-other-token');
    await clickButton(`Check ${server}`);
    await waitFor(() => js('return document.querySelector("[data-testid=account-health]")?.textContent === "Re-auth needed"'),
      { what: 'the re-auth badge' });
    assert.equal(await text('[data-testid=code-hosting-status]'), `${server}: sign-in needs to be renewed`);
  });

  test('disconnecting removes the row and the secret', async () => {
    const [account] = JSON.parse(fs.readFileSync(accountsFile(), 'utf8'));
    await clickButton('Disconnect');
    // The account has no unsent review comments in the outbox, so nothing is asked first.
    await waitFor(async () => (await text('[data-testid=code-hosting-status]')) === `Disconnected ${server}`, { what: 'the disconnected line' });
    await waitFor(() => js('return document.querySelector("[data-testid=code-hosting-accounts]").textContent === "No code hosts connected yet."'),
      { what: 'the empty list again' });
    assert.deepEqual(JSON.parse(fs.readFileSync(accountsFile(), 'utf8')), []);
    assert.equal(keyring.lookup(`forge.${account.id}`), null);
  });

  test('a GitHub Enterprise server is recognised by the form; its refusal shows beside the button, in view', async () => {
    const gh = await startGithub();
    try {
      gh.github = { ...githubState(), token: 'ghp-e2e-form-other-0123456789' };
      const host = `127.0.0.1:${gh.port}`;
      await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="github"]')).click();
      // As a user replaces a text: select it all, delete it, then type.
      const replace = async (input, value) => {
        await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
        await input.sendKeys(Key.BACK_SPACE);
        await input.sendKeys(value);
      };
      await replace(await app.driver.findElement(By.css('input[aria-label="Server (optional)"]')), `http://${host}`);
      const tokenInput = await app.driver.findElement(By.css('input[aria-label="Access token"]'));
      await replace(tokenInput, 'ghp-e2e-form-refused-0123456789');
      await clickButton('Verify and save');
      const error = await waitFor(() => text('[data-testid=token-error]'), { what: 'the refusal' });
      assert.ok(!error.includes('ghp-e2e-form-refused'), `the token is not shown: ${error}`);
      assert.doesNotMatch(error, /does not look like a GitHub server/);
      const placed = await js(`const e = document.querySelector("[data-testid=token-error]");
        const b = [...document.querySelectorAll("button")].find((x) => x.textContent === "Verify and save");
        const r = e.getBoundingClientRect(), rb = b.getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + Math.min(r.width, 20) / 2, r.y + r.height / 2);
        return { inView: r.top >= 0 && r.bottom <= window.innerHeight && e.contains(hit), besideButton: Math.abs(r.top - rb.top) < rb.height };`);
      assert.deepEqual(placed, { inView: true, besideButton: true });
      if (process.env.KIVO_E2E_SHOTS) {
        execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'code-hosting-github-refused.png')]);
      }

      // A server that takes any token: only its description says it is GitHub.
      gh.github.token = null;
      await replace(tokenInput, 'ghp-e2e-form-accepted-0123456789');
      await clickButton('Verify and save');
      const status = await waitFor(async () => {
        const t = await text('[data-testid=code-hosting-status]');
        return t && t.endsWith('as octocat') ? t : null;
      }, { what: 'the connected line' }).catch(async (e) => {
        throw new Error(`${e.message}; the form says: ${await text('[data-testid=token-error]')}`);
      });
      assert.equal(status, `Connected ${host} as octocat`);
      assert.ok(gh.journal.some((r) => r.method === 'GET' && r.path === '/api/v3/meta'), 'the form asked the server what it is');
      const [account] = await invokeOk(app.driver, 'pr_accounts_list');
      assert.deepEqual([account.kind, account.login], ['github', 'octocat']);
      await invokeOk(app.driver, 'pr_account_remove', { accountId: account.id });
    } finally {
      await gh.close();
    }
  });
  test('by keyboard a token is saved, checked and disconnected, the keyboard keeping its place', async () => {
    const replace = async (css, value) => {
      const input = await app.driver.findElement(By.css(css));
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys(Key.BACK_SPACE);
      if (value) await input.sendKeys(value);
    };
    // What holds the keyboard: a status line by its test id, a control by its label or text.
    const focused = () => js(`const a = document.activeElement;
      return !a || a === document.body ? "body" : (a.dataset.testid ?? a.getAttribute("aria-label") ?? a.textContent);`);
    const press = async (...keys) => (await app.driver.switchTo().activeElement()).sendKeys(...keys);
    const line = (want) => waitFor(async () => ((await text('[data-testid=code-hosting-status]')) === want ? want : null), { what: want });
    gitlab.routes = gitlabKnowing(GOOD);
    await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="gitlab"]')).click();
    await replace('input[aria-label="Server (optional)"]', `http://${server}`);
    await replace('input[aria-label="Access token"]', GOOD);
    await press(Key.TAB);
    assert.equal(await focused(), 'Verify and save');
    // The button is disabled while the token is proven and the form empties after: the line
    // that says what was connected takes the keyboard, not the window's body.
    await press(Key.ENTER);
    await line(`Connected ${server} as alice`);
    await waitFor(async () => ((await focused()) === 'code-hosting-status' ? true : null), { what: 'the keyboard on the connected line' });
    await press(Key.SHIFT, Key.TAB);
    assert.equal(await focused(), 'Disconnect');
    await press(Key.SHIFT, Key.TAB);
    assert.equal(await focused(), `Check ${server}`);

    // A host that does not answer says nothing about the sign-in: the check does not call it
    // dead, and the keyboard stays on the button that was pressed.
    gitlab.routes = [{ prefix: '/api/', fault: 'drop', used: 0 }];
    await press(Key.ENTER);
    await line(`${server}: the sign-in could not be checked now; try again later`);
    await waitFor(() => js('return document.querySelector("[data-testid=account-health]")?.textContent === "Unknown" || null'), { what: 'the Unknown badge' });
    await waitFor(async () => ((await focused()) === `Check ${server}` ? true : null), { what: 'the keyboard back on the check' });
    if (process.env.KIVO_E2E_SHOTS) {
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'code-hosting-check-unknown.png')]);
    }

    // The row goes with its buttons; the keyboard goes to the line that says so, and on from there.
    await press(Key.TAB);
    assert.equal(await focused(), 'Disconnect');
    await press(Key.ENTER);
    await line(`Disconnected ${server}`);
    await waitFor(async () => ((await focused()) === 'code-hosting-status' ? true : null), { what: 'the keyboard on the disconnected line' });
    await press(Key.TAB);
    assert.equal(await focused(), 'Use GitHub CLI sign-in');
    assert.deepEqual(await invokeOk(app.driver, 'pr_accounts_list'), []);
  });
  test('disconnecting an account with an unsent comment asks first; declining keeps it, agreeing deletes the comment too', async () => {
    gitlab.routes = gitlabKnowing(GOOD);
    const account = await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitlab', host: `http://${server}`, token: GOOD, username: null, org: null });
    await invokeOk(app.driver, 'pr_draft_save', { key: `${server}/o/r#7`, entry: { clientId: 'unsent-0000-0001', anchor: null, body: 'Not sent yet', mode: 'single', inReplyTo: null, headSha: 'a'.repeat(40) } });
    assert.equal(await invokeOk(app.driver, 'pr_outbox_count', { accountId: account.id }), 1);
    assert.ok(findDir(app.home.dir, account.id, 'pr-review'), 'the comment is kept in its drafts folder');
    // The section lists what the back end holds once it reloads (leaving and coming back).
    await app.driver.findElement(By.css('[data-settings-section="general"]')).click();
    await app.driver.findElement(By.css('[data-settings-section="codeHosting"]')).click();
    const disconnect = `//*[@data-settings-row="account-${account.id}"]//button[normalize-space(.)="Disconnect"]`;
    const button = await waitFor(async () => (await app.driver.findElements(By.xpath(disconnect)))[0], { what: 'the account row' });
    const dialog = () => js(`const d = document.querySelector('[role="dialog"]');
      return d ? { title: d.querySelector("h2")?.textContent, body: d.querySelector("[data-dialog-body]")?.textContent, focus: document.activeElement.textContent } : null;`);
    // By keyboard: the question's default is to keep the account.
    await js('arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus()', button);
    await button.sendKeys(Key.ENTER);
    const asked = await waitFor(dialog, { what: 'the question' });
    assert.deepEqual(asked, {
      title: `Disconnect ${server}?`,
      body: '1 unsent review comment saved on this computer for this account is deleted too. Send or copy it first to keep it.',
      focus: 'Cancel',
    });
    if (process.env.KIVO_E2E_SHOTS) {
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'code-hosting-disconnect-unsent.png')]);
    }
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.ENTER);
    await waitFor(async () => ((await dialog()) === null ? true : null), { what: 'the question closed' });
    await waitFor(() => js('return document.activeElement === arguments[0] || null', button), { what: 'the keyboard back on Disconnect' });
    assert.equal((await invokeOk(app.driver, 'pr_accounts_list')).length, 1);
    assert.equal(await invokeOk(app.driver, 'pr_outbox_count', { accountId: account.id }), 1);

    await button.sendKeys(Key.ENTER);
    await waitFor(dialog, { what: 'the question again' });
    await app.driver.findElement(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="Disconnect"]')).click();
    await waitFor(async () => ((await text('[data-testid=code-hosting-status]')) === `Disconnected ${server}` ? true : null), { what: 'the disconnected line' });
    assert.deepEqual(await invokeOk(app.driver, 'pr_accounts_list'), []);
    assert.equal(await invokeOk(app.driver, 'pr_outbox_count', { accountId: account.id }), 0);
    assert.equal(findDir(app.home.dir, account.id, 'pr-review'), null, 'the drafts folder is gone');
  });
});
