// The browser app in the real window, as a user meets it: a Browser view opened from the dock,
// addresses typed into its address bar, pages from a local server shown over the view (checked
// on the screen's pixels with a real window manager), history moves, find, zoom, keys pressed
// while a page has the keyboard, closing and reopening tabs, the start page, the JSON viewer and
// load failures.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { freePort, invokeOk, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { dragWithPointer, pointerOffset } from './lib/drag.mjs';

const RED = '<body style="margin:0;background:#ff0000;height:100vh">';
function startPages() {
  const log = [];
  const pages = {
    '/a': `<title>Page A</title>${RED}<p style="font-size:40px">abc abc Abc</p><script>onkeydown=(e)=>{if(e.ctrlKey&&e.code==="KeyB"){e.preventDefault();fetch("/page-key")}}</script></body>`,
    '/b': '<title>Page B</title><body style="margin:0;background:#0000ff;height:100vh"></body>',
    '/c': '<title>Page C</title><body style="margin:0;background:#00ff00;height:100vh"></body>',
    // 350 console lines, 25 every 520 ms: under the page's 50 lines a second.
    '/console': '<title>Console</title><body><script>let n = 0; const t = setInterval(() => { for (let i = 0; i < 25 && n < 349; i++) console.log("line " + (++n)); if (n === 349) { clearInterval(t); console.error("line 350"); } }, 520);</script></body>',
  };
  const server = http.createServer((req, res) => {
    log.push(req.url);
    if (req.url === '/cookie') {
      // Sets a cookie, and logs the cookies the page came with.
      log.push(`cookie:${req.headers.cookie ?? ''}`);
      res.writeHead(200, { 'Content-Type': 'text/html', 'Set-Cookie': 'kept=1; Max-Age=3600; Path=/' });
      res.end('<title>Cookie</title><body>cookie</body>');
      return;
    }
    if (req.url === '/favicon.ico' || req.url === '/favicon.ico?direct') {
      log.push(`icon-referer:${req.headers.referer ?? ''}`);
      res.writeHead(200, { 'Content-Type': 'image/x-icon' });
      res.end(redIcon());
      return;
    }
    if (req.url === '/report.xml') {
      res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Disposition': 'attachment; filename="report.xml"' });
      res.end('<report>kept as a file</report>');
      return;
    }
    if (req.url === '/big.json') {
      // Longer than the viewer reads, and written out with many quotes: the answer from the
      // page grows by each escape on its way to the viewer.
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(Array.from({ length: 100_000 }, (_, i) => ({ i, q: '"x"' }))));
      return;
    }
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

// A stand-in dev server on the first port of the start page's list that no other program on this
// machine holds (another copy of this test may be running), on both loopback addresses. It
// answers with the port and the label the start page gives it.
const DEV_PORTS = [
  [5173, 'Vite'], [5174, 'Vite'], [5175, 'Vite'], [4321, 'Astro'], [4200, 'Angular'], [6006, 'Storybook'],
  [3001, 'Node'], [4000, 'Phoenix · Gatsby'], [8888, 'Jupyter'], [9000, 'HTTP server'],
];
function listenOn(port, host) {
  return new Promise((resolve) => {
    const s = http.createServer((_, res) => res.end('dev'));
    s.once('error', () => resolve(null));
    s.listen(port, host, () => resolve(s));
  });
}
async function startDevServer() {
  for (const [port, label] of DEV_PORTS) {
    const v4 = await listenOn(port, '127.0.0.1');
    if (!v4) continue;
    const v6 = await listenOn(port, '::1');
    return { servers: v6 ? [v4, v6] : [v4], url: `http://localhost:${port}/`, port, label };
  }
  throw new Error('no free port for the stand-in dev server');
}

function pixelAt(x, y) {
  const out = execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']).toString();
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}
const near = (p, rgb) => p && p.every((v, i) => Math.abs(v - rgb[i]) < 24);

// A 16×16 favicon.ico of one red square, as sites serve them: one 32-bit bitmap image.
function redIcon() {
  const size = 16;
  const dir = Buffer.alloc(22);
  dir.writeUInt16LE(1, 2); // an icon
  dir.writeUInt16LE(1, 4); // one image
  dir.writeUInt8(size, 6);
  dir.writeUInt8(size, 7);
  dir.writeUInt16LE(1, 10); // planes
  dir.writeUInt16LE(32, 12); // bits per pixel
  const info = Buffer.alloc(40);
  info.writeUInt32LE(40, 0);
  info.writeInt32LE(size, 4);
  info.writeInt32LE(size * 2, 8); // the colours and the mask
  info.writeUInt16LE(1, 12);
  info.writeUInt16LE(32, 14);
  const pixels = Buffer.alloc(size * size * 4);
  for (let i = 0; i < size * size; i++) pixels.writeUInt32LE(0xffe03030, i * 4); // BGRA: opaque red
  const mask = Buffer.alloc(size * 4);
  const image = Buffer.concat([info, pixels, mask]);
  dir.writeUInt32LE(image.length, 14);
  dir.writeUInt32LE(22, 18);
  return Buffer.concat([dir, image]);
}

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
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const type = async (text) => {
    // Keys an earlier action left pressed are let go first.
    await app.driver.actions().clear();
    const el = await address();
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await el.sendKeys(text, Key.ENTER);
  };

  before(async () => {
    pages = await startPages();
    dev = await startDevServer();
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    pages?.server.close();
    for (const s of dev?.servers ?? []) s.close();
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
    // The page area lies out of the flow of the view's rows, in the whole box of its row, so a
    // change in the strip or the toolbar lays none of it out again; the loading bar keeps its box
    // between loads and is hidden by its visibility.
    const area = await waitFor(async () => {
      const a = await js(`const s = document.querySelector("[data-browser-surface]");
        const view = s.closest("[data-browser-view]");
        let e = s.parentElement, outside = null;
        for (; e && e.parentElement !== view; e = e.parentElement) if (getComputedStyle(e).position === "absolute") outside = e;
        const rb = e.getBoundingClientRect(), ob = outside?.getBoundingClientRect();
        const bar = view.querySelector("[data-browser-surface] ~ [aria-hidden]");
        return { outside: !!outside && outside.parentElement === e, box: !!ob && ob.top === rb.top && ob.left === rb.left && ob.width === rb.width && ob.height === rb.height && rb.height > 100,
          bar: [getComputedStyle(bar).display, getComputedStyle(bar).visibility, bar.hasAttribute("hidden")] };`);
      return a.bar[1] === 'hidden' ? a : null;
    }, { what: 'the loading bar hidden after the load' });
    assert.deepEqual(area, { outside: true, box: true, bar: ['block', 'hidden', false] });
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

  test("the view's own header is titled Browser, the stage's strip after its active tab with its further tabs counted, and the dock's entry counts the open tabs", async () => {
    const titles = () => js(`const v = document.querySelector("[data-browser-view]").dataset.browserView;
      const panel = document.querySelector("[data-app-panel] [data-app-header-title]")?.textContent ?? null;
      const strip = document.querySelector('[data-view-header="' + v + '"] [data-view-header-title]')?.textContent ?? null;
      const frame = document.querySelector('[data-view-frame="' + v + '"]')?.getAttribute("aria-label") ?? null;
      const dock = document.querySelector('[data-dock] [data-app="browser"]')?.getAttribute("aria-description") ?? null;
      const badge = document.querySelector('[data-dock] [data-app="browser"] [data-badge="main"]')?.textContent ?? null;
      return { panel, strip, frame, dock, badge };`);
    await waitFor(async () => (await titles()).dock === '1 tab open', { what: 'the dock counting the tab' });
    assert.deepEqual(await titles(), { panel: 'Browser', strip: null, frame: null, dock: '1 tab open', badge: '1' });
    await (await address()).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await titles()).dock === '2 tabs open', { what: 'a new tab counted in the dock' });
    // The view's own header keeps its name whichever tab is in front.
    assert.equal((await titles()).panel, 'Browser');
    shot('browser-panel-title.png');
    // On the stage the header strip is titled after the active tab with the others counted, and
    // the frame is named after the view alone.
    const id = await js('return document.querySelector("[data-browser-view]").dataset.browserView');
    await js('window.__KIVO_STAGE__.getState().toStage(arguments[0])', id);
    await waitFor(async () => (await titles()).strip === 'New tab (+1 tab)', { what: 'the header strip on the stage' });
    const t = await titles();
    assert.equal(t.frame, 'Browser — New tab');
    assert.equal(t.badge, '2');
    shot('browser-titles.png');
    // Closing the new tab leaves the page's title alone again.
    await (await address()).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await titles()).strip === 'Page B', { what: 'one tab again' });
    assert.equal((await titles()).dock, '1 tab open');
    await js('window.__KIVO_STAGE__.getState().toPanel(arguments[0])', id);
    await waitFor(async () => (await titles()).panel === 'Browser', { what: 'back in the panel' });
  });

  test('the address field takes its size from the toolbar row, whatever address it shows', async () => {
    // An address coming in while the field is idle (a record, a switch of tabs) is laid out
    // inside the field only: its box and the row's stay as they are.
    const r = await js(`document.activeElement?.blur();
      const f = document.querySelector("[data-browser-address]");
      const row = f.closest("[role=toolbar]");
      const box = (e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height].map(Math.round); };
      const was = f.value;
      const before = { field: box(f), wrapper: box(f.parentElement), row: box(row) };
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, "http://localhost/" + "long-path/".repeat(60));
      const after = { field: box(f), wrapper: box(f.parentElement), row: box(row) };
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, was);
      return { contain: getComputedStyle(f).contain, before, after };`);
    assert.equal(r.contain, 'strict');
    assert.deepEqual(r.after, r.before);
    assert.deepEqual(r.before.field, r.before.wrapper);
    assert.ok(r.before.field[2] > 100, `the field is ${r.before.field[2]} px wide`);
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
    // A zoom to the factor the tab already has is told as well.
    await js(`window.__zoomEv = []; window.__KIVO_INTERNALS__.listen('browser:tab', (e) => e.payload.id === ${JSON.stringify(tab.id)} && window.__zoomEv.push(e.payload.zoom))`);
    await js('return window.__KIVO_INTERNALS__.invoke("browser_zoom", { id: arguments[0], zoom: 9 })', tab.id);
    await waitFor(async () => (await js('return window.__zoomEv')).includes(5), { what: 'the event of the unchanged zoom' });
    await js('return window.__KIVO_INTERNALS__.invoke("browser_zoom", { id: arguments[0], zoom: 0.1 })', tab.id);
    await waitFor(async () => (await zoomOf()) === 0.25, { what: 'zoom 0.25' });
    assert.equal(await js('return window.__KIVO_INTERNALS__.invoke("browser_zoom", { id: "bt0000000000000f", zoom: 1 }).then(() => "ok", (e) => String(e && e.message || e))'),
      'no tab bt0000000000000f');
    await js('return window.__KIVO_INTERNALS__.invoke("browser_zoom", { id: arguments[0], zoom: 1.05 })', tab.id);
    await waitFor(async () => (await zoomOf()) === 1.05, { what: 'zoom 1.05' });
    const el = await address();
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('=').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await zoomOf()) === 1.25, { what: 'zoom 1.25' });
    // The view draws a tab's record with the next frame, after the store has it.
    await waitFor(async () => (await js('return document.querySelector("[data-browser-zoom-chip]")?.textContent')) === '125%', { what: 'the chip at 125%' });
    assert.equal(await js('return document.querySelector("[data-browser-zoom-chip]")?.title'), 'Zoom — reset (Ctrl+0)');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('0').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await zoomOf()) === 1, { what: 'zoom back to 1' });
    // The chip goes with the zoom, and a click on it resets as the key does.
    await waitFor(async () => !(await js('return !!document.querySelector("[data-browser-zoom-chip]")')), { what: 'the zoom chip gone' });
    await js('return window.__KIVO_INTERNALS__.invoke("browser_zoom", { id: arguments[0], zoom: 1.5 })', tab.id);
    const chip = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-zoom-chip]' }))[0], { what: 'the zoom chip' });
    await chip.click();
    await waitFor(async () => (await zoomOf()) === 1, { what: 'the chip\'s reset' });
    // Reached by the keyboard, Enter resets too, and the keyboard the chip held goes to the
    // address field as the chip goes.
    await js('return window.__KIVO_INTERNALS__.invoke("browser_zoom", { id: arguments[0], zoom: 1.5 })', tab.id);
    const again = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-zoom-chip]' }))[0], { what: 'the zoom chip again' });
    await js('arguments[0].focus()', again);
    assert.equal(await js('return document.activeElement?.hasAttribute("data-browser-zoom-chip")'), true);
    await again.sendKeys(Key.ENTER);
    await waitFor(async () => (await zoomOf()) === 1, { what: 'the reset by Enter' });
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") || null'), { what: 'the keyboard on the address field' });
  });

  test('the inspector opens and closes as the engine does it; screenshots and the colour picker are refused here', async () => {
    const tab = (await activeTab()).id;
    const call = (name, args) => js('return window.__KIVO_INTERNALS__.invoke(arguments[0], arguments[1]).then((v) => ({ ok: v }), (e) => ({ error: String(e && e.message || e) }))', name, args);
    assert.deepEqual(await call('browser_devtools', { id: tab, open: true }), { ok: true });
    assert.deepEqual(await call('browser_devtools', { id: tab, open: false }), { ok: false });
    // Without `open` the inspector switches: open, then closed again.
    assert.deepEqual(await call('browser_devtools', { id: tab }), { ok: true });
    assert.deepEqual(await call('browser_devtools', { id: tab }), { ok: false });
    assert.deepEqual(await call('browser_devtools', { id: 'bt0000000000000f' }), { error: 'no tab bt0000000000000f' });
    assert.deepEqual(await call('browser_tab_screenshot', { id: tab, what: 'visible', to: 'clipboard' }),
      { error: 'page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an outline with element refs) instead' });
    // The platform refuses before it looks for the tab; the kind and the destination are checked first.
    assert.deepEqual(await call('browser_tab_screenshot', { id: 'bt00000000000000', what: 'visible', to: 'clipboard' }),
      { error: 'page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an outline with element refs) instead' });
    const refused = { error: 'page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an outline with element refs) instead' };
    for (const [what, to, answer] of [
      ['Visible', 'nowhere', { error: 'a screenshot is of visible, full or element (got “Visible”)' }],
      ['fullPage', 'downloads', refused],
      ['full', 'downloads', refused],
      ['element', 'clipboard', refused],
      ['visible', 'Clipboard', { error: 'a screenshot goes to the clipboard or downloads (got “Clipboard”)' }],
    ]) assert.deepEqual(await call('browser_tab_screenshot', { id: tab, what, to }), answer, `${what} to ${to}`);
    // No live page is pictured here: any tab and width answer null; a width that is no number is refused.
    for (const args of [{ id: tab }, { id: tab, width: 0 }, { id: 'bt00000000000000', width: -5 }, { id: tab, width: null }])
      assert.deepEqual(await call('browser_thumbnail', args), { ok: null }, JSON.stringify(args));
    assert.ok((await call('browser_thumbnail', { id: tab, width: '320' })).error, 'a width that is text');
    assert.deepEqual(await call('browser_pick_color', {}), { error: 'the colour picker is not available on Linux in this version of kivo' });
  });

  test('a window key pressed while the page has the keyboard reaches the window; a key the page handles stays with it', async () => {
    const centre = await surfaceCentre();
    await js(`window.__focusEv = []; window.__KIVO_INTERNALS__.listen('browser:focus', (e) => window.__focusEv.push(e.payload))`);
    execFileSync('xdotool', ['mousemove', String(centre[0]), String(centre[1]), 'click', '1']);
    await waitFor(() => js('return window.__focusEv.length > 0'), { what: 'the page taking the keyboard' });
    execFileSync('xdotool', ['key', 'ctrl+b']);
    await waitFor(() => pages.log.includes('/page-key'), { what: 'the page to see its own key' });
    // The window hears which page took the keyboard.
    const pageTab = (await activeTab()).id;
    assert.ok((await js('return window.__focusEv')).some((e) => e.tab === pageTab), 'browser:focus names the tab');
    execFileSync('xdotool', ['key', 'ctrl+k']);
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().paletteOpen'), { what: 'the palette' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return window.__KIVO_STORES__.useUi.getState().paletteOpen')), { what: 'the palette to close' });
    // A window key from the window's own table is taken before the page sees it.
    await js(`window.__winKeys = []; window.__KIVO_INTERNALS__.listen('browser:window-key', (e) => window.__winKeys.push(e.payload))`);
    const tab = (await activeTab()).id;
    execFileSync('xdotool', ['mousemove', String(centre[0]), String(centre[1]), 'click', '1']);
    // The page may hold the keyboard already, so the click brings no event to wait on.
    await sleep(300);
    execFileSync('xdotool', ['key', 'ctrl+alt+o']);
    await waitFor(async () => (await js('return window.__winKeys')).some((k) => k.key === 'overview' && k.tab === tab && k.window === 'main'), { what: 'the overview key from the page' });
    await js('window.__KIVO_STAGE__.getState().closeOverview()');
  });

  test("a notice runs out while the page holds the keyboard of the active window", async () => {
    const toasts = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
    const show = (message, duration) => js('window.__KIVO_STORES__.useUi.getState().toast(arguments[0], "info", undefined, { duration: arguments[1] })', message, duration);
    // The window's own view holds the keyboard while a first timed notice comes and goes.
    await (await address()).click();
    await show('first notice', 200);
    await waitFor(async () => !(await toasts()).includes('first notice'), { what: 'the first notice to go' });
    // The page takes the keyboard: the window's document loses focus, the window stays active.
    const centre = await surfaceCentre();
    await js(`window.__focusEv = []; window.__KIVO_INTERNALS__.listen('browser:focus', (e) => window.__focusEv.push(e.payload))`);
    execFileSync('xdotool', ['mousemove', String(centre[0]), String(centre[1]), 'click', '1']);
    await waitFor(() => js('return window.__focusEv.length > 0'), { what: 'the page taking the keyboard' });
    await waitFor(async () => (await js('return document.hasFocus()')) === false, { what: "the window's document without the keyboard" });
    await show('while the page types', 1500);
    assert.ok((await toasts()).includes('while the page types'));
    await waitFor(async () => !(await toasts()).includes('while the page types'), { what: 'the notice to run out', timeoutMs: 8_000 });
    assert.equal(await js('return document.hasFocus()'), false, 'the page kept the keyboard throughout');
  });

  test('Ctrl+T shows the start page with the running dev server; a typed search without an engine asks for one', async () => {
    const el = await address();
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(() => js(`return !!document.querySelector("[data-browser-start] [data-dev-server='${dev.url}']")`), { what: 'the dev server on the start page' });
    assert.ok((await js(`return document.querySelector("[data-dev-server='${dev.url}']").textContent`)).includes(dev.label));
    shot('browser-start-page.png');
    assert.equal(await js('return document.activeElement === document.querySelector("[data-browser-address]")'), true);
    // An engine id this version does not know is no choice: the search still asks for one.
    await js('const s = window.__KIVO_STORES__.useSettings.getState(); s.update({ browser: { ...(s.settings.browser ?? {}), setup: "skipped", searchEngine: "altavista" } })');
    await waitFor(() => js('const b = window.__KIVO_STORES__.useSettings.getState().settings.browser; return b && b.setup === "skipped" && b.searchEngine === "altavista"'), { what: 'the settings' });
    // A bare keyword offers its search, and Tab takes it into the field.
    await (await address()).sendKeys('gh');
    await waitFor(() => js('const l = document.querySelector("[role=listbox][aria-label=Suggestions]"); return !!l && l.textContent.includes("Search GitHub")'), { what: 'the keyword suggestion' });
    // The list lies 4 pixels under the field's box, at least as wide, in a layer of the
    // window's own that contains its layout (the list coming and going lays out only itself).
    const placed = await js(`const l = document.querySelector("[role=listbox][aria-label=Suggestions]");
      const box = document.querySelector("[data-browser-address]").parentElement.getBoundingClientRect();
      const r = l.getBoundingClientRect(), layer = l.parentElement;
      return { dx: Math.round(r.left - box.left), dy: Math.round(r.top - box.bottom), wide: r.width >= Math.max(320, box.width) - 1,
        layer: layer.matches("[data-browser-suggestion-layer]") && layer.parentElement === document.body && getComputedStyle(layer).contain.includes("layout"),
        position: getComputedStyle(l).position }`);
    assert.deepEqual(placed, { dx: 0, dy: 4, wide: true, layer: true, position: 'absolute' });
    await (await address()).sendKeys(Key.TAB);
    await waitFor(async () => (await addressValue()) === 'gh ', { what: 'the keyword in the field' });
    await (await address()).sendKeys(Key.ESCAPE);
    // The list is gone; its layer stays for the next one.
    await waitFor(() => js('return !document.querySelector("[role=listbox][aria-label=Suggestions]")'), { what: 'the list to close' });
    assert.equal(await js('return document.querySelectorAll("[data-browser-suggestion-layer]").length'), 1);
    const askedAndDismissed = async (picture) => {
      await waitFor(() => js('return [...document.querySelectorAll("[role=dialog]")].some((d) => d.textContent.includes("Choose your search engine"))'), { what: 'the engine dialog' });
      if (picture) {
        // The picture once the dialog's entrance has played out and been drawn.
        await waitFor(() => js('const d = document.querySelector("[role=dialog]"); return !!d && d.getAnimations({ subtree: true }).every((a) => a.playState === "finished")'), { what: 'the dialog at rest' });
        await sleep(200);
        shot(picture);
      }
      // Escape once the question has the keyboard: under load it may take it a moment after it shows.
      let pressed = 0;
      await waitFor(async () => {
        if ((await app.driver.findElements({ css: '[role=dialog]' })).length === 0) return true;
        if (Date.now() - pressed > 1000) {
          pressed = Date.now();
          await app.driver.actions().sendKeys(Key.ESCAPE).perform();
        }
        return false;
      }, { what: 'the dialog to close' });
      assert.equal((await activeTab()).url, 'about:blank', 'nothing was searched');
    };
    await (await address()).sendKeys('two words', Key.ENTER);
    await askedAndDismissed();
    // Text that starts like an address but holds a space is a search to the back end: the
    // question comes first here too.
    await type('http://a b');
    await askedAndDismissed('browser-engine-question-spaced-address.png');
  });

  test('Ctrl+W and Ctrl+Shift+T put the tab back at its place and address', async () => {
    const view = await js('return document.querySelector("[data-browser-view]").dataset.browserView');
    const list = () => js('return window.__KIVO_STAGE__.getState().views[arguments[0]].state.tabs.map((t) => t.url)', view);
    // Three tabs: page A, then B, then the start page; close B.
    await js(`const st = window.__KIVO_STAGE__.getState(); const v = st.views[arguments[0]].state; st.setViewState(arguments[0], { active: v.tabs[0].id });`, view);
    await (await address()).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await list()).length === 3, { what: 'a third tab' });
    await type(`localhost:${pages.port}/c`);
    await waitFor(async () => (await list())[1] === `http://localhost:${pages.port}/c`, { what: 'page C second' });
    const before = await list();
    await (await address()).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await list()).length === 2, { what: 'the tab closed' });
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('t').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(async () => JSON.stringify(await list()) === JSON.stringify(before), { what: 'the tab back at its place' });
    await waitFor(async () => (await addressValue()) === `http://localhost:${pages.port}/c`, { what: 'its address in the field' });
    // Delete on the strip's tab closes it and leaves the keys in the view (on the tab active now,
    // or where the page it shows puts them): the next Delete or Ctrl+Shift+T still reaches it.
    const keysAt = () => js(`const a = document.activeElement;
      return a && a !== document.body && a.closest("[data-browser-view]") ? (a.dataset.stripTab ?? a.tagName) : (a?.outerHTML.slice(0, 80) ?? null);`);
    await js('document.querySelector("[data-browser-view] [data-strip-tab][aria-selected=true]").focus()');
    await app.driver.actions().sendKeys(Key.DELETE).perform();
    await waitFor(async () => (await list()).length === 2, { what: 'the tab closed by Delete' });
    let at = null;
    await waitFor(async () => { at = await keysAt(); return at && !at.startsWith('<'); }, { what: 'the keys in the view', timeoutMs: 5000 })
      .catch((e) => { throw new Error(`${e.message}: they are at ${at}`); });
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('t').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(async () => JSON.stringify(await list()) === JSON.stringify(before), { what: 'the tab back at its place again' });
  });

  test('an interface menu over the page hides it, and the page shows again once the menu closes', async () => {
    const tab = await activeTab();
    await waitFor(async () => !(await activeTab()).loading, { what: 'page C loaded' });
    const centre = await surfaceCentre();
    await waitFor(() => near(pixelAt(...centre), [0, 255, 0]), { what: 'page C on screen', timeoutMs: 15_000 });
    shot('browser-three-tabs.png');
    // A right press as the page's events deliver it.
    await js(`const el = document.querySelector('[data-browser-tab="' + arguments[0] + '"]'); const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + 10 }));`, tab.id);
    await waitFor(() => js('return !!document.querySelector("[role=menu]")'), { what: 'the tab menu' });
    await waitFor(() => !near(pixelAt(...centre), [0, 255, 0]), { what: 'the page to hide', timeoutMs: 10_000 });
    await js(`(document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))`);
    await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu to close' });
    await waitFor(() => near(pixelAt(...centre), [0, 255, 0]), { what: 'the page back on screen', timeoutMs: 10_000 });
  });

  test('a JSON document opens on its tree and shows the page\'s text as text', async () => {
    await type(`localhost:${pages.port}/data.json`);
    await waitFor(() => js('return !!document.querySelector("[data-json-view=json]")'), { what: 'the JSON viewer' });
    assert.equal(await js('return document.querySelector("[data-json-view] [role=tab][aria-selected=true]")?.textContent'), 'Tree');
    await waitFor(() => js('return document.querySelector("[data-json-view]").textContent.includes("<b>not markup</b>")'), { what: 'the value as text' });
    assert.equal(await js('return document.querySelector("[data-json-view] b")'), null);
    shot('browser-json.png');
    // Escape clears the filter, and in the empty filter leaves the keyboard with the Browser
    // view, whose keys keep working: Ctrl+L reaches the address field.
    const filter = () => js('const f = document.querySelector("[data-json-view] input[aria-label=\'Filter keys and values\']"); return { value: f.value, focused: document.activeElement === f }');
    await (await q('[data-json-view] input[aria-label="Filter keys and values"]')).click();
    await app.driver.actions().sendKeys('zz').perform();
    await waitFor(() => js('return document.querySelector("[data-json-view]").textContent.includes("Nothing matches")'), { what: 'the filter at work' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.deepEqual(await waitFor(async () => { const f = await filter(); return f.value === '' && f; }, { what: 'the filter cleared' }), { value: '', focused: true });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await sleep(300);
    assert.equal(await js('return !!document.activeElement?.closest("[data-browser-view]") && document.querySelector("[data-json-view]") !== null'), true,
      'the keyboard stays with the Browser view after Escape in the empty filter');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('l').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.activeElement?.matches("[data-browser-address]") ?? false'), { what: 'Ctrl+L on the address field' });
    // "Pretty" is the code view's coloured text, still the page's words as text.
    await js('[...document.querySelectorAll("[data-json-view] [role=tab]")].find((b) => b.textContent === "Pretty").click()');
    await waitFor(() => js('return !!document.querySelector("[data-json-pretty] [data-testid=code-view][data-language=json] [data-highlighted]")'), { what: 'the coloured pretty text' });
    assert.ok(await js('return document.querySelector("[data-json-pretty]").textContent.includes("<b>not markup</b>")'));
    assert.equal(await js('return document.querySelector("[data-json-view] b")'), null);
    shot('browser-json-pretty.png');
    // Reader mode is for pages: Ctrl+Alt+R leaves the document in its viewer.
    const shown = () => js('return [document.querySelector("[data-json-view]")?.dataset.jsonView ?? null, !!document.querySelector("[data-browser-reader]")]');
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('r').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
    await sleep(400);
    assert.deepEqual(await shown(), ['json', false]);
    // The Developer menu: the viewer's entry checked, no visible area or element to capture;
    // with the page itself chosen instead, those entries come back.
    const developer = async () => {
      await (await q('[data-browser-view] [aria-label="Developer"]')).click();
      return waitFor(() => js(`const rows = [...document.querySelectorAll("[role=menu] [role^=menuitem]")];
        const row = (t) => rows.find((r) => r.textContent.startsWith(t));
        return rows.length ? { viewer: row("JSON viewer")?.getAttribute("aria-checked"), visible: !row("Visible area").disabled, element: !row("Element…").disabled } : null;`), { what: 'the Developer menu' });
    };
    const choose = (label) => js('[...document.querySelectorAll("[role=menu] [role^=menuitem]")].find((r) => r.textContent.startsWith(arguments[0])).click()', label);
    assert.deepEqual(await developer(), { viewer: 'true', visible: false, element: false });
    // The page itself chosen instead, the reader view asked for above shows; leaving it, the
    // viewer comes back at the next choice.
    await choose('JSON viewer');
    await waitFor(async () => JSON.stringify(await shown()) === '[null,true]', { what: 'the reader view over the page itself' });
    await js('[...document.querySelectorAll("[data-browser-reader] button")].find((b) => b.textContent.trim() === "Show the page").click()');
    await waitFor(async () => JSON.stringify(await shown()) === '[null,false]', { what: 'the page itself' });
    await developer();
    await choose('JSON viewer');
    await waitFor(() => js('return !!document.querySelector("[data-json-view=json]")'), { what: 'the JSON viewer back' });
    assert.deepEqual(await developer(), { viewer: 'true', visible: false, element: false });
    await choose('JSON viewer');
    await waitFor(() => js('return !document.querySelector("[data-json-view]")'), { what: 'the page itself' });
    assert.deepEqual(await developer(), { viewer: 'false', visible: true, element: true });
    await choose('JSON viewer');
    await waitFor(() => js('return !!document.querySelector("[data-json-view=json]")'), { what: 'the JSON viewer again' });
    // Its own "Raw page" shows the page, which takes the keyboard the button held.
    await js('const b = [...document.querySelectorAll("[data-json-view] button")].find((b) => b.textContent.trim() === "Raw page"); b.focus(); b.click()');
    await waitFor(() => js('return !document.querySelector("[data-json-view]")'), { what: 'the page itself again' });
    await waitFor(() => js('return !(document.hasFocus() && document.activeElement === document.body) || null'), { what: 'the keyboard with the page' });
    await developer();
    await choose('JSON viewer');
    await waitFor(() => js('return !!document.querySelector("[data-json-view=json]")'), { what: 'the JSON viewer once more' });
    // A download typed into the tab leaves the document on screen, in its viewer.
    await type(`localhost:${pages.port}/report.xml`);
    await waitFor(() => pages.log.includes('/report.xml'), { what: 'the download asked for' });
    await waitFor(async () => !(await activeTab()).loading, { what: 'the download load over' });
    await sleep(1000);
    const kept = await activeTab();
    assert.deepEqual([kept.url, kept.contentType, await js('return document.querySelector("[data-json-view]")?.dataset.jsonView ?? null')],
      [`http://localhost:${pages.port}/data.json`, 'application/json', 'json']);
  });

  test('a JSON document longer than the viewer reads shows its beginning and says how much it read', async () => {
    await type(`localhost:${pages.port}/big.json`);
    const note = await waitFor(() => js(`const v = document.querySelector("[data-json-view=json]");
      return v && !v.textContent.includes("Reading…") ? v.textContent : null`), { what: 'the long document read', timeoutMs: 20_000 });
    const read = note.match(/ · first ([\d,]+) characters/)?.[1];
    assert.ok(read, note);
    const n = Number(read.replaceAll(',', ''));
    assert.ok(n > 500_000 && n <= 2_000_000, read);
    assert.ok(note.includes(`Too large for the tree: only the first ${read} characters were read.`), note);
    shot('browser-json-long.png');
  });

  test('a closed local port shows the failure with Retry and Hand to agent; a remote failure offers no hand-off', async () => {
    const closed = await freePort();
    // A new tab: a failure in a tab that still shows its page leaves the page in place.
    await (await address()).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return !!document.querySelector("[data-browser-start]")'), { what: 'a new tab' });
    await type(`localhost:${closed}/`);
    const panel = () => js('const p = document.querySelector("[data-browser-panel]"); return p ? p.textContent : null');
    await waitFor(async () => (await panel())?.includes(`Couldn't open localhost:${closed}`), { what: 'the failure panel' });
    const buttons = () => js('return [...document.querySelectorAll("[data-browser-panel] button")].map((b) => b.textContent)');
    const reason = () => js('return document.querySelector("[data-browser-error-text]")?.textContent ?? null');
    assert.deepEqual(await buttons(), ['Retry', 'Hand to agent']);
    // The panel says why: the engine's own words for a refused connection.
    assert.match(await reason(), /connect.*refused/i);
    shot('browser-failed-load.png');
    await (await address()).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return !!document.querySelector("[data-browser-start]")'), { what: 'another new tab' });
    await type('http://nothing.invalid/');
    await waitFor(async () => (await panel())?.includes("Couldn't open nothing.invalid"), { what: 'the remote failure', timeoutMs: 40_000 });
    assert.deepEqual(await buttons(), ['Retry']);
    assert.match(await reason(), /nothing\.invalid/);
    // A port the engine keeps closed ends the load without its word: the panel still says why.
    await (await address()).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return !!document.querySelector("[data-browser-start]")'), { what: 'a third new tab' });
    await type('http://127.0.0.1:9/');
    await waitFor(async () => (await panel())?.includes("Couldn't open 127.0.0.1:9"), { what: 'the refused port' });
    assert.equal(await reason(), 'port 9 is a restricted port: the browser engine does not connect to it');
    shot('browser-failed-port.png');
  });

  test('"Vertical tabs" lists the tabs in a column beside the page instead of the strip', async () => {
    const more = async () => {
      await (await q('[data-browser-view] [aria-label="More"]')).click();
      const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Vertical tabs")]' }))[0], { what: 'the Vertical tabs item' });
      await item.click();
    };
    const count = await js('return document.querySelectorAll("[data-browser-tab]").length');
    await more();
    await waitFor(() => js('return document.querySelectorAll("[data-browser-column] [data-column-tab]").length === arguments[0] && !document.querySelector("[data-browser-tab]")', count), { what: 'the tab column' });
    await painted(app.driver, { what: 'the tab column' });
    shot('browser-tab-column.png');
    // The tab search still opens with the strip gone: its list comes out of the column.
    await (await q('[data-browser-address]')).click();
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('a').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(() => js('const m = document.querySelector("[data-search-menu]"); return !!m && m.contains(document.activeElement)'), { what: 'the tab search from the column' });
    await painted(app.driver, { what: 'the tab search' });
    shot('browser-tab-column-search.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[data-search-menu]")'), { what: 'the tab search closed' });
    await more();
    await waitFor(() => js('return !document.querySelector("[data-browser-column]") && document.querySelectorAll("[data-browser-tab]").length === arguments[0]', count), { what: 'the strip again' });
  });

  test('closing the Browser view lists its tabs under "Recently closed" after 2.5 s', async () => {
    const view = await js('return document.querySelector("[data-browser-view]").dataset.browserView');
    const count = await js('return window.__KIVO_STAGE__.getState().views[arguments[0]].state.tabs.length', view);
    const closedBefore = await js('return window.__KIVO_BROWSER__.useBrowser.getState().closed.length');
    await js('window.__KIVO_STAGE__.getState().closeViewByUser(arguments[0])', view);
    // The tabs are kept for a while by the product's own clock; nothing marks that they still are.
    await sleep(1500);
    assert.equal(await js('return window.__KIVO_BROWSER__.useBrowser.getState().closed.length'), closedBefore, 'not before 2.5 s');
    await waitFor(async () => (await js('return window.__KIVO_BROWSER__.useBrowser.getState().closed.length')) > closedBefore, { what: 'the closed tabs' });
    const closed = await js('return window.__KIVO_BROWSER__.useBrowser.getState().closed.filter((c) => c.viewId === arguments[0]).map((c) => c.index)', view);
    assert.ok(closed.length >= count - 1, `the view's tabs are listed (${closed.length} of ${count})`);
    await (await q('[data-dock] [data-app="browser"]')).click();
    await waitFor(() => js('return !!document.querySelector("[data-browser-view]")'), { what: 'a new Browser view' });
    await (await q('[data-browser-view] [aria-label="More"]')).click();
    const menuText = await waitFor(() => js('const m = document.querySelector("[role=menu]"); return m ? m.textContent : null'), { what: 'the More menu' });
    assert.match(menuText, /Recently closed/);
    assert.match(menuText, /Page A/);
  });

  test('More clears the tab\'s site data, History shows its icons, and the source modal names its page', async () => {
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu closed' });
    await type(`localhost:${pages.port}/b`);
    await waitFor(async () => (await activeTab())?.title === 'Page B' && !(await activeTab()).loading, { what: 'page B' });
    const items = () => js('return [...document.querySelectorAll("[role=menu] [role^=menuitem]")].map((e) => e.textContent)');
    const pick = (label) => js(`const b = [...document.querySelectorAll('[role^=menuitem]')].find((e) => e.textContent.startsWith(arguments[0])); b?.click(); return !!b;`, label);
    // More ends with the clearing of the tab's session, named by its label, behind a question.
    await (await q('[data-browser-view] [aria-label="More"]')).click();
    const more = await waitFor(async () => { const l = await items(); return l.length ? l : null; }, { what: 'the More menu' });
    assert.match(more.at(-1), /^Clear cookies & site data.*Default/);
    await js('[...document.querySelectorAll("[role=menu] [role^=menuitem]")].at(-1).scrollIntoView({ block: "end" })');
    shot('browser-more-clear.png');
    assert.ok(await pick('Clear cookies & site data'));
    await waitFor(() => js('return document.body.innerText.includes("Clear cookies & site data of “Default”?")'), { what: 'the question' });
    assert.ok(await js(`const b = [...document.querySelectorAll('[role=dialog] button')].find((e) => e.textContent.trim() === 'Cancel'); b?.click(); return !!b;`));
    await waitFor(() => js('return !document.querySelector("[role=dialog]")'), { what: 'the question gone' });
    // The history panel: a reopen icon and the site's icon on each closed tab, the site's icon on each visit.
    await (await q('[data-browser-view] [aria-label="More"]')).click();
    await waitFor(() => pick('History…'), { what: 'History in More' });
    // The closed tabs show at once; the visits once the back end has answered.
    await waitFor(() => js(`return [...document.querySelectorAll("[role=dialog] [aria-label=History] [role=listitem]")]
      .some((r) => !r.closest('[aria-label="Recently closed"]'))`), { what: 'the visits listed' });
    const rows = await js(`return [...document.querySelectorAll("[role=dialog] [aria-label=History] [role=listitem]")].map((r) => ({
        closed: !!r.closest('[aria-label="Recently closed"]'),
        reopen: !!r.querySelector('[data-history-reopen] svg'),
        site: !!r.querySelector('[data-history-site] > img, [data-history-site] > span'),
      }))`);
    assert.ok(rows.some((r) => r.closed) && rows.some((r) => !r.closed), JSON.stringify(rows));
    for (const r of rows) {
      assert.equal(r.site, true, JSON.stringify(r));
      assert.equal(r.reopen, r.closed, JSON.stringify(r));
    }
    shot('browser-history-icons.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[role=dialog]")'), { what: 'the history panel closed' });
    // The source modal: titled by the page, 1000 pixels wide.
    await (await q('[data-browser-view] [aria-label="Developer"]')).click();
    await waitFor(() => pick('View source'), { what: 'View source' });
    const modal = await waitFor(() => js(`const d = document.querySelector("[role=dialog]");
      return d ? { title: d.querySelector("h2")?.textContent, width: d.style.width } : null`), { what: 'the source modal' });
    assert.deepEqual(modal, { title: 'Source · Page B', width: '1000px' });
    await waitFor(() => js('return document.querySelector("[role=dialog]").textContent.includes("background:#0000ff")'), { what: 'the source read' });
    shot('browser-source-modal.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[role=dialog]")'), { what: 'the source modal closed' });
  });

  test('after a restart the view lists its tabs again and the shown one loads its page', async () => {
    await type(`localhost:${pages.port}/c`);
    await waitFor(async () => (await activeTab())?.title === 'Page C' && !(await activeTab()).loading, { what: 'page C in the new view' });
    const view = await js('return document.querySelector("[data-browser-view]").dataset.browserView');
    // What the stage has not written yet is written at the quit signal.
    await app.terminate();
    app = await startApp({ env: { KIVO_HEADLESS: '0' }, home: app.home });
    await waitFor(() => js('return !!document.querySelector("[data-browser-view]") && !!window.__KIVO_BROWSER__'), { what: 'the Browser view after the restart' });
    assert.equal(await js('return document.querySelector("[data-browser-view]").dataset.browserView'), view);
    await waitFor(async () => (await activeTab())?.url === `http://localhost:${pages.port}/c` && !(await activeTab()).loading, { what: 'the tab live again' });
    await waitFor(async () => (await addressValue()) === `http://localhost:${pages.port}/c`, { what: 'its address' });
  });
  test('the console keeps the page\'s 300 newest lines and the strip shows them', async () => {
    await type(`127.0.0.1:${pages.port}/console`);
    await waitFor(async () => (await activeTab())?.url.endsWith('/console') && !(await activeTab()).loading, { what: 'the console page' });
    const tab = (await activeTab()).id;
    const lines = () => js('return window.__KIVO_INTERNALS__.invoke("browser_console", { id: arguments[0] })', tab);
    const all = await waitFor(async () => {
      const l = await lines();
      return l.length && l[l.length - 1].text === 'line 350' ? l : null;
    }, { what: 'the 350th line', timeoutMs: 20_000 });
    assert.equal(all.length, 300);
    assert.equal(JSON.stringify([all[0].seq, all[0].text, all[299].seq, all[299].level]), '[51,"line 51",350,"error"]');
    // The strip under the page lists them, its errors filter the last alone.
    await (await q('[aria-label="Developer"]')).click();
    assert.ok(await js(`const b = [...document.querySelectorAll('[role=menuitem], [role=menuitemcheckbox]')].find((e) => e.textContent.startsWith('Console')); b?.click(); return !!b;`));
    await waitFor(() => js('return document.body.innerText.includes("line 350")'), { what: 'the strip with the lines' });
    shot('browser-console.png');
    // With the tabs in a column beside the page, the strip stays on the page's side, under its area.
    const vertical = async () => {
      await (await q('[data-browser-view] [aria-label="More"]')).click();
      const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Vertical tabs")]' }))[0], { what: 'the Vertical tabs item' });
      await item.click();
    };
    await vertical();
    const boxes = () => js(`const r = (s) => { const e = document.querySelector(s); if (!e) return null; const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom].map(Math.round); };
      return { column: r('[data-column-state="docked"]'), strip: r('[data-browser-console]'), surface: r('[data-browser-surface]') };`);
    const placed = await waitFor(async () => {
      const b = await boxes();
      return b.column && b.strip && b.surface ? b : null;
    }, { what: 'the tab column beside the page and the strip' });
    assert.ok(placed.strip[0] >= placed.column[2], `the strip starts right of the column: ${JSON.stringify(placed)}`);
    assert.ok(placed.column[3] > placed.strip[1], `the column runs down beside the strip: ${JSON.stringify(placed)}`);
    assert.ok(placed.surface[3] <= placed.strip[1] && placed.surface[0] === placed.strip[0], `the page's area ends above the strip: ${JSON.stringify(placed)}`);
    await painted(app.driver, { what: 'the strip beside the tab column' });
    shot('browser-console-tab-column.png');
    await vertical();
    await waitFor(() => js('return !document.querySelector("[data-column-state=docked]")'), { what: 'the strip of tabs again' });
    await (await q('[aria-label="Developer"]')).click();
    await js(`const b = [...document.querySelectorAll('[role=menuitem], [role=menuitemcheckbox]')].find((e) => e.textContent.startsWith('Console')); b?.click();`);
  });

  test('the session button opens the page in a clean tab and clears the profile\'s cookies after asking', async () => {
    await type(`127.0.0.1:${pages.port}/cookie`);
    await waitFor(async () => (await activeTab())?.url.endsWith('/cookie') && !(await activeTab()).loading, { what: 'the cookie page' });
    const button = await q('[data-browser-session]');
    assert.equal(await button.getAttribute('aria-label'), 'Session: Default');
    assert.match(await button.getAttribute('title'), /^Default — .+\nOpen this page in another session, clear its data…$/);
    // The button shows the session's badge, as the tabs do: the profile's dot, a mask for a clean tab.
    const badge = () => js('return document.querySelector("[data-browser-session] [data-session-badge]")?.getAttribute("data-session-badge") ?? null');
    assert.equal(await badge(), 'profile');
    const pick = (label) => js(`const b = [...document.querySelectorAll('[role^=menuitem]')].find((e) => e.textContent.startsWith(arguments[0])); b?.click(); return !!b;`, label);
    // Another session opens the same page in a new tab of that session.
    await button.click();
    await waitFor(() => pick('Clean tab'), { what: 'the session menu' });
    await waitFor(async () => (await activeTab())?.session.kind === 'clean' && (await activeTab()).url.endsWith('/cookie'), { what: 'the page in a clean tab' });
    await waitFor(async () => (await badge()) === 'clean', { what: 'the mask on the session button' });
    shot('browser-clean-session.png');
    const cookies = () => pages.log.filter((l) => l.startsWith('cookie:'));
    // The clean tab's own request came without a cookie, as the profile's first one did.
    await waitFor(() => cookies().length >= 2, { what: 'the clean tab\'s request' });
    assert.deepEqual(cookies(), ['cookie:', 'cookie:']);
    // Back in the profile's tab: it keeps its cookie, until its session menu clears it.
    await (await app.driver.findElements({ css: '[role=tab]' }))[0].click();
    await waitFor(async () => (await activeTab())?.session.kind === 'profile', { what: 'the profile tab' });
    await js('return window.__KIVO_INTERNALS__.invoke("browser_go", { id: arguments[0], what: "reload" })', (await activeTab()).id);
    await waitFor(() => cookies().at(-1) === 'cookie:kept=1', { what: 'the profile keeping its cookie' });
    await (await q('[data-browser-session]')).click();
    await waitFor(() => pick('Clear cookies & site data'), { what: 'the clear item' });
    await waitFor(() => js('return document.body.innerText.includes("Clear cookies & site data of “Default”?")'), { what: 'the question' });
    shot('browser-clear-question.png');
    assert.ok(await js(`const b = [...document.querySelectorAll('[role=dialog] button')].find((e) => e.textContent.trim() === 'Clear'); b?.click(); return !!b;`));
    await waitFor(() => js('return /Cleared “Default” — \\d+ tabs? reloaded/.test(document.body.innerText)'), { what: 'the cleared notice' });
    await waitFor(() => cookies().length === 4 && cookies().at(-1) === 'cookie:', { what: 'the reload without the cookie' });
    // The tab's menu mutes it, and then offers to unmute it.
    const first = (await app.driver.findElements({ css: '[role=tab]' }))[0];
    await app.driver.actions().contextClick(first).perform();
    await waitFor(() => pick('Mute tab'), { what: 'Mute tab' });
    await waitFor(async () => (await activeTab())?.muted === true, { what: 'the tab muted' });
    await app.driver.actions().contextClick(first).perform();
    await waitFor(() => js('return [...document.querySelectorAll("[role^=menuitem]")].some((e) => e.textContent.startsWith("Unmute tab"))'), { what: 'Unmute tab offered' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });
  test("a plain-http site's icon shows in its tab as the engine's picture; the interface's page may load a picture over http", async () => {
    await js('return window.__KIVO_INTERNALS__.invoke("browser_navigate", { id: arguments[0], input: arguments[1] })', (await activeTab()).id, `127.0.0.1:${pages.port}/b`);
    await waitFor(async () => (await activeTab())?.url.endsWith('/b') && !(await activeTab()).loading, { what: 'page B' });
    const id = (await activeTab()).id;
    const icon = await waitFor(() => js('const i = document.querySelector(`[data-strip-tab="${arguments[0]}"] img`); return i && i.complete && i.naturalWidth > 0 ? i.getAttribute("src") : null;', id), { what: 'the icon drawn' });
    assert.match(icon, /^data:image\/png;base64,/);
    // The engine fetched the icon; the picture is its red square, scaled no larger than 32.
    assert.ok(pages.log.includes('/favicon.ico'), pages.log.join(' '));
    const drawn = await js(`const i = document.querySelector('[data-strip-tab="' + arguments[0] + '"] img');
      const c = document.createElement('canvas'); c.width = i.naturalWidth; c.height = i.naturalHeight;
      const g = c.getContext('2d'); g.drawImage(i, 0, 0); const [r, gr, b] = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
      return { w: i.naturalWidth, r, g: gr, b };`, id);
    assert.ok(drawn.w > 0 && drawn.w <= 32, JSON.stringify(drawn));
    assert.ok(drawn.r > 200 && drawn.g < 80 && drawn.b < 80, `the site's red icon: ${JSON.stringify(drawn)}`);
    // The interface's own page may show a picture over plain http: its policy allows it.
    const direct = await app.driver.executeAsyncScript(`const [src, done] = arguments; const i = new Image();
      i.onload = () => done('loaded'); i.onerror = () => done('refused'); i.src = src;`, `http://127.0.0.1:${pages.port}/favicon.ico?direct`);
    assert.equal(direct, 'loaded');
    assert.ok(pages.log.includes('/favicon.ico?direct'), pages.log.join(' '));
    if (process.env.KIVO_E2E_SHOTS) fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'browser-http-icon.png'), await app.driver.takeScreenshot(), 'base64');
  });
  test('a right-click on the new-tab button opens a blank tab in the chosen session', async () => {
    const plus = (await app.driver.findElements({ css: '[data-browser-view] button[aria-label="New tab"]' }))[0];
    await app.driver.actions().contextClick(plus).perform();
    await waitFor(() => js('return [...document.querySelectorAll("[role^=menuitem]")].some((e) => e.textContent.startsWith("Manage profiles"))'), { what: 'the New tab in menu' });
    assert.ok(await js('const b = [...document.querySelectorAll("[role^=menuitem]")].find((e) => e.textContent.startsWith("Clean tab")); b?.click(); return !!b;'));
    await waitFor(async () => {
      const t = await activeTab();
      return t?.session.kind === 'clean' && t.url === 'about:blank';
    }, { what: 'a blank clean tab' });
    await waitFor(() => js('return document.activeElement?.hasAttribute("data-browser-address")'), { what: 'the address field ready' });
  });

  test('with a browser profile chosen for the workspace, the New tab button opens its tabs there', async () => {
    const work = await invokeOk(app.driver, 'browser_profile_add', { name: 'Work', color: null });
    const ws = await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return s.current');
    await invokeOk(app.driver, 'ws_catalog_patch', { id: ws, patch: { browserProfile: work.id } });
    await waitFor(() => js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return s.defs[s.current]?.browserProfile === arguments[0]', work.id), { what: 'the workspace on the Work profile' });
    await waitFor(() => js('return window.__KIVO_BROWSER__.useBrowser.getState().profiles.some((p) => p.id === arguments[0])', work.id), { what: 'the profile known to the window' });
    await (await app.driver.findElement({ css: '[data-browser-view] button[aria-label="New tab"]' })).click();
    await waitFor(async () => {
      const t = await activeTab();
      return t?.url === 'about:blank' && t.session.kind === 'profile' && t.session.id === work.id;
    }, { what: 'a new tab in the Work profile' });
    await invokeOk(app.driver, 'ws_catalog_patch', { id: ws, patch: { browserProfile: null } });
  });

  test('a tab dragged with the real pointer onto another lands just before it', async () => {
    const viewTabs = () => js(`const v = document.querySelector("[data-browser-view]");
      return window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state.tabs.map((t) => t.id);`);
    const before = await viewTabs();
    assert.ok(before.length >= 2, `two tabs at least: ${before}`);
    // Where the view is on the screen, read from where a real pointer move lands in it.
    const offset = await pointerOffset(app.driver);
    const centre = async (id) => (await js('const b = document.querySelector(`[data-strip-tab="${arguments[0]}"]`).getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2];', id)).map((v, i) => Math.round(v + offset[i]));
    const last = before.at(-1);
    const from = await centre(last);
    const to = await centre(before[0]);
    await dragWithPointer({ x: from[0], y: from[1] }, { x: to[0], y: to[1] });
    await waitFor(async () => (await viewTabs())[0] === last, { what: 'the dragged tab first' });
    assert.deepEqual(await viewTabs(), [last, ...before.slice(0, -1)]);
  });
  test('"Move to" puts a tab into another Browser view of the workspace', async () => {
    const first = await js('return document.querySelector("[data-browser-view]").dataset.browserView');
    const tabsOf = (v) => js('return window.__KIVO_STAGE__.getState().views[arguments[0]].state.tabs.map((t) => t.id)', v);
    const second = await js('return window.__KIVO_STAGE__.getState().addView("browser")');
    assert.ok(second && second !== first);
    await waitFor(() => js('return document.querySelectorAll("[data-browser-view]").length >= 2'), { what: 'the second Browser view' });
    const before = await tabsOf(first);
    const moving = before.at(-1);
    await app.driver.actions().contextClick(await q(`[data-browser-view="${first}"] [data-strip-tab="${moving}"]`)).perform();
    assert.ok(await waitFor(() => js('const b = [...document.querySelectorAll("[role^=menuitem]")].find((e) => /^Browser \\d/.test(e.textContent)); b?.click(); return !!b;'), { what: 'the Move to item' }));
    await waitFor(async () => (await tabsOf(second)).includes(moving), { what: 'the tab in the second view' });
    assert.deepEqual(await tabsOf(first), before.slice(0, -1));
  });
});
