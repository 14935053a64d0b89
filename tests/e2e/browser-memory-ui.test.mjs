// The memory panel and the "Browser & links" settings in the real window, driven by
// WebDriver: the panel opens from the browser's menu with no figures of its own and the keyboard
// on the list (Tab reaches the rows' buttons), a row's Sleep
// turns it into "Sleeping"; the section refuses a custom search address without %s, changes
// only "openIn" of the links, writes the kept sites as a list and offers no deletion of the
// only profile; in Settings in the side panel the memory table fits its narrow pane.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';

import { invokeOk, screenShot, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('memory panel and Browser & links settings in the real window', { timeout: 150_000 }, () => {
  let app;
  let wm;
  let server;
  let tab;
  let openedAt;
  let view;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => screenShot(app, name);
  const settings = () => invokeOk(app.driver, 'settings_load');

  before(async () => {
    server = await startPageServer({ '*': '<title>Quiet page</title><p>quiet</p>' });
    wm = await startWindowManager();
    // A visible window, for the screenshots.
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await (await app.driver.findElement(By.css('[data-dock] [data-app="browser"]'))).click();
    await waitFor(() => js('return !!document.querySelector("[data-browser-address]")'), { what: 'the address bar' });
    view = await js('return document.querySelector("[data-browser-view]").dataset.browserView');
    // The user's own tab is the one the view shows: an agent's tab the view takes goes behind it
    // (a view showing nothing would show the agent's tab, and a page on screen never sleeps).
    const address = await app.driver.findElement(By.css('[data-browser-address]'));
    await address.click();
    await address.sendKeys(server.url('/mine'), Key.ENTER);
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.url === server.url('/mine') && !t.loading), { what: 'the user\'s tab' });
    // A tab the agent opened, hidden: it may sleep once it is no longer "shown a moment ago".
    tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: server.url('/q'), openedBy: 'agent' } });
    openedAt = Date.now();
  });

  after(async () => {
    await app?.stop();
    server?.close();
    wm?.kill();
  });

  test('Settings › Browser & links refuses a bare custom host, keeps the other link keys, writes the kept sites', async () => {
    await waitFor(() => js(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("browser");
      if (!document.querySelector("[data-settings-section-body=browser]")) stores.useStage.getState().openApp("settings");
      return !!document.querySelector("[data-settings-section-body=browser]");`), { what: 'the Browser & links section' });

    await js(`const s = document.querySelector('select[aria-label="Search engine"]'); s.value = "custom";
      s.dispatchEvent(new Event("change", { bubbles: true }));`);
    const field = await app.driver.findElement(By.xpath('//label[.="Search URL"]/following-sibling::input'));
    await field.sendKeys('search.example.com');
    assert.equal(await js('return document.querySelector("[data-template-check]").textContent'), 'Put %s where the search words go');
    assert.equal((await settings()).browser?.searchEngine, undefined, 'nothing is written');

    const choose = (label, value) => js(`const s = document.querySelector('select[aria-label="' + arguments[0] + '"]'); s.value = arguments[1]; s.dispatchEvent(new Event("change", { bubbles: true }));`, label, value);
    await choose('Dev server links', 'system');
    await (await app.driver.findElement(By.css('[role="switch"][aria-label="Open links in kivo apps"]'))).click();
    await waitFor(async () => (await settings()).links?.useApps === false, { what: 'the first link settings' });
    await choose('Open links in', 'system');
    await waitFor(async () => (await settings()).links?.openIn === 'system', { what: 'the links setting' });
    assert.deepEqual((await settings()).links, { openIn: 'system', localhostIn: 'system', useApps: false });

    const sites = await app.driver.findElement(By.css('textarea[aria-label="Always keep these sites awake"]'));
    await js('arguments[0].scrollIntoView({ block: "center" })', sites);
    // Leaving the field writes its list even without an edit (here the empty one).
    assert.equal((await settings()).browser?.keepAwakeSites, undefined, 'no kept sites stored yet');
    await sites.click();
    await js('arguments[0].blur()', sites);
    await waitFor(async () => Array.isArray((await settings()).browser?.keepAwakeSites), { what: 'the kept sites written on blur' });
    assert.deepEqual((await settings()).browser.keepAwakeSites, []);
    await sites.click();
    await sites.sendKeys('a.com, b.com', Key.ENTER, Key.ENTER, 'c.com');
    await js('arguments[0].blur()', sites);
    await waitFor(async () => (await settings()).browser?.keepAwakeSites?.length > 0, { what: 'the kept sites' });
    assert.deepEqual((await settings()).browser.keepAwakeSites, ['a.com', 'b.com', 'c.com']);

    const del = await waitFor(async () => (await app.driver.findElements(By.css('button[aria-label="Delete Default"]')))[0], { what: 'the profile row' });
    assert.equal(await del.isEnabled(), false);
    await js('document.querySelector("[data-settings-links]").scrollIntoView({ block: "start" })');
    await painted(app.driver, { what: 'the links rows' });
    shot('settings-browser-links.png');
    await js('document.querySelector("[data-settings-profiles]").scrollIntoView({ block: "start" })');
    await painted(app.driver, { what: 'the profile rows' });
    shot('settings-browser-profiles.png');
  });
  test('Settings › Memory says what sleeps, offers its choices and writes them', async () => {
    const section = await waitFor(() => js('return document.querySelector("[data-settings-memory]")?.innerText'), { what: 'the Memory section' });
    for (const text of [
      'Hidden tabs can sleep: their page process goes and they open where you left them — same tab, history and scroll. Tabs on screen, playing sound, in a call, with unsent text, downloading or used by an agent in the last 15 minutes never sleep. Web apps keep running.',
      'Memory saver', 'Balanced: tabs sleep when the system runs low on memory, above the memory for tabs, or after they were hidden a long time. Maximum: sooner, with less memory. Off: only when the system is about to run out.',
      'Sleep tabs hidden for', 'A tab you have not looked at for this long goes to sleep.',
      'Memory for tabs', 'When tabs in the background use more, the ones you used least recently sleep. Web apps, tabs on screen and tabs kept awake (sound, unsent text, a dev server…) do not count.',
      "Also from a tab's menu.", 'Keep dev servers awake', 'localhost, 127.0.0.1, *.localhost and *.test pages keep their state. Off: they sleep only when the system runs low on memory, and last.',
      'Show memory in tab tooltips', 'Hovering a tab shows what it uses, or that it sleeps.',
    ]) assert.ok(section.includes(text), text);
    const options = (label) => js(`return [...document.querySelector('select[aria-label="' + arguments[0] + '"]').options].map((o) => o.textContent)`, label);
    assert.deepEqual(await options('Memory saver'), ['Off', 'Balanced', 'Maximum']);
    assert.deepEqual(await options('Sleep tabs hidden for'), ['30 minutes', '1 hour', '4 hours', '12 hours', 'Never']);
    // The installed memory is not read here, so the automatic budget names no size.
    assert.deepEqual(await options('Memory for tabs'), ['Automatic', '1.0 GB', '2.0 GB', '4.0 GB', '8.0 GB']);
    assert.equal(await js('return document.querySelector(\'select[aria-label="Sleep tabs hidden for"]\').value'), '240');
    await js('document.querySelector("[data-settings-memory]").scrollIntoView({ block: "start" })');
    await painted(app.driver, { what: 'the Memory rows' });
    shot('settings-browser-memory.png');
    const choose = (label, value) => js(`const s = document.querySelector('select[aria-label="' + arguments[0] + '"]'); s.value = arguments[1]; s.dispatchEvent(new Event("change", { bubbles: true }));`, label, value);
    await choose('Sleep tabs hidden for', 'never');
    await waitFor(async () => (await settings()).browser?.sleepAfterMin === null, { what: 'never by time' });
    await choose('Memory for tabs', '1024');
    await waitFor(async () => (await settings()).browser?.tabBudgetMb === 1024, { what: 'the budget' });
    await choose('Memory saver', 'off');
    await waitFor(async () => (await settings()).browser?.memorySaver === 'off', { what: 'the saver off' });
    await waitFor(() => js('return document.querySelector(\'select[aria-label="Sleep tabs hidden for"]\').disabled'), { what: 'the idle time disabled while the saver is off' });
    // Put back what the next tests rely on.
    await choose('Memory saver', 'balanced');
    await choose('Memory for tabs', 'auto');
    await waitFor(async () => (await settings()).browser?.memorySaver === 'balanced' && (await settings()).browser?.tabBudgetMb === null, { what: 'the saver and budget back' });
    await choose('Sleep tabs hidden for', '240');
    await waitFor(async () => (await settings()).browser?.sleepAfterMin === 240, { what: 'the idle time back' });
  });

  test('Settings in the side panel fits the memory table in its pane: every column, the buttons stacked, nothing to scroll', async () => {
    await js(`const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("browser");
      stores.useStage.getState().openInPanel("settings");`);
    const panelRows = '[data-app-panel] [data-memory-group=Tabs] [data-memory-row]';
    await waitFor(() => js(`return document.querySelectorAll('${panelRows}').length > 0`), { what: 'the memory rows in the panel' });
    await js('document.querySelector("[data-app-panel] [data-memory-panel]").scrollIntoView({ block: "center" })');
    const fit = await js(`const group = document.querySelector("[data-app-panel] [data-memory-group=Tabs]");
      const table = group.querySelector("table");
      const box = group.getBoundingClientRect();
      const rows = [...group.querySelectorAll("[data-memory-row]")];
      const out = (el) => { const r = el.getBoundingClientRect(); return r.left < box.left - 0.5 || r.right > box.right + 0.5; };
      return {
        narrow: box.width < 576,
        heads: [...table.querySelectorAll("th")].map((h) => h.textContent),
        scrolls: table.parentElement.scrollWidth > table.parentElement.clientWidth,
        wider: table.getBoundingClientRect().width > box.width + 0.5,
        cellsOut: rows.flatMap((r) => [...r.children]).filter(out).length,
        buttonsOut: rows.flatMap((r) => [...r.querySelectorAll("button")]).filter(out).map((b) => b.textContent),
        stacked: rows.every((r) => { const b = [...r.querySelectorAll("button")].map((x) => x.getBoundingClientRect().top); return b.length < 2 || b[1] > b[0]; }),
      };`);
    assert.equal(fit.narrow, true, `the settings pane in the panel is narrow: ${JSON.stringify(fit)}`);
    assert.deepEqual(fit, { narrow: true, heads: ['Name', 'State', 'Memory', 'CPU', 'Why awake', ''], scrolls: false, wider: false, cellsOut: 0, buttonsOut: [], stacked: true });
    shot('settings-panel-memory.png');
    await js('window.__KIVO_STORES__.useStage.getState().setPanel(null)');
    await waitFor(() => js('return !document.querySelector("[data-app-panel]:not([hidden]) [data-memory-panel]")'), { what: 'the panel closed' });
  });

  test('"Memory…" lists the tab with the Linux figures and Sleep turns its row into "Sleeping"', async () => {
    await (await app.driver.findElement(By.css('[data-dock] [data-app="browser"]'))).click();
    await waitFor(() => js('return !!document.querySelector("[data-browser-view] [aria-label=More]")'), { what: 'the Browser view again' });
    // Until a minute after it opened the tab is "shown a moment ago": Sleep is not offered.
    await sleep(Math.max(0, openedAt + 61_000 - Date.now()));
    await (await app.driver.findElement(By.css('[data-browser-view] [aria-label="More"]'))).click();
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Memory…")]' }))[0], { what: 'the Memory… item' });
    await item.click();
    const summary = await waitFor(() => js('return document.querySelector("[data-memory-summary]")?.textContent'), { what: 'the memory summary' });
    // No process's memory is read here: kivo and the tabs show 0, and no freed figure.
    assert.equal(summary, 'kivo 0 MB · tabs 0 MB · Memory pressure: normal');
    const rowSel = `[data-memory-row="${tab.id}"]`;
    await waitFor(() => js(`return document.querySelector('${rowSel}')?.textContent.includes("Quiet page")`), { what: 'the tab row' });
    // Its memory is not known, and its CPU use is 0.
    assert.match(await js(`return document.querySelector('${rowSel}').textContent`), /In background—0\.0 %/);
    const sleepButton = await app.driver.findElement(By.xpath(`//*[@data-memory-row="${tab.id}"]//button[.="Sleep"]`));
    await waitFor(() => sleepButton.isEnabled(), { what: 'Sleep to be offered' });
    assert.equal(await sleepButton.getAttribute('title'), 'Frees its memory; it opens where you left it');
    assert.deepEqual(await js(`return [...document.querySelector('${rowSel}').closest('table').querySelectorAll('th')].map((h) => h.textContent)`), ['Name', 'State', 'Memory', 'CPU', 'Why awake', '']);
    // The dialog is wide enough for a row's two buttons side by side.
    assert.equal(await js(`const b = [...document.querySelectorAll('${rowSel} button')].map((x) => x.getBoundingClientRect().top); return b.length === 2 && b[0] === b[1]`), true, 'Sleep and Keep awake on one line');
    // The keyboard starts on the list, not on a row's button: Enter changes no tab, Tab reaches the first button.
    const holder = () => js(`const a = document.activeElement; return { inDialog: !!a?.closest("[role=dialog]"), button: a?.tagName === "BUTTON",
      row: a?.closest("[data-memory-row]")?.dataset.memoryRow ?? null, text: a?.textContent?.slice(0, 20) ?? "" }`);
    const start = await holder();
    assert.equal(start.inDialog && !start.button, true, `the keyboard on the list: ${JSON.stringify(start)}`);
    const tabsNow = () => js('return Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs).map((t) => [t.id, t.keepAwake === true, !!t.asleep])');
    const before = await tabsNow();
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    // Whatever a row's button would do reaches the tabs through the back end: time for it to land.
    await sleep(1_000);
    assert.deepEqual(await tabsNow(), before, 'Enter changed no tab');
    assert.equal(await js('return !!document.querySelector("[data-memory-summary]")'), true, 'the dialog is still open');
    await app.driver.actions().sendKeys(Key.TAB).perform();
    const first = await js('return document.querySelector("[role=dialog] [data-memory-row]").dataset.memoryRow');
    assert.deepEqual(await waitFor(async () => { const h = await holder(); return h.button && h; }, { what: 'Tab on a button' }).then((h) => [h.inDialog, h.row]),
      [true, first], 'Tab reaches the first row\'s button');
    await sleepButton.click();
    await waitFor(() => js(`return document.querySelector('${rowSel} [data-memory-state]')?.textContent === "Sleeping"`), { what: 'the row to sleep' });
    // Asleep it freed nothing that is known: no freed figure, in the row or the summary.
    assert.match(await js(`return document.querySelector('${rowSel}').textContent`), /Sleeping—/);
    assert.equal(await js('return document.querySelector("[data-memory-summary]").textContent'), 'kivo 0 MB · tabs 0 MB · 1 sleeping · Memory pressure: normal');
    assert.ok(await js(`return [...document.querySelectorAll('${rowSel} button')].some((b) => b.textContent === "Wake")`));
    shot('memory-panel.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  test('a running web app is listed under "Web apps" by its own name, with Restart', async () => {
    const mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: server.url('/app/'), name: 'Quiet Mail' } });
    const opened = await invokeOk(app.driver, 'webapps_open', { id: mail.id, take: false });
    // Opening the web app may have put its own view in front: the dock brings the Browser back.
    if (!(await js('return !!document.querySelector("[data-browser-view] [aria-label=More]")')))
      await (await app.driver.findElement(By.css('[data-dock] [data-app="browser"]'))).click();
    await (await waitFor(async () => (await app.driver.findElements(By.css('[data-browser-view] [aria-label="More"]')))[0], { what: 'the Browser view' })).click();
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Memory…")]' }))[0], { what: 'the Memory… item' });
    await item.click();
    const rowSel = `[data-memory-group="Web apps"] [data-memory-row="${opened.id}"]`;
    // The page's title stands in until the installed apps' names are in.
    // The name is read from its own cell part: the mark before it may be the site's letter.
    await waitFor(() => js(`return document.querySelector('${rowSel} [data-memory-name]')?.textContent.startsWith("Quiet Mail")`), { what: 'the web app row under its name' });
    assert.ok(await js(`return [...document.querySelectorAll('${rowSel} button')].map((b) => b.textContent).join() === "Restart"`));
    assert.equal(await js(`return document.querySelector('${rowSel} button').title`), 'Starts it again in a fresh process to free its memory; you stay signed in');
    shot('memory-panel-web-app.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  test('a new blank tab is named "New tab" in the panel, as in the tab strip', async () => {
    await (await waitFor(async () => (await app.driver.findElements(By.css('[data-browser-address]')))[0], { what: 'the address bar' })).click();
    const known = new Set((await invokeOk(app.driver, 'browser_state')).tabs.map((t) => t.id));
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    const blank = await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.find((t) => !known.has(t.id)), { what: 'the new tab' });
    await (await app.driver.findElement(By.css('[data-browser-view] [aria-label="More"]'))).click();
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Memory…")]' }))[0], { what: 'the Memory… item' });
    await item.click();
    const name = await waitFor(() => js(`return document.querySelector('[data-memory-row="${blank.id}"] [data-memory-name]')?.textContent`), { what: 'the blank tab\'s row' });
    assert.equal(name, 'New tab');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

});
