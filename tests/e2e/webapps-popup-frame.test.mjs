// A web app's sign-in pop-up under a window manager, as a person meets it: its page's downloads
// and permission requests are refused, and the window's own close control (the window
// manager's close, Alt+F4 here) closes it for good while the app's tab stays; the next click
// opens a pop-up again. A pop-up that comes up while the user is in another program leaves the
// focus there and flags kivo's window, until the user comes to kivo or to the pop-up.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { findFiles, invokeOk, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

function startPages() {
  const seen = [];
  const page = (title, body) => `<!doctype html><html><head><title>${title}</title></head><body style="margin:0;width:100vw;height:100vh;background:#fa0">${body}</body></html>`;
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    const html = (body) => { res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }); res.end(body); };
    if (req.url === '/app/') return html(page('Framer', `<script>document.onclick = () => window.open('/app/inner', 'signin', 'width=500,height=520');</script>`));
    // A sign-in window that comes a moment after the click, as a slow sign-in library opens it.
    if (req.url === '/app/later') return html(page('Framer', `<script>document.onclick = () => setTimeout(() => window.open('/app/signin', 'signin', 'width=420,height=420'), 2000);</script>`));
    if (req.url === '/app/signin') return html(page('sign in', '<p>sign in</p>'));
    // The pop-up's page asks for the location, then saves a file twice: a link with the
    // download mark and a page sent as an attachment.
    if (req.url === '/app/inner') return html(page('inner', `<a id=d href="/app/saved.bin" download>save</a><script>
      navigator.geolocation.getCurrentPosition(() => fetch('/app/told?geo-allowed'), (e) => fetch('/app/told?geo-' + e.code));
      setTimeout(() => document.getElementById('d').click(), 200);
      setTimeout(() => { const f = document.createElement('iframe'); f.src = '/app/attached'; document.body.append(f); }, 400);
      setTimeout(() => fetch('/app/told?done'), 1500);
    </script>`));
    if (req.url === '/app/saved.bin' || req.url === '/app/attached') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="saved.bin"' });
      return res.end(Buffer.alloc(64, 7));
    }
    res.writeHead(204);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    close: () => server.close(), seen, base: `http://127.0.0.1:${server.address().port}` })));
}

