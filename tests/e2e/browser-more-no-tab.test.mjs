// A narrow Browser view without a live tab: its More menu carries the developer items, and the
// items that need a page (the screenshot setting and the colour picker among them) are disabled
// until a page is open.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

describe('the More menu of a Browser view without a live tab', { timeout: 180_000 }, () => {
  let app;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = (css) => app.driver.findElement({ css });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const viewTabs = () => js(`const v = document.querySelector("[data-browser-view]");
    return v ? window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state.tabs.length : null;`);
  // Each named row of the open menu: whether it is disabled.
  const rows = (names) => js(`const all = [...document.querySelectorAll("[role=menu] [role^=menuitem]")];
    if (!all.length) return null;
    return arguments[0].map((n) => { const r = all.find((e) => e.textContent.startsWith(n)); return r ? r.disabled : "missing"; });`, names);
  // The web page's entries are left out of the menu on any other page, and without one.
  const NAMES = ['New tab', 'Find in page', 'Save screenshots to Downloads', 'Pick colour…', 'Full page', 'Console', 'Search tabs…', 'Copy page address', 'Copy as Markdown link', 'Install as app…'];
  const NOT_WEB = [false, 'missing', 'missing', 'missing'];

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('the page items are disabled with no tab, and enabled once a page is open', async () => {
    await (await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="browser"]' }))[0], { what: 'the dock button' })).click();
    await waitFor(() => js('return !!document.querySelector("[data-browser-address]")'), { what: 'the Browser view' });
    // The view's own tab, when it opened with one, is closed: no tab is left.
    if ((await viewTabs()) > 0) {
      await js('document.querySelector("[data-browser-view]").focus()');
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
    }
    await waitFor(async () => (await viewTabs()) === 0, { what: 'a view without tabs' });
    // Narrower than 520 pixels, the toolbar hands the developer items to More.
    await js('document.querySelector("[data-browser-view]").style.width = "480px"');
    await waitFor(() => js('return !document.querySelector("[data-browser-view] [aria-label=Developer]")'), { what: 'the narrow toolbar' });

    await (await q('[data-browser-view] [aria-label="More"]')).click();
    const none = await waitFor(() => rows(NAMES), { what: 'the More menu' });
    assert.deepEqual(none, [false, true, true, true, true, true, ...NOT_WEB]);
    // The menu is taller than the window: the screenshot group is scrolled into sight.
    await js('[...document.querySelectorAll("[role=menu] [role^=menuitem]")].find((e) => e.textContent.startsWith("Pick colour")).scrollIntoView({ block: "center" })');
    await painted(app.driver, { what: 'the More menu' });
    shot('browser-more-no-tab.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu closed' });

    // With a page open (the start page) the same items run.
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    // The view shows the start page without a tab as well: the tab's record in the store is what counts.
    await waitFor(() => js(`const v = document.querySelector("[data-browser-view]");
      const t = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state.tabs[0];
      return !!t && !!window.__KIVO_BROWSER__.useBrowser.getState().tabs[t.id]`), { what: 'a live tab' });
    await waitFor(() => js('return !!document.querySelector("[data-browser-start]")'), { what: 'the start page' });
    await (await q('[data-browser-view] [aria-label="More"]')).click();
    const some = await waitFor(() => rows(NAMES), { what: 'the More menu with a tab' });
    assert.deepEqual(some, [false, true, false, false, false, false, ...NOT_WEB]);
    await js('[...document.querySelectorAll("[role=menu] [role^=menuitem]")].find((e) => e.textContent.startsWith("Sleep tabs in other")).scrollIntoView({ block: "center" })');
    await painted(app.driver, { what: 'the More menu on the start page' });
    shot('browser-more-start-page.png');
  });
});
