// A large plain GET download in the real application is fetched by the browser itself (a
// small one stays the engine's): the request carries the page's cookies, user agent and referer; an answer that is not a plain
// 2xx the second time goes back to the engine, which still saves the file; a transfer that
// breaks part way keeps its file and goes on from there with Resume.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';

const ETAG = '"fetch-v1"';
// Sizes past the smallest body the browser fetches itself (4 MiB); smaller ones stay the engine's.
const MEMBERS = 5_000_000;
const SIGN_IN = 4_500_000;
const BREAKS = 6_000_000;
const bytes = (from, to) => {
  const b = Buffer.alloc(to - from);
  for (let i = from; i < to; i++) b[i - from] = i % 251;
  return b;
};

const cookieSet = (ask) => (ask.headers.cookie ?? '').split(/;\s*/).filter(Boolean).sort();

function startFiles() {
  const log = [];
  const served = new Map();  // path → requests so far
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    log.push({ path: u.pathname, headers: req.headers });
    const n = (served.get(u.pathname) ?? 0) + 1;
    served.set(u.pathname, n);
    const name = u.pathname.split('/').pop();
    const attachment = { 'Content-Type': 'application/octet-stream', 'Content-Disposition': `attachment; filename="${name}"` };
    if (u.pathname === '/login.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Set-Cookie': ['pass=open; HttpOnly; Path=/; SameSite=Lax', 'strict=1; Path=/; SameSite=Strict'] });
      // Signed in, the page goes on to the members' file by itself.
      res.end(`<title>login</title><script>addEventListener('load', () => setTimeout(() => { location.href = '/members/m.bin'; }, 300));</script>`);
      return;
    }
    if (u.pathname === '/away.html') {
      // Another site (localhost against 127.0.0.1) sending the tab to the members' file.
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<title>away</title><script>addEventListener('load', () => setTimeout(() => { location.href = 'http://127.0.0.1:${req.socket.localPort}/members/n.bin'; }, 300));</script>`);
      return;
    }
    if (u.pathname === '/two.html') {
      // The tab's opening admits the first download; the second the page starts by itself.
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<title>two</title><script>addEventListener('load', () => {
        setTimeout(() => { location.href = '/small/first.bin'; }, 200);
        setTimeout(() => { location.href = '/members/second.bin'; }, 1500);
      });</script>`);
      return;
    }
    if (u.pathname.startsWith('/members/')) {
      if (!(req.headers.cookie ?? '').split(/;\s*/).includes('pass=open')) {
        res.writeHead(401, { 'Content-Type': 'text/plain' });
        res.end('sign in first');
        return;
      }
      res.writeHead(200, { ...attachment, 'Content-Length': String(MEMBERS) });
      res.end(bytes(0, MEMBERS));
      return;
    }
    if (u.pathname.startsWith('/second-asks-sign-in/')) {
      // The second request of the address (the browser's own) is answered 401: the
      // engine's download of the same address then gets the file.
      if (n === 2) {
        res.writeHead(401, { 'Content-Type': 'text/plain', 'WWW-Authenticate': 'Basic realm="x"' });
        res.end('no');
        return;
      }
      res.writeHead(200, { ...attachment, 'Content-Length': String(SIGN_IN) });
      res.end(bytes(0, SIGN_IN));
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
    if (u.pathname.startsWith('/small/')) {
      res.writeHead(200, { ...attachment, 'Content-Length': '1000' });
      res.end(bytes(0, 1000));
      return;
    }
    if (u.pathname.startsWith('/breaks/')) {
      const size = BREAKS;
      const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
      if (range && req.headers['if-range'] === ETAG) {
        const from = Number(range[1]);
        res.writeHead(206, { ...attachment, ETag: ETAG, 'Content-Length': String(size - from), 'Content-Range': `bytes ${from}-${size - 1}/${size}` });
        res.end(bytes(from, size));
        return;
      }
      res.writeHead(200, { ...attachment, ETag: ETAG, 'Accept-Ranges': 'bytes', 'Content-Length': String(size) });
      res.write(bytes(0, 2_000_000), () => setTimeout(() => req.socket.destroy(), 100));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, log, port: server.address().port })));
}

