// The page tools of the browser app in the real window: reader view of an article (its
// heading and text, pictures as their descriptions), the "Source" modal with the page's
// source and its Save… (through the save dialog this platform lacks), saving a page as HTML,
// the console panel, and "Print…" and screenshots failing with this platform's refusal.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { invokeOk, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';
import { painted } from './lib/paint.mjs';

const ARTICLE = '<!doctype html><html><head><title>Field notes</title></head><body><article><h1>Field notes</h1>'
  + '<p>The river was high this spring, and the old bridge held.</p><p>We counted forty herons along the bank before noon.</p>'
  + '<img src="/heron.png" alt="A grey heron standing in reeds"><p>By evening the water had fallen again.</p></article></body></html>';

const NOISY = '<!doctype html><title>Noisy</title><body>noisy</body><script>console.log("plain line"); console.warn("careful now"); console.error("it broke")</script>';

const startPages = () => startPageServer({ '/article.html': ARTICLE, '/noisy.html': NOISY });

describe('page tools in the real window', { timeout: 110_000 }, () => {
  let app;
  let pages;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  // An entry of the view's More menu, or of its Developer menu, where the page tools are.
  const menuItem = async (label, menu = 'More') => {
    await (await app.driver.findElement({ css: `[aria-label="${menu}"]` })).click();
    const item = await waitFor(() => js('return [...document.querySelectorAll("[role^=menuitem]")].find((e) => e.textContent.startsWith(arguments[0])) ?? null', label), { what: `the menu entry ${label}` });
    await item.click();
  };

  before(async () => {
    pages = await startPages();
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="browser"]' }))[0], { what: 'the dock button' });
    await dock.click();
    const field = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-address]' }))[0], { what: 'the address bar' });
    await field.click();
    await field.sendKeys(`127.0.0.1:${pages.port}/article.html`, Key.ENTER);
    await waitFor(() => js(`const t = Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs)[0]; return t && t.title === "Field notes" && !t.loading`), { what: 'the article loaded' });
  });

  after(async () => {
    await app?.stop();
    pages?.close();
    wm?.kill();
  });

  test('reader view shows the heading and the text, the picture as its description in italics', async () => {
    await menuItem('Reader view');
    const html = await waitFor(() => js('const r = document.querySelector("[data-browser-reader] article .markdown-body"); return r && r.innerHTML.includes("herons") ? r.innerHTML : null'), { what: 'the article' });
    assert.match(html, /<h1[^>]*>Field notes<\/h1>/);
    assert.match(html, /We counted forty herons along the bank before noon\./);
    assert.match(html, /<em>A grey heron standing in reeds<\/em>/);
    assert.equal(await js('return document.querySelectorAll("[data-browser-reader] img").length'), 0);
    // The header names the host and how to leave; both buttons are there, the copy one with its icon.
    const header = await js('const h = document.querySelector("[data-browser-reader] [data-chrome]"); return { text: h.textContent, copyIcon: [...h.querySelectorAll("button")].some((b) => b.textContent.includes("Copy as Markdown") && b.querySelector("svg")) }');
    assert.match(header.text, /^Reader view · [^ ]+ · Esc or Ctrl\+Alt\+R shows the page/);
    assert.match(header.text, /Copy as Markdown.*Show the page$/);
    assert.equal(header.copyIcon, true);
    shot('browser-reader.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return !!document.querySelector("[data-browser-reader]")')), { what: 'reader view to close' });
    // Finding searches the page itself: reader view ends and the find bar opens over the page.
    await menuItem('Reader view');
    await waitFor(() => js('return !!document.querySelector("[data-browser-reader] article")'), { what: 'reader view again' });
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
    const field = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-find] input' }))[0], { what: 'the find bar' });
    assert.equal(await js('return !!document.querySelector("[data-browser-reader]")'), false, 'reader view ended');
    await field.sendKeys('herons');
    await waitFor(() => js('return document.querySelector("[data-browser-find-status]")?.textContent === "1 of 1"'), { what: 'the match on the page' });
    shot('browser-find-after-reader.png');
    await field.sendKeys(Key.ESCAPE);
    await waitFor(async () => !(await js('return !!document.querySelector("[data-browser-find]")')), { what: 'the find bar to close' });
  });

  test('the Source modal shows the page as the server sent it', async () => {
    await menuItem('View source', 'Developer');
    const text = await waitFor(() => js('const p = document.querySelector("[data-browser-source] [data-testid=code-text]"); return p ? p.textContent : null'), { what: 'the source' });
    assert.equal(text, ARTICLE);
    assert.match(await js('return document.querySelector("[data-browser-source]").textContent'), /as the server sent it/);
    // The source is shown in the read-only code view, in the language of its content type.
    assert.equal(await js('return document.querySelector("[data-browser-source] [data-testid=code-view]").dataset.language'), 'html');
    shot('browser-source.png');
    // The header line names the address and where the text came from; Copy puts the text on the clipboard.
    assert.equal(await js('return document.querySelector("[data-browser-source] .font-mono").textContent'), `http://127.0.0.1:${pages.port}/article.html · as the server sent it`);
    await (await app.driver.findElement({ xpath: '//*[@data-browser-source]//button[contains(., "Copy")]' })).click();
    await waitFor(() => js('return [...document.querySelectorAll("[data-toast] .break-words")].some((t) => t.textContent === "Source copied")'), { what: 'the copied toast' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return !!document.querySelector("[data-browser-source]")')), { what: 'the modal to close' });
  });

  test('the Source modal\'s Save… asks for the save dialog, which says so here; saving as HTML stores the page under a new name when taken', async () => {
    const call = (name, args) => js('return window.__KIVO_INTERNALS__.invoke(arguments[0], arguments[1]).then((v) => ({ ok: v }), (e) => ({ error: String(e && e.message || e) }))', name, args);
    const tab = await js('return Object.keys(window.__KIVO_BROWSER__.useBrowser.getState().tabs)[0]');
    await js('window.__saved = []; window.__KIVO_INTERNALS__.listen("browser:download-item", (e) => window.__saved.push(e.payload))');
    // The button saves through the save dialog, which this platform lacks: its refusal shows
    // as any failed save does, and nothing is saved.
    await menuItem('View source', 'Developer');
    await waitFor(() => js('return !!document.querySelector("[data-browser-source] [data-testid=code-text]")'), { what: 'the source' });
    const save = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@data-browser-source]//button[contains(., "Save…")]' }))[0], { what: 'the Save… button' });
    await save.click();
    const refused = "Couldn't save the page: saving a page is not available on Linux in this version of kivo";
    await waitFor(() => js('return [...document.querySelectorAll("[data-toast=error] .break-words")].some((t) => t.textContent === arguments[0])', refused), { what: 'the refusal' });
    await painted(app.driver, { what: 'the refusal' });
    shot('browser-source-save.png');
    assert.equal(await js('return !!document.querySelector("[data-browser-source]")'), true, 'the modal stays open');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return !!document.querySelector("[data-browser-source]")')), { what: 'the modal to close' });
    assert.deepEqual(await js('return window.__saved'), []);
    // Saving the page as HTML into the download folder: a second save of the same page takes a new name.
    const saves = [];
    for (const expected of ['Field notes.html', 'Field notes 2.html']) {
      const saved = (await call('browser_tab_save', { id: tab, format: 'html' })).ok;
      assert.equal(saved?.name, expected);
      saves.push(expected);
    }
    const items = await waitFor(async () => { const v = await js('return window.__saved'); return v.length >= 2 ? v : null; }, { what: 'two download records' });
    assert.deepEqual(items.map((d) => [d.name, d.state]), saves.map((n) => [n, 'done']));
    assert.equal(fs.readFileSync(items[1].path, 'utf8'), ARTICLE);
    assert.equal(path.basename(path.dirname(items[0].path)), path.basename(path.dirname(items[1].path)));
    // The command's own answer, and its refusals in the order they arise.
    const saved = (await call('browser_tab_save', { id: tab, format: 'html' })).ok;
    assert.equal(saved.name, 'Field notes 3.html');
    assert.equal(saved.bytes, Buffer.byteLength(ARTICLE));
    assert.match(saved.download, /^[0-9a-f]{32}$/);
    for (const [name, args, error] of [
      ['browser_tab_save', { id: tab, format: 'Html' }, 'format is webarchive or html (got “Html”); a PDF is browser.pdf'],
      ['browser_tab_save', { id: 'bt00000000000000', format: 'PDF' }, 'format is webarchive or html (got “PDF”); a PDF is browser.pdf'],
      ['browser_tab_save', { id: 'bt00000000000000', format: 'html' }, 'no tab bt00000000000000'],
      ['browser_tab_save', { id: tab, format: 'pdf' }, 'saving a PDF is not available on Linux in this version of kivo'],
      ['browser_tab_save_as', { id: 'bt00000000000000', format: 'html' }, 'no tab bt00000000000000'],
      ['browser_tab_save_as', { id: tab, format: 'html' }, 'saving a page is not available on Linux in this version of kivo'],
      ['browser_tab_print', { id: 'bt00000000000000' }, 'printing is not available on Linux in this version of kivo'],
      ['browser_tab_source', { id: 'bt00000000000000' }, 'no tab bt00000000000000'],
    ]) assert.deepEqual(await call(name, args), { error }, `${name} ${JSON.stringify(args)}`);
  });

  test('the four Emulate entries open their own menus, a device frames the page, and Stop emulating ends both', async () => {
    const tab = await js('return Object.keys(window.__KIVO_BROWSER__.useBrowser.getState().tabs)[0]');
    const items = () => js('return [...document.querySelectorAll("[role^=menuitem]")].map((e) => e.textContent)');
    const pick = async (label) => (await waitFor(() => js('return [...document.querySelectorAll("[role^=menuitem]")].find((e) => e.textContent.startsWith(arguments[0])) ?? null', label), { what: `the entry ${label}` })).click();
    await (await app.driver.findElement({ css: '[aria-label="Developer"]' })).click();
    await waitFor(async () => (await items()).some((t) => t.startsWith('Appearance…')), { what: 'the Developer menu' });
    const group = (await items()).filter((t) => /^(Appearance…|Media…|User agent…|Device…|Stop emulating)/.test(t));
    assert.deepEqual(group, ['Appearance…System', 'Media…Screen', 'User agent…Safari (kivo)', 'Device…Fill', 'Stop emulating']);
    await pick('Appearance…');
    await waitFor(async () => (await items()).join('|') === 'System✓|Light|Dark', { what: 'the Appearance menu' });
    await pick('Dark');
    await waitFor(() => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]].emulation?.colorScheme === "dark"', tab), { what: 'the tab emulating dark colours' });
    await menuItem('Media…', 'Developer');
    await waitFor(async () => (await items()).join('|') === 'Screen✓|Print@media print', { what: 'the CSS media menu' });
    await pick('Print');
    await waitFor(() => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]].emulation?.media === "print"', tab), { what: 'the tab emulating print' });
    await menuItem('Device…', 'Developer');
    await waitFor(async () => (await items())[0] === 'Fill the view✓', { what: 'the Device menu' });
    assert.ok((await items()).includes('iPhone 15393×852 @3×'), JSON.stringify(await items()));
    await pick('iPhone 15');
    const box = await waitFor(() => js('const s = document.querySelector("[data-browser-surface][data-device]"); return s ? [s.dataset.device, s.getBoundingClientRect().width] : null'), { what: 'the device frame' });
    assert.deepEqual(box, ['iPhone 15', 393]);
    assert.equal(await js('return document.querySelector("[data-device-note]")?.textContent ?? null'), await js('const a = document.querySelector("[data-browser-surface][data-device]").getBoundingClientRect(); return a.height < 852 ? `iPhone 15 393×852 doesn\'t fit — showing 393×${Math.round(a.height)}` : null'));
    await waitFor(() => js('const e = window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]].emulation; return e?.userAgent === "iphone-safari" && e?.deviceScaleFactor === 3', tab), { what: 'the device\'s user agent and pixel ratio' });
    await (await app.driver.findElement({ css: '[aria-label="Developer"]' })).click();
    await waitFor(async () => (await items()).includes('Device…iPhone 15'), { what: 'the Device entry naming the device' });
    assert.ok((await items()).includes('Appearance…Dark') && (await items()).includes('Media…Print') && (await items()).includes('User agent…iPhone Safari'), JSON.stringify(await items()));
    await painted(app.driver, { what: 'the Developer menu' });
    shot('browser-emulate-menu.png');
    await pick('Stop emulating');
    await waitFor(() => js('return !window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]].emulation && !document.querySelector("[data-browser-surface][data-device]")', tab), { what: 'the emulation and the frame gone' });
    const call = (name, args) => js('return window.__KIVO_INTERNALS__.invoke(arguments[0], arguments[1]).then((v) => ({ ok: v }), (e) => ({ error: String(e && e.message || e) }))', name, args);
    assert.deepEqual(await call('browser_tab_emulate', { id: tab, change: { colorScheme: 'Dark' } }), { error: 'colorScheme is light, dark or system (got “Dark”)' });
    // A change is an object or six values in order, and a field of the wrong type is told in the reader's own words.
    const badChange = (why) => ({ error: `invalid args \`change\` for command \`browser_tab_emulate\`: ${why}` });
    for (const [change, why] of [
      [['dark', null, true, null, null], 'invalid length 5, expected struct EmulationChange with 6 elements'],
      ['dark', 'invalid type: string "dark", expected struct EmulationChange'],
      [{ offline: 'yes' }, 'invalid type: string "yes", expected a boolean'],
      [{ deviceScaleFactor: '2' }, 'invalid type: string "2", expected f64'],
    ]) assert.deepEqual(await call('browser_tab_emulate', { id: tab, change }), badChange(why), JSON.stringify(change));
    assert.deepEqual(await call('browser_tab_emulation_reset', { id: tab }), { ok: null });
    await waitFor(() => js('return !window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]].emulation', tab), { what: 'the emulation gone' });
    assert.deepEqual(await call('browser_tab_save_as', { id: tab, format: 'pdf' }), { error: 'saving a page is not available on Linux in this version of kivo' });
    assert.deepEqual(await call('browser_tab_save', { id: tab, format: 'webarchive' }), { error: 'saving a web archive is not available on Linux in this version of kivo' });
    assert.deepEqual(await call('browser_tab_reader', { id: 'bt00000000000000' }), { error: 'no tab bt00000000000000' });
    // No element pick runs in the page: ending one answers null; an unknown tab is named.
    assert.deepEqual(await call('browser_tab_pick_cancel', { id: tab }), { ok: null });
    assert.deepEqual(await call('browser_tab_pick_cancel', { id: 'bt00000000000000' }), { error: 'no tab bt00000000000000' });
    assert.deepEqual(await call('browser_tab_reader_images', { id: tab, urls: ['https://x.test/a.png'] }), { error: 'saving a web archive is not available on Linux in this version of kivo' });
    assert.deepEqual(await call('browser_tab_reader_images', { id: tab, urls: ['data:image/png,x', 'HTTPS://x.test/a.png'] }), { ok: {} });
    // A tab without a web page has nothing to read and no pictures to fetch.
    const blank = await openListedTab(app.driver, { url: 'about:blank' });
    assert.deepEqual(await call('browser_tab_reader', { id: blank.id }), { error: 'this tab shows no page to read' });
    assert.deepEqual(await call('browser_tab_reader_images', { id: blank.id, urls: ['https://x.test/a.png'] }), { ok: {} });
    assert.deepEqual(await call('browser_tab_reader_images', { id: 'bt00000000000000', urls: [] }), { error: 'no tab bt00000000000000' });
    await invokeOk(app.driver, 'browser_tab_close', { id: blank.id });
  });

  test('the console panel lists the page\'s lines in their colours, filters, clears and closes', async () => {
    const tab = await js('return Object.keys(window.__KIVO_BROWSER__.useBrowser.getState().tabs)[0]');
    await invokeOk(app.driver, 'browser_navigate', { id: tab, input: `127.0.0.1:${pages.port}/noisy.html` });
    await waitFor(() => js('const t = window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]]; return t && t.title === "Noisy" && !t.loading', tab), { what: 'the noisy page' });
    await menuItem('Console', 'Developer');
    const panel = () => js(`const p = document.querySelector("[data-browser-console]");
      if (!p) return null;
      const lines = [...p.querySelectorAll("[role=log] > div")].map((d) => [d.textContent, getComputedStyle(d).color]);
      return { head: p.firstElementChild.textContent, buttons: [...p.firstElementChild.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") || b.textContent.trim()), lines };`);
    const all = await waitFor(async () => { const v = await panel(); return v && v.lines.length === 3 ? v : null; }, { what: 'three console lines' });
    assert.ok(all.head.startsWith(`Console127.0.0.1:${pages.port}All`), all.head);
    assert.deepEqual(all.buttons, ['All', 'Errors & warnings', 'Clear', 'Hand to agent', 'Close console']);
    assert.deepEqual(all.lines.map(([t]) => t), ['plain line', 'careful now', 'it broke']);
    // Plain, warning and danger colours: three different ones.
    assert.equal(new Set(all.lines.map(([, c]) => c)).size, 3, JSON.stringify(all.lines));
    assert.equal(await js('return document.querySelector("[data-browser-console] button[title]")?.title'),
      'Send these errors to an AI agent of this project, with the kivo browser tools to inspect the page');
    await painted(app.driver, { what: 'the console panel' });
    shot('browser-console.png');
    await (await app.driver.findElement({ xpath: '//*[@data-browser-console]//button[normalize-space()="Errors & warnings"]' })).click();
    await waitFor(async () => (await panel()).lines.map(([t]) => t).join('|') === 'careful now|it broke', { what: 'errors and warnings only' });
    await (await app.driver.findElement({ xpath: '//*[@data-browser-console]//button[normalize-space()="Clear"]' })).click();
    const cleared = await waitFor(async () => { const v = await panel(); return v.lines.length === 1 && !v.buttons.includes('Hand to agent') ? v : null; }, { what: 'the cleared console' });
    assert.equal(cleared.lines[0][0], 'No messages. (Web Inspector: Ctrl+Alt+I)');
    // Cleared in the back end too: the next reads bring nothing back.
    assert.deepEqual(await invokeOk(app.driver, 'browser_console', { id: tab, clear: null }), []);
    await js('document.querySelector("[data-browser-console] [aria-label=\'Close console\']").focus()');
    await (await app.driver.findElement({ css: '[data-browser-console] [aria-label="Close console"]' })).click();
    await waitFor(async () => (await panel()) === null, { what: 'the console closed' });
    // The keyboard its button held goes back to the page (out of the window's own view), not to nothing.
    await waitFor(() => js('return !(document.hasFocus() && document.activeElement === document.body) || null'), { what: 'the keyboard back with the page' });
  });

  test('Print…, Save as PDF… and Save page… each end in the platform refusal, and nothing is saved', async () => {
    const toasts = () => js('return [...document.querySelectorAll("[data-toast=error] .break-words")].map((t) => t.textContent)');
    const downloads = async () => (await invokeOk(app.driver, 'browser_downloads', {})).length;
    const before = await downloads();
    for (const [entry, refusal, picture] of [
      ['Print…', 'Couldn\'t print: printing is not available on Linux in this version of kivo', 'browser-print.png'],
      ['Save as PDF…', 'Couldn\'t save the page: saving a page is not available on Linux in this version of kivo', 'browser-save-pdf.png'],
      ['Save page…', 'Couldn\'t save the page: saving a page is not available on Linux in this version of kivo', null],
    ]) {
      const seen = (await toasts()).filter((t) => t === refusal).length;
      await menuItem(entry, 'Developer');
      await waitFor(async () => (await toasts()).filter((t) => t === refusal).length > seen, { what: `the refusal of ${entry}` });
      if (picture) { await painted(app.driver, { what: `the refusal of ${entry}` }); shot(picture); }
    }
    assert.equal(await downloads(), before, 'no download record');
    await js('const ui = window.__KIVO_STORES__.useUi.getState(); for (const t of ui.toasts) ui.dismissToast(t.id)');
  });

  test('Element… is refused before any pick: no pick bar, the page keeps its clicks', async () => {
    await menuItem('Element…', 'Developer');
    await waitFor(() => js('return document.body.textContent.includes("Screenshot failed: page screenshots are not available on Linux in this version of kivo")'), { what: 'the refusal toast' });
    assert.equal(await js('return document.body.textContent.includes("Click an element on the page to capture it")'), false);
    shot('browser-element-refused.png');
  });

  test('Visible area and Full page end in the same refusal toast, to the clipboard or to Downloads', async () => {
    const refusal = 'Screenshot failed: page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an outline with element refs) instead';
    const count = () => js('return [...document.querySelectorAll("[data-toast=error] .break-words")].filter((t) => t.textContent === arguments[0]).length', refusal);
    for (const entry of ['Visible area', 'Full page']) {
      const before = await count();
      await menuItem(entry, 'Developer');
      await waitFor(async () => (await count()) > before, { what: `the refusal of ${entry}` });
    }
    // The header names where screenshots go; the switch moves them to Downloads.
    const headers = () => js('return [...document.querySelectorAll("[role=menu] *")].map((e) => e.textContent).filter((t) => t.startsWith("Screenshot · "))');
    await (await app.driver.findElement({ css: '[aria-label="Developer"]' })).click();
    await waitFor(async () => (await headers()).includes('Screenshot · to the clipboard'), { what: 'the clipboard header' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await menuItem('Save screenshots to Downloads', 'Developer');
    await (await app.driver.findElement({ css: '[aria-label="Developer"]' })).click();
    await waitFor(async () => (await headers()).includes('Screenshot · to Downloads'), { what: 'the Downloads header' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });
});
