// A web app's pop-up windows in the real application: one the app opens after the user's click
// is the app's own window, titled after the app, at the size its page asked for; while its page stays inside the app it stays
// open, and when it goes to an address outside the app that address leaves the app the way
// the app's other outside links do (a browser tab here) and the pop-up closes. A form the app
// posts into a new window keeps what it sends: it opens in a pop-up, never as a plain load.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';

function startPages() {
  const seen = [];
  const posted = [];
  const page = (title, body) => `<!doctype html><html><head><title>${title}</title></head><body style="margin:0;width:100vw;height:100vh;background:#fa0">${body}</body></html>`;
  // Opens a blank window when clicked, then sends it to `to` as sign-in libraries do.
  const opener = (to, features = '') => page('Popper', `<script>document.onclick = () => {
      const w = window.open('about:blank', 'signin', ${JSON.stringify(features)});
      setTimeout(() => { w.location = ${JSON.stringify(to)}; }, 300);
    };</script>`);
  // The app lives on 127.0.0.1; the same server on 127.0.0.2 is another site.
  const serve = (req, res) => {
    seen.push(`${req.socket.localAddress} ${req.url}`);
    if (req.method === 'POST') posted.push(req.url);
    const pages = {
      '/app/': page('Popper', '<h1>inbox</h1>'),
      '/app/stay': opener('/app/inside'),
      '/app/sized': opener('/app/inside', 'width=400,height=460'),
      '/app/huge': opener('/app/inside', 'width=100,height=5000'),
      '/app/hop': opener(`http://127.0.0.2:${req.socket.localPort}/elsewhere`),
      '/app/inside': page('inside', '<p>still the app</p>'),
      // A sized window inside the app whose page sets the app's badge, then closes itself.
      '/app/badger': page('Popper', `<script>document.onclick = () => window.open('/app/badge', 'signin', 'width=480,height=520');</script>`),
      '/app/badge': page('badge', `<p>badge</p><script>navigator.setAppBadge(7); setTimeout(() => window.close(), 2500);</script>`),
      // A form the app posts into a new window when clicked.
      '/app/post': page('Popper', `<form id=f method=post action="/app/posted" target="_blank"><input name=q value=hi></form><script>document.onclick = () => f.submit();</script>`),
      '/app/posted': page('posted', '<p>posted</p>'),
      '/elsewhere': page('elsewhere', '<p>not the app</p>'),
    };
    const u = new URL(req.url, 'http://127.0.0.1');
    res.writeHead(pages[u.pathname] ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(pages[u.pathname] ?? 'missing');
  };
  const server = http.createServer(serve);
  const other = http.createServer(serve);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    other.listen(server.address().port, '127.0.0.2', () => resolve({
      close: () => { server.close(); other.close(); }, seen, posted, port: server.address().port,
      base: `http://127.0.0.1:${server.address().port}` }))));
}

