// A developer's tab handed to an agent through `kivo mcp`: the console, the network log with
// its credentials masked and its HAR export, dark mode and a phone's user agent that the
// server sees after the reload, a mocked API in a clean tab (and not in a profile's tab),
// the page saved twice as HTML into the download folder, and the refusals of what needs
// another platform.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

const NOTES = '<!doctype html><html><head><title>Notes</title><style>@media (prefers-color-scheme: dark) { body { background: rgb(0, 0, 0); } }</style></head>'
  + '<body><h1>Notes</h1><script>console.log("page ready"); console.warn("careful");'
  + 'window.send = () => fetch("/api?token=abc", {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify({password: "x"})}).then((r) => r.text());'
  + 'window.load = () => fetch("/api/items").then((r) => r.text());'
  + 'window.reads = { text: (r) => r.text().then((t) => [t, Object.getPrototypeOf(r) === Response.prototype, r instanceof Response].join(" ")),'
  + ' json: (r) => r.json().then((j) => JSON.stringify(j)), buffer: (r) => r.arrayBuffer().then((b) => String(b.byteLength)),'
  + ' stream: (r) => new Response(r.body).text(), none: (r) => String(r.status),'
  + ' later: (r) => new Promise((done) => setTimeout(() => r.text().then(done), 50)) };'
  + 'window.read = (how) => fetch("/api/read/" + how).then((r) => window.reads[how](r));'
  + 'window.xload = () => new Promise((resolve) => { const x = new XMLHttpRequest(); x.open("GET", "/api/x"); x.onloadend = () => resolve(x.status + " " + x.responseText); x.send(); });</script></body></html>';

const LONG = `<!doctype html><title>Long</title><p>${'word '.repeat(600)}</p>`;
const FRAMED = '<!doctype html><title>Framed</title><body><iframe src="/inner.html"></iframe></body>';
const INNER = '<!doctype html><body><input id="f" aria-label="Card"></body>';

async function startServer() {
  const agents = [];
  const site = await startPageServer({ '*': (req) => {
    agents.push({ url: req.url, ua: req.headers['user-agent'] ?? '', cookie: req.headers.cookie ?? '' });
    if (req.url.startsWith('/api')) return { headers: { 'Content-Type': 'application/json' }, body: '{"ok":0}' };
    if (req.url === '/long.html') return LONG;
    if (req.url === '/framed.html' || req.url === '/framed-moved.html') return FRAMED;
    if (req.url === '/inner.html') return INNER;
    return req.url.split('?')[0] === '/notes.html' ? NOTES : null;
  } });
  return { ...site, agents };
}

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// The parts of a HAR 1.2 document every viewer reads, checked field by field.
function assertHar(doc) {
  assert.equal(doc.log.version, '1.2');
  assert.equal(doc.log.creator.name, 'kivo');
  assert.ok(Array.isArray(doc.log.pages) && Array.isArray(doc.log.entries));
  for (const e of doc.log.entries) {
    assert.ok(!Number.isNaN(Date.parse(e.startedDateTime)), e.startedDateTime);
    assert.equal(typeof e.time, 'number');
    for (const k of ['method', 'url', 'httpVersion']) assert.equal(typeof e.request[k], 'string');
    for (const k of ['cookies', 'headers', 'queryString']) assert.ok(Array.isArray(e.request[k]));
    assert.equal(typeof e.request.headersSize, 'number');
    assert.equal(typeof e.request.bodySize, 'number');
    assert.equal(typeof e.response.status, 'number');
    assert.equal(typeof e.response.content.size, 'number');
    assert.equal(typeof e.response.content.mimeType, 'string');
    assert.equal(typeof e.response.redirectURL, 'string');
    assert.ok(e.cache && typeof e.cache === 'object');
    for (const k of ['send', 'wait', 'receive']) assert.equal(typeof e.timings[k], 'number');
  }
}

