// Pull Requests before any code host is connected, in the real window: the app says what it is
// for and where sign-ins are kept, and its one button opens Settings at Code hosting; an account
// connected there, and disconnected again, shows in the app that stays open beside it, and one
// connected anew takes its "sign-in expired" out of the inbox at once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { FakeHost } from '../fakes/kit.mjs';

import { gitIn, invoke, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

describe('Pull Requests with no account in the real window', { timeout: 90_000 }, () => {
  let app;
  let wm;
  let gitlab;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);

  before(async () => {
    gitlab = await new FakeHost().start();
    gitlab.routes = [
      { path: '/api/v4/user', auth: 'Bearer glpat-e2e-beside-0123456789', json: { username: 'alice' } },
      { path: '/api/v4/personal_access_tokens/self', auth: 'Bearer glpat-e2e-beside-0123456789', json: { scopes: ['api'] } },
      // What the app asks next (its inbox) finds nothing waiting.
      { prefix: '/api/v4/', auth: 'Bearer glpat-e2e-beside-0123456789', json: [] },
      { prefix: '/api/', status: 401, json: { message: '401 Unauthorized' } },
    ].map((r) => ({ ...r, used: 0 }));
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } });
    const project = path.join(app.home.dir, 'site');
    fs.mkdirSync(project);
    gitIn(project, app.home.home)('init', '-q', '-b', 'main');
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
  });

  after(async () => {
    await app?.stop();
    await gitlab?.close();
    wm?.kill();
  });

  test('the empty state names what to do and opens Settings at Code hosting', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    const shown = await waitFor(() => text('[data-pulls-empty]'), { what: 'the empty state', timeoutMs: 20_000 });
    assert.equal(shown, 'Connect GitHub or GitLab to review pull requests from all your projects here. '
      + 'Sign-ins stay on this computer, in the system keyring.Connect in Settings › Code hosting');
    if (process.env.KIVO_E2E_SHOTS) {
      fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'pulls-no-account.png')]);
    }
    (await app.driver.findElement({ css: '[data-pulls-empty] button' })).click();
    const current = await waitFor(() => js('return document.querySelector("[data-settings-app]")?.dataset.settingsCurrent ?? null'),
      { what: 'Settings' });
    assert.equal(current, 'codeHosting');
  });

  test('an account connected in Settings, and disconnected, shows in the app open beside it', async () => {
    // Both on screen: Settings where the button put it, the app on the stage.
    assert.equal(await js('return window.__KIVO_STORES__.useStage.getState().openOnStage("pulls")'), 'pulls');
    await waitFor(() => text('[data-pulls-empty]'), { what: 'the empty state beside Settings' });
    await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="gitlab"]')).click();
    await app.driver.findElement(By.css('input[aria-label="Server (optional)"]')).sendKeys(`http://localhost:${gitlab.port}`);
    await app.driver.findElement(By.css('input[aria-label="Access token"]')).sendKeys('glpat-e2e-beside-0123456789');
    await app.driver.findElement(By.xpath('//button[normalize-space(.)="Verify and save"]')).click();
    await waitFor(async () => ((await text('[data-testid=code-hosting-status]')) === `Connected localhost:${gitlab.port} as alice` ? true : null),
      { what: 'the connected line' });
    await waitFor(async () => ((await text('[data-pulls-empty]')) === null ? true : null), { what: 'the app without its empty state' });
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'pulls-beside-settings.png')]);
    await app.driver.findElement(By.xpath('//button[normalize-space(.)="Disconnect"]')).click();
    await waitFor(async () => ((await text('[data-testid=code-hosting-status]')) === `Disconnected localhost:${gitlab.port}` ? true : null),
      { what: 'the disconnected line' });
    await waitFor(() => text('[data-pulls-empty]'), { what: 'the empty state again' });
  });

  test('a sign-in renewed in Settings takes its "sign-in expired" out of the inbox beside it at once', async () => {
    const routes = (token) => [
      { path: '/api/v4/user', auth: `Bearer ${token}`, json: { username: 'alice' } },
      { path: '/api/v4/personal_access_tokens/self', auth: `Bearer ${token}`, json: { scopes: ['api'] } },
      { prefix: '/api/v4/', auth: `Bearer ${token}`, json: [] },
      { prefix: '/api/', status: 401, json: { message: '401 Unauthorized' } },
    ].map((r) => ({ ...r, used: 0 }));
    const connect = async (token) => {
      // The form is empty after each connection.
      for (const [label, value] of [['Server (optional)', `http://localhost:${gitlab.port}`], ['Access token', token]]) {
        const input = await app.driver.findElement(By.css(`input[aria-label="${label}"]`));
        await js('arguments[0].scrollIntoView({ block: "center" })', input);
        await input.sendKeys(value);
      }
      // The panel scrolls; the button is pressed where it stands.
      await js('arguments[0].scrollIntoView({ block: "center" }); arguments[0].click()', await app.driver.findElement(By.xpath('//button[normalize-space(.)="Verify and save"]')));
      // A save empties the token field; the line then says what was connected.
      await waitFor(() => js('return document.querySelector(\'input[aria-label="Access token"]\').value === "" || null'), { what: 'the form sent' });
      assert.equal(await text('[data-testid=code-hosting-status]'), `Connected localhost:${gitlab.port} as alice`);
    };
    gitlab.routes = routes('glpat-e2e-first-0123456789');
    await connect('glpat-e2e-first-0123456789');
    // The Settings panel lies over the app's left edge: its controls are pressed where they are.
    await js('arguments[0].click()', await waitFor(async () => (await app.driver.findElements(By.css('[data-pulls-mode="inbox"]')))[0], { what: 'the inbox tab' }));
    // The host stops taking the token; the app's Refresh meets it.
    gitlab.routes = routes('glpat-e2e-second-0123456789');
    await js('arguments[0].click()', await app.driver.findElement(By.css('[data-pulls-refresh]')));
    const banner = await waitFor(() => text('[data-inbox-account-error]'), { what: 'the expired sign-in', timeoutMs: 20_000 });
    assert.equal(banner, `localhost:${gitlab.port}: sign-in expiredReconnect`);
    // Connected again with a new token (the same user keeps the account): no Refresh is needed.
    await connect('glpat-e2e-second-0123456789');
    await waitFor(async () => ((await text('[data-inbox-account-error]')) === null ? true : null), { what: 'the banner gone' });
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'pulls-inbox-renewed.png')]);
  });
});
