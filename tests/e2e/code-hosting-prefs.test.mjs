// The pull-request preferences of Settings › Code hosting in the real window: the
// notification choice the notifier reads is set here and saved, and the muted pull requests
// are counted with a button that unmutes them all; the token form links to the page where a
// token is made for the hosts whose page is known (a Gitea / Forgejo server's over https on
// the server typed and nowhere else), and to none for self-hosted Bitbucket or Azure DevOps.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('pull request preferences in Settings › Code hosting', { timeout: 120_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const saved = async (key) => {
    await app.driver.executeAsyncScript('const done = arguments[arguments.length - 1]; window.__KIVO_STORES__.useSettings.getState().flush().then(() => done(), () => done());');
    return (await invokeOk(app.driver, 'settings_load')).settings?.[key] ?? (await invokeOk(app.driver, 'settings_load'))[key];
  };

  before(async () => {
    app = await startApp();
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    // Two pull requests muted from their tabs' menus earlier.
    await js('window.__KIVO_STORES__.useSettings.getState().update({ pullsMuted: ["h/o/r#1", "h/o/r#2"] })');
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings"])');
    await waitFor(() => js('return !!document.querySelector("[data-settings-app]")'), { what: 'the settings app' });
    await app.driver.findElement(By.css('[data-settings-section="codeHosting"]')).click();
  });

  after(async () => {
    await app?.stop();
  });

  test('"Needs me" is chosen and saved; the hint is the one the notifier follows', async () => {
    const group = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid=code-hosting-notifications]')))[0], { what: 'the notification choice' });
    assert.equal(await js('return document.querySelector("[data-testid=code-hosting-notifications] input:checked").value'), 'all');
    await (await group.findElement(By.css('input[value="needs-input"]'))).click();
    await waitFor(async () => (await saved('pullsNotifications')) === 'needs-input', { what: 'the choice saved' });
    await (await group.findElement(By.css('input[value="off"]'))).click();
    await waitFor(async () => (await saved('pullsNotifications')) === 'off', { what: '"Off" saved' });
  });

  test('the muted count and "Unmute all"', async () => {
    // The row has no title: its one line of text is the count, in the hint's type.
    const row = await waitFor(() => js('const r = document.querySelector("[data-settings-row=pullsMuted]"); if (!r || !r.querySelector("[data-testid=code-hosting-unmute]")) return null; const w = r.firstElementChild; return { lines: w.children.length, text: w.textContent, hint: w.firstElementChild.classList.contains("text-muted") }'),
      { what: 'the muted row' });
    assert.deepEqual(row, { lines: 1, text: '2 muted pull requests', hint: true });
    await js('document.querySelector("[data-settings-row=pullsMuted]").scrollIntoView({ block: "center" })');
    await viewShot(app, 'code-hosting-prefs.png');
    await app.driver.findElement(By.css('[data-testid=code-hosting-unmute]')).click();
    await waitFor(async () => JSON.stringify(await saved('pullsMuted')) === '[]', { what: 'nothing muted' });
    assert.equal(await js('return !!document.querySelector("[data-testid=code-hosting-unmute]")'), false);
  });

  test('"Create a token ↗" shows for Gitea / Forgejo, opening the typed server\'s page over https, and not for self-hosted Bitbucket or Azure DevOps', async () => {
    const kind = await app.driver.findElement(By.css('select[aria-label="Code host"]'));
    const button = () => js('return !!document.querySelector("[data-testid=token-create]")');
    const second = async (label, value) => {
      const box = await app.driver.findElement(By.css(`input[aria-label="${label}"]`));
      await js('arguments[0].select()', box);
      await box.sendKeys(value);
      await waitFor(async () => (await js('return arguments[0].value', box)) === value, { what: `${label} typed` });
    };
    const choose = async (name, label) => {
      await kind.findElement(By.xpath(`./option[normalize-space()="${name}"]`)).click();
      await waitFor(async () => (await app.driver.findElements(By.css(`input[aria-label="${label}"]`))).length > 0, { what: `the ${label} field` });
    };
    const browserUrls = () => js(`return Object.values(window.__KIVO_STORES__.useStage.getState().views)
      .filter((v) => v.app === 'browser').map((v) => JSON.stringify(v.state ?? {}))`);
    // Self-hosted servers: the help text alone, whatever server is typed.
    for (const [name, label, typed] of [
      ['Bitbucket Data Center', 'Server', 'http://Bitbucket.Corp.Example:7990/bitbucket/'],
      ['Azure DevOps Server', 'Collection URL', 'https://ado.corp.example/tfs/DefaultCollection'],
    ]) {
      await choose(name, label);
      await second(label, typed);
      assert.equal(await button(), false, `no token page for ${name}`);
    }
    await choose('Gitea / Forgejo', 'Server (optional)');
    // A typed server that would name another host gets no button.
    await second('Server (optional)', 'me@evil.example');
    assert.equal(await button(), false, 'no page for an address with an account part');
    await second('Server (optional)', 'https://Git.Corp.Example/');
    await waitFor(button, { what: 'the button' });
    await viewShot(app, 'code-hosting-token-page.png');
    const before = (await browserUrls()).length;
    await app.driver.findElement(By.css('[data-testid=token-create]')).click();
    const opened = await waitFor(async () => {
      const all = await browserUrls();
      return all.length > before ? all.at(-1) : null;
    }, { what: 'the token page opened', timeoutMs: 30_000 });
    assert.ok(opened.includes('https://git.corp.example/user/settings/applications'), opened);
  });
});
