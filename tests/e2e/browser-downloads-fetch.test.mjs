// Downloads in the visible window go out on the one request the page or the user made, through
// the engine: a link that works once downloads whole, a form's POST that answers with a file
// is sent once, the cookies a download's answer sets reach the tab's next page, a signed-in
// page's cookies go with its download, and the row tells the bytes so far while they arrive.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { openBrowserWindow, openListedTab, recordToasts } from './lib/browser-window.mjs';
import { invoke, invokeOk, sleep, waitFor } from './lib/harness.mjs';

const ONCE = 5 * 1024 * 1024;
const bytes = (n) => {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = i % 251;
  return b;
};

function startFiles() {
  const log = [];
  const used = new Set();
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    log.push({ method: req.method, path: u.pathname, search: u.search, headers: req.headers });
    const name = u.pathname.split('/').pop();
    const attachment = { 'Content-Type': 'application/octet-stream', 'Content-Disposition': `attachment; filename="${name}"` };
    if (u.pathname.startsWith('/once/')) {
      // A link that works once: any request after the first is refused.
      if (used.has(u.pathname)) {
        res.writeHead(410, { 'Content-Type': 'text/plain' });
        res.end('this link has been used');
        return;
      }
      used.add(u.pathname);
      res.writeHead(200, { ...attachment, 'Content-Length': String(ONCE), 'Set-Cookie': 'fetched=once; Path=/; SameSite=Lax' });
      res.end(bytes(ONCE));
      return;
    }
    if (u.pathname === '/export.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<title>export</title><form method="post" action="/export"><input name="rows" value="all"></form>
        <script>addEventListener('load', () => setTimeout(() => document.forms[0].submit(), 200));</script>`);
      return;
    }
    if (u.pathname === '/export' && req.method === 'POST') {
      // The form's answer sends the browser on to a result that is made once.
      res.writeHead(303, { Location: '/result/report.csv?job=7' });
      res.end();
      return;
    }
    if (u.pathname === '/result/report.csv') {
      const body = 'a,b\n1,2\n';
      res.writeHead(200, { ...attachment, 'Content-Length': String(body.length) });
      res.end(body);
      return;
    }
    if (u.pathname === '/login.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Set-Cookie': ['pass=open; HttpOnly; Path=/; SameSite=Lax', 'strict=1; Path=/; SameSite=Strict'] });
      res.end(`<title>login</title><script>addEventListener('load', () => setTimeout(() => { location.href = '/members/m.bin'; }, 300));</script>`);
      return;
    }
    if (u.pathname.startsWith('/members/')) {
      if (!(req.headers.cookie ?? '').split(/;\s*/).includes('pass=open')) {
        res.writeHead(401, { 'Content-Type': 'text/plain' });
        res.end('sign in first');
        return;
      }
      res.writeHead(200, { ...attachment, 'Content-Length': '1000' });
      res.end(bytes(1000));
      return;
    }
    if (u.pathname.startsWith('/steady/')) {
      // 8 MiB in 256 KiB pieces every 50 ms: about 1.6 s of transfer.
      const piece = 256 * 1024;
      res.writeHead(200, { ...attachment, 'Content-Length': String(32 * piece) });
      let sent = 0;
      const timer = setInterval(() => {
        res.write(Buffer.alloc(piece, 3));
        if (++sent === 32) {
          clearInterval(timer);
          res.end();
        }
      }, 50);
      res.on('close', () => clearInterval(timer));
      return;
    }
    if (u.pathname.startsWith('/breaks/')) {
      res.writeHead(200, { ...attachment, 'Content-Length': String(6_000_000) });
      res.write(bytes(2_000_000), () => setTimeout(() => req.socket.destroy(), 100));
      return;
    }
    if (u.pathname === '/next.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<title>next</title>');
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, log, port: server.address().port })));
}

describe('downloads go out on the one request the page or the user made', { timeout: 240_000 }, () => {
  let app;
  let files;
  let w;
  const url = (p) => `http://127.0.0.1:${files.port}${p}`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const rows = () => invokeOk(app.driver, 'browser_downloads', {});
  const rowFor = (pred, what) => waitFor(async () => (await rows()).find(pred) ?? null, { what, timeoutMs: 30_000 });
  const ended = (id, what) => rowFor((r) => r.id === id && r.state !== 'downloading' && r.state !== 'confirm', what);
  const activeTab = () => js(`const v = document.querySelector("[data-browser-view]");
    return v ? window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state?.active ?? null : null;`);

  before(async () => {
    files = await startFiles();
    w = await openBrowserWindow(() => '');
    app = w.app;
  });

  after(async () => {
    await w?.close();
    files?.server.close();
  });

  test('a link that works once, typed into the address bar, downloads whole on its one request', async () => {
    // Every toast the window shows is kept, so one that has gone by is still seen.
    await recordToasts(app.driver);
    const field = await app.driver.findElement(By.css('[data-browser-address]'));
    await field.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await field.sendKeys(url('/once/big.bin'), Key.ENTER);
    const row = await rowFor((r) => r.url === url('/once/big.bin'), 'the big.bin row');
    const done = await ended(row.id, 'big.bin');
    assert.equal(done.state, 'done', JSON.stringify(done));
    assert.equal(path.basename(done.path), 'big.bin');
    assert.ok(fs.readFileSync(done.path).equals(bytes(ONCE)), 'the whole file');
    assert.equal(files.log.filter((r) => r.path === '/once/big.bin').length, 1, 'exactly one request');
    // No second, empty copy lies beside it.
    assert.deepEqual(fs.readdirSync(path.dirname(done.path)).filter((n) => n.startsWith('big')), ['big.bin']);

    // The cookie that answer set goes with the tab's next page.
    const tab = await activeTab();
    await invokeOk(app.driver, 'browser_navigate', { id: tab, input: url('/next.html') });
    const next = await waitFor(() => files.log.find((r) => r.path === '/next.html'), { what: 'the next page' });
    assert.ok((next.headers.cookie ?? '').split(/;\s*/).includes('fetched=once'), JSON.stringify(next.headers));

    // The window told about it, and the toolbar's downloads panel lists it.
    // The notice follows the download's end on its own event; a busy window may show it a little later.
    const seen = () => js(`document.querySelectorAll('[data-toast]').forEach((t) => {
        if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);
      });
      return window.__toasts`);
    await waitFor(async () => (await seen()).some((t) => t.includes('Downloaded big.bin')),
      { what: 'the "Downloaded big.bin" notice', timeoutMs: 10_000 });
    await (await app.driver.findElement(By.css('[data-downloads-button]'))).click();
    const panel = await waitFor(() => js('const p = document.querySelector("[data-downloads-panel]"); return p ? p.textContent : null'), { what: 'the downloads panel' });
    assert.match(panel, /big\.bin/);
    assert.match(panel, /Show in file manager/);
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  test('a form whose POST answers with a file sends the POST once and gets the file once', async () => {
    const tab = await openListedTab(app.driver, { url: url('/export.html') });
    const row = await rowFor((r) => r.tab === tab.id && r.name === 'report.csv', 'the report.csv row');
    if (row.state === 'confirm') await invokeOk(app.driver, 'browser_download_keep', { id: row.id });
    const done = await ended(row.id, 'report.csv');
    assert.equal(done.state, 'done');
    assert.equal(fs.readFileSync(done.path, 'utf8'), 'a,b\n1,2\n');
    // A second POST would follow the download on its own; nothing marks that none does.
    await sleep(500);
    assert.equal(files.log.filter((r) => r.path === '/export' && r.method === 'POST').length, 1);
    assert.equal(files.log.filter((r) => r.path === '/result/report.csv').length, 1);
  });

  test('a signed-in page\'s download carries its cookies on its one request', async () => {
    const tab = await openListedTab(app.driver, { url: url('/login.html') });
    const row = await rowFor((r) => r.tab === tab.id && r.name === 'm.bin', 'the m.bin row');
    if (row.state === 'confirm') await invokeOk(app.driver, 'browser_download_keep', { id: row.id });
    const done = await ended(row.id, 'm.bin');
    assert.equal(done.state, 'done');
    assert.ok(fs.readFileSync(done.path).equals(bytes(1000)));
    const asks = files.log.filter((r) => r.path === '/members/m.bin');
    assert.equal(asks.length, 1);
    assert.deepEqual((asks[0].headers.cookie ?? '').split(/;\s*/).filter(Boolean).sort(), ['fetched=once', 'pass=open', 'strict=1']);
    assert.equal(asks[0].headers.referer, url('/login.html'));
  });

  test('the row tells the bytes so far while the file arrives, a few times a second', async () => {
    await js(`window.__items = [];
      window.__KIVO_INTERNALS__.listen('browser:download-item', (e) => window.__items.push(e && e.payload !== undefined ? e.payload : e));`);
    const tab = await openListedTab(app.driver, { url: url('/steady/p.bin') });
    const partway = await rowFor((r) => r.tab === tab.id && r.state === 'downloading' && r.received > 0, 'bytes so far');
    assert.equal(partway.total, 8 << 20);
    assert.ok(partway.received < 8 << 20);
    const done = await ended(partway.id, 'p.bin');
    assert.equal(done.state, 'done');
    assert.equal(done.received, 8 << 20);
    const items = (await js('return window.__items')).filter((e) => e.id === partway.id);
    assert.ok(items.length >= 3 && items.length <= 14, `${items.length} row announcements`);
  });

  test('a transfer that breaks fails once, without asking the server again', async () => {
    const tab = await openListedTab(app.driver, { url: url('/breaks/b.bin') });
    const row = await rowFor((r) => r.tab === tab.id && (r.state === 'failed' || r.state === 'done'), 'the broken transfer');
    assert.equal(row.state, 'failed');
    // A retry would come on its own; nothing marks that none does.
    await sleep(1000);
    assert.equal(files.log.filter((r) => r.path === '/breaks/b.bin').length, 1);
    const again = await invoke(app.driver, 'browser_download_resume', { id: row.id });
    assert.deepEqual(again, { ok: false, error: `download ${row.id} kept no place to go on from — download it again` });
  });
});
