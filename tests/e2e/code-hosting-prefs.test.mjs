// The pull-request preferences of Settings › Code hosting in the real window: the
// notification choice the notifier reads is set here and saved, and the muted pull requests
// are counted with a button that unmutes them all.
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
    const row = await waitFor(() => js('const b = document.querySelector("[data-testid=code-hosting-unmute]"); return b ? b.closest("[data-settings-row], div").parentElement.textContent : null'),
      { what: 'the muted row' });
    assert.match(row, /2 muted pull requests/);
    await viewShot(app, 'code-hosting-prefs.png');
    await app.driver.findElement(By.css('[data-testid=code-hosting-unmute]')).click();
    await waitFor(async () => JSON.stringify(await saved('pullsMuted')) === '[]', { what: 'nothing muted' });
    assert.equal(await js('return !!document.querySelector("[data-testid=code-hosting-unmute]")'), false);
  });
});
