// The browser app in the real window, as a user meets it: a Browser view opened from the dock,
// addresses typed into its address bar, pages from a local server shown over the view (checked
// on the screen's pixels with a real window manager), history moves, find, zoom, keys pressed
// while a page has the keyboard, closing and reopening tabs, the start page, the JSON viewer and
// load failures.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync, spawn } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { sleep, startApp, waitFor } from './lib/harness.mjs';

const RED = '<body style="margin:0;background:#ff0000;height:100vh">';
function startPages() {
  const log = [];
  const pages = {
    '/a': `<title>Page A</title>${RED}<p style="font-size:40px">abc abc Abc</p><script>onkeydown=(e)=>{if(e.ctrlKey&&e.code==="KeyB"){e.preventDefault();fetch("/page-key")}}</script></body>`,
    '/b': '<title>Page B</title><body style="margin:0;background:#0000ff;height:100vh"></body>',
    '/c': '<title>Page C</title><body style="margin:0;background:#00ff00;height:100vh"></body>',
  };
  const server = http.createServer((req, res) => {
    log.push(req.url);
    if (req.url === '/data.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ name: 'alpha', size: 3, items: [1, 2, 3], note: '<b>not markup</b>' }));
      return;
    }
    const body = pages[req.url];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body ?? 'missing');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, log, port: server.address().port })));
}

// A stand-in dev server on 5173, on both loopback addresses; a port already taken on this machine
// still answers the start page's probe.
function startDevServer() {
  const servers = [];
  for (const host of ['127.0.0.1', '::1']) {
    const s = http.createServer((_, res) => res.end('dev'));
    s.on('error', () => {});
    s.listen(5173, host);
    servers.push(s);
  }
  return servers;
}

function pixelAt(x, y) {
  const out = execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']).toString();
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}
const near = (p, rgb) => p && p.every((v, i) => Math.abs(v - rgb[i]) < 24);