function windowsNamed(name) {
  try {
    return execFileSync('xdotool', ['search', '--name', name], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool answers 1 when nothing matches
  }
}

describe("a web app's pop-up windows", { timeout: 110_000 }, () => {
  let app;
  let pages;
  let webapp;
  let tab;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const tabs = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs;

  before(async () => {
    pages = await startPages();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    webapp = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${pages.base}/app/`, name: 'Popper' } });
    tab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === tab); return t && !t.loading && t.title === 'Popper'; }, { what: 'the app page' });
    await js(`window.__ev = [];
      window.__KIVO_INTERNALS__.listen('webapps:badge', (e) => window.__ev.push(e && e.payload !== undefined ? e.payload : e));`);
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  // Loads `page` in the app's tab, shows the tab over the window and clicks in it.
  async function clickIn(page) {
    await invokeOk(app.driver, 'webapps_navigate', { id: webapp.id, url: `${pages.base}${page}` });
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === tab); return t && !t.loading && t.url.endsWith(page); }, { what: page });
    const where = await js('return [window.screenX, window.screenY]');
    const rect = { x: 60, y: 140, w: 300, h: 200 };
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab, ...rect, visible: true, focus: true } });
    // Kept: the page's native view is placed by the toolkit after the answer, and tells nothing
    // when a click there reaches it.
    await sleep(500);
    execFileSync('xdotool', ['mousemove', String(where[0] + rect.x + 150), String(where[1] + rect.y + 100), 'click', '1']);
  }

  test('a pop-up that stays inside the app stays open, titled after the app', async () => {
    await clickIn('/app/stay');
    const [win] = await waitFor(() => { const w = windowsNamed('^127\\.0\\.0\\.1 — Popper$'); return w.length ? w : null; }, { what: 'the pop-up', timeoutMs: 15_000 });
    await waitFor(() => pages.seen.includes('127.0.0.1 /app/inside'), { what: 'the page inside the app' });
    // Kept: three sweeps of the pop-up watch; that the window stays is what is checked.
    await sleep(1200);
    assert.ok(windowsNamed('^127\\.0\\.0\\.1 — Popper$').includes(win), 'still open');
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'webapp-popup-inside.png')]);
    assert.equal((await tabs()).filter((t) => t.url.endsWith('/app/inside')).length, 0, 'no tab for it');
    // Closing the app's tab takes its pop-up along.
    await invokeOk(app.driver, 'webapps_close', { id: webapp.id });
    await waitFor(() => windowsNamed('— Popper$').length === 0, { what: 'the pop-up closed with its tab' });
  });

  test('a sign-in window the page gave a size opens at that size', async () => {
    tab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === tab); return t && !t.loading; }, { what: 'the app again' });
    await clickIn('/app/sized');
    const [win] = await waitFor(() => { const w = windowsNamed('^127\\.0\\.0\\.1 — Popper$'); return w.length ? w : null; }, { what: 'the pop-up', timeoutMs: 15_000 });
    const size = () => {
      const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', win], { encoding: 'utf8' });
      return [Number(/WIDTH=(\d+)/.exec(g)[1]), Number(/HEIGHT=(\d+)/.exec(g)[1])];
    };
    // The page's own area is the size asked for; the window's address line sits above it.
    await waitFor(() => { const [w, h] = size(); return w === 400 && h >= 460 && h <= 500; }, { what: `the pop-up at 400 × 460 (now ${size().join(' × ')})`, timeoutMs: 10_000 });
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'webapp-popup-sized.png')]);
    await invokeOk(app.driver, 'webapps_close', { id: webapp.id });
    await waitFor(() => windowsNamed('— Popper$').length === 0, { what: 'the pop-up closed with its tab' });
  });

  test('a size beyond the limits is held within them: 100 × 5000 opens 320 wide, and no higher than 1200 or the screen', async () => {
    tab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === tab); return t && !t.loading; }, { what: 'the app again' });
    await clickIn('/app/huge');
    const [win] = await waitFor(() => { const w = windowsNamed('^127\\.0\\.0\\.1 — Popper$'); return w.length ? w : null; }, { what: 'the pop-up', timeoutMs: 15_000 });
    const size = () => {
      const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', win], { encoding: 'utf8' });
      return [Number(/WIDTH=(\d+)/.exec(g)[1]), Number(/HEIGHT=(\d+)/.exec(g)[1])];
    };
    // The test's screen is 1080 high, lower than the limit of 1200: the toolkit keeps a window
    // on the screen, so the pop-up stands as high as the screen.
    const screenHigh = Number(/(\d+)x(\d+)/.exec(execFileSync('xdotool', ['getdisplaygeometry'], { encoding: 'utf8' }).replace(' ', 'x'))[2]);
    const high = Math.min(1200, screenHigh);
    await waitFor(() => { const [w, h] = size(); return w === 320 && h === high; }, { what: `the pop-up at 320 × ${high} (now ${size().join(' × ')})`, timeoutMs: 10_000 });
    await invokeOk(app.driver, 'webapps_close', { id: webapp.id });
    await waitFor(() => windowsNamed('— Popper$').length === 0, { what: 'the pop-up closed with its tab' });
  });

  test("a pop-up's page speaks to the app as the app's own page does, and its window.close() closes it", async () => {
    tab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === tab); return t && !t.loading; }, { what: 'the app again' });
    await clickIn('/app/badger');
    await waitFor(() => windowsNamed('^127\\.0\\.0\\.1 — Popper$').length === 1, { what: 'the pop-up', timeoutMs: 15_000 });
    const badge = await waitFor(async () => (await js('return window.__ev')).find((e) => e.app === webapp.id && e.count === 7),
      { what: 'the badge the pop-up page set', timeoutMs: 10_000 });
    assert.equal(badge.count, 7);
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'webapp-popup-badge.png')]);
    await waitFor(() => windowsNamed('— Popper$').length === 0, { what: 'the pop-up closed by its page', timeoutMs: 10_000 });
    assert.ok((await tabs()).find((x) => x.id === tab), 'the app stays open');
  });

  test('a pop-up that goes outside the app hands the address to the browser and closes', async () => {
    tab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === tab); return t && !t.loading; }, { what: 'the app again' });
    await clickIn('/app/hop');
    const elsewhere = `http://127.0.0.2:${pages.port}/elsewhere`;
    const out = await waitFor(async () => (await tabs()).find((t) => t.url === elsewhere), { what: 'a browser tab for the outside address', timeoutMs: 15_000 });
    assert.notEqual(out.session.kind, 'app', 'the address left the app');
    await waitFor(() => windowsNamed('— Popper$').length === 0, { what: 'the pop-up closed' });
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === out.id); return t && !t.loading; }, { what: 'the browser tab loaded' });
    assert.equal(pages.seen.filter((u) => u === '127.0.0.2 /elsewhere').length, 1, 'loaded once, in the browser tab, never in the pop-up');
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'webapp-popup-left.png')]);
  });

  test('a form the app posts into a new window opens in a pop-up with what it sent', async () => {
    for (const t of await tabs()) if (t.session?.kind !== 'app') await invokeOk(app.driver, 'browser_tab_close', { id: t.id });
    tab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === tab); return t && !t.loading; }, { what: 'the app again' });
    await clickIn('/app/post');
    await waitFor(() => windowsNamed('^127\\.0\\.0\\.1 — Popper$').length === 1, { what: 'the pop-up', timeoutMs: 15_000 });
    await waitFor(() => pages.posted.includes('/app/posted'), { what: 'the form posted in the pop-up' });
    assert.equal(pages.seen.filter((u) => u === '127.0.0.1 /app/posted').length, 1, 'loaded once, as the post');
    assert.ok((await tabs()).find((x) => x.id === tab).url.endsWith('/app/post'), 'the app\'s tab stays where it was');
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'webapp-popup-posted.png')]);
    await invokeOk(app.driver, 'webapps_close', { id: webapp.id });
    await waitFor(() => windowsNamed('— Popper$').length === 0, { what: 'the pop-up closed with its tab' });
  });
});