const windowsNamed = (name) => {
  try {
    return execFileSync('xdotool', ['search', '--name', name], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool answers 1 when nothing matches
  }
};

describe("a web app's pop-up under a window manager", { timeout: 110_000 }, () => {
  let app;
  let pages;
  let wm;
  let webapp;
  let tab;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const tabs = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs;
  const shot = (name) => process.env.KIVO_E2E_SHOTS && execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, name)]);

  before(async () => {
    pages = await startPages();
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    webapp = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${pages.base}/app/`, name: 'Framer' } });
    tab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === tab); return t && !t.loading && t.title === 'Framer'; }, { what: 'the app page' });
  });

  after(async () => {
    await app?.stop();
    pages?.close();
    wm?.kill();
  });

  // Shows the app's tab over the window and clicks in its page.
  async function clickInApp() {
    const where = await js('return [window.screenX, window.screenY]');
    const rect = { x: 60, y: 140, w: 300, h: 200 };
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab, ...rect, visible: true, focus: true } });
    // Kept: the page's native view is placed by the toolkit after the answer, and tells nothing
    // when a click there reaches it.
    await sleep(500);
    execFileSync('xdotool', ['mousemove', String(where[0] + rect.x + 150), String(where[1] + rect.y + 100), 'click', '1']);
  }
  const hints = (id) => execFileSync('xprop', ['-id', id, 'WM_HINTS'], { encoding: 'utf8' });
  const popup = () => waitFor(() => windowsNamed('^127\\.0\\.0\\.1 — Framer$')[0], { what: 'the pop-up', timeoutMs: 15_000 });

  test("the pop-up's page gets no location and saves nothing", async () => {
    await clickInApp();
    await popup();
    await waitFor(() => pages.seen.includes('/app/told?done'), { what: 'the pop-up page through its steps' });
    shot('webapp-popup-frame.png');
    // 1 is the page's "permission denied".
    assert.ok(pages.seen.includes('/app/told?geo-1'), pages.seen.join(' '));
    // Both saves were asked of the server: the page tried, and nothing was kept.
    assert.ok(pages.seen.includes('/app/saved.bin') && pages.seen.includes('/app/attached'), pages.seen.join(' '));
    assert.deepEqual(await invokeOk(app.driver, 'browser_downloads', {}), []);
    assert.deepEqual(findFiles(app.home.dir, 'saved.bin'), []);
  });

  test('the close control of the window closes the pop-up; the app stays and a click opens a new one', async () => {
    const win = await popup();
    execFileSync('xdotool', ['windowactivate', '--sync', win]);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
    await waitFor(() => windowsNamed('^127\\.0\\.0\\.1 — Framer$').length === 0, { what: 'the pop-up closed' });
    assert.ok((await tabs()).some((t) => t.id === tab), 'the app tab stays');
    assert.equal((await invokeOk(app.driver, 'webapps_list', {})).apps[0].tab, tab);
    const seen = pages.seen.filter((u) => u === '/app/inner').length;
    await clickInApp();
    const again = await popup();
    assert.notEqual(again, win, 'a new window');
    await waitFor(() => pages.seen.filter((u) => u === '/app/inner').length === seen + 1, { what: 'the new pop-up\'s page' });
    await invokeOk(app.driver, 'webapps_close', { id: webapp.id });
    await waitFor(() => windowsNamed('— Framer$').length === 0, { what: 'the pop-up closed with its tab' });
  });
  test('a pop-up that opens while the user is in another program flags the kivo window until the user comes to kivo or to the pop-up', async () => {
    tab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await invokeOk(app.driver, 'webapps_navigate', { id: webapp.id, url: `${pages.base}/app/later` });
    await waitFor(async () => { const t = (await tabs()).find((x) => x.id === tab); return t && !t.loading && t.url.endsWith('/app/later'); }, { what: 'the later page' });
    const [kivo] = windowsNamed('^kivo$');
    const flagged = () => /urgency hint bit is set/.test(hints(kivo));
    const other = spawn('xmessage', ['-geometry', '200x80+0+0', 'another program'], { stdio: 'ignore' });
    try {
      const elsewhere = await waitFor(() => windowsNamed('^xmessage$')[0], { what: 'the other program\'s window' });
      // Clicks in the app, goes to the other program, and waits there for the pop-up.
      const openWhileElsewhere = async () => {
        await clickInApp();
        execFileSync('xdotool', ['windowactivate', '--sync', elsewhere]);
        const win = await popup();
        await waitFor(flagged, { what: 'the kivo window flagged' });
        assert.equal(execFileSync('xdotool', ['getactivewindow'], { encoding: 'utf8' }).trim(), elsewhere, 'the focus stays in the other program');
        return win;
      };
      const first = await openWhileElsewhere();
      shot('webapp-popup-attention.png');
      execFileSync('xdotool', ['windowactivate', '--sync', kivo]);
      await waitFor(() => !flagged(), { what: 'the flag gone once the user is back in kivo' });
      execFileSync('xdotool', ['windowactivate', '--sync', first]);
      execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
      await waitFor(() => windowsNamed('^127\\.0\\.0\\.1 — Framer$').length === 0, { what: 'the first pop-up closed' });
      const second = await openWhileElsewhere();
      execFileSync('xdotool', ['windowactivate', '--sync', second]);
      await waitFor(() => !flagged(), { what: 'the flag gone once the user is in the pop-up' });
    } finally {
      other.kill();
    }
    await invokeOk(app.driver, 'webapps_close', { id: webapp.id });
    await waitFor(() => windowsNamed('— Framer$').length === 0, { what: 'the pop-up closed with its tab' });
  });
});
