// Downloads that break on the way, in the visible window: a server that announces 4 MiB and
// closes the connection after 512 KiB, and one that resets the connection partway. Each is a
// failed download whose row and notice say why, and what arrived is not kept as the file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { openBrowserWindow, recordToasts } from './lib/browser-window.mjs';
import { findFiles, invokeOk, screenShot, waitFor } from './lib/harness.mjs';

const KiB = 1024;
const MiB = 1024 * KiB;

function startFiles() {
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
    if (u.pathname.startsWith('/whole/')) {
      const body = Buffer.alloc(64 * KiB, 1);
      res.writeHead(200, { ...attachment, 'Content-Length': String(body.length) });
      res.end(body);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port })));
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

  before(async () => {
    files = await startFiles();
    w = await openBrowserWindow(() => '<title>blank</title>');
    app = w.app;
    await recordToasts(app.driver);
  });

  after(async () => {
    await w?.close();
    files?.server.close();
  });

  test('a whole file is still done', async () => {
    const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('/whole/fine.bin') } });
    const row = await ended(tab.id, 'fine.bin');
    assert.equal(row.state, 'done', JSON.stringify(row));
    assert.equal(fs.statSync(row.path).size, 64 * KiB);
    assert.equal(row.error, undefined);
  });

  for (const { what, file, sent, because } of [
    { what: 'a body that ends at 512 KiB of the 4 MiB announced, the server closing as it said it would', file: '/close/broken.bin', sent: 512 * KiB,
      because: /the server closed the connection after 512 KB of the 4\.0 MB it announced/ },
    { what: 'a body that ends at 512 KiB of the 4 MiB announced, on a connection kept open', file: '/short/cut.bin', sent: 512 * KiB,
      because: /the connection ended after 512 KB of the 4\.0 MB the server announced: \S/ },
    { what: 'a connection reset partway', file: '/reset/reset.bin', sent: 256 * KiB,
      because: /the connection ended after 256 KB of the 4\.0 MB the server announced: .*reset/i },
  ]) {
    test(`${what}: the row and the notice say it failed and why; no file is left as if whole`, async () => {
      const name = file.split('/').pop();
      const tab = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url(file) } });
      const row = await ended(tab.id, name);
      assert.equal(row.state, 'failed', JSON.stringify(row));
      assert.match(row.error ?? '', because, JSON.stringify(row));
      assert.equal(row.path, null, 'a failed row names no file');
      assert.equal(row.received, sent, 'the row tells what arrived');
      assert.equal(row.total, 4 * MiB);
      assert.deepEqual([...findFiles(app.home.dir, name), ...findFiles(app.home.dir, `${name}.wkdownload`)], [], 'nothing of it is kept');

      const notice = await waitFor(async () => (await toasts()).find((t) => t.includes(`Download failed: ${name}`) || t.includes(`Downloaded ${name}`)) ?? null,
        { what: `the notice of ${name}'s end`, timeoutMs: 10_000 });
      assert.match(notice, new RegExp(`Download failed: ${name.replace('.', '\\.')} — `));
      assert.match(notice, because);
      assert.ok(!(await toasts()).some((t) => t.includes(`Downloaded ${name}`)), 'never told as downloaded');

      const line = await panelRow(row.id);
      assert.match(line, /Failed — /);
      assert.match(line, because);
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
});
