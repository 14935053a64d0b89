// The browser's sleep and keep-awake items in the real window, driven by WebDriver: the tab
// menu offers "Open in system browser", "Sleep tab", "Keep this tab awake" and "Always keep
// {host} awake"; a refused sleep shows its reason; the site and tab switches are stored and
// shown checked; the More menu's "Sleep other tabs" and "Sleep tabs in other workspaces" report
// what slept; a tab's tooltip ends with its memory line.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';

import { invokeOk, screenShot, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('sleep and keep-awake items of the browser menus in the real window', { timeout: 100_000 }, () => {
  let app;
  let wm;
  let server;
  let port;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => screenShot(app, name);
  const settings = () => invokeOk(app.driver, 'settings_load');
  const type = async (text) => {
    await app.driver.actions().clear();
    const el = await app.driver.findElement(By.css('[data-browser-address]'));
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await el.sendKeys(text, Key.ENTER);
  };
  const stripTabs = () => js('return [...document.querySelectorAll("[data-browser-view] [data-strip-tab]")].map((e) => e.dataset.stripTab)');
  const selectedTab = () => js('return document.querySelector("[data-browser-view] [data-strip-tab][aria-selected=true]").dataset.stripTab');
  const liveTab = (id) => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]] ?? null', id);
  // The open menu's items as {label, disabled, checked}.
  const menuItems = () => js(`return [...document.querySelectorAll('[role="menu"] [role^="menuitem"]')].map((e) => ({
      text: e.textContent, disabled: e.getAttribute('aria-disabled') === 'true' || e.disabled === true, checked: e.getAttribute('aria-checked') === 'true' }))`);
  const openTabMenu = async (id) => {
    await app.driver.actions().contextClick(await app.driver.findElement(By.css(`[data-browser-view] [data-strip-tab="${id}"]`))).perform();
    await waitFor(async () => (await menuItems()).length > 0, { what: 'the tab menu' });
  };
  const pick = async (starts) => {
    const item = await waitFor(async () => (await app.driver.findElements(By.xpath(`//*[@role="menu"]//*[starts-with(@role,"menuitem")][starts-with(normalize-space(.), "${starts}")]`)))[0], { what: `the item ${starts}` });
    await item.click();
  };
  const item = async (starts) => (await menuItems()).find((i) => i.text.startsWith(starts));
  const toasts = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
  const closeMenu = async () => {
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await menuItems()).length === 0, { what: 'the menu to close' });
  };

  before(async () => {
    server = await startPageServer({ '*': (req) => `<title>Page ${req.url.slice(1)}</title><p>${req.url}</p>` });
    port = server.port;
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await (await app.driver.findElement(By.css('[data-dock] [data-app="browser"]'))).click();
    await waitFor(() => js('return !!document.querySelector("[data-browser-address]")'), { what: 'the address bar' });
    await type(`127.0.0.1:${port}/one`);
    await waitFor(async () => (await stripTabs()).length === 1, { what: 'the first tab' });
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await stripTabs()).length === 2, { what: 'the second tab' });
    await type(`127.0.0.1:${port}/two`);
    await waitFor(async () => (await liveTab((await stripTabs())[1]))?.title === 'Page two', { what: 'the second page' });
  });

  after(async () => {
    await app?.stop();
    server?.close();
    wm?.kill();
  });

  test('the tab menu offers the system browser and sleep items; a refused sleep shows why', async () => {
    // The tab on screen: the one selected in the strip.
    const shown = await selectedTab();
    assert.equal(shown, (await stripTabs())[1]);
    await openTabMenu(shown);
    const items = await menuItems();
    const labels = items.map((i) => i.text);
    // Linux is never told kivo is the default browser, so the system browser is offered.
    assert.ok(labels.some((l) => l.startsWith('Open in system browser')), labels.join(' | '));
    const at = (s) => labels.findIndex((l) => l.startsWith(s));
    assert.ok(at('Reload') < at('Open in system browser') && at('Open in system browser') < at('Copy address'));
    assert.ok(at('Unpin tab') < at('Sleep tab') || at('Pin tab') < at('Sleep tab'));
    assert.ok(at('Sleep tab') < at('Keep this tab awake') && at('Keep this tab awake') < at('Always keep 127.0.0.1 awake') && at('Always keep 127.0.0.1 awake') < at('Close other tabs'));
    assert.match((await item('Sleep tab')).text, /frees its memory/);
    assert.equal((await item('Sleep tab')).disabled, false);
    assert.equal((await item('Keep this tab awake')).checked, false);
    assert.equal((await item('Always keep 127.0.0.1 awake')).checked, false);
    shot('tab-menu-sleep.png');
    // The tab is on screen (a menu over its page does not count as hiding it): the memory saver
    // refuses, and the toast says why. The release of the right button that opened the menu
    // selected nothing, so the tab is still the one shown.
    await pick('Sleep tab');
    const refusal = await waitFor(async () => (await toasts()).find((m) => m.startsWith('This tab stays awake: ')), { what: 'the refusal toast', timeoutMs: 10_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await toasts())}`); });
    assert.equal(refusal, 'This tab stays awake: on screen');
    assert.ok(!refusal.startsWith('this tab'), refusal);
    assert.notEqual((await liveTab(shown)).asleep, true);
    assert.equal(await selectedTab(), shown);
  });

  test('"Always keep {host} awake" and "Keep this tab awake" are stored and shown checked; a kept tab offers no Sleep', async () => {
    const [first, second] = await stripTabs();
    await openTabMenu(first);
    // The release of the right button lands on the tab under the menu and selects nothing.
    await sleep(300);
    assert.equal(await selectedTab(), second);
    assert.ok((await menuItems()).length > 0);
    await pick('Always keep 127.0.0.1 awake');
    await waitFor(async () => (await settings()).browser?.keepAwakeSites?.length === 1, { what: 'the kept site' });
    assert.deepEqual((await settings()).browser.keepAwakeSites, ['127.0.0.1']);

    await openTabMenu(first);
    assert.equal((await item('Always keep 127.0.0.1 awake')).checked, true);
    await pick('Keep this tab awake');
    await waitFor(async () => (await liveTab(first))?.keepAwake === true, { what: 'the tab kept awake' });

    await openTabMenu(first);
    assert.equal((await item('Keep this tab awake')).checked, true);
    assert.equal((await item('Sleep tab')).disabled, true);
    shot('tab-menu-kept-awake.png');
    // Both switches turn off again; the other browser preferences stay.
    await pick('Always keep 127.0.0.1 awake');
    await waitFor(async () => (await settings()).browser?.keepAwakeSites?.length === 0, { what: 'the site no longer kept' });
    await openTabMenu(first);
    await pick('Keep this tab awake');
    await waitFor(async () => (await liveTab(first))?.keepAwake !== true, { what: 'the tab no longer kept' });
  });

  test('the More menu sleeps other tabs and tabs of other workspaces and reports what slept', async () => {
    const more = () => app.driver.findElement(By.css('[data-browser-view] [aria-label="More"]'));
    await (await more()).click();
    await waitFor(async () => (await menuItems()).length > 0, { what: 'the More menu' });
    const labels = (await menuItems()).map((i) => i.text);
    const at = (s) => labels.findIndex((l) => l.startsWith(s));
    assert.ok(at('Memory…') >= 0 && at('Memory…') < at('Sleep other tabs') && at('Sleep other tabs') < at('Sleep tabs in other workspaces'), labels.join(' | '));
    assert.ok(at('Open page in system browser') > at('Copy as Markdown link'), labels.join(' | '));
    assert.equal((await item('Sleep other tabs')).disabled, false);
    shot('more-menu-sleep.png');
    // The other tab was on screen a moment ago, so it stays awake and is counted as kept.
    await pick('Sleep other tabs');
    const report = await waitFor(async () => (await toasts()).find((m) => /^(No tab went to sleep|Put \d+ tabs? to sleep)/.test(m)), { what: 'the sleep report', timeoutMs: 10_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await toasts())}`); });
    // How long "a moment ago" lasts is the memory saver's; on a busy machine the moment may
    // have passed and the tab sleeps. Either way the report says what happened.
    assert.ok(['No tab went to sleep · 1 kept awake (in use)', 'Put 1 tab to sleep'].includes(report), report);
    await (await more()).click();
    await pick('Sleep tabs in other workspaces');
    await waitFor(async () => (await toasts()).includes('No tab went to sleep'), { what: 'the empty sleep report' });
  });

  test("a tab's tooltip ends with its memory line from the memory report", async () => {
    const [first] = await stripTabs();
    const tabEl = () => app.driver.findElement(By.css(`[data-browser-view] [data-strip-tab="${first}"]`));
    const address = () => app.driver.findElement(By.css('[data-browser-address]'));
    // A hovered tab reads the report again once the one it shows is a few seconds old, so its
    // line catches up with the tab's state within that time: the pointer leaves and comes back
    // until it has.
    let memory;
    let row;
    const title = await waitFor(async () => {
      await app.driver.actions().move({ origin: await address() }).perform();
      await app.driver.actions().move({ origin: await tabEl() }).perform();
      const t = await js('return document.querySelector(`[data-browser-view] [data-strip-tab="${arguments[0]}"]`).title', first);
      if (t.split('\n').length !== 4) return null;
      memory = t.split('\n')[3];
      row = (await invokeOk(app.driver, 'browser_memory')).tabs.find((r) => r.id === first);
      return !row?.why || memory.includes(`Kept awake: ${row.why}`) ? t : null;
    }, { what: 'the memory line in the tooltip', timeoutMs: 20_000 }).catch((e) => { throw new Error(`${e.message}: ${memory} // ${JSON.stringify(row)}`); });
    const [name, url, session] = title.split('\n');
    assert.equal(name, 'Page one');
    assert.equal(url, `http://127.0.0.1:${port}/one`);
    assert.match(session, / — /);
    // The row of the report: no size is known here, so the line says why the tab stays awake,
    // or that it sleeps, with no freed figure.
    assert.equal(memory, row.state === 'asleep' ? 'Sleeping · opens where you left it' : `Kept awake: ${row.why}`, JSON.stringify(row));
    // With the setting off the tooltip is the title, address and session only.
    await js('const s = window.__KIVO_STORES__.useSettings.getState(); s.update({ browser: { ...(s.settings.browser ?? {}), memoryInTooltips: false } })');
    await waitFor(async () => (await js('return document.querySelector(`[data-browser-view] [data-strip-tab="${arguments[0]}"]`).title', first)).split('\n').length === 3, { what: 'the tooltip without memory' });
  });
});
