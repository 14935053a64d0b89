// The browser's header offers installing the page it shows: a button that appears only while the
// view's tab shows a web page, opens the install dialog on that page and reads the site at once,
// and installs the site as an app of the dock.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { invokeOk, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { endSiteWindow, startSiteWindow } from './lib/webapp-site.mjs';

describe('the browser header\'s install button', { timeout: 100_000 }, () => {
  let app;
  let site;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const button = (label) => waitFor(async () => (await app.driver.findElements({ xpath: `//button[normalize-space()=${JSON.stringify(label)}]` }))[0], { what: `"${label}"` });
  const text = () => js('return document.body.innerText + "\\n" + window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message).join("\\n")');
  const sees = (words) => waitFor(async () => (await text()).includes(words), { what: words, timeoutMs: 10_000 })
    .catch(async (e) => { throw new Error(`${e.message}; the window reads: ${(await text()).slice(-400)}`); });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const installButtons = () => app.driver.findElements({ css: '[data-browser-install]' });
  const go = async (address) => {
    const field = await q('[data-browser-address]', 'the address bar');
    await app.driver.actions().clear();
    await field.click();
    await field.sendKeys(address, Key.ENTER);
  };

  before(async () => {
    ({ site, wm, app } = await startSiteWindow());
  });

  after(() => endSiteWindow({ site, wm, app }));

  test('shows only for a web page, opens the dialog on that page and installs it', async () => {
    await (await q('[data-dock] [data-app="browser"]', 'the dock\'s browser')).click();
    await q('[data-browser-address]', 'the address bar');
    // A browser without a web page offers nothing to install: the header has been drawn for it.
    await painted(app.driver);
    assert.equal((await installButtons()).length, 0);

    await go(`${site.base}/app/`);
    await waitFor(() => js('return Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs).some((t) => t.url.endsWith("/app/") && !t.loading)'),
      { what: 'the app page in a tab' })
      .catch(async (e) => { shot('webapp-install-header-failed.png'); throw new Error(`${e.message}: ${JSON.stringify(await js('return Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs).map((t) => [t.url, t.loading])'))}; ${(await text()).slice(-300)}`); });
    const install = await waitFor(async () => (await installButtons())[0], { what: 'the header\'s install button' });
    assert.equal(await install.getAttribute('aria-label'), 'Install as app');
    assert.equal(await install.getAttribute('title'), 'Install as app');
    // It sits in the view's header, beside the view's own controls.
    assert.equal(await js('return !!arguments[0].closest("[data-app-header-actions]")', install), true);
    await painted(app.driver);
    shot('webapp-install-header-button.png');
    await install.click();

    // The dialog is titled for an address, skips the address step and reads the page's site.
    await q('[data-webapp-install="details"]', 'the details step');
    assert.ok(await app.driver.findElement({ xpath: '//*[normalize-space()="Install as app"]' }));
    const name = await waitFor(async () => {
      const field = (await app.driver.findElements({ xpath: '//*[@data-webapp-install="details"]//label[.//span[normalize-space()="Name"]]//input' }))[0];
      return field && (await field.getAttribute('value')) === 'Fixture Mail' ? field : null;
    }, { what: 'the name read from the manifest' });
    assert.ok(name);
    assert.ok(site.seen.includes('/manifest.json'), 'the site\'s manifest was read');
    await painted(app.driver);
    shot('webapp-install-header.png');
    await (await button('Install')).click();
    await sees('Installed “Fixture Mail');
    const apps = (await invokeOk(app.driver, 'webapps_list', {})).apps;
    assert.equal(apps.length, 1);
    assert.equal(apps[0].startUrl, `${site.base}/app/`);
    await q(`[data-dock] [data-app="web:${apps[0].id}"] img`, 'the new dock entry with its icon');
  });
});