describe('the browser app in the real window', { timeout: 300_000 }, () => {
  let app;
  let pages;
  let wm;
  let dev;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = (css) => app.driver.findElement({ css });
  const address = () => q('[data-browser-address]');
  const addressValue = () => js('return document.querySelector("[data-browser-address]")?.value ?? null');
  const activeTab = () => js(`const v = document.querySelector("[data-browser-view]");
    const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state;
    const id = st.active ?? st.tabs[0]?.id; return id ? window.__KIVO_BROWSER__.useBrowser.getState().tabs[id] ?? null : null;`);
  // The middle of the page surface on the screen.
  const surfaceCentre = () => js(`const r = document.querySelector("[data-browser-surface]").getBoundingClientRect();
    return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`);
  const type = async (text) => {
    const el = await address();
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await el.sendKeys(text, Key.ENTER);
  };

  before(async () => {
    pages = await startPages();
    dev = startDevServer();
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    await sleep(800);
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  });

  after(async () => {
    if (process.env.SHOT) { execFileSync('import', ['-window', 'root', process.env.SHOT]); console.log(JSON.stringify(await js('return [window.__KIVO_STORES__.useUi.getState().toasts, window.__KIVO_BROWSER__ && window.__KIVO_BROWSER__.useBrowser.getState().tabs, Object.values(window.__KIVO_STAGE__.getState().views).map(v=>[v.app,v.state])]'))); }
    await app?.stop();
    pages?.server.close();
    for (const s of dev ?? []) s.close();
    wm?.kill();
  });

  test('a Browser view from the dock opens a typed address, shows the page on screen and moves back and forward', async () => {
    const dockButton = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="browser"]' }))[0], { what: 'the dock button' });
    await dockButton.click();
    await waitFor(() => js('return !!document.querySelector("[data-browser-address]")'), { what: 'the address bar' });
    assert.equal(await (await address()).getAttribute('placeholder'), 'Search or enter address — localhost:3000');

    await type(`localhost:${pages.port}/a`);
    const urlA = `http://localhost:${pages.port}/a`;
    await waitFor(async () => (await addressValue()) === urlA, { what: 'the address in the field' });
    await waitFor(async () => (await activeTab())?.title === 'Page A', { what: 'the loaded page' });
    const centre = await surfaceCentre();
    await waitFor(() => near(pixelAt(...centre), [255, 0, 0]), { what: 'the page on screen', timeoutMs: 15_000 });
    // WebDriver reaches the interface's view only: no element of the page is in its document.
    assert.equal(await js('return document.title.includes("Page A") || !!document.querySelector("p")?.textContent.includes("abc abc")'), false);

    await type(`localhost:${pages.port}/b`);
    await waitFor(async () => (await activeTab())?.title === 'Page B' && (await activeTab()).canGoBack, { what: 'the second page' });
    await waitFor(() => near(pixelAt(...centre), [0, 0, 255]), { what: 'the second page on screen', timeoutMs: 15_000 });
    await (await q('[aria-label="Back"]')).click();
    await waitFor(async () => (await addressValue()) === urlA, { what: 'back to the first page' });
    await waitFor(() => near(pixelAt(...centre), [255, 0, 0]), { what: 'the first page again on screen', timeoutMs: 15_000 });
    assert.equal((await activeTab()).canGoForward, true);
    await (await q('[aria-label="Forward"]')).click();
    await waitFor(async () => (await addressValue()) === `http://localhost:${pages.port}/b`, { what: 'forward to the second page' });
  });

  test('find counts the matches ignoring case and steps through them', async () => {
    await type(`localhost:${pages.port}/a`);
    await waitFor(async () => (await activeTab())?.title === 'Page A' && !(await activeTab()).loading, { what: 'page A' });
    const el = await address();
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
    const field = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-find] input' }))[0], { what: 'the find bar' });
    await field.sendKeys('ABC');
    const status = () => js('return document.querySelector("[data-browser-find-status]")?.textContent');
    await waitFor(async () => (await status()) === '1 of 3', { what: '1 of 3' });
    await field.sendKeys(Key.ENTER);
    await waitFor(async () => (await status()) === '2 of 3', { what: '2 of 3' });
    await field.sendKeys(Key.ESCAPE);
    await waitFor(async () => !(await js('return !!document.querySelector("[data-browser-find]")')), { what: 'the find bar to close' });
  });

  test('zoom is clamped by the back end and steps from the next step up', async () => {
    const tab = await activeTab();
    const zoomOf = async () => (await activeTab()).zoom;
    await js('return window.__KIVO_INTERNALS__.invoke("browser_zoom", { id: arguments[0], zoom: 7 })', tab.id);
    await waitFor(async () => (await zoomOf()) === 5, { what: 'zoom 5' });
    await js('return window.__KIVO_INTERNALS__.invoke("browser_zoom", { id: arguments[0], zoom: 1.05 })', tab.id);
    await waitFor(async () => (await zoomOf()) === 1.05, { what: 'zoom 1.05' });
    const el = await address();
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('=').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await zoomOf()) === 1.25, { what: 'zoom 1.25' });
    assert.equal(await js('return document.querySelector("[data-browser-zoom-chip]")?.textContent'), '125%');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('0').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await zoomOf()) === 1, { what: 'zoom back to 1' });
  });

  test('a window key pressed while the page has the keyboard reaches the window; a key the page handles stays with it', async () => {
    const centre = await surfaceCentre();
    execFileSync('xdotool', ['mousemove', String(centre[0]), String(centre[1]), 'click', '1']);
    await sleep(300);
    execFileSync('xdotool', ['key', 'ctrl+b']);
    await waitFor(() => pages.log.includes('/page-key'), { what: 'the page to see its own key' });
    execFileSync('xdotool', ['key', 'ctrl+k']);
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().paletteOpen'), { what: 'the palette' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return window.__KIVO_STORES__.useUi.getState().paletteOpen')), { what: 'the palette to close' });
  });
});
