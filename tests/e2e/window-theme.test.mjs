// The native window follows the theme chosen in the interface: a theme picked from the
// palette reaches the window (and with it the page's colour scheme), and "system" gives the
// choice back to the desktop, which in this run states none.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { invokeOk, startApp, waitFor } from './lib/harness.mjs';

describe('the window theme in the real window', { timeout: 180_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    app = await startApp();
    await waitFor(() => js('return !!document.querySelector("[data-stage]")'), { what: 'the stage' });
  });

  after(async () => {
    await app?.stop();
  });

  async function pick(title) {
    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.dataset.testid === "palette-input"'),
      { what: 'the palette input', timeoutMs: 10_000 });
    await app.driver.actions().sendKeys(title).perform();
    await waitFor(() => js(`const r = document.querySelector('[role=option][data-index="0"]');
      return !!r && r.textContent.includes(arguments[0]);`, title), { what: `the row ${title}` });
    await app.driver.actions().sendKeys(Key.ENTER).perform();
  }

  test('dark, light and system picked in the palette set the window theme', async () => {
    // With no wish of the desktop's, GTK's own light theme is shown first.
    assert.equal(await invokeOk(app.driver, 'plugin:window|theme'), 'light');
    const steps = [['Theme: Dark', 'dark'], ['Theme: Light', 'light'], ['Theme: Dark', 'dark'], ['Theme: System', 'light']];
    for (const [title, want] of steps) {
      await pick(title);
      await waitFor(async () => (await invokeOk(app.driver, 'plugin:window|theme')) === want,
        { what: `the window theme ${want} after ${title}`, timeoutMs: 5_000 });
      await waitFor(() => js('return document.documentElement.dataset.theme === arguments[0];', want),
        { what: `the page theme ${want} after ${title}`, timeoutMs: 5_000 });
      assert.equal(await js('return matchMedia("(prefers-color-scheme: dark)").matches;'), want === 'dark', title);
    }
  });
});
