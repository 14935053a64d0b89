// The page tools of the browser app in the real window: reader view of an article (its
// heading and text, pictures as their descriptions), the "Source" modal with the page's
// source, and "Print…" failing with this platform's refusal.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const ARTICLE = '<!doctype html><html><head><title>Field notes</title></head><body><article><h1>Field notes</h1>'
  + '<p>The river was high this spring, and the old bridge held.</p><p>We counted forty herons along the bank before noon.</p>'
  + '<img src="/heron.png" alt="A grey heron standing in reeds"><p>By evening the water had fallen again.</p></article></body></html>';

function startPages() {
  const server = http.createServer((req, res) => {
    if (req.url === '/article.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(ARTICLE);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port })));
}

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
    pages?.server.close();
    wm?.kill();
  });

  test('reader view shows the heading and the text, the picture as its description in italics', async () => {
    await menuItem('Reader view');
    const html = await waitFor(() => js('const r = document.querySelector("[data-browser-reader] article .markdown-body"); return r && r.innerHTML.includes("herons") ? r.innerHTML : null'), { what: 'the article' });
    assert.match(html, /<h1[^>]*>Field notes<\/h1>/);
    assert.match(html, /We counted forty herons along the bank before noon\./);
    assert.match(html, /<em>A grey heron standing in reeds<\/em>/);
    assert.equal(await js('return document.querySelectorAll("[data-browser-reader] img").length'), 0);
    shot('browser-reader.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return !!document.querySelector("[data-browser-reader]")')), { what: 'reader view to close' });
  });

  test('the Source modal shows the page as the server sent it', async () => {
    await menuItem('View source', 'Developer');
    const text = await waitFor(() => js('const p = document.querySelector("[data-browser-source] pre"); return p ? p.textContent : null'), { what: 'the source' });
    assert.equal(text, ARTICLE);
    assert.match(await js('return document.querySelector("[data-browser-source]").textContent'), /as the server sent it/);
    shot('browser-source.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return !!document.querySelector("[data-browser-source]")')), { what: 'the modal to close' });
  });

  test('the Emulate entries change the tab, and a value outside the list is named', async () => {
    await menuItem('Emulate…', 'Developer');
    await waitFor(() => js('return [...document.querySelectorAll("[role^=menuitem]")].some((e) => e.textContent.startsWith("iPhone SE"))'), { what: 'the Emulate entries' });
    await sleep(300);
    shot('browser-emulate-menu.png');
    const dark = await js('return [...document.querySelectorAll("[role^=menuitem]")].find((e) => e.textContent.startsWith("Dark colours"))');
    await dark.click();
    const tab = await js('return Object.keys(window.__KIVO_BROWSER__.useBrowser.getState().tabs)[0]');
    await waitFor(() => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]].emulation?.colorScheme === "dark"', tab), { what: 'the tab emulating dark colours' });
    const call = (name, args) => js('return window.__KIVO_INTERNALS__.invoke(arguments[0], arguments[1]).then((v) => ({ ok: v }), (e) => ({ error: String(e && e.message || e) }))', name, args);
    assert.deepEqual(await call('browser_tab_emulate', { id: tab, change: { colorScheme: 'Dark' } }), { error: 'colorScheme is light, dark or system (got “Dark”)' });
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
  });

  test('Print… fails with the platform refusal', async () => {
    await menuItem('Print…', 'Developer');
    await waitFor(() => js('return document.body.textContent.includes("Couldn\'t print: printing is not available on Linux in this version of kivo")'), { what: 'the refusal toast' });
    shot('browser-print.png');
  });
});