describe('the browser fetches plain GET downloads itself', { timeout: 180_000 }, () => {
  let app;
  let files;
  const url = (p) => `http://127.0.0.1:${files.port}${p}`;
  const rows = () => invokeOk(app.driver, 'browser_downloads', {});
  const rowFor = (pred, what) => waitFor(async () => (await rows()).find(pred) ?? null, { what, timeoutMs: 30_000 });

  before(async () => {
    files = await startFiles();
    app = await startApp();
  });

  after(async () => {
    await app?.stop();
    files?.server.close();
  });

  test('a link on a signed-in page downloads with the page\'s cookie, user agent and referer', async () => {
    const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('/login.html') } });
    const row = await rowFor((r) => r.tab === tab.id, 'the m.bin row');
    // The tab's opening admits one download as the user's; were it staged, it is kept.
    if (row.state === 'confirm') assert.equal(await invokeOk(app.driver, 'browser_download_keep', { id: row.id }), null);
    const done = await rowFor((r) => r.id === row.id && (r.state === 'done' || r.state === 'failed'), 'm.bin');
    const page = files.log.find((r) => r.path === '/login.html');
    assert.equal(done.state, 'done');
    assert.equal(done.name, 'm.bin');
    assert.ok(fs.readFileSync(done.path).equals(bytes(0, MEMBERS)));
    assert.equal(done.received, MEMBERS);
    const asks = files.log.filter((r) => r.path === '/members/m.bin');
    // The engine's request, dropped at its headers, then the browser's own.
    assert.equal(asks.length, 2, JSON.stringify(asks.map((a) => a.headers)));
    const own = asks[1];
    assert.deepEqual(cookieSet(own), ['pass=open', 'strict=1']);
    assert.deepEqual(cookieSet(own), cookieSet(asks[0]), 'the engine sent the same cookies');
    assert.equal(own.headers['user-agent'], page.headers['user-agent']);
    assert.equal(own.headers.referer, url('/login.html'));
    assert.equal(asks[0].headers.referer, url('/login.html'));
  });

  test('a navigation from another site carries no strict cookie, as the engine\'s own request does not', async () => {
    const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: `http://localhost:${files.port}/away.html` } });
    const row = await rowFor((r) => r.tab === tab.id, 'the n.bin row');
    if (row.state === 'confirm') assert.equal(await invokeOk(app.driver, 'browser_download_keep', { id: row.id }), null);
    const done = await rowFor((r) => r.id === row.id && (r.state === 'done' || r.state === 'failed'), 'n.bin');
    assert.equal(done.state, 'done');
    const asks = files.log.filter((r) => r.path === '/members/n.bin');
    assert.equal(asks.length, 2);
    assert.deepEqual(cookieSet(asks[0]), ['pass=open']);
    assert.deepEqual(cookieSet(asks[1]), ['pass=open']);
  });

  test('a large download the page starts by itself is staged until kept, then placed', async () => {
    const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('/two.html') } });
    const staged = await rowFor((r) => r.tab === tab.id && r.name === 'second.bin', 'the staged row');
    assert.equal(staged.state, 'confirm');
    assert.equal(staged.path, null);
    // Its bytes arrive meanwhile, into the staging folder only.
    await rowFor((r) => r.id === staged.id && r.received === MEMBERS, 'the staged bytes');
    const asks = files.log.filter((r) => r.path === '/members/second.bin');
    assert.equal(asks.length, 2, 'the browser fetched it itself');
    assert.equal(await invokeOk(app.driver, 'browser_download_keep', { id: staged.id }), null);
    const done = await rowFor((r) => r.id === staged.id && r.state !== 'confirm' && r.state !== 'downloading', 'second.bin kept');
    assert.equal(done.state, 'done');
    assert.equal(path.basename(done.path), 'second.bin');
    assert.ok(fs.readFileSync(done.path).equals(bytes(0, MEMBERS)));
  });

  test('an answer that is not plain the second time goes back to the engine, which saves the file', async () => {
    const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('/second-asks-sign-in/s.bin') } });
    const done = await rowFor((r) => r.tab === tab.id && (r.state === 'done' || r.state === 'failed'), 's.bin');
    assert.equal(done.state, 'done');
    assert.ok(fs.readFileSync(done.path).equals(bytes(0, SIGN_IN)));
    assert.equal(files.log.filter((r) => r.path === '/second-asks-sign-in/s.bin').length, 3);
    assert.equal((await rows()).filter((r) => r.url === url('/second-asks-sign-in/s.bin')).length, 1, 'one row');
  });

  test('the row tells the bytes so far while the file arrives, a few times a second', async () => {
    await app.driver.executeScript(`window.__items = [];
      window.__KIVO_INTERNALS__.listen('browser:download-item', (e) => window.__items.push(e && e.payload !== undefined ? e.payload : e));`);
    const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('/steady/p.bin') } });
    const partway = await rowFor((r) => r.tab === tab.id && r.state === 'downloading' && r.received > 0, 'bytes so far');
    assert.equal(partway.total, 8 << 20);
    assert.ok(partway.received < 8 << 20);
    const done = await rowFor((r) => r.id === partway.id && r.state !== 'downloading', 'p.bin');
    assert.equal(done.state, 'done');
    assert.equal(done.received, 8 << 20);
    const items = (await app.driver.executeScript('return window.__items')).filter((e) => e.id === partway.id);
    // About 1.6 s at most four a second, with the start and the end.
    assert.ok(items.length >= 3 && items.length <= 14, `${items.length} row announcements`);
  });

  test('a small file stays with the engine: one request only', async () => {
    const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('/small/t.bin') } });
    const done = await rowFor((r) => r.tab === tab.id && (r.state === 'done' || r.state === 'failed'), 't.bin');
    assert.equal(done.state, 'done');
    assert.ok(fs.readFileSync(done.path).equals(bytes(0, 1000)));
    assert.equal(files.log.filter((r) => r.path === '/small/t.bin').length, 1);
  });

  test('a transfer that breaks keeps its file and Resume goes on from where it stopped', async () => {
    const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('/breaks/b.bin') } });
    const failed = await rowFor((r) => r.tab === tab.id && (r.state === 'failed' || r.state === 'done'), 'the broken transfer');
    assert.equal(failed.state, 'failed');
    assert.equal(failed.resumable, true);
    const partial = fs.statSync(failed.path).size;
    assert.ok(partial > 0 && partial < BREAKS, `partial ${partial}`);

    await app.driver.executeScript(`window.__dl = [];
      window.__KIVO_INTERNALS__.listen('browser:download', (e) => window.__dl.push(e && e.payload !== undefined ? e.payload : e));`);
    assert.equal(await invokeOk(app.driver, 'browser_download_resume', { id: failed.id }), null);
    const done = await rowFor((r) => r.id === failed.id && r.state !== 'failed' && r.state !== 'downloading', 'the resumed download');
    assert.equal(done.state, 'done');
    assert.equal(done.path, failed.path);
    assert.ok(fs.readFileSync(done.path).equals(bytes(0, BREAKS)));
    const ranged = files.log.filter((r) => r.path === '/breaks/b.bin' && r.headers.range);
    assert.deepEqual(ranged.map((r) => r.headers.range), [`bytes=${partial}-`]);
    const events = await app.driver.executeScript('return window.__dl');
    assert.deepEqual(events.filter((e) => e.id === failed.id).map((e) => e.state), ['started', 'done']);

    const again = await invoke(app.driver, 'browser_download_resume', { id: failed.id });
    assert.deepEqual(again, { ok: false, error: `download ${failed.id} is done: only a failed download can be resumed` });

    // An agent's downloadResume goes on the same way.
    const second = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('/breaks/a.bin') } });
    const broke = await rowFor((r) => r.tab === second.id && (r.state === 'failed' || r.state === 'done'), 'the agent\'s broken transfer');
    assert.equal(broke.resumable, true);
    const answer = await invokeOk(app.driver, 'browser_agent', { args: { action: { action: 'downloadResume', id: broke.id }, by: 'e2e' } });
    assert.equal(answer.download.id, broke.id, JSON.stringify(answer));
    const resumed = await rowFor((r) => r.id === broke.id && r.state !== 'failed' && r.state !== 'downloading', 'the agent\'s resume');
    assert.equal(resumed.state, 'done');
    assert.ok(fs.readFileSync(resumed.path).equals(bytes(0, BREAKS)));

    // Clearing the rows takes a broken transfer's partial file with it; the placed file stays.
    const other = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('/breaks/c.bin') } });
    const broken = await rowFor((r) => r.tab === other.id && (r.state === 'failed' || r.state === 'done'), 'the second broken transfer');
    assert.equal(broken.resumable, true);
    assert.ok(fs.existsSync(broken.path));
    assert.equal(await invokeOk(app.driver, 'browser_downloads_clear', {}), null);
    assert.ok(!fs.existsSync(broken.path), 'the partial file is gone');
    assert.ok(fs.existsSync(done.path), 'the placed file stays');
    assert.deepEqual(await invoke(app.driver, 'browser_download_resume', { id: broken.id }), { ok: false, error: 'this download is gone' });
  });
});
