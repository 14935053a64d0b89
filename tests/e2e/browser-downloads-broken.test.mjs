// Downloads that break on the way, in the visible window: a server that announces 4 MiB and
// closes the connection after 512 KiB, and one that resets the connection partway, also while
// a download the page started waits for the user's "Download". Each is a failed download whose
// row and notice say so. A download the user started leaves what arrived at its name, and its
// row and event name that file; a page's download that waited in the staging folder leaves
// nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { openBrowserWindow, openListedTab, recordToasts } from './lib/browser-window.mjs';
import { findFiles, freshHome, invoke, invokeOk, screenShot, waitFor } from './lib/harness.mjs';
import { connectMcp } from './lib/mcp.mjs';

const KiB = 1024;
const MiB = 1024 * KiB;

function startFiles() {
  const held = new Map();
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    const name = u.pathname.split('/').pop();
    const attachment = { 'Content-Type': 'application/octet-stream', 'Content-Disposition': `attachment; filename="${name}"` };
    if (u.pathname.startsWith('/close/')) {
      // 4 MiB announced with the word that the connection closes after the answer; 512 KiB
      // sent, then the connection closed in good order.
      res.writeHead(200, { ...attachment, 'Content-Length': String(4 * MiB), Connection: 'close' });
      res.write(Buffer.alloc(512 * KiB, 9), () => req.socket.end());
      return;
    }
    if (u.pathname.startsWith('/short/')) {
      // The same on a connection that was to stay open.
      res.writeHead(200, { ...attachment, 'Content-Length': String(4 * MiB) });
      res.write(Buffer.alloc(512 * KiB, 9), () => req.socket.end());
      return;
    }
    if (u.pathname.startsWith('/reset/')) {
      // Part of the file, then the connection reset.
      res.writeHead(200, { ...attachment, 'Content-Length': String(4 * MiB) });
      res.write(Buffer.alloc(256 * KiB, 5), () => setTimeout(() => req.socket.resetAndDestroy(), 100));
      return;
    }
    if (u.pathname.startsWith('/held/')) {
      // A quarter of a MiB of the 4 MiB announced, then nothing until the test resets the
      // connection.
      res.writeHead(200, { ...attachment, 'Content-Length': String(4 * MiB) });
      res.write(Buffer.alloc(256 * KiB, 6));
      held.set(name, () => req.socket.resetAndDestroy());
      return;
    }
    const page = u.pathname.match(/^\/starts\/(.+)\.html$/);
    if (page) {
      // A page that downloads a small file by itself, which the tab's opening admits as the
      // user's, then the held one, which waits for the user's choice.
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<title>starts</title><script>
        const get = (p) => { const f = document.createElement('iframe'); f.src = p; document.body.appendChild(f); };
        addEventListener('load', () => { get('/whole/before-${page[1]}.bin'); setTimeout(() => get('/held/${page[1]}.bin'), 700); });
      </script><body></body>`);
      return;
    }
    if (u.pathname.startsWith('/whole/')) {
      const body = Buffer.alloc(64 * KiB, 1);
      res.writeHead(200, { ...attachment, 'Content-Length': String(body.length) });
      res.end(body);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, port: server.address().port, reset: (name) => held.get(name)() })));
}

describe('a download that breaks on the way is a failed download', { timeout: 240_000 }, () => {
  let w;
  let app;
  let files;
  const url = (p) => `http://127.0.0.1:${files.port}${p}`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const rows = () => invokeOk(app.driver, 'browser_downloads', {});
  const ended = (tab, what) => waitFor(async () => (await rows()).find((r) => r.tab === tab && r.state !== 'downloading' && r.state !== 'confirm') ?? null,
    { what, timeoutMs: 30_000 });
  // Every notice the window shows is kept, so one that has gone by is still seen.
  const toasts = () => js(`document.querySelectorAll('[data-toast]').forEach((t) => {
      if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);
    });
    return window.__toasts`);
  // Every "browser:download" event the window is sent, from the start of the run.
  const told = () => js('return window.__told');
  const openPanel = async () => {
    // A tab opened only for its download closes once the download starts, and the Browser
    // view goes with its last tab: the dock brings one back.
    if (!(await app.driver.findElements(By.css('[data-downloads-button]'))).length)
      await (await app.driver.findElement(By.css('[data-dock] [data-app="browser"]'))).click();
    const button = await waitFor(async () => (await app.driver.findElements(By.css('[data-downloads-button]')))[0] ?? null,
      { what: 'the downloads button' });
    await button.click();
  };
  const panelRow = async (id) => {
    await openPanel();
    const text = await waitFor(() => js(`const r = document.querySelector('[data-downloads-panel] [data-download-row="${id}"]');
      return r ? r.textContent : null`), { what: 'the row in the downloads panel' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    return text;
  };

  let agent;

  before(async () => {
    files = await startFiles();
    // A visible run keeps its control channel in the user's data folder: an agent waits for
    // downloads through it.
    const home = freshHome();
    const controlDir = path.join(home.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    w = await openBrowserWindow(() => '<title>blank</title>', { home });
    app = w.app;
    await recordToasts(app.driver);
    await js(`window.__told = [];
      window.__KIVO_INTERNALS__.listen('browser:download', (e) => window.__told.push(e && e.payload !== undefined ? e.payload : e));`);
    agent = await connectMcp(controlDir, 'e2e-downloads-broken');
    await waitFor(async () => {
      const s = (await agent.client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
  });

  after(async () => {
    await agent?.client.close().catch(() => {});
    await w?.close();
    files?.server.close();
  });

  test('a whole file is still done', async () => {
    const tab = await openListedTab(app.driver, { url: url('/whole/fine.bin') });
    const row = await ended(tab.id, 'fine.bin');
    assert.equal(row.state, 'done', JSON.stringify(row));
    assert.equal(fs.statSync(row.path).size, 64 * KiB);
    assert.equal('error' in row, false, JSON.stringify(row));
  });

  // The engine calls the first body finished, though it is short, and leaves it at its name;
  // it calls the other two failed and takes away what it wrote itself. Either way the file is
  // left as the engine left it.
  for (const { what, file, sent, fill, left } of [
    { what: 'a body that ends at 512 KiB of the 4 MiB announced, the server closing as it said it would', file: '/close/broken.bin', sent: 512 * KiB, fill: 9, left: true },
    { what: 'a body that ends at 512 KiB of the 4 MiB announced, on a connection kept open', file: '/short/cut.bin', sent: 512 * KiB, fill: 9, left: false },
    { what: 'a connection reset partway', file: '/reset/reset.bin', sent: 256 * KiB, fill: 5, left: false },
  ]) {
    test(`${what}: the row and the notice say it failed; the file is left as the engine left it`, async () => {
      const name = file.split('/').pop();
      const tab = await openListedTab(app.driver, { url: url(file) });
      const row = await ended(tab.id, name);
      assert.equal(row.state, 'failed', JSON.stringify(row));
      // The row holds the keys every row has, and no reason of its own.
      assert.deepEqual(Object.keys(row).sort(), ['id', 'name', 'path', 'received', 'startedAt', 'state', 'tab', 'total', 'url'], JSON.stringify(row));
      assert.equal(row.received, sent, 'the row tells what arrived');
      assert.equal(row.total, 4 * MiB);
      // The failed row still names the file it started with, and so does the event of its end.
      const started = (await told()).find((e) => e.id === row.id && e.state === 'started');
      assert.equal(typeof row.path, 'string', JSON.stringify(row));
      assert.equal(started?.path, row.path, JSON.stringify(started));
      assert.equal(path.basename(row.path), name);
      const event = await waitFor(async () => (await told()).find((e) => e.id === row.id && e.state === 'failed') ?? null,
        { what: `the end of ${name} told` });
      assert.deepEqual(event, { id: row.id, path: row.path, state: 'failed', tab: tab.id, url: url(file) });
      assert.deepEqual(findFiles(app.home.dir, `${name}.wkdownload`), []);
      if (left) {
        assert.deepEqual(findFiles(app.home.dir, name), [row.path]);
        assert.deepEqual(fs.readFileSync(row.path), Buffer.alloc(sent, fill), 'the bytes that arrived stay as they are');
      } else {
        assert.deepEqual(findFiles(app.home.dir, name), [], 'the engine took away what it wrote');
      }

      const notice = await waitFor(async () => (await toasts()).find((t) => t.includes(`Download failed: ${name}`) || t.includes(`Downloaded ${name}`)) ?? null,
        { what: `the notice of ${name}'s end`, timeoutMs: 10_000 });
      assert.ok(notice.includes(`Download failed: ${name}`) && !notice.includes(' — '), notice);
      assert.ok(!(await toasts()).some((t) => t.includes(`Downloaded ${name}`)), 'never told as downloaded');

      const line = await panelRow(row.id);
      assert.match(line, /Failed/);
      assert.doesNotMatch(line, /Failed — /);
      assert.doesNotMatch(line, /Open in kivo|Show in file manager/);
      if (file.startsWith('/close/')) {
        // What the user sees: the panel open on the failed row.
        await openPanel();
        await waitFor(() => js('return !!document.querySelector("[data-downloads-panel]")'), { what: 'the panel again' });
        screenShot(app, 'download-cut-short.png');
        await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      }
    });
  }

  // The row tells the quarter MiB that arrived while it waits, so the user (and the test) see
  // the transfer stand still there; the reset then comes before the user's "Download", or
  // just after it.
  for (const { what, keepFirst } of [
    { what: '"Download" pressed, then the connection reset', keepFirst: true },
    { what: 'the connection reset, then "Download" pressed', keepFirst: false },
  ]) {
    test(`a download waiting for the user's choice, ${what}: failed, says so, nothing kept`, async () => {
      const stem = keepFirst ? 'kept-then-reset' : 'reset-then-kept';
      const name = `${stem}.bin`;
      const tab = await openListedTab(app.driver, { url: url(`/starts/${stem}.html`) });
      const waiting = await waitFor(async () => (await rows()).find((r) => r.tab === tab.id && r.name === name && r.state === 'confirm' && r.received === 256 * KiB) ?? null,
        { what: `${name} waiting with the quarter MiB that arrived`, timeoutMs: 30_000 });
      assert.equal(waiting.total, 4 * MiB);
      assert.equal(waiting.path, null);
      const partial = findFiles(app.home.dir, `${name}.wkdownload`);
      assert.equal(partial.length, 1, 'the engine writes it in the staging folder');
      assert.match(partial[0], new RegExp(`/downloads-pending/${waiting.id}/`));

      await openPanel();
      const pressDownload = () => js(`const row = document.querySelector('[data-downloads-panel] [data-download-row="${waiting.id}"]');
        const b = row && [...row.querySelectorAll('button')].find((x) => x.textContent === 'Download');
        if (!b) return false;
        b.click();
        return true;`);
      await waitFor(async () => js(`const row = document.querySelector('[data-downloads-panel] [data-download-row="${waiting.id}"]');
        return !!row && [...row.querySelectorAll('button')].some((x) => x.textContent === 'Download')`), { what: 'the row\'s "Download" button' });
      if (keepFirst) {
        assert.equal(await pressDownload(), true);
        const kept = await waitFor(async () => (await rows()).find((r) => r.id === waiting.id && r.state === 'downloading') ?? null, { what: 'the row kept' });
        assert.equal(kept.received, 256 * KiB);
        files.reset(name);
      } else {
        files.reset(name);
        // The engine reports the end within moments, and the button goes with the choice; the
        // press the button makes, sent right after the reset, is refused then, or it lands first.
        const answer = await invoke(app.driver, 'browser_download_keep', { id: waiting.id });
        assert.ok(answer.ok || answer.error === 'this download is gone', JSON.stringify(answer));
      }
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();

      const row = await waitFor(async () => (await rows()).find((r) => r.id === waiting.id && r.state !== 'downloading' && r.state !== 'confirm') ?? null,
        { what: `the end of ${name}`, timeoutMs: 30_000 });
      assert.equal(row.state, 'failed', JSON.stringify(row));
      assert.equal('error' in row, false, JSON.stringify(row));
      assert.equal(row.path, null);
      assert.equal(row.received, 256 * KiB);
      // An agent waiting for it is answered with the failure, not told it still runs.
      const waited = await agent.call('browser.downloadWait', { id: waiting.id, timeoutMs: 10_000 });
      assert.equal(waited.isError, false, waited.text);
      const answer = JSON.parse(waited.text).download;
      assert.equal(answer.state, 'failed', waited.text);
      assert.equal('error' in answer, false, waited.text);
      // Nothing of it stays: not in the download folder, not in its staging folder.
      await waitFor(() => !fs.existsSync(path.dirname(partial[0])), { what: 'its staging folder removed', timeoutMs: 5_000 });
      assert.deepEqual([...findFiles(app.home.dir, name), ...findFiles(app.home.dir, `${name}.wkdownload`)], [], 'nothing of it is kept');

      const notice = await waitFor(async () => (await toasts()).find((t) => t.includes(`Download failed: ${name}`)) ?? null,
        { what: `the notice of ${name}'s failure`, timeoutMs: 10_000 });
      assert.ok(notice.includes(`Download failed: ${name}`) && !notice.includes(' — '), notice);
      assert.ok(!(await toasts()).some((t) => t.includes(`Downloaded ${name}`)), 'never told as downloaded');
      assert.match(await panelRow(waiting.id), /Failed/);
    });
  }
});
