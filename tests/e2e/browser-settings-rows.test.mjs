// The rest of "Browser & links" in the real window, driven by WebDriver: the browser setup run
// again, the search keyword editor, clearing a profile's history with undo, the browser
// profile of a workspace, resetting the clean tabs and a profile's own row (a long name, its
// cleared data and site permissions); then a tab's tooltip with its session
// and "Pinned · ", and the memory panel following the reports the loop sends while it is open.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { execFileSync } from 'node:child_process';
import { invokeOk, screenShot, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('Browser & links rows, tab tooltips and the memory panel in the real window', { timeout: 150_000 }, () => {
  let app;
  let wm;
  let server;
  let base;
  const cookies = []; // the Cookie header of every request for /c, in order
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => screenShot(app, name);
  const settings = () => invokeOk(app.driver, 'settings_load');
  const browserPrefs = async () => (await settings()).browser ?? {};
  const byText = (text, within = '') => app.driver.findElement(By.xpath(`${within}//button[normalize-space(.)="${text}"]`));
  const clickText = async (text, within) => (await byText(text, within)).click();
  const choose = (label, value) => js(`const s = document.querySelector('select[aria-label="' + arguments[0] + '"]'); s.value = arguments[1]; s.dispatchEvent(new Event("change", { bubbles: true }));`, label, value);
  const hasToast = (text) => js('return document.body.innerText.includes(arguments[0])', text);
  // The Undo of the newest notice (an older one may still be on screen).
  const undo = async () => (await app.driver.findElements(By.xpath('//button[normalize-space(.)="Undo"]'))).at(-1).click();
  const dropToasts = () => js('window.__KIVO_STORES__.useUi.setState({ toasts: [] })');
  const openSection = () =>
    waitFor(() => js(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("browser");
      if (!document.querySelector("[data-settings-section-body=browser]")) stores.useStage.getState().openApp("settings");
      return !!document.querySelector("[data-settings-section-body=browser]");`), { what: 'the Browser & links section' });
  const scrollTo = async (css) => {
    await js(`document.querySelector(arguments[0]).scrollIntoView({ block: "start" })`, css);
    await painted(app.driver, { what: `the scroll to ${css}` });
  };

  before(async () => {
    server = await startPageServer({
      '*': (req) => {
        if (req.url.startsWith('/c')) {
          cookies.push(req.headers.cookie ?? '');
          return { headers: { 'Set-Cookie': 'k=1; Path=/' }, body: '<title>Cookie page</title><p>cookie</p>' };
        }
        return `<title>Page ${req.url.slice(1) || 'root'}</title><p>${req.url}</p>`;
      },
    });
    base = server.url('');
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await (await app.driver.findElement(By.css('[data-dock] [data-app="browser"]'))).click();
    const address = await waitFor(async () => (await app.driver.findElements(By.css('[data-browser-address]')))[0], { what: 'the address bar' });
    // The user's own tab in the default profile: its visit goes to the profile's history.
    await address.click();
    await address.sendKeys(`${base}/a`, Key.ENTER);
    await waitFor(async () => (await invokeOk(app.driver, 'browser_history', { query: {} })).visits.some((v) => v.url === `${base}/a`), { what: 'the visit' });
  });

  after(async () => {
    await app?.stop();
    server?.close();
    wm?.kill();
  });

  test('a tab\'s tooltip names its session, and "Pinned · " once pinned', async () => {
    const tabCss = '[data-browser-view] [data-strip-tab]';
    const tip = () => js(`return document.querySelector(arguments[0])?.getAttribute("title")`, tabCss);
    await waitFor(async () => (await tip())?.startsWith('Page a\n'), { what: 'the tab titled by its page' });
    const [title, url, session] = (await tip()).split('\n');
    assert.deepEqual([title, url, session], ['Page a', `${base}/a`, 'Default — Signed-in profile · cookies and storage kept']);
    const tab = await app.driver.findElement(By.css(tabCss));
    await app.driver.actions().contextClick(tab).perform();
    const pin = await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Pin tab")]')))[0], { what: 'the Pin tab item' });
    await pin.click();
    await waitFor(async () => (await tip())?.startsWith('Pinned · Page a\n'), { what: 'the pinned tooltip' });
    assert.equal((await tip()).split('\n')[2], 'Default — Signed-in profile · cookies and storage kept');
    // The real pointer over the tab shows the engine's own tooltip; where the view sits on the
    // screen is read from where a real move lands in it.
    await js('window.__moved = null; document.addEventListener("mousemove", (e) => { window.__moved = [e.clientX, e.clientY]; }, { once: true, capture: true });');
    execFileSync('xdotool', ['mousemove', '1500', '700']);
    // Two moves of a person's pace: the second is the one the page reads.
    await sleep(100);
    execFileSync('xdotool', ['mousemove', '1501', '701']);
    const seen = await waitFor(() => js('return window.__moved'), { what: 'the pointer in the view' });
    const r = await js('const b = arguments[0].getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2];', tab);
    execFileSync('xdotool', ['mousemove', String(Math.round(r[0] + 1501 - seen[0])), String(Math.round(r[1] + 701 - seen[1]))]);
    // The engine's tooltip is a window of its own that comes after its hover delay, with no
    // event in the page: the test rests past that delay before the picture.
    await sleep(1800);
    shot('tab-tooltip.png');
    execFileSync('xdotool', ['mousemove', '1900', '1070']);
  });

  test('the memory panel shows a new report every round while it is open', async () => {
    await (await app.driver.findElement(By.css('[data-browser-view] [aria-label="More"]'))).click();
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Memory…")]' }))[0], { what: 'the Memory… item' });
    // A person's press reaches the page as a pointer press before the click, and makes the dialog
    // the user's own, which takes the keyboard; WebDriver's click here sends the mouse events alone.
    await js('arguments[0].dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }))', item);
    await item.click();
    await waitFor(() => js('return !!document.querySelector("[data-memory-panel][data-memory-at]")'), { what: 'the first report' });
    const inDialog = 'return !!document.activeElement?.closest("[role=dialog]")?.querySelector("[data-memory-panel]")';
    // The dialog takes the keyboard as it mounts, which on a loaded machine may come a frame
    // after its first report.
    await waitFor(() => js(inDialog), { what: 'the Memory dialog holding the keyboard' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await js('return document.activeElement?.outerHTML.slice(0, 200) ?? null')}`); });
    // Every report stamps the panel; the page itself asks only once, when the panel opens.
    await js(`
      window.__memAt = new Map([[document.querySelector("[data-memory-panel]").dataset.memoryAt, Date.now()]]);
      window.__memObs = new MutationObserver(() => {
        const at = document.querySelector("[data-memory-panel]")?.dataset.memoryAt;
        if (at && !window.__memAt.has(at)) window.__memAt.set(at, Date.now());
      });
      window.__memObs.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-memory-at"] });`);
    // A background tab replaced every 700 ms makes each round's report differ from the last,
    // so each round the loop runs is sent to the panel.
    // The loop ends at 14 s, or once a fifth report is shown: a loop of 5 s shows four at most
    // in that time (the one at the opening and three rounds), so a fifth already tells.
    const started = Date.now();
    let spare = null;
    while (Date.now() - started < 14_000 && (await js('return window.__memAt.size')) < 5) {
      const next = await invokeOk(app.driver, 'browser_tab_open', { args: { url: `${base}/spare`, openedBy: 'agent' } });
      if (spare) await invokeOk(app.driver, 'browser_tab_close', { id: spare.id });
      spare = next;
      await sleep(700);
    }
    const stamps = await js('window.__memObs.disconnect(); return [...window.__memAt.keys()].map(Number)');
    // Without a watcher the loop runs every 5 s: at most 3 rounds in 14 s. Open, it runs every 2 s.
    assert.ok(stamps.length >= 4, `reports shown while open: ${stamps.length}`);
    const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
    console.log(`# memory panel: ${stamps.length} reports in ${((Date.now() - started) / 1000).toFixed(1)} s, ms apart: ${gaps.join(' ')}`);
    await invokeOk(app.driver, 'browser_tab_close', { id: spare.id });
    // The agent's tabs opening and closing left the keyboard with the dialog: Escape closes it.
    assert.ok(await js(inDialog), 'the Memory dialog still holds the keyboard');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return !!document.querySelector("[data-memory-dialog] [data-memory-panel]")')), { what: 'the Memory dialog closed' });
  });

  test('"Run setup again" walks the search engine, suggested profiles and the default browser', async () => {
    await openSection();
    await clickText('Run setup again');
    await waitFor(() => js('return !!document.querySelector("[data-setup-step=engine]")'), { what: 'the engine step' });
    assert.equal((await browserPrefs()).searchEngine, undefined, 'nothing changes before a step is confirmed');
    await (await app.driver.findElement(By.css('[data-setup-step] [data-engine="duckduckgo"]'))).click();
    await clickText('Search with DuckDuckGo');
    await waitFor(async () => (await browserPrefs()).searchEngine === 'duckduckgo', { what: 'the engine written' });
    await waitFor(() => js('return !!document.querySelector("[data-setup-step=profiles]")'), { what: 'the profiles step' });
    await (await app.driver.findElement(By.xpath('//*[@data-setup-step="profiles"]//label[contains(., "Work")]/input'))).click();
    shot('browser-setup-profiles.png');
    await clickText('Create 1 profile');
    await waitFor(() => js('return !!document.querySelector("[data-setup-step=default]")'), { what: 'the default-browser step' });
    assert.ok((await invokeOk(app.driver, 'browser_state')).profiles.some((p) => p.name === 'Work'));
    assert.match(await js('return document.querySelector("[data-setup-step=default]").textContent'), /Setting kivo as the default browser is not available on Linux in this version of kivo\./);
    shot('browser-setup-default.png');
    await clickText('Finish');
    await waitFor(async () => (await browserPrefs()).setup === 'done', { what: 'the setup marked done' });
    await waitFor(async () => !(await js('return !!document.querySelector("[data-setup-step]")')), { what: 'the setup closed' });
  });

  test('the default-browser row says why kivo cannot be the default here and offers no way to make it so', async () => {
    // A panel an earlier step left open would cover the row; with none, Escape closes the
    // Settings panel itself, which the section then opens again.
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await openSection();
    await js(`document.querySelector('[data-settings-row="default-browser"]').scrollIntoView({ block: "center" })`);
    await painted(app.driver, { what: 'the default-browser row' });
    const row = await js(`const r = document.querySelector('[data-settings-row="default-browser"]');
      const chip = r.querySelector('[data-default-chip]');
      return { text: r.innerText, chip: chip.textContent, disabled: chip.disabled };`);
    assert.match(row.text, /^Default browser\n/);
    assert.match(row.text, /Setting kivo as the default browser is not available on Linux in this version of kivo\./);
    assert.deepEqual([row.chip, row.disabled], ['Make default', true]);
    shot('browser-settings-default-row.png');
  });

  test('the keyword editor keeps a broken row unsaved, writes the fixed list, and Undo brings a removed keyword back', async () => {
    await openSection();
    await scrollTo('[data-settings-keywords]');
    assert.equal((await app.driver.findElements(By.xpath('//*[@data-settings-keywords]//button[.="Defaults"]'))).length, 0, 'the built-in list offers no Defaults');
    const add = await byText('Add', '//*[@data-settings-keywords]');
    await js('arguments[0].scrollIntoView({ block: "center" })', add);
    await add.click();
    const row = await waitFor(async () => (await app.driver.findElements(By.css('[data-settings-keywords] [data-keyword-row]:last-child'))).at(-1), { what: 'the new row' });
    assert.equal(await js('return document.activeElement?.getAttribute("aria-label")'), 'Keyword', 'the new row takes the keyboard');
    assert.equal(await js('return document.querySelector("[data-settings-keywords] [data-keyword-problem]")'), null, 'an empty new row shows no problem');
    await app.driver.switchTo().activeElement().sendKeys('wk');
    // Shifted characters ("W", "?", "%") do not always survive the driver's key events: such
    // text goes in the way a paste would, as an input event.
    const put = (el, text) => js(`const [el, text] = arguments; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, text);
      el.dispatchEvent(new Event("input", { bubbles: true }));`, el, text);
    await put(await row.findElement(By.css('input[aria-label="Name"]')), 'Wiki');
    const address = await row.findElement(By.css('input[aria-label="Search address"]'));
    await address.click();
    await put(address, 'https://wiki.example/search');
    await js('arguments[0].blur()', address);
    assert.equal(await js('return document.querySelector("[data-settings-keywords] [data-keyword-problem]")?.textContent'), 'Put %s where the search words go — not saved yet');
    // A write would follow the blur; nothing marks that none does.
    await sleep(400);
    assert.equal((await browserPrefs()).searchKeywords, undefined, 'nothing written while a row has a problem');
    shot('settings-keywords-problem.png');
    await address.click();
    await put(address, 'https://wiki.example/search?q=%s');
    await address.sendKeys(Key.ENTER);
    await waitFor(async () => (await browserPrefs()).searchKeywords?.at(-1)?.keyword === 'wk', { what: 'the list written' });
    const written = (await browserPrefs()).searchKeywords;
    assert.deepEqual(written.at(-1), { keyword: 'wk', name: 'Wiki', url: 'https://wiki.example/search?q=%s' });
    assert.equal(written.length, 9);
    assert.equal((await app.driver.findElements(By.xpath('//*[@data-settings-keywords]//button[.="Defaults"]'))).length, 1, 'an edited list offers Defaults');

    // Removed from the keys: the keyboard stays in the list, on the row before the last one.
    await (await app.driver.findElement(By.css('button[aria-label="Remove wk"]'))).sendKeys(Key.ENTER);
    await waitFor(async () => (await browserPrefs()).searchKeywords?.length === 8, { what: 'the list without wk' });
    await waitFor(async () => (await js('return document.activeElement?.getAttribute("aria-label")')) === 'Remove yt', { what: 'the keyboard on the row before' });
    await waitFor(() => hasToast('Removed “wk”'), { what: 'the removal notice' });
    await undo();
    await waitFor(async () => (await browserPrefs()).searchKeywords?.at(-1)?.keyword === 'wk', { what: 'wk back' });
    await waitFor(() => js('return !!document.querySelector(\'button[aria-label="Remove wk"]\')'), { what: 'the row back' });
    // The same by the keys alone: Tab goes on past the settings' controls to the notice's Undo
    // (the side panel closes as the keyboard passes into the stage, by the shell's rule), and
    // Enter undoes.
    await dropToasts();
    // An open question card of an earlier case (the memory panel) is closed from inside it.
    if (await js('const c = document.querySelector("[data-question-card]"); c?.focus(); return !!c')) {
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(async () => !(await js('return !!document.querySelector("[data-question-card]")')), { what: 'no question card' });
    }
    // The window holds the keyboard, as after the person's click into Settings (not the page).
    await invokeOk(app.driver, 'browser_focus_chrome');
    await waitFor(() => js('return document.hasFocus()'), { what: 'the window holding the keyboard' });
    const focusedLabel = () => js('return document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent.trim()');
    await (await app.driver.findElement(By.css('button[aria-label="Remove wk"]'))).sendKeys(Key.ENTER);
    await waitFor(() => hasToast('Removed “wk”'), { what: 'the removal notice again' });
    await waitFor(async () => (await focusedLabel()) === 'Remove yt', { what: 'the keyboard on the row before again' });
    let presses = 0;
    while ((await focusedLabel()) !== 'Undo' && presses < 200) {
      execFileSync('xdotool', ['key', '--clearmodifiers', 'Tab']);
      presses += 1;
    }
    assert.equal(await focusedLabel(), 'Undo', "Tab reaches the notice's Undo");
    execFileSync('xdotool', ['key', '--clearmodifiers', 'Return']);
    await waitFor(async () => (await browserPrefs()).searchKeywords?.at(-1)?.keyword === 'wk', { what: 'wk back by the keys' });
    await waitFor(async () => !(await hasToast('Removed “wk”')), { what: 'the notice gone' });
    await openSection();
    await scrollTo('[data-settings-keywords]');
    await clickText('Defaults', '//*[@data-settings-keywords]');
    await waitFor(async () => (await browserPrefs()).searchKeywords?.length === 8, { what: 'the built-in list' });
  });

  test('"Clear history…" deletes a profile\'s visits of a range, and Undo restores them', async () => {
    await dropToasts();
    await openSection();
    await scrollTo('[data-settings-history]');
    // Two profiles now: the profile select starts on the default one.
    const def = (await invokeOk(app.driver, 'browser_state')).defaultProfile;
    assert.equal(await js('return document.querySelector(\'select[aria-label="History of profile"]\').value'), def);
    await clickText('Clear history…');
    const all = await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "All time")]')))[0], { what: 'the range menu' });
    shot('settings-clear-history.png');
    await all.click();
    await waitFor(async () => (await invokeOk(app.driver, 'browser_history', { query: {} })).visits.length === 0, { what: 'the history cleared' });
    await waitFor(() => hasToast('Deleted all history from history'), { what: 'the clearing notice' });
    await undo();
    await waitFor(async () => (await invokeOk(app.driver, 'browser_history', { query: {} })).visits.some((v) => v.url === `${base}/a`), { what: 'the visit back' });
  });

  test('a workspace\'s browser profile is chosen from "Profile per workspace"', async () => {
    await openSection();
    await scrollTo('[data-settings-workspace-profiles]');
    const ws = await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return s.defs[s.order[0]]');
    const work = (await invokeOk(app.driver, 'browser_state')).profiles.find((p) => p.name === 'Work');
    const label = `Browser profile of ${ws.name}`;
    assert.equal(await js('return document.querySelector(\'select[aria-label="\' + arguments[0] + \'"]\').value', label), '');
    assert.match(await js('return document.querySelector(\'select[aria-label="\' + arguments[0] + \'"] option\').textContent', label), /^Default \(Default\)$/);
    const stored = async () => (await invokeOk(app.driver, 'ws_catalog_load')).items[ws.id].browserProfile;
    await choose(label, work.id);
    await waitFor(async () => (await stored()) === work.id, { what: 'the workspace profile stored' });
    shot('settings-workspace-profile.png');
    // A tab opened with no session of its own, here by an agent, keeps its data in that profile.
    const inWork = await invokeOk(app.driver, 'browser_tab_open', { args: { url: `${base}/a`, openedBy: 'agent' } });
    assert.deepEqual(inWork.session, { kind: 'profile', id: work.id });
    await invokeOk(app.driver, 'browser_tab_close', { id: inWork.id });
    await choose(label, '');
    await waitFor(async () => (await stored()) === undefined, { what: 'the workspace back on the default profile' });
  });

  test('"Reset clean tabs" clears the clean session: its tab reloads without its cookie', async () => {
    const clean = await invokeOk(app.driver, 'browser_tab_open', { args: { url: `${base}/c`, session: { kind: 'clean' }, openedBy: 'agent' } });
    await waitFor(() => cookies.length >= 1, { what: 'the first load' });
    // The server answering is not the page committed: a reload before that reloads the blank page.
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.id === clean.id && t.url === `${base}/c` && !t.loading), { what: 'the first page loaded' });
    await invokeOk(app.driver, 'browser_go', { id: clean.id, what: 'reload' });
    await waitFor(() => cookies.length >= 2, { what: 'the reload' });
    assert.equal(cookies[1], 'k=1', 'the clean tab keeps its cookie while it lives');
    await openSection();
    await scrollTo('[data-settings-guest]');
    shot('settings-clean-tabs.png');
    const before = cookies.length;
    await clickText('Reset clean tabs');
    await waitFor(() => cookies.length > before, { what: 'the clean tab reloaded' });
    assert.equal(cookies.at(-1), '', 'the cookie is gone');
    await invokeOk(app.driver, 'browser_tab_close', { id: clean.id });
  });

  test('Privacy says blocking is not available here and still lists a site switched off, which turns back on', async () => {
    await invokeOk(app.driver, 'browser_blocking', { op: { op: 'site', site: 'news.example', on: false, tab: null } });
    await openSection();
    await scrollTo('[data-settings-privacy]');
    await waitFor(() => js('return document.querySelector("[data-blocking-status]")?.textContent === "Not available on this system yet."'), { what: 'the status line' });
    const back = await waitFor(async () => (await app.driver.findElements(By.css('[aria-label="Turn blocking back on for news.example"]')))[0], { what: 'the switched-off site' });
    shot('settings-privacy.png');
    await back.click();
    await waitFor(async () => ((await browserPrefs()).blockingOffSites ?? []).length === 0, { what: 'the site back on' });
    await waitFor(() => js('return document.body.innerText.includes("None. Turn it off for a site from the shield in the address bar.")'), { what: 'the empty list hint' });
    // The switch is the stored choice even here, and writes it: only the list update needs the engine.
    const toggle = () => app.driver.findElement(By.css('[role="switch"][aria-label="Block trackers and ads"]'));
    assert.equal(await (await toggle()).getAttribute('aria-checked'), 'true');
    assert.equal(await (await toggle()).isEnabled(), true);
    await (await toggle()).click();
    await waitFor(async () => (await browserPrefs()).blockTrackers === false, { what: 'blockTrackers written off' });
    await waitFor(async () => (await (await toggle()).getAttribute('aria-checked')) === 'false', { what: 'the switch off' });
    await (await toggle()).click();
    await waitFor(async () => (await browserPrefs()).blockTrackers === true, { what: 'blockTrackers written on' });
  });
  test('a profile row: the notice names the stored name, a long name keeps its buttons in the row, and "Clear data" asks, then empties its site permissions', async () => {
    await openSection();
    await scrollTo('[data-settings-profiles]');
    await clickText('Add profile');
    const field = await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@role="dialog" or @role="alertdialog"][contains(., "New browser profile")]//input')))[0], { what: 'the name field' });
    await field.sendKeys('x'.repeat(45));
    await clickText('Create', '//*[@role="dialog" or @role="alertdialog"]');
    const stored = 'x'.repeat(40);
    await waitFor(() => hasToast(`Created “${stored}”`), { what: 'the notice with the stored name' });
    const long = await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).profiles.find((p) => p.name === stored), { what: 'the new profile' });
    const fits = await waitFor(() => js(`const row = document.querySelector('[data-profile-row="' + arguments[0] + '"]'); const del = row?.querySelector('[aria-label^="Delete"]');
      return del ? del.getBoundingClientRect().right <= row.getBoundingClientRect().right + 0.5 : null`, long.id), { what: 'the long row' });
    assert.equal(fits, true, 'the Delete button stays inside its row');
    // A decision of the default profile, stored through its open tab.
    const own = (await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.session.kind === 'profile' && t.session.id === 'default');
    await invokeOk(app.driver, 'browser_permission_answer', { tab: own.id, origin: 'https://cam.example', kind: 'camera', allow: false, top: null, remember: true });
    await js('const u = window.__KIVO_STORES__.useUi.getState(); u.setSettingsSection("general")');
    await openSection();
    await scrollTo('[data-settings-permissions]');
    await waitFor(() => js('return !!document.querySelector(\'[data-permissions-box="default"] [data-permission="https://cam.example camera"]\')'), { what: 'the decision listed' });
    await scrollTo('[data-settings-profiles]');
    shot('settings-profile-long-name.png');
    await dropToasts();
    const clear = await app.driver.findElement(By.css('[aria-label="Clear cookies & site data of Default"]'));
    await js('arguments[0].scrollIntoView({ block: "center" })', clear);
    await clear.click();
    const asked = await waitFor(() => js(`const d = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].find((e) => e.textContent.includes('Clear cookies & site data of “Default”?')); return d ? d.textContent : null`), { what: 'the question' });
    assert.match(asked, /Signs out of every site in “Default” and deletes its cookies, local storage, IndexedDB, cache and site permissions\. Its open tabs reload\./);
    assert.ok(await js('return !!document.querySelector(\'[data-permissions-box="default"] [data-permission]\')'), 'nothing is cleared before the answer');
    await clickText('Clear', '//*[@role="dialog" or @role="alertdialog"]');
    await waitFor(() => js('return /Cleared “Default” — \\d+ tabs? reloaded/.test(document.body.innerText)'), { what: 'the cleared notice' });
    // The list below reads again: the session's decisions went with its data.
    await waitFor(() => js('const b = document.querySelector(\'[data-permissions-box="default"]\'); return !b.querySelector("[data-permission]") && b.textContent.includes("No site has asked yet.")'), { what: 'the emptied list' });
    assert.deepEqual(await invokeOk(app.driver, 'browser_permissions', { session: { kind: 'profile', id: 'default' } }), []);
    await dropToasts();
    await (await app.driver.findElement(By.css(`[data-profile-row="${long.id}"] [aria-label^="Delete"]`))).click();
    await clickText('Delete', '//*[@role="dialog" or @role="alertdialog"]');
    await waitFor(() => hasToast(`Deleted “${stored}”`), { what: 'the deleted notice' });
    await waitFor(() => js('return !document.querySelector(\'[data-profile-row="\' + arguments[0] + \'"]\')', long.id), { what: 'the row gone' });
  });
});