describe('developer tools of a tab through kivo mcp', { timeout: 110_000 }, () => {
  let app;
  let site;
  let client;
  const url = (p) => `http://127.0.0.1:${site.port}${p}`;
  const mcp = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { isError: r.isError === true, text: textOf(r) };
  };
  const ok = async (action, args) => {
    const r = await mcp(action, args);
    assert.equal(r.isError, false, `${action}: ${r.text}`);
    return JSON.parse(r.text);
  };
  const refused = async (action, args, text) => {
    const r = await mcp(action, args);
    assert.equal(r.isError, true, `${action} should fail: ${r.text}`);
    assert.ok(r.text.includes(text), `${action}: ${r.text}`);
  };
  const evalIn = async (tab, expression) => (await ok('browser.eval', { tab, expression })).result.result;
  let tab;

  before(async () => {
    site = await startServer();
    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    client = new Client({ name: 'e2e-browser-devtools', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    await waitFor(async () => ((await mcp('browser.tabs', {})).isError ? null : true), { what: 'the browser actions offered' });
    tab = (await ok('browser.open', { url: url('/notes.html'), session: { kind: 'clean' } })).tab;
    await waitFor(async () => ((await ok('browser.console', { tab })).result.shown >= 2 ? true : null), { what: 'the console lines' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
  });

  test('console, network and HAR answer from the kept logs with the credentials masked', async () => {
    const lines = (await ok('browser.console', { tab })).result;
    assert.deepEqual(lines.lines.map((l) => [l.level, l.text]), [['log', 'page ready'], ['warn', 'careful']]);
    assert.deepEqual((await ok('browser.console', { tab, level: 'warn' })).result.lines.map((l) => l.text), ['careful']);
    assert.equal(await evalIn(tab, 'send()'), '"{\\"ok\\":0}"');
    const list = await waitFor(async () => {
      const r = (await ok('browser.network', { tab, kind: 'fetch' })).result;
      return r.requests.some((q) => q.state === 'done') ? r : null;
    }, { what: 'the logged fetch' });
    const post = list.requests.find((q) => q.method === 'POST');
    assert.equal(post.url, url('/api?token=%28redacted%29'));
    const full = (await ok('browser.network', { tab, id: post.id })).result;
    assert.equal(full.reqBody, '{"password":"(redacted)"}');
    // The answer's body is logged however the page reads it, or when it does not, and the
    // page gets what it would get from the engine's own answer.
    const reads = [['text', '{"ok":0} true true'], ['json', '{"ok":0}'], ['buffer', '8'], ['stream', '{"ok":0}'], ['none', '200'], ['later', '{"ok":0}']];
    for (const [how, page] of reads) {
      assert.equal(await evalIn(tab, `read(${JSON.stringify(how)})`), JSON.stringify(page), how);
      const logged = await waitFor(async () => {
        const r = (await ok('browser.network', { tab, kind: 'fetch' })).result;
        const q = r.requests.find((x) => x.url === url(`/api/read/${how}`) && x.state === 'done');
        return q ? (await ok('browser.network', { tab, id: q.id })).result : null;
      }, { what: `the logged answer of the ${how} read` });
      assert.equal(logged.resBody, '{"ok":0}', how);
      assert.equal(logged.size, 8, how);
    }
    // The document itself is logged once, from the performance observer's navigation entry.
    const docs = await waitFor(async () => {
      const r = (await ok('browser.network', { tab })).result;
      const d = r.requests.filter((q) => q.kind === 'navigation');
      return d.length ? d : null;
    }, { what: 'the logged document' });
    assert.deepEqual(docs.map((d) => [d.url, d.method]), [[url('/notes.html'), 'GET']], JSON.stringify(docs));
    const har = (await ok('browser.har', { tab })).result;
    assertHar(har);
    const entry = har.log.entries.find((e) => e.request.method === 'POST');
    assert.equal(entry.request.postData.text, '{"password":"(redacted)"}');
    assert.deepEqual(entry.request.queryString, [{ name: 'token', value: '(redacted)' }]);
    assert.ok(!JSON.stringify(har).includes('abc'));
    await refused('browser.network', { tab, id: 99999 }, 'no request 99999 in this tab (kept: the last 500)');
    // A status filter given as a number reads as its decimal text.
    const ids = (r) => r.requests.map((q) => q.id);
    const byNumber = (await ok('browser.network', { tab, status: 200 })).result;
    assert.ok(byNumber.requests.length > 0 && byNumber.requests.every((q) => q.status === 200), JSON.stringify(byNumber.requests));
    assert.deepEqual(ids(byNumber), ids((await ok('browser.network', { tab, status: '200' })).result));
    assert.deepEqual(ids((await ok('browser.network', { tab, status: 404 })).result), []);
  });

  // A page with no script of its own: the document's record is all its log holds. Served
  // by this test's server, and by a plain file server that lets the engine cache the file.
  const fileServer = async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-static-'));
    fs.writeFileSync(path.join(dir, 'static.html'), LONG);
    const proc = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dir], { stdio: ['ignore', 'pipe', 'ignore'] });
    const port = await new Promise((resolve, reject) => {
      let out = '';
      proc.once('error', reject);
      proc.stdout.on('data', (b) => {
        out += b;
        const m = /port (\d+)/.exec(out);
        if (m) resolve(Number(m[1]));
      });
    });
    return { at: `http://127.0.0.1:${port}/static.html`, stop: () => { proc.kill(); fs.rmSync(dir, { recursive: true, force: true }); } };
  };
  for (const [name, serve] of [
    ['this test\'s server', async () => ({ at: url('/long.html'), stop: () => {} })],
    ['a plain file server', fileServer],
  ]) {
    test(`a static page from ${name} logs its own document once for every load`, async () => {
      const served = await serve();
      const plain = (await ok('browser.open', { url: served.at, session: { kind: 'clean' } })).tab;
      try {
        const docs = async (n) => waitFor(async () => {
          const r = (await ok('browser.network', { tab: plain, kind: 'navigation' })).result;
          return r.requests.length >= n ? r.requests : null;
        }, { what: `the static page's document logged ${n} times` });
        for (let load = 1; load <= 3; load++) {
          if (load > 1) await ok('browser.reload', { tab: plain });
          await docs(load);
        }
        // Each load once: none comes twice, however the engine delivers its timing.
        await new Promise((done) => setTimeout(done, 500));
        const all = await docs(3);
        assert.equal(all.length, 3, JSON.stringify(all));
        for (const d of all) {
          // The status only where the engine's timing names one.
          assert.deepEqual([d.url, d.method, d.state], [served.at, 'GET', 'done'], JSON.stringify(d));
          assert.ok(d.status === undefined || d.status === 200, JSON.stringify(d));
          assert.ok(typeof d.ms === 'number' && d.ms > 0, JSON.stringify(d));
        }
      } finally {
        await ok('browser.close', { tab: plain });
        served.stop();
      }
    });
  }

  test('console gives stacks only when asked, and a clear keeps its counter', async () => {
    const plain = (await ok('browser.console', { tab })).result;
    assert.ok(plain.lines.length >= 2 && plain.lines.every((l) => !('stack' in l)), JSON.stringify(plain.lines));
    assert.equal(plain.shown, plain.lines.length);
    const stacked = (await ok('browser.console', { tab, stack: true })).result;
    assert.ok(typeof stacked.lines.find((l) => l.text === 'careful')?.stack === 'string', JSON.stringify(stacked.lines));
    const cleared = (await ok('browser.console', { tab, clear: true, stack: false })).result;
    assert.equal(cleared.kept, plain.kept);
    assert.deepEqual(cleared.lines.map((l) => l.text), plain.lines.map((l) => l.text));
    const after = (await ok('browser.console', { tab })).result;
    assert.deepEqual([after.lines, after.shown, after.kept, after.next], [[], 0, 0, cleared.next]);
    await evalIn(tab, 'console.log("again")');
    const again = await waitFor(async () => {
      const r = (await ok('browser.console', { tab })).result;
      return r.shown ? r : null;
    }, { what: 'the line after the clear' });
    assert.equal(again.lines[0].text, 'again');
    assert.ok(again.lines[0].seq > cleared.next && again.next > cleared.next, JSON.stringify([again, cleared.next]));
  });

  test('the requests a page made before an answer are logged when the answer arrives', async () => {
    // Each record leaves the page as its request starts or ends: an answer to an agent
    // comes after the records of what the page did before it.
    const burst = 'Promise.all(Array.from({ length: 30 }, (_, i) => fetch("/api/burst/" + i + "?token=t" + i).then((r) => r.text()))).then((t) => t.join(""))';
    assert.equal(await evalIn(tab, burst), JSON.stringify('{"ok":0}'.repeat(30)));
    const r = (await ok('browser.network', { tab, url: '/api/burst/', limit: 100 })).result;
    assert.equal(r.requests.length, 30);
    assert.ok(r.requests.every((q) => q.state === 'done' && q.status === 200 && q.url.endsWith('?token=%28redacted%29')), JSON.stringify(r.requests[0]));
    const last = (await ok('browser.network', { tab, id: r.requests[29].id })).result;
    assert.equal(last.resBody, '{"ok":0}');
  });

  test('a beacon the page sends is logged as one of its resources', async () => {
    assert.equal(await evalIn(tab, 'navigator.sendBeacon("/api/beacon?token=b1", "bye")'), 'true');
    const q = await waitFor(async () => (await ok('browser.network', { tab, url: '/api/beacon' })).result.requests.at(-1) ?? null,
      { what: 'the beacon in the log' });
    assert.equal(q.url, url('/api/beacon?token=%28redacted%29'));
    // Named by the engine's own timing entry ("other" in this engine), with the method a
    // resource entry is logged with.
    assert.deepEqual([q.kind, q.method], ['other', 'GET']);
  });

  test('the requests that end just before the page is left still reach the log', async () => {
    // The page fetches, then leaves at once: its last records go with the page's hide.
    const leave = '(Promise.all(Array.from({ length: 5 }, (_, i) => fetch("/api/leave/" + i).then((r) => r.text())))'
      + '.then(() => { location.href = "/notes.html?left"; }), 1)';
    assert.equal(await evalIn(tab, leave), '1');
    const r = await waitFor(async () => {
      const q = (await ok('browser.network', { tab, url: '/notes.html?left' })).result;
      return q.requests.length ? (await ok('browser.network', { tab, url: '/api/leave/' })).result : null;
    }, { what: 'the next page in the log' });
    assert.deepEqual(r.requests.map((q) => [q.url, q.state]), [0, 1, 2, 3, 4].map((i) => [url(`/api/leave/${i}`), 'done']));
    await ok('browser.navigate', { tab, url: url('/notes.html') });
  });

  test('dark mode and a phone user agent hold across the reload', async () => {
    // A value outside the list is the back end's to answer; a value of the wrong type never gets there.
    await refused('browser.emulate', { tab, colorScheme: 'Dark' }, 'colorScheme is light, dark or system (got “Dark”)');
    await refused('browser.emulate', { tab, colorScheme: 1 }, 'colorScheme must be string, got integer');
    const dark = (await ok('browser.emulate', { tab, colorScheme: 'dark' })).result;
    assert.equal(dark.emulation.colorScheme, 'dark');
    assert.equal(await evalIn(tab, "matchMedia('(prefers-color-scheme: dark)').matches"), 'true');
    assert.equal(await evalIn(tab, 'getComputedStyle(document.body).backgroundColor'), '"rgb(0, 0, 0)"');
    const row = (await ok('browser.tabs', {})).tabs.find((t) => t.id === tab);
    assert.equal(row.emulation.colorScheme, 'dark');
    // A colour scheme reaches the page's preference queries as reduced motion does: their one note.
    assert.ok(row.emulation.covers.startsWith('reducedMotion: matchMedia'), row.emulation.covers);
    assert.equal((await ok('browser.state', { tab })).result.capabilities.popups, false);
    const before = site.agents.length;
    const phone = (await ok('browser.emulate', { tab, userAgent: 'iphone-safari' })).result;
    assert.equal(phone.reloaded, true);
    assert.equal(phone.emulation.userAgent, 'iphone-safari');
    const reloaded = site.agents.slice(before).find((a) => a.url === '/notes.html');
    assert.ok(reloaded && reloaded.ua.includes('iPhone; CPU iPhone OS 18_6'), JSON.stringify(site.agents.slice(before)));
    await waitFor(async () => ((await evalIn(tab, "matchMedia('(prefers-color-scheme: dark)').matches")) === 'true' ? true : null), { what: 'dark after the reload' });
    assert.ok((await evalIn(tab, 'navigator.userAgent')).includes('iPhone'));
    const offline = (await ok('browser.emulate', { tab, offline: true })).result;
    assert.equal(offline.emulation.offline, true);
    assert.equal(await evalIn(tab, 'navigator.onLine'), 'false');
    assert.equal(await evalIn(tab, 'load().then(() => "answered", (e) => e.message)'), '"Load failed"');
    // Loads over the network are refused too, whatever the address's case and leading spaces,
    // and the tab says why; the server hears nothing.
    const seen = site.agents.length;
    const away = `  HTTPS://127.0.0.1:${site.port}/notes.html?x`;
    const OFFLINE = 'offline: this tab emulates no network (browser.emulate {offline: false}, or the Offline badge in its address bar)';
    const nav = await mcp('browser.navigate', { tab, url: away });
    assert.equal(nav.isError, true);
    assert.ok(nav.text.endsWith(`: ${OFFLINE}`), nav.text);
    // The tab names the page it still shows, not the address it never loaded, and shows no
    // failure over it (the agent heard the reason).
    const row1 = (await ok('browser.tabs', {})).tabs.find((t) => t.id === tab);
    assert.equal(row1.url, url('/notes.html'));
    assert.equal(row1.loadError, undefined);
    // A reload asks for that page: it is refused too, and the agent hears so at once rather
    // than when the load wait runs out.
    const reload = await mcp('browser.reload', { tab });
    assert.equal(reload.isError, true, reload.text);
    assert.ok(reload.text.includes(`could not load ${url('/notes.html')}: `), reload.text);
    assert.ok(reload.text.endsWith(`: ${OFFLINE}`), reload.text);
    const row2 = (await ok('browser.tabs', {})).tabs.find((t) => t.id === tab);
    assert.equal(row2.loadError, undefined);
    assert.equal(row2.url, url('/notes.html'));
    assert.equal(row2.loading, false);
    assert.deepEqual(site.agents.slice(seen), []);
    await ok('browser.emulate', { tab, reset: true });
    assert.equal(await evalIn(tab, 'navigator.onLine'), 'true');
    assert.equal(await evalIn(tab, "matchMedia('(prefers-color-scheme: dark)').matches"), 'false');
    // Asked not to reload, the tab keeps its page and says when the new agent applies.
    const quiet = site.agents.length;
    const later = (await ok('browser.emulate', { tab, userAgent: 'chrome', reload: false })).result;
    assert.equal(later.pending, 'the user agent applies from the next page load', JSON.stringify(later));
    assert.equal(later.reloaded, undefined);
    assert.deepEqual(site.agents.slice(quiet), []);
    await ok('browser.emulate', { tab, reset: true });
  });

  test('text an agent typed into a page keeps the page from a user agent reload', async () => {
    const typed = (await ok('browser.open', { url: url('/notes.html?typed'), session: { kind: 'clean' } })).tab;
    await ok('browser.wait', { tab: typed, selector: 'body' });
    assert.equal(await evalIn(typed, '(document.body.insertAdjacentHTML("beforeend", \'<input id="note" aria-label="Note">\'), 1)'), '1');
    const into = (await ok('browser.type', { tab: typed, selector: '#note', value: 'keep me' })).result;
    assert.equal(into.matched, true, JSON.stringify(into));
    // The page reports its unsent text while the agent's typing still counts as running.
    const before = site.agents.length;
    const phone = (await ok('browser.emulate', { tab: typed, userAgent: 'iphone-safari' })).result;
    assert.equal(phone.unsent, true, JSON.stringify(phone));
    assert.equal(phone.reloaded, undefined);
    assert.deepEqual(site.agents.slice(before).filter((a) => a.url.startsWith('/notes.html')), []);
    assert.equal(await evalIn(typed, 'document.getElementById("note").value'), '"keep me"');
    await ok('browser.close', { tab: typed });
  });

  // A frame's unsent text is the frame's own: the top page moving to another address by
  // history does not keep the tab held once the frame's field is empty again.
  test('text typed into a frame holds the tab until the field is cleared, whatever the top page did', async () => {
    const framed = (await ok('browser.open', { url: url('/framed.html'), session: { kind: 'clean' } })).tab;
    const field = "document.querySelector('iframe').contentDocument.getElementById('f')";
    await waitFor(async () => ((await evalIn(framed, `!!(document.querySelector('iframe') && document.querySelector('iframe').contentDocument && ${field})`)) === 'true' ? true : null),
      { what: 'the frame and its field' });
    assert.equal(await evalIn(framed, `(${field}.focus(), 1)`), '1');
    const into = (await ok('browser.type', { tab: framed, selector: 'iframe', value: 'card 4242' })).result;
    assert.equal(into.matched, true, JSON.stringify(into));
    assert.equal(await evalIn(framed, "(history.pushState(null, '', '/framed-moved.html'), location.pathname)"), '"/framed-moved.html"');
    await waitFor(async () => ((await ok('browser.tabs', {})).tabs.find((t) => t.id === framed)?.url === url('/framed-moved.html') ? true : null),
      { what: 'the tab at its new address' });
    const held = (await ok('browser.emulate', { tab: framed, userAgent: 'iphone-safari' })).result;
    assert.equal(held.unsent, true, JSON.stringify(held));
    assert.equal(held.reloaded, undefined);
    // The field is emptied: the frame says so, and the tab holds nothing any more.
    assert.equal(await evalIn(framed, `(${field}.focus(), 1)`), '1');
    const cleared = (await ok('browser.type', { tab: framed, selector: 'iframe', value: '' })).result;
    assert.equal(cleared.matched, true, JSON.stringify(cleared));
    assert.equal(await evalIn(framed, `${field}.value`), '""');
    const before = site.agents.length;
    const free = (await ok('browser.emulate', { tab: framed, userAgent: 'chrome' })).result;
    assert.equal(free.unsent, undefined, JSON.stringify(free));
    assert.equal(free.reloaded, true, JSON.stringify(free));
    assert.ok(site.agents.slice(before).some((a) => a.url === '/framed-moved.html'), JSON.stringify(site.agents.slice(before)));
    await ok('browser.close', { tab: framed });
  });

  test('a route answers the page in a clean tab and is refused in a profile tab', async () => {
    await refused('browser.route', { tab, url: '*/api/*', answer: 'Fulfill' }, 'answer is fulfill or block (got “Fulfill”)');
    const made = (await ok('browser.route', { tab, url: '*/api/*', body: '{"ok":1}' })).result;
    assert.deepEqual(made.route, { id: 1, url: '*/api/*', action: 'fulfill', status: 200, body: '{"ok":1}' });
    assert.equal(await evalIn(tab, 'load()'), '"{\\"ok\\":1}"');
    assert.equal(await evalIn(tab, 'xload()'), '"200 {\\"ok\\":1}"');
    // A new document of the tab gets the routes again.
    await ok('browser.reload', { tab });
    assert.equal(await evalIn(tab, 'load()'), '"{\\"ok\\":1}"');
    // The newest route answers first, for as many requests as it may; then the older one again.
    const once = (await ok('browser.route', { tab, url: '/items$/', body: '{"ok":2}', times: 1 })).result;
    assert.deepEqual(once.route, { id: 2, url: '/items$/', action: 'fulfill', status: 200, body: '{"ok":2}', times: 1 });
    assert.equal(await evalIn(tab, 'load()'), '"{\\"ok\\":2}"');
    assert.equal(await evalIn(tab, 'load()'), '"{\\"ok\\":1}"');
    // A pattern the page cannot compile is refused and not kept.
    await refused('browser.route', { tab, url: '/(/' }, 'url /(/ is not a valid /regex/: ');
    assert.equal((await ok('browser.unroute', { tab })).result.removed, 2);
    assert.equal(await evalIn(tab, 'load()'), '"{\\"ok\\":0}"');
    // A blocking route fails the page's XHR like a lost network, and the log says it was the route.
    // The refused pattern spent its id; a route answers how many routes the page holds, an
    // unroute the routes that are left.
    const block = (await ok('browser.route', { tab, url: '*/api/x', answer: 'block' })).result;
    assert.deepEqual([block.route.id, block.routes], [4, 1]);
    assert.equal(await evalIn(tab, 'xload()'), '"0 "');
    // A fetch it blocks fails with a type error that names the route.
    assert.equal(await evalIn(tab, 'fetch("/api/x").then(() => "answered", (e) => e.name + ": " + e.message)'), '"TypeError: Load failed (blocked by browser.route 4)"');
    const blocked = await waitFor(async () => {
      const r = (await ok('browser.network', { tab, kind: 'xhr' })).result;
      const q = r.requests.filter((x) => x.url === url('/api/x')).at(-1);
      return q && q.state !== 'pending' ? (await ok('browser.network', { tab, id: q.id })).result : null;
    }, { what: 'the blocked XHR logged' });
    assert.equal(blocked.error, 'network error / blocked', JSON.stringify(blocked));
    assert.deepEqual((await ok('browser.unroute', { tab, id: 4 })).result, { removed: 1, routes: [] });
    await refused('browser.unroute', { tab, id: 4 }, 'no route 4 in this tab');
    assert.deepEqual((await ok('browser.unroute', { tab })).result, { removed: 0, routes: [] });
    // A tab holds at most 50 routes; the 51st is refused and the others stay.
    for (let i = 1; i <= 50; i++) await ok('browser.route', { tab, url: `*/mock/${i}`, answer: 'block' });
    await refused('browser.route', { tab, url: '*/mock/51', answer: 'block' }, 'at most 50 routes per tab — browser.unroute some');
    assert.equal((await ok('browser.unroute', { tab })).result.removed, 50);
    const profileTab = (await ok('browser.open', { url: url('/notes.html') })).tab;
    await refused('browser.route', { tab: profileTab, url: '*/api/*', body: '{}' }, 'browser.route works in clean tabs only');
    await ok('browser.close', { tab: profileTab });
  });

  test('perf gives the paint, shift and interaction figures the engine records', async () => {
    const supported = JSON.parse(await evalIn(tab, 'PerformanceObserver.supportedEntryTypes'));
    const perf = (await ok('browser.perf', { tab })).result;
    // Each figure is left out only where the engine does not record its entries.
    for (const [type, key] of [['largest-contentful-paint', 'lcpMs'], ['layout-shift', 'cls'], ['event', 'inpMs']])
      assert.equal(key in perf, supported.includes(type), `${key} with ${type} ${supported.includes(type) ? '' : 'not '}recorded: ${JSON.stringify(perf)}`);
    if ('lcpMs' in perf) assert.ok(perf.lcpMs === null || perf.lcpMs >= 0, JSON.stringify(perf));
    if ('cls' in perf) assert.equal(typeof perf.cls, 'number');
    assert.equal(perf.longTasks.source, supported.includes('longtask') ? 'longtask' : 'unsupported — pass sampleMs to watch the main thread');
  });

  test('the page saves twice as HTML with its download rows; PDF and print refuse', async () => {
    const first = (await ok('browser.savePage', { tab, format: 'html' })).result;
    const second = (await ok('browser.savePage', { tab, format: 'html' })).result;
    assert.equal(first.name, 'Notes.html');
    assert.equal(second.name, 'Notes 2.html');
    assert.equal(path.dirname(first.path), path.dirname(second.path));
    assert.equal(fs.readFileSync(first.path, 'utf8'), NOTES);
    const rows = (await ok('browser.downloads', {})).downloads ?? (await ok('browser.downloads', {}));
    const text = JSON.stringify(rows);
    assert.ok(text.includes(first.download) && text.includes(second.download), text);
    await refused('browser.pdf', { tab }, 'saving a PDF is not available on Linux in this version of kivo');
    // Paged: the paper is checked, the page measured and its sheets planned before the refusal.
    await refused('browser.pdf', { tab, paper: 'b5' }, 'paper is a4, letter, legal, a3, a5 (got “b5”)');
    await refused('browser.pdf', { tab, paper: ' Letter ', margin: 144.5 }, 'margin is 0–144 points (got 144.5)');
    await refused('browser.pdf', { tab, paper: ' Letter ', landscape: true }, 'saving a PDF is not available on Linux in this version of kivo');
    const source = (await ok('browser.source', { tab })).result;
    assert.equal(source.text, NOTES);
    assert.equal(source.from, 'network');
    // The limit: none takes the default; 0 and other small ones are raised to 1,000 characters.
    const long = (await ok('browser.open', { url: url('/long.html'), session: { kind: 'clean' } })).tab;
    for (const [maxChars, chars, truncated] of [[undefined, LONG.length, false], [0, 1000, true], [10, 1000, true], [2000, 2000, true]]) {
      const got = (await ok('browser.source', { tab: long, ...(maxChars === undefined ? {} : { maxChars }) })).result;
      assert.deepEqual([got.text.length, got.truncated, got.chars], [chars, truncated, LONG.length], `maxChars ${maxChars}`);
    }
    await ok('browser.close', { tab: long });
  });

  test('cookie writes and storage-state loads check their arguments and then refuse', async () => {
    const cookieOf = async (probe) => {
      await evalIn(tab, `fetch(${JSON.stringify(`/api/cookies/${probe}`)}).then((r) => r.status)`);
      return site.agents.filter((a) => a.url === `/api/cookies/${probe}`).at(-1)?.cookie;
    };
    await refused('browser.cookies', { tab }, 'reading cookies is not available on Linux in this version of kivo');
    await refused('browser.cookies', { tab, op: 'set', name: 'a b', httpOnly: true }, '“a b” is not a cookie name');
    await refused('browser.cookies', { tab, op: 'set', name: 'sid', value: 'v1', httpOnly: true }, 'writing HttpOnly cookies is not available on Linux in this version of kivo');
    await refused('browser.cookies', { tab, op: 'delete', name: 'sid', httpOnly: true }, 'deleting HttpOnly cookies is not available on Linux in this version of kivo');
    // Every check of the cookie and of the state is answered in the back end's own words
    // before the refusal (the page is plain http on 127.0.0.1).
    const set = (more) => ({ tab, op: 'set', name: 'sid', value: 'v1', httpOnly: true, ...more });
    const load = (state) => ({ tab, op: 'load', state });
    for (const [action, args, text] of [
      ['browser.cookies', set({ sameSite: 'lazy' }), 'sameSite is Lax, Strict or None (got “lazy”)'],
      ['browser.cookies', set({ value: 'a;b' }), 'a cookie value has no ; or control characters and at most 4096 bytes'],
      ['browser.cookies', set({ domain: ' .Example.com ' }), "example.com is not this tab's site (127.0.0.1): kivo writes cookies only for the tab's own site (a hard limit) — open a page of example.com and write them there"],
      ['browser.cookies', set({ path: 'x' }), 'path x must start with /'],
      ['browser.cookies', set({ secure: true }), 'a Secure cookie (SameSite=None, __Secure- / __Host- names) needs an https page'],
      ['browser.cookies', set({ name: '__Secure-id' }), 'a Secure cookie (SameSite=None, __Secure- / __Host- names) needs an https page'],
      ['browser.storageState', load('{'), 'state is not JSON ('],
      ['browser.storageState', load('[1]'), "pass state: {cookies: [...], origins: [...]} (Playwright's storage state)"],
      ['browser.storageState', load({ cookies: [{ name: '', value: '', domain: 'a.test' }] }), 'cookies[0] needs a name, a value and a domain (no ; or control characters)'],
      ['browser.storageState', load({ cookies: [{ name: 'a', value: '1', domain: '...' }] }), 'cookies[0] needs a name, a value and a domain (no ; or control characters)'],
      ['browser.storageState', load({ cookies: [{ name: 'a', value: '1', domain: 'x.test' }, { name: 'b', value: '1', domain: 'x.test', sameSite: 'lazy' }] }), 'cookies[1]: sameSite is Lax, Strict or None (got “lazy”)'],
      ['browser.eval', { tab, expression: '1', world: 'isolated' }, 'world: "isolated" is not available on Linux in this version of kivo — use world: "page"'],
    ]) await refused(action, args, text);
    // The refused write reached nothing: the server is sent no cookie.
    assert.equal(await cookieOf('after-set'), '');
    await refused('browser.storageState', { tab, op: 'save' }, 'storageState save is refused');
    // A hard limit is refused, not failed: the agent asks the user instead of trying again.
    for (const args of [{ tab, op: 'save' }, set({ domain: 'example.com' })]) {
      const r = await mcp(args.op === 'save' ? 'browser.storageState' : 'browser.cookies', args);
      assert.match(r.text, /^Error \(refused — do not retry without asking the user\): .*\(a hard limit\)/, JSON.stringify(args));
    }
    await refused('browser.storageState', { tab, op: 'load' }, "pass state: {cookies: [...], origins: [...]} (Playwright's storage state)");
    // Every load ends with the cookie store's refusal, one without cookies too, and loads no localStorage.
    const origin = url('').replace(/\/$/, '');
    await refused('browser.storageState', { tab, op: 'load', state: { cookies: [], origins: [{ origin, localStorage: [{ name: 'theme', value: 'dark' }] }] } }, 'writing HttpOnly cookies is not available on Linux in this version of kivo');
    assert.equal(await evalIn(tab, 'localStorage.getItem("theme")'), 'null');
    // A state with a cookie ends with the writing refusal and loads none of its localStorage.
    await refused('browser.storageState', { tab, op: 'load', state: { cookies: [{ name: 'a', value: '1', domain: '127.0.0.1', httpOnly: true }], origins: [{ origin, localStorage: [{ name: 'lang', value: 'de' }] }] } }, 'writing HttpOnly cookies is not available on Linux in this version of kivo');
    assert.equal(await evalIn(tab, 'localStorage.getItem("lang")'), 'null');
    assert.equal(await cookieOf('after-load'), '');
    const stored = (await ok('browser.storage', { tab, op: 'set', key: 'k', value: 'v' })).result;
    assert.equal(stored.done, true);
    const read = (await ok('browser.storage', { tab, area: 'local' })).result;
    assert.deepEqual(read.local.items.find((i) => i.key === 'k'), { key: 'k', size: 1, value: 'v' });
    // Writes to the page's own storage and script cookies are checked by the page, in its words.
    for (const [action, args, text] of [
      ['browser.storage', { tab, op: 'set' }, 'pass key (and value) to set'],
      ['browser.storage', { tab, op: 'remove' }, 'pass key to remove'],
      ['browser.storage', { tab, op: 'set', area: 'both', key: 'k', value: 'w' }, 'area is local or session for set'],
      ['browser.cookies', { tab, op: 'set', value: 'v' }, 'pass name (and value) to set a cookie'],
      ['browser.cookies', { tab, op: 'delete' }, 'pass name to delete a cookie'],
    ])
      await refused(action, args, text);
    assert.equal(await evalIn(tab, 'localStorage.getItem("k")'), '"v"', 'the refused writes changed nothing');
  });

  test('storage lists the origin\'s IndexedDB databases and keeps its limit within 1 to 1,000', async () => {
    const made = 'new Promise((done, fail) => { const r = indexedDB.open("mydb", 3); r.onsuccess = () => { r.result.close(); done("made"); }; r.onerror = () => fail(r.error); })';
    assert.equal(await evalIn(tab, made), '"made"');
    await ok('browser.storage', { tab, op: 'set', key: 'limit-a', value: '1' });
    await ok('browser.storage', { tab, op: 'set', key: 'limit-b', value: '2' });
    const read = (await ok('browser.storage', { tab, prefix: 'limit-' })).result;
    assert.deepEqual(read.indexedDB?.filter((d) => d.name === 'mydb'), [{ name: 'mydb', version: 3 }], JSON.stringify(read));
    assert.deepEqual(read.local.items.map((i) => i.key).sort(), ['limit-a', 'limit-b']);
    for (const [limit, count] of [[0, 1], [1, 1], [5, 2], [5000, 2]]) {
      const r = (await ok('browser.storage', { tab, area: 'local', prefix: 'limit-', limit })).result;
      assert.equal(r.local.items.length, count, `limit ${limit}: ${JSON.stringify(r.local.items)}`);
    }
  });

  test('a synchronous XHR stays synchronous when offline emulation or a route reopens it', async () => {
    const sync = (path) => `(() => { const x = new XMLHttpRequest(); x.open("GET", ${JSON.stringify(path)}, false); let thrown = "";
      try { x.send(); } catch (e) { thrown = e.name; } return [x.readyState, x.status, x.responseText, thrown].join("|"); })()`;
    assert.equal(await evalIn(tab, sync('/api/sync')), JSON.stringify('4|200|{"ok":0}|'));
    // Offline it fails at once in the page's own call, as a lost network does, and the log ends it.
    await ok('browser.emulate', { tab, offline: true });
    try {
      assert.equal(await evalIn(tab, sync('/api/sync-offline')), JSON.stringify('4|0||NetworkError'));
    } finally {
      await ok('browser.emulate', { tab, reset: true });
    }
    const lost = await waitFor(async () => {
      const q = (await ok('browser.network', { tab, url: '/api/sync-offline' })).result.requests.at(-1);
      return q && q.state !== 'pending' ? (await ok('browser.network', { tab, id: q.id })).result : null;
    }, { what: 'the offline synchronous XHR ended in the log' });
    assert.equal(lost.error, 'network error (offline: emulated by browser.emulate)', JSON.stringify(lost));
    // A fulfilling route answers within the call; a blocking one fails it there.
    await ok('browser.route', { tab, url: '*/api/sync-route', body: 'ROUTED' });
    await ok('browser.route', { tab, url: '*/api/sync-block', answer: 'block' });
    try {
      assert.equal(await evalIn(tab, sync('/api/sync-route')), JSON.stringify('4|200|ROUTED|'));
      assert.equal(await evalIn(tab, sync('/api/sync-block')), JSON.stringify('4|0||NetworkError'));
    } finally {
      await ok('browser.unroute', { tab });
    }
  });

  test('the log writes a JSON body back compact, its members in ascending order of their names', async () => {
    const send = 'fetch("/api/order", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ user: "bob", password: "x", nested: { z: 1, a: 2 } }) }).then((r) => r.text())';
    assert.equal(await evalIn(tab, send), JSON.stringify('{"ok":0}'));
    const logged = await waitFor(async () => {
      const q = (await ok('browser.network', { tab, url: '/api/order' })).result.requests.at(-1);
      return q && q.state === 'done' ? (await ok('browser.network', { tab, id: q.id })).result : null;
    }, { what: 'the ordered POST logged' });
    assert.equal(logged.reqBody, '{"nested":{"a":2,"z":1},"password":"(redacted)","user":"bob"}');
  });
});
