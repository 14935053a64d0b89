// The downloads button and panel as a person sees them in the visible window: the button names
// what runs or waits, each row names its buttons and progress bar after the file, tells the
// host it came from, strikes through what came to nothing, offers "Open in kivo" only for a
// kind kivo shows, and says so when no file manager opens a folder. A download's end takes the
// place of its "Downloading…" notice, and a download typed into a tab that showed a failed load
// leaves that tab as it was. "Clear finished" that empties the list takes the button away.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { openBrowserWindow, openListedTab, recordToasts, typeAddress } from './lib/browser-window.mjs';
import { freePort, invokeOk, screenShot, waitFor } from './lib/harness.mjs';

const KiB = 1024;

function startFiles() {
  const held = new Map();
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    const name = u.pathname.split('/').pop();
    const attachment = { 'Content-Type': 'application/octet-stream', 'Content-Disposition': `attachment; filename="${name}"` };
    if (u.pathname.startsWith('/file/')) {
      res.writeHead(200, attachment);
      res.end(`contents of ${name}\n`);
      return;
    }
    if (u.pathname.startsWith('/held/')) {
      // A quarter of 1 MiB now; the rest once the test lets it go.
      res.writeHead(200, { ...attachment, 'Content-Length': String(1024 * KiB) });
      res.write(Buffer.alloc(256 * KiB, 3));
      held.set(name, () => res.end(Buffer.alloc(768 * KiB, 4)));
      return;
    }
    if (u.pathname.startsWith('/close/')) {
      res.writeHead(200, { ...attachment, 'Content-Length': String(1024 * KiB), Connection: 'close' });
      res.write(Buffer.alloc(128 * KiB, 9), () => req.socket.end());
      return;
    }
    if (u.pathname === '/two.html') {
      // Two downloads the page starts by itself: the tab's opening admits the first as the
      // user's, the second waits for the user's choice.
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<title>two</title><script>
        let n = 0;
        const next = () => { if (++n > 2) return; const f = document.createElement('iframe'); f.src = '/file/w' + n + '.txt'; document.body.appendChild(f); setTimeout(next, 700); };
        addEventListener('load', next);
      </script><body></body>`);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, port: server.address().port, release: (n) => held.get(n)?.() })));
}

describe('the downloads button and panel in the visible window', { timeout: 300_000 }, () => {
  let w;
  let app;
  let files;
  const url = (p) => `http://127.0.0.1:${files.port}${p}`;
  const host = () => `127.0.0.1:${files.port}`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const rows = () => invokeOk(app.driver, 'browser_downloads', {});
  const rowFor = (pred, what) => waitFor(async () => (await rows()).find(pred) ?? null, { what, timeoutMs: 30_000 });
  // Every notice the window has shown, and those it shows now.
  const toasts = () => js('return window.__toasts');
  const showing = () => js('return [...document.querySelectorAll("[data-toast]")].map((t) => t.textContent)');
  const buttonLabel = () => js('const b = document.querySelector("[data-downloads-button]"); return b ? b.getAttribute("aria-label") : null');
  const panelOpen = () => js('return !!document.querySelector("[data-downloads-panel]")');
  const openPanel = async () => {
    if (await panelOpen()) return;
    // A tab opened only for its download closes once the download starts, and the Browser
    // view goes with its last tab: the dock brings one back.
    if (!(await app.driver.findElements(By.css('[data-downloads-button]'))).length)
      await (await app.driver.findElement(By.css('[data-dock] [data-app="browser"]'))).click();
    const button = await waitFor(async () => (await app.driver.findElements(By.css('[data-downloads-button]')))[0] ?? null,
      { what: 'the downloads button' });
    await button.click();
    await waitFor(panelOpen, { what: 'the downloads panel' });
  };
  const closePanel = async () => {
    if (await panelOpen()) await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await panelOpen()), { what: 'the panel closed' });
  };
  // What a row of the open panel shows: its name, how the name is drawn, the status line and
  // the accessible names of its buttons and progress bar.
  const panelRow = (id) => waitFor(() => js(`const r = document.querySelector('[data-downloads-panel] [data-download-row="' + arguments[0] + '"]');
    if (!r) return null;
    const name = r.querySelector('[data-download-name]');
    const bar = r.querySelector('[role="progressbar"]');
    return {
      state: r.dataset.downloadState,
      name: name.textContent,
      struck: getComputedStyle(name).textDecorationLine.includes('line-through'),
      status: r.querySelector('[data-download-status]').textContent,
      buttons: [...r.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') || b.textContent),
      bar: bar ? { label: bar.getAttribute('aria-label'), now: bar.getAttribute('aria-valuenow') } : null,
    };`, id), { what: `row ${id} in the panel` });
  const clickInRow = async (id, label) => {
    const button = await waitFor(async () => {
      for (const b of await app.driver.findElements(By.css(`[data-downloads-panel] [data-download-row="${id}"] button`))) {
        if ((await b.getAttribute('aria-label')) === label || (await b.getText()) === label) return b;
      }
      return null;
    }, { what: `"${label}" in row ${id}` });
    await button.click();
  };
  const activeTab = () => js(`const v = document.querySelector("[data-browser-view]");
    const active = v && window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state?.active;
    return active ? window.__KIVO_BROWSER__.useBrowser.getState().tabs[active] ?? null : null;`);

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

  test('a download typed into a tab that showed a failed load leaves the tab showing that failure', async () => {
    const dead = `http://127.0.0.1:${await freePort()}/gone.html`;
    const tabId = await typeAddress(app, dead);
    const failed = await waitFor(async () => {
      const t = await activeTab();
      return t && t.id === tabId && t.loadError && !t.loading ? t : null;
    }, { what: 'the failed load' });
    await waitFor(() => js('return !!document.querySelector("[data-browser-error-url]")'), { what: 'the error panel' });

    const field = await app.driver.findElement(By.css('[data-browser-address]'));
    await field.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await field.sendKeys(url('/file/typed.txt'), Key.ENTER);
    const row = await rowFor((r) => r.tab === tabId && r.state === 'done', 'the typed download done');
    assert.equal(row.name, 'typed.txt');
    // The tab is repaired once the download started: it names the failed address again and
    // says why it failed, as it did before.
    const back = await waitFor(async () => {
      const t = await activeTab();
      return t && t.id === tabId && !t.loading && t.url !== url('/file/typed.txt') ? t : null;
    }, { what: 'the tab after the download' }).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await activeTab())}`); });
    assert.equal(back.url, dead);
    assert.equal(back.loadError, failed.loadError);
    const shown = await waitFor(() => js('const e = document.querySelector("[data-browser-error-url]"); return e ? e.textContent : null'),
      { what: 'the error panel again' });
    assert.equal(shown, dead);
    const tabText = await js('const t = document.querySelector(\'[data-browser-tab="\' + arguments[0] + \'"]\'); return t ? t.textContent : null', tabId);
    assert.ok(tabText !== null, 'the tab in the strip');
    assert.doesNotMatch(tabText, /New tab/);
  });

  test('a download waiting for the user: the button says so, its row offers "Discard {name}"; a finished .txt opens in kivo', async () => {
    const tab = await openListedTab(app.driver, { url: url('/two.html') });
    const first = await rowFor((r) => r.tab === tab.id && r.name === 'w1.txt' && r.state === 'done', 'w1.txt done');
    const second = await rowFor((r) => r.tab === tab.id && r.name === 'w2.txt' && r.state === 'confirm', 'w2.txt waiting');
    // The page's own download asks in a notice that stays until it is decided.
    const asking = `${host()} wants to download “w2.txt”. It stays out of your Downloads folder unless you choose Download.`;
    await waitFor(async () => (await showing()).some((t) => t.includes(asking) && t.includes('Download not started by you')) || null,
      { what: 'the question of the waiting download' }).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await showing())}`); });
    await openPanel();
    await waitFor(async () => (await buttonLabel()) === 'Downloads — 1 waiting for you', { what: 'the waiting label' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await buttonLabel()}`); });

    const waiting = await panelRow(second.id);
    assert.ok(waiting.buttons.includes('Discard w2.txt'), JSON.stringify(waiting));
    assert.ok(waiting.buttons.includes('Download') && waiting.buttons.includes('Discard'), JSON.stringify(waiting));
    assert.equal(waiting.bar, null, 'nothing runs yet');
    assert.equal(waiting.status, `Not started by your click — kept out of Downloads until you choose Download · ${host()}`);
    assert.equal(waiting.struck, false);

    // Whether kivo can open the file is asked once the row shows: its button may come a moment later.
    const done = await waitFor(async () => {
      const row = await panelRow(first.id);
      return row.buttons.includes('Open in kivo') ? row : null;
    }, { what: 'the finished row\'s Open in kivo' }).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await panelRow(first.id))}`); });
    assert.equal(done.status, `${done.status.split(' · ')[0]} · ${host()}`);
    assert.ok(done.buttons.includes('Show in file manager'), JSON.stringify(done));
    assert.ok(!done.buttons.some((b) => /^(Cancel|Discard) /.test(b)), JSON.stringify(done));

    // The labelled button discards: the row is canceled, its name struck through.
    await clickInRow(second.id, 'Discard w2.txt');
    await rowFor((r) => r.id === second.id && r.state === 'canceled', 'w2.txt canceled');
    await waitFor(async () => (await panelRow(second.id)).state === 'canceled', { what: 'the canceled row in the panel' });
    assert.equal((await panelRow(second.id)).struck, true);
    await waitFor(async () => !(await showing()).some((t) => t.includes(asking)) || null, { what: 'the question gone with its discard' });
    assert.equal(await buttonLabel(), 'Downloads');

    // kivo shows text files itself: the file opens in the window, no error.
    const before = (await toasts()).length;
    await clickInRow(first.id, 'Open in kivo');
    await waitFor(() => js(`const r = document.querySelector("[aria-label='Opened file w1.txt']");
      return !!r && r.textContent.includes("contents of w1.txt")`), { what: 'w1.txt shown in kivo' })
      .catch(async (e) => { screenShot(app, 'open-in-kivo-not-shown.png'); throw new Error(`${e.message}: ${JSON.stringify(await toasts())}`); });
    assert.deepEqual((await toasts()).slice(before).filter((t) => /Couldn't|cannot/.test(t)), []);
    await closePanel().catch(() => {});
  });

  test('a failed download, a finished one and a running one: labels, progress bar, host and struck-through name', async () => {
    const broken = await openListedTab(app.driver, { url: url('/close/broken.bin') });
    const failed = await rowFor((r) => r.tab === broken.id && r.state === 'failed', 'broken.bin failed');
    const fine = await openListedTab(app.driver, { url: url('/file/fine.bin') });
    const done = await rowFor((r) => r.tab === fine.id && r.state === 'done', 'fine.bin done');
    const big = await openListedTab(app.driver, { url: url('/held/big.bin') });
    const running = await rowFor((r) => r.tab === big.id && r.state === 'downloading' && r.received > 0 && r.total === 1024 * KiB,
      'big.bin running with something in').catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rows())}`); });
    await waitFor(async () => (await showing()).some((t) => t.includes('Downloading big.bin…')), { what: 'the notice that big.bin runs' });

    await openPanel();
    await waitFor(async () => (await buttonLabel()) === 'Downloads — 1 running', { what: 'the running label' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await buttonLabel()}`); });
    const run = await panelRow(running.id);
    assert.equal(run.bar?.label, 'big.bin progress', JSON.stringify(run));
    assert.match(run.bar.now, /^\d+$/);
    assert.ok(Number(run.bar.now) < 100, JSON.stringify(run));
    assert.match(run.status, new RegExp(`^[\\d.]+ (B|KB) of 1\\.0 MB · ${host().replace(/\./g, '\\.')}$`));
    assert.ok(run.buttons.includes('Cancel big.bin'), JSON.stringify(run));
    assert.equal(run.struck, false);

    const gone = await panelRow(failed.id);
    assert.equal(gone.struck, true);
    // A failed download that cannot resume reads "Failed"; why it broke goes to the log.
    assert.equal(gone.status, `Failed · ${host()}`);
    assert.ok(!gone.buttons.some((b) => /Open|Show in|Cancel|Discard/.test(b)), JSON.stringify(gone));

    // A kind kivo has no viewer for is only shown in its folder.
    const bin = await panelRow(done.id);
    assert.equal(bin.struck, false);
    assert.equal(bin.status, `21 B · ${host()}`);
    assert.ok(bin.buttons.includes('Show in file manager'), JSON.stringify(bin));
    assert.ok(!bin.buttons.includes('Open in kivo'), JSON.stringify(bin));

    // What the user sees: the panel with a running, a finished and a failed row.
    screenShot(app, 'downloads-panel.png');
    await closePanel();

    // Its end is told by a notice of its own; the notice that it started is left to go by itself.
    files.release('big.bin');
    await rowFor((r) => r.id === running.id && r.state === 'done', 'big.bin done');
    await waitFor(async () => (await showing()).some((t) => t.includes('Downloaded big.bin')), { what: 'the notice that big.bin is done' });
    assert.ok((await showing()).some((t) => t.includes('Downloading big.bin…')), JSON.stringify(await showing()));
  });

  test('"Show in file manager" with no file manager to answer says so', async () => {
    const done = (await rows()).find((r) => r.name === 'big.bin' && r.state === 'done');
    assert.ok(done);
    await openPanel();
    const before = (await toasts()).length;
    await clickInRow(done.id, 'Show in file manager');
    const said = await waitFor(async () => (await toasts()).slice(before).find((t) => t.includes('big.bin')) ?? null,
      { what: 'what the click answered', timeoutMs: 20_000 });
    assert.match(said, /cannot reveal big\.bin: no file manager opened its folder/);
    await closePanel().catch(() => {});
  });

  test('"Clear finished" empties the list of what ended and keeps the files', async () => {
    const ended = (await rows()).filter((r) => !['downloading', 'waiting'].includes(r.state));
    assert.ok(ended.length > 0);
    const kept = ended.filter((r) => r.path).map((r) => r.path);
    await openPanel();
    const clear = await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@data-downloads-panel]//button[normalize-space()="Clear finished"]')))[0],
      { what: 'the Clear finished button' });
    await clear.click();
    await waitFor(async () => ((await rows()).every((r) => ['downloading', 'waiting'].includes(r.state)) ? true : null), { what: 'the finished rows cleared' });
    for (const file of kept) assert.ok(fs.existsSync(file), file);
    // Nothing ran or waited any more: the emptied list takes the button and its open panel away.
    assert.deepEqual(await rows(), []);
    await waitFor(async () => !(await panelOpen()) && (await buttonLabel()) === null, { what: 'the button and panel gone with the list' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await buttonLabel()} ${await panelOpen()}`); });
  });
});
