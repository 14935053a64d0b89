// Downloads in the real application: the user's own go to the download folder under a free
// name, a page's own are staged until kept or discarded (a fourth waiting one is refused), a
// running one can be cancelled, and an agent on `kivo mcp` waits for one and opens links.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { findDir, invoke, invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';

function startFiles() {
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    const file = u.pathname.match(/^\/file\/(.+)$/);
    if (file) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Disposition': `attachment; filename="${file[1]}"` });
      res.end(`contents of ${file[1]}\n`);
      return;
    }
    const long = u.pathname.match(/^\/long\/(\d)$/);
    if (long) {
      // Names long in bytes: three bytes a character, two, and four.
      const name = [`${'報'.repeat(86)}.pdf`, 'é'.repeat(150), '😀'.repeat(80)][Number(long[1])];
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Disposition': `attachment; filename*=UTF-8''${encodeURIComponent(name)}` });
      res.end(`contents ${long[1]}\n`);
      return;
    }
    if (u.pathname === '/bare.zip') {
      // A file the engine cannot show, sent without being marked as an attachment.
      res.writeHead(200, { 'Content-Type': 'application/zip' });
      res.end('PK\x05\x06' + '\0'.repeat(18));
      return;
    }
    if (u.pathname === '/slow.bin') {
      // 64 KiB now, then more every 200 ms: a transfer that runs for a minute.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="slow.bin"', 'Content-Length': String(64 * 1024 * 400) });
      const chunk = Buffer.alloc(64 * 1024, 7);
      res.write(chunk);
      const timer = setInterval(() => res.write(chunk), 200);
      res.on('close', () => clearInterval(timer));
      return;
    }
    if (u.pathname === '/clicks.html') {
      // A button that asks for a window and a link to a file: an agent's click is no gesture.
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<title>clicks</title><body>
        <button onclick="window.open('/file/popped.txt')">Pop</button>
        <button onclick="Promise.resolve().then(() => setTimeout(() => window.open('/file/later.txt'), 0))">Pop later</button>
        <a href="/file/clicked.txt">Get file</a>
      </body>`);
      return;
    }
    if (u.pathname === '/late.html') {
      // One download the page starts by itself a second after it loads.
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<title>late</title><script>
        addEventListener('load', () => setTimeout(() => { const f = document.createElement('iframe'); f.src = '/file/late.txt'; document.body.appendChild(f); }, 1000));
      </script><body></body>`);
      return;
    }
    if (u.pathname === '/stage.html') {
      // Five downloads the page starts by itself, one after another.
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<title>stage</title><script>
        let n = 0;
        const next = () => { if (++n > 5) return; const f = document.createElement('iframe'); f.src = '/file/s' + n + '.txt'; document.body.appendChild(f); setTimeout(next, 700); };
        addEventListener('load', next);
      </script><body></body>`);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port })));
}

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

describe('browser downloads in the real application', { timeout: 240_000 }, () => {
  let app;
  let files;
  let client;
  const url = (p) => `http://127.0.0.1:${files.port}${p}`;
  const rows = () => invokeOk(app.driver, 'browser_downloads', {});
  const rowFor = (pred, what) => waitFor(async () => (await rows()).find(pred) ?? null, { what, timeoutMs: 20_000 });
  const mcp = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { isError: r.isError === true, text: textOf(r) };
  };
  let folder;

  before(async () => {
    files = await startFiles();
    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    client = new Client({ name: 'e2e-browser-downloads', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    files?.server.close();
  });

  test('a download the user asked for goes "downloading" then "done"; a second a.pdf becomes "a 2.pdf"', async () => {
    const states = [];
    await app.driver.executeScript(`window.__dl = [];
      window.__KIVO_INTERNALS__.listen('browser:download-item', (e) => window.__dl.push(e && e.payload !== undefined ? e.payload : e));`);
    const first = await openListedTab(app.driver, { url: url('/file/a.pdf') });
    const done = await rowFor((r) => r.tab === first.id && r.state === 'done', 'a.pdf done');
    for (const e of await app.driver.executeScript('return window.__dl')) if (e.id === done.id) states.push(e.state);
    assert.deepEqual(states.slice(0, 1), ['downloading']);
    assert.equal(states.at(-1), 'done');
    assert.match(done.id, /^[0-9a-f]{32}$/);
    assert.equal(done.name, 'a.pdf');
    folder = path.dirname(done.path);
    assert.equal(fs.readFileSync(done.path, 'utf8'), 'contents of a.pdf\n');
    assert.equal(done.received, done.total);

    const second = await openListedTab(app.driver, { url: url('/file/a.pdf') });
    const again = await rowFor((r) => r.tab === second.id && r.state === 'done', 'the second a.pdf');
    assert.equal(again.name, 'a 2.pdf');
    assert.equal(again.path, path.join(folder, 'a 2.pdf'));
    assert.equal(fs.readFileSync(path.join(folder, 'a.pdf'), 'utf8'), 'contents of a.pdf\n', 'the first file stays');
  });

  test('a name long in bytes is shortened to one file name, keeping its extension; a download that cannot start shows failed', async () => {
    // Room is left for the ".wkdownload" the engine writes beside the name while it downloads.
    const want = [`${'報'.repeat(80)}.pdf`, 'é'.repeat(122), '😀'.repeat(61)];
    for (const [i, name] of want.entries()) {
      const tab = await openListedTab(app.driver, { url: url(`/long/${i}`) });
      const row = await rowFor((r) => r.tab === tab.id && (r.state === 'done' || r.state === 'failed'), `long name ${i}`);
      assert.equal(row.state, 'done', JSON.stringify(row));
      assert.equal(row.name, name);
      assert.ok(Buffer.byteLength(row.name) <= 255);
      assert.equal(row.path, path.join(folder, name));
      assert.equal(fs.readFileSync(row.path, 'utf8'), `contents ${i}\n`);
      // A second copy is numbered within the same limit.
      const again = await openListedTab(app.driver, { url: url(`/long/${i}`) });
      const copy = await rowFor((r) => r.tab === again.id && (r.state === 'done' || r.state === 'failed'), `long name ${i} again`);
      assert.equal(copy.state, 'done', JSON.stringify(copy));
      assert.ok(Buffer.byteLength(copy.name) <= 255, copy.name);
      assert.notEqual(copy.name, name);
      assert.ok(fs.existsSync(copy.path));
    }
    // The download folder made impossible: the engine cannot write there, and the download is
    // a failed row, not nothing; it still names the destination it was given, where nothing is.
    const aside = `${folder}.aside`;
    fs.renameSync(folder, aside);
    fs.writeFileSync(folder, 'not a folder');
    try {
      const tab = await openListedTab(app.driver, { url: url('/file/blocked.txt') });
      const row = await rowFor((r) => r.tab === tab.id, 'the blocked download');
      const ended = row.state === 'failed' ? row : await rowFor((r) => r.tab === tab.id && r.state === 'failed', 'the blocked download failed');
      assert.equal(ended.name, 'blocked.txt');
      assert.equal(ended.path, path.join(folder, 'blocked.txt'), JSON.stringify(ended));
      assert.equal('error' in ended, false, JSON.stringify(ended));
      assert.equal(fs.readFileSync(folder, 'utf8'), 'not a folder');
      // With no folder at all, the browser's own download folder (the desktop names none here)
      // is made again when a download needs it.
      fs.rmSync(folder);
      const missing = await openListedTab(app.driver, { url: url('/file/nowhere.txt') });
      const placed = await rowFor((r) => r.tab === missing.id && (r.state === 'done' || r.state === 'failed'), 'the download with no folder');
      assert.equal(placed.state, 'done', JSON.stringify(placed));
      assert.equal(fs.readFileSync(path.join(folder, 'nowhere.txt'), 'utf8'), 'contents of nowhere.txt\n');
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
      fs.renameSync(aside, folder);
    }
  });

  test('a page\'s own download that no staging folder can hold is refused without a row or a notice', async () => {
    // The desktop names no download folder here: the browser's own is beside the staging folder.
    const pending = path.join(path.dirname(folder), 'downloads-pending');
    const aside = `${pending}.aside`;
    const had = fs.existsSync(pending);
    if (had) fs.renameSync(pending, aside);
    fs.writeFileSync(pending, 'not a folder');
    await app.driver.executeScript(`window.__toldUnstaged = [];
      window.__KIVO_INTERNALS__.listen('browser:download', (e) => window.__toldUnstaged.push(e && e.payload !== undefined ? e.payload : e));`);
    try {
      const tab = await openListedTab(app.driver, { url: url('/stage.html') });
      // The tab's opening admits the first as the user's; the page's four others find no place.
      await rowFor((r) => r.tab === tab.id && r.name === 's1.txt' && r.state === 'done', 's1 done');
      await waitFor(async () => (await app.driver.executeScript('return window.__toldUnstaged')).length >= 2, { what: 's1 told' });
      await sleep(5_000);
      assert.deepEqual((await rows()).filter((r) => r.tab === tab.id).map((r) => r.name), ['s1.txt']);
      const told = (await app.driver.executeScript('return window.__toldUnstaged')).filter((e) => e.tab === tab.id);
      assert.deepEqual(told.map((e) => e.state), ['started', 'done'], JSON.stringify(told));
      for (const n of ['s2.txt', 's3.txt', 's4.txt', 's5.txt']) assert.equal(fs.existsSync(path.join(folder, n)), false, n);
      await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
      // The later tests count on a folder without it.
      fs.rmSync(path.join(folder, 's1.txt'));
    } finally {
      fs.rmSync(pending, { force: true });
      if (had) fs.renameSync(aside, pending);
    }
  });

  test('a tab a link opened closes once the address typed into it became a download', async () => {
    const tab = await openListedTab(app.driver, { url: 'about:blank', openedBy: 'link' });
    const state = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab.id) ?? null;
    await waitFor(async () => ((await state())?.loading === false ? true : null), { what: 'the blank tab loaded' });
    await invokeOk(app.driver, 'browser_navigate', { id: tab.id, input: url('/file/typed.txt') });
    await rowFor((r) => r.tab === tab.id && r.name === 'typed.txt' && r.state === 'done', 'typed.txt done');
    await waitFor(async () => ((await state()) === null ? true : null), { what: 'the tab closed', timeoutMs: 5_000 });
  });

  test('a page\'s own downloads are staged, the fourth waiting one is refused; discard deletes, keep places the file', async () => {
    const tab = await openListedTab(app.driver, { url: url('/stage.html') });
    const ofTab = async () => (await rows()).filter((r) => r.tab === tab.id);
    await waitFor(async () => (await ofTab()).length === 5, { what: 'five rows', timeoutMs: 20_000 });
    const byName = Object.fromEntries((await ofTab()).map((r) => [r.name, r]));
    // The tab's opening admits one download as the user's; the page's others wait.
    await rowFor((r) => r.id === byName['s1.txt'].id && r.state === 'done', 's1 done');
    for (const n of ['s2.txt', 's3.txt', 's4.txt']) {
      assert.equal(byName[n].state, 'confirm', n);
      assert.equal(byName[n].path, null, n);
    }
    assert.equal(byName['s5.txt'].state, 'refused');
    assert.ok(!fs.existsSync(path.join(folder, 's2.txt')), 'nothing staged reaches the folder');
    // The tab's state counts the downloads still waiting on the user.
    const st = await mcp('browser.state', { tab: tab.id });
    assert.equal(st.isError, false, st.text);
    assert.equal(JSON.parse(st.text).result.pendingDownloads, 3, st.text);

    const staged = findStaged(app.home.dir, byName['s2.txt'].id);
    assert.ok(staged && fs.existsSync(path.join(staged, 's2.txt')), 'the staged file');
    assert.equal(await invokeOk(app.driver, 'browser_download_discard', { id: byName['s2.txt'].id }), null);
    await rowFor((r) => r.id === byName['s2.txt'].id && r.state === 'canceled', 's2 canceled');
    assert.ok(!fs.existsSync(staged), 'the staged folder is gone');
    assert.deepEqual(await invoke(app.driver, 'browser_download_keep', { id: byName['s2.txt'].id }), { ok: false, error: 'this download is gone' });

    assert.equal(await invokeOk(app.driver, 'browser_download_keep', { id: byName['s3.txt'].id }), null);
    const kept = await rowFor((r) => r.id === byName['s3.txt'].id && r.state === 'done', 's3 kept');
    assert.equal(kept.path, path.join(folder, 's3.txt'));
    assert.equal(fs.readFileSync(kept.path, 'utf8'), 'contents of s3.txt\n');
    // Closing the tab discards what is still waiting.
    const waiting = findStaged(app.home.dir, byName['s4.txt'].id);
    assert.ok(waiting);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    await rowFor((r) => r.id === byName['s4.txt'].id && r.state === 'canceled', 's4 canceled with its tab');
    assert.ok(!fs.existsSync(waiting), 'its staged folder is gone');
  });

  test('cancelling a running download removes its partial file', async () => {
    const tab = await openListedTab(app.driver, { url: url('/slow.bin') });
    const running = await rowFor((r) => r.tab === tab.id && r.state === 'downloading', 'the running download');
    await waitFor(() => fs.existsSync(running.path) || fs.readdirSync(folder).some((n) => n.startsWith('slow.bin')), { what: 'bytes on disk' });
    assert.equal(await invokeOk(app.driver, 'browser_download_cancel', { id: running.id }), null);
    await rowFor((r) => r.id === running.id && r.state === 'canceled', 'canceled');
    await waitFor(() => !fs.readdirSync(folder).some((n) => n.startsWith('slow.bin')), { what: 'the partial file removed', timeoutMs: 15_000 });
    // A failure told after the cancel would come on its own; nothing marks that none does.
    await sleep(500);
    assert.equal((await rows()).find((r) => r.id === running.id).state, 'canceled', 'a cancel is not a failure');
  });

  test('through kivo mcp: downloadWait ends "done" with the file in the folder; openLink to the system is skipped headless', async () => {
    const tab = await openListedTab(app.driver, { url: url('/file/mcp.txt') });
    const row = await rowFor((r) => r.tab === tab.id, 'the mcp.txt row');
    const waited = await mcp('browser.downloadWait', { id: row.id, timeoutMs: 20000 });
    assert.equal(waited.isError, false, waited.text);
    const answer = JSON.parse(waited.text).download;
    assert.equal(answer.state, 'done');
    assert.equal(answer.path, path.join(folder, 'mcp.txt'));
    assert.ok(fs.existsSync(answer.path));
    const gone = await mcp('browser.downloadWait', { id: 'f'.repeat(32) });
    assert.equal(gone.isError, true);
    assert.match(gone.text, /no download f{32} — list them with browser\.downloads/);

    const from = app.output().length;
    const opened = await mcp('browser.openLink', { url: url('/elsewhere.html'), target: 'system' });
    assert.equal(opened.isError, false, opened.text);
    assert.deepEqual(JSON.parse(opened.text), { tab: null, openedIn: 'system' });
    await waitFor(() => app.output().slice(from).includes('kivo headless: not doing opening a link in the system browser'), { what: 'the headless line' });
  });

  test('through kivo mcp: open and navigate to an address that is a download answer the download, marked or not', async () => {
    const opened = await mcp('browser.open', { url: url('/file/opened.txt'), session: { kind: 'clean' } });
    assert.equal(opened.isError, false, opened.text);
    const first = JSON.parse(opened.text);
    assert.equal(first.download?.name, 'opened.txt', opened.text);
    assert.ok(typeof first.download.id === 'string' && typeof first.download.state === 'string', opened.text);
    assert.equal(first.error, undefined, opened.text);
    // The tab's next load that is a page answers the page, not the earlier download.
    await mcp('browser.navigate', { tab: first.tab, url: url('/clicks.html') });
    const went = await mcp('browser.navigate', { tab: first.tab, url: url('/file/navigated.txt') });
    assert.equal(went.isError, false, went.text);
    const answer = JSON.parse(went.text);
    assert.equal(answer.url, url('/file/navigated.txt'), went.text);
    assert.equal(answer.download?.name, 'navigated.txt', went.text);
    assert.equal(answer.tab, undefined, went.text);
    const page = JSON.parse((await mcp('browser.navigate', { tab: first.tab, url: url('/clicks.html') })).text);
    assert.equal(page.result?.download, undefined, JSON.stringify(page));
    assert.equal(page.result?.url, url('/clicks.html'), JSON.stringify(page));
    // A file the engine cannot show is saved as well, without an attachment mark, and the tab
    // keeps the page it showed.
    const bare = await mcp('browser.navigate', { tab: first.tab, url: url('/bare.zip') });
    assert.equal(bare.isError, false, bare.text);
    assert.equal(JSON.parse(bare.text).download?.name, 'bare.zip', bare.text);
    const still = JSON.parse((await mcp('browser.state', { tab: first.tab })).text);
    assert.equal(still.result.url, url('/clicks.html'), JSON.stringify(still));
    await mcp('browser.close', { tab: first.tab });
  });

  test('through kivo mcp: wait {download} answers the download a page starts, and times out without one', async () => {
    const opened = await mcp('browser.open', { url: url('/late.html'), session: { kind: 'clean' } });
    assert.equal(opened.isError, false, opened.text);
    const { tab } = JSON.parse(opened.text);
    const waited = await mcp('browser.wait', { tab, download: true, timeoutMs: 15000 });
    assert.equal(waited.isError, false, waited.text);
    const answer = JSON.parse(waited.text);
    const result = answer.result ?? answer;
    assert.equal(result.ok, true, waited.text);
    assert.equal(result.download.name, 'late.txt');
    assert.equal(result.download.tab, tab);
    const quiet = await mcp('browser.wait', { tab, download: true, dialog: true, timeoutMs: 1000 });
    assert.equal(quiet.isError, true);
    assert.match(quiet.text, /timed out waiting for a dialog or a download after 1000 ms/);
  });

  test('through kivo mcp: a click tells the windows the page was refused and the downloads it started', async () => {
    const opened = await mcp('browser.open', { url: url('/clicks.html'), session: { kind: 'clean' } });
    assert.equal(opened.isError, false, opened.text);
    const { tab } = JSON.parse(opened.text);
    const body = async (r) => { assert.equal(r.isError, false, r.text); const a = JSON.parse(r.text); return a.result ?? a; };
    await body(await mcp('browser.wait', { tab, text: 'Get file' }));
    const popped = await body(await mcp('browser.click', { tab, role: 'button', name: 'Pop' }));
    assert.deepEqual(popped.blockedPopups, [url('/file/popped.txt')], JSON.stringify(popped));
    assert.match(popped.hint, /kivo blocked it \(an agent's click is not a user gesture\)\. Open the address with browser\.open \{url\}/);
    assert.equal(popped.downloads, undefined);
    // A window the click's handlers ask for only after the click has answered (a promise step,
    // then a timer) is still in the click's answer: an empty first look is taken again.
    const later = await body(await mcp('browser.click', { tab, role: 'button', name: 'Pop later' }));
    assert.deepEqual(later.blockedPopups, [url('/file/later.txt')], JSON.stringify(later));
    const fetched = await body(await mcp('browser.click', { tab, text: 'Get file' }));
    assert.equal(fetched.blockedPopups, undefined, JSON.stringify(fetched));
    assert.deepEqual(fetched.downloads?.map((d) => [d.name, d.tab]), [['clicked.txt', tab]], JSON.stringify(fetched));
    // Only a click tells its downloads: an expression that clicks a link to a file starts one
    // too, and answers its own value alone.
    const expression = `new Promise((done) => { const a = document.createElement('a'); a.href = '/file/evaluated.txt'; a.download = '';
      document.body.append(a); a.click(); setTimeout(() => done(1), 1500); })`;
    const evaluated = await body(await mcp('browser.eval', { tab, expression }));
    assert.deepEqual(evaluated, { result: '1' });
    const listed = JSON.parse((await mcp('browser.downloads', {})).text).downloads;
    assert.ok(listed.some((d) => d.name === 'evaluated.txt' && d.tab === tab), JSON.stringify(listed));
  });

  test('an address that carries a user name and password: the row, its events and browser.downloads keep the user name only', async () => {
    await app.driver.executeScript(`window.__told = [];
      for (const name of ['browser:download-item', 'browser:download'])
        window.__KIVO_INTERNALS__.listen(name, (e) => window.__told.push(JSON.stringify(e && e.payload !== undefined ? e.payload : e)));`);
    const signed = `http://someone:hunter2-not-shown@127.0.0.1:${files.port}/file/signed.txt`;
    const shown = `http://someone@127.0.0.1:${files.port}/file/signed.txt`;
    const tab = await openListedTab(app.driver, { url: signed });
    const done = await rowFor((r) => r.tab === tab.id && r.state === 'done', 'signed.txt done');
    assert.equal(done.url, shown);
    assert.equal(fs.readFileSync(done.path, 'utf8'), 'contents of signed.txt\n');
    const told = await waitFor(async () => {
      const all = (await app.driver.executeScript('return window.__told')).filter((e) => e.includes('signed.txt'));
      return all.some((e) => JSON.parse(e).state === 'done' && JSON.parse(e).id === done.id && JSON.parse(e).path) ? all : null;
    }, { what: 'the events of signed.txt' });
    for (const e of told) {
      assert.doesNotMatch(e, /hunter2-not-shown/);
      assert.equal(JSON.parse(e).url, shown, e);
    }
    const listed = await mcp('browser.downloads', {});
    assert.equal(listed.isError, false, listed.text);
    assert.doesNotMatch(listed.text, /hunter2-not-shown/);
    assert.equal(JSON.parse(listed.text).downloads.find((r) => r.id === done.id)?.url, shown, listed.text);
  });

  test('a download of a signed-in profile the user does not share with agents is listed without its address, name or path', async () => {
    const done = await rowFor((r) => r.state === 'done' && r.name === 'signed.txt', 'signed.txt done');
    const settingsFile = path.join(app.home.headlessHome, '.config', 'com.tarnwick.kivo', 'settings.json');
    const before = fs.existsSync(settingsFile) ? fs.readFileSync(settingsFile, 'utf8') : null;
    const doc = before ? JSON.parse(before) : {};
    const HIDDEN = '(hidden: the user does not share this signed-in session with agents)';
    const rowOf = async () => JSON.parse((await mcp('browser.downloads', {})).text).downloads.find((r) => r.id === done.id);
    try {
      fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
      fs.writeFileSync(settingsFile, JSON.stringify({ ...doc, browser: { ...(doc.browser ?? {}), notSharedWithAgents: ['default'] } }));
      const masked = await waitFor(async () => { const r = await rowOf(); return r?.url === HIDDEN ? r : null; }, { what: 'the masked row' });
      assert.deepEqual([masked.url, masked.name, masked.path], [HIDDEN, HIDDEN, HIDDEN], JSON.stringify(masked));
      assert.deepEqual([masked.state, masked.tab, 'resumable' in masked], ['done', done.tab, false], JSON.stringify(masked));
      const listed = await mcp('browser.downloads', {});
      assert.doesNotMatch(listed.text, /signed\.txt/);
    } finally {
      if (before === null) fs.rmSync(settingsFile, { force: true });
      else fs.writeFileSync(settingsFile, before);
    }
    const shown = await waitFor(async () => { const r = await rowOf(); return r?.name === 'signed.txt' ? r : null; }, { what: 'the row shown again' });
    assert.equal(shown.path, done.path);
  });

  test('the download commands refuse what they cannot do, first refusal first, and change nothing', async () => {
    const before = await rows();
    const done = before.find((r) => r.state === 'done');
    const refused = before.find((r) => r.state === 'refused');
    const failed = before.find((r) => r.state === 'failed' && !r.resumable);
    assert.ok(done && refused && failed, JSON.stringify(before.map((r) => [r.name, r.state, r.resumable])));
    const gone = 'f'.repeat(32);
    const cases = [
      ['browser_download_cancel', { id: gone }, 'this download is gone'],
      ['browser_download_resume', { id: gone }, 'this download is gone'],
      ['browser_download_keep', { id: gone }, 'this download is gone'],
      // A finished download has no staging entry left to keep.
      ['browser_download_keep', { id: done.id }, 'this download is gone'],
      ['browser_download_resume', { id: done.id }, `download ${done.id} is done: only a failed download can be resumed`],
      ['browser_download_resume', { id: refused.id }, `download ${refused.id} is refused: only a failed download can be resumed`],
      ['browser_download_resume', { id: failed.id }, `download ${failed.id} kept no place to go on from — download it again`],
      ['browser_download_cancel', {}, 'invalid args `id` for command `browser_download_cancel`: command browser_download_cancel missing required key id'],
      ['browser_download_resume', { id: 5 }, /^invalid args `id` for command `browser_download_resume`: invalid type: integer `5`, expected a string/],
    ];
    for (const [command, args, want] of cases) {
      const got = await invoke(app.driver, command, args);
      assert.equal(got.ok, false, `${command} ${JSON.stringify(args)}`);
      if (want instanceof RegExp) assert.match(got.error, want);
      else assert.equal(got.error, want, `${command} ${JSON.stringify(args)}`);
    }
    // Cancelling an ended download, or discarding one with no staging entry, answers null and changes nothing.
    for (const r of [done, failed, refused]) assert.equal(await invokeOk(app.driver, 'browser_download_cancel', { id: r.id }), null);
    assert.equal(await invokeOk(app.driver, 'browser_download_discard', { id: gone }), null);
    assert.equal(await invokeOk(app.driver, 'browser_download_discard', { id: done.id }), null);
    assert.deepEqual((await rows()).map((r) => [r.id, r.state]), before.map((r) => [r.id, r.state]));
  });

  test('clearing drops the rows of ended downloads and keeps their files', async () => {
    assert.ok((await rows()).some((r) => r.state === 'done'));
    const cleared = await mcp('browser.downloadsClear', {});
    assert.equal(cleared.isError, false, cleared.text);
    assert.deepEqual(JSON.parse(cleared.text).downloads.filter((r) => r.state !== 'confirm' && r.state !== 'downloading'), []);
    assert.deepEqual((await rows()).filter((r) => r.state !== 'confirm' && r.state !== 'downloading'), []);
    assert.ok(fs.existsSync(path.join(folder, 'a.pdf')), 'placed files stay');
  });

  test('a page\'s listing sent right after its clearing shows none of the cleared rows, while agents\' waits hold the pools', async () => {
    const page = await openListedTab(app.driver, { url: url('/clicks.html') });
    const tab = await openListedTab(app.driver, { url: url('/file/cleared.txt') });
    const done = await rowFor((r) => r.tab === tab.id && r.state === 'done', 'cleared.txt done');
    // Agents waiting on a page hold every thread of the file-work pool for a while; the
    // clearing and the listing then leave the page in one turn, the listing not waiting for
    // the clearing's answer.
    const listed = await app.driver.executeAsyncScript(`
      const [page, done] = arguments;
      const bridge = window.__KIVO_INTERNALS__;
      const waits = [];
      for (let i = 0; i < 20; i++)
        waits.push(bridge.invoke('browser_agent', { args: { action: { action: 'wait', tab: page, text: 'never there', timeoutMs: 1500 }, by: 'e2e' } }).catch(() => null));
      const cleared = bridge.invoke('browser_downloads_clear');
      const listed = bridge.invoke('browser_downloads');
      Promise.all([cleared, listed, ...waits]).then(([, rows]) => done(rows), (e) => done(String(e)));`, page.id);
    assert.ok(Array.isArray(listed), String(listed));
    assert.deepEqual(listed.filter((r) => r.id === done.id || (r.state !== 'confirm' && r.state !== 'downloading')), []);
    for (const id of [tab.id, page.id]) await invokeOk(app.driver, 'browser_tab_close', { id }).catch(() => {});
  });
});

// The staging folder of a download id under the run's home.
const findStaged = (dir, id) => findDir(dir, id, 'downloads-pending');
