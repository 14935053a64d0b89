// Browser tabs in the real application, called through the interface's facade: a tab opens
// on a page of a local server and reports its load and title, shows as a native view over
// the interface at the rectangle the page gives (its pixels on the screen), hides again,
// refuses the interface's own addresses and closes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { filesInFolders, invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';

async function startPages() {
  const pages = {
    '/a.html': '<title>A</title><body style="margin:0;background:#ff0000"><script>document.onclick=()=>fetch("/clicked")</script></body>',
    '/set.html': '<title>set</title>',
    '/ka.html': '<title>KA</title><body style="background:#00ff00"><script>onkeydown=(e)=>fetch("/key-a?"+e.key)</script></body>',
    '/kb.html': '<title>KB</title><body style="background:#0000ff"><script>onkeydown=(e)=>fetch("/key-b?"+e.key)</script></body>',
    '/read.html': '<title>read</title>',
    '/visit.html': '<title>visit</title>',
    '/to-own.html': { status: 302, headers: { Location: 'http://kivoasset.localhost/x' } },
    '/to-visit.html': { status: 307, headers: { Location: '/visit.html' } },
  };
  const cookies = [];
  const read = pages['/read.html'];
  pages['/read.html'] = (req) => { cookies.push(req.headers.cookie ?? ''); return read; };
  pages['/set.html'] = { headers: { 'Set-Cookie': 'kept=yes; Path=/; Max-Age=3600' }, body: pages['/set.html'] };
  return { ...(await startPageServer(pages)), cookies };
}

// The colour of one screen pixel, as [r, g, b].
function pixelAt(x, y) {
  const out = execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']).toString();
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

describe('browser tabs over the interface in the real application', { timeout: 240_000 }, () => {
  let app;
  let pages;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    pages = await startPages();
    // A visible window: the tab's pixels are checked on the display.
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await js(`window.__tabEvents = [];
      window.__KIVO_INTERNALS__.listen('browser:tab', (e) => window.__tabEvents.push(e && e.payload !== undefined ? e.payload : e));
      window.__KIVO_INTERNALS__.listen('browser:tab-closed', (e) => window.__tabEvents.push({ closed: e && e.payload !== undefined ? e.payload : e }));`);
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('a tab opens with a "bt" id, goes from loading to loaded with its title, shows its pixels, takes a click and hides', async () => {
    const url = `http://127.0.0.1:${pages.port}/a.html`;
    const tab = await openListedTab(app.driver, { url });
    assert.match(tab.id, /^bt[0-9a-f]{14}$/);
    assert.equal(tab.url, url);
    const events = () => js('return window.__tabEvents.filter((e) => e.id === arguments[0])', tab.id);
    const loaded = await waitFor(async () => (await events()).find((e) => !e.loading && e.title === 'A'), { what: 'the loaded tab' });
    assert.equal(loaded.url, url);
    assert.ok((await events()).some((e) => e.loading), 'a loading record came first');

    const where = await js('return [window.screenX, window.screenY]');
    const rect = { x: 40, y: 120, w: 300, h: 200 };
    const probe = [where[0] + rect.x + 150, where[1] + rect.y + 100];
    const before = pixelAt(...probe);
    assert.notDeepEqual(before, [255, 0, 0]);
    assert.equal(await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab.id, ...rect, visible: true, focus: true } }), null);
    await waitFor(() => { const p = pixelAt(...probe); return p && p[0] > 240 && p[1] < 16 && p[2] < 16; }, { what: 'the page colour on screen', timeoutMs: 10_000 });
    // Outside the rectangle the interface stays.
    assert.notDeepEqual(pixelAt(where[0] + rect.x + rect.w + 20, where[1] + rect.y + 100), [255, 0, 0]);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'browser-tab.png')]);

    // A click there reaches the page, which fetches from its server.
    execFileSync('xdotool', ['mousemove', String(probe[0]), String(probe[1]), 'click', '1']);
    await waitFor(() => pages.paths().includes('/clicked'), { what: 'the page\'s fetch after the click', timeoutMs: 10_000 });

    // The window's pages hide where they stand and come back at the same place.
    assert.equal(await invokeOk(app.driver, 'browser_pages_set_hidden', { ids: [tab.id, 'bt0000000000000f'], hidden: true }), null);
    await waitFor(() => { const p = pixelAt(...probe); return p && String(p) === String(before); }, { what: 'the pages hidden', timeoutMs: 10_000 });
    assert.equal(await invokeOk(app.driver, 'browser_pages_set_hidden', { ids: [tab.id], hidden: false }), null);
    await waitFor(() => { const p = pixelAt(...probe); return p && p[0] > 240 && p[1] < 16; }, { what: 'the page shown again', timeoutMs: 10_000 });

    assert.equal(await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab.id, visible: false } }), null);
    await waitFor(() => { const p = pixelAt(...probe); return p && String(p) === String(before); }, { what: 'the interface back', timeoutMs: 10_000 });

    // The arguments as their values in order: id, x, y, w, h, visible (the rest may be left out).
    assert.equal(await invokeOk(app.driver, 'browser_tab_show', { args: [tab.id, rect.x, rect.y, rect.w, rect.h, true] }), null);
    await waitFor(() => { const p = pixelAt(...probe); return p && p[0] > 240 && p[1] < 16; }, { what: 'the page shown by the ordered values', timeoutMs: 10_000 });
    assert.equal(await invokeOk(app.driver, 'browser_tab_show', { args: [tab.id, null, null, null, null, false, false, null, [], [], 'user'] }), null);
    await waitFor(() => { const p = pixelAt(...probe); return p && String(p) === String(before); }, { what: 'the page hidden by the ordered values', timeoutMs: 10_000 });
    // The show arguments are one record: what is wrong inside it is an error of `args`.
    const bad = 'invalid args `args` for command `browser_tab_show`: ';
    const wrong = [
      [{ args: [tab.id, 1, 2, 3, 4] }, /^invalid args `args` for command `browser_tab_show`: invalid length 5/],
      [{ args: {} }, `${bad}missing field \`id\``],
      [{ args: { id: tab.id } }, `${bad}missing field \`visible\``],
      [{ args: { id: null, visible: false } }, `${bad}invalid type: null, expected a string`],
      [{ args: { id: tab.id, visible: null } }, `${bad}invalid type: null, expected a boolean`],
      [{ args: { id: tab.id, visible: 'x' } }, `${bad}invalid type: string \`"x"\`, expected a boolean`],
      [{ args: { id: tab.id, visible: true, focus: null } }, `${bad}invalid type: null, expected a boolean`],
      [{ args: { id: tab.id, visible: true, x: '1' } }, `${bad}invalid type: string \`"1"\`, expected f64`],
      [{ args: { id: tab.id, visible: false, clip: [1, 2, 3] } }, `${bad}invalid length 3, expected an array of 4 numbers`],
      [{ args: { id: tab.id, visible: false, pass: [[1, 2, 3]] } }, `${bad}invalid length 3, expected an array of 4 numbers`],
      [{ args: { id: tab.id, visible: false, holes: [[1, 2, 3, 4, 'r']] } }, `${bad}invalid type: string \`"r"\`, expected f64`],
      // A wrong value is told before a missing field.
      [{ args: { visible: 'x' } }, `${bad}invalid type: string \`"x"\`, expected a boolean`],
    ];
    for (const [args, want] of wrong) {
      const answer = await invoke(app.driver, 'browser_tab_show', args);
      assert.equal(answer.ok, false, JSON.stringify(args));
      if (want instanceof RegExp) assert.match(answer.error, want);
      else assert.equal(answer.error, want, JSON.stringify(args));
    }

    // Showing a tab that is not open is an error; hiding one has nothing to do.
    const missing = await invoke(app.driver, 'browser_tab_show', { args: { id: 'bt0000000000000f', visible: true } });
    assert.deepEqual(missing, { ok: false, error: 'no tab bt0000000000000f' });
    assert.equal(await invokeOk(app.driver, 'browser_tab_show', { args: { id: 'bt0000000000000f', visible: false } }), null);
    // History moves are named exactly.
    assert.deepEqual(await invoke(app.driver, 'browser_go', { id: tab.id, what: 'Back' }), { ok: false, error: 'unknown navigation Back' });

    // Pinning and keeping awake tell the tab's record each time, also when the mark was already so.
    const marked = async (key) => (await events()).filter((e) => e[key] === true).length;
    for (const [command, key] of [['browser_tab_pin', 'pinned'], ['browser_tab_keep_awake', 'keepAwake']]) {
      const before = await marked(key);
      assert.equal(await invokeOk(app.driver, command, { id: tab.id, on: true }), null);
      assert.equal(await invokeOk(app.driver, command, { id: tab.id, on: true }), null);
      await waitFor(async () => (await marked(key)) === before + 2, { what: `two records with ${key}` });
      assert.deepEqual(await invoke(app.driver, command, { id: 'bt0000000000000f', on: true }), { ok: false, error: 'no tab bt0000000000000f' });
    }

    assert.equal(await invokeOk(app.driver, 'browser_tab_close', { id: tab.id }), null);
    await waitFor(() => js('return window.__tabEvents.some((e) => e.closed && e.closed.id === arguments[0])', tab.id), { what: 'browser:tab-closed' });
    assert.deepEqual(await invoke(app.driver, 'browser_tab_close', { id: tab.id }), { ok: false, error: `no tab ${tab.id}` });
    const state = await invokeOk(app.driver, 'browser_state', {});
    assert.deepEqual(state.tabs, []);
  });

  test('a finished load is a visit, written to its profile\'s history file', async () => {
    const url = `http://127.0.0.1:${pages.port}/visit.html`;
    const tab = await openListedTab(app.driver, { url });
    const historyFiles = () => filesInFolders(app.home.dir, 'history').filter((p) => path.basename(path.dirname(path.dirname(p))) === 'browser');
    // The history is written a few seconds after the visit.
    const file = await waitFor(() => historyFiles().find((f) => fs.readFileSync(f, 'utf8').includes(url)), { timeoutMs: 15_000, what: 'the visit in a history file' });
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    // Compact, newest first, each entry's members in alphabetical order.
    const text = fs.readFileSync(file, 'utf8');
    assert.ok(!/\s/.test(text.replace(/"(?:[^"\\]|\\.)*"/g, '""')), 'no white space between tokens');
    const { entries } = JSON.parse(text);
    assert.deepEqual(Object.keys(entries.find((e) => e.url === url)), ['last', 'times', 'title', 'typed', 'url', 'visits']);
    assert.deepEqual(entries.map((e) => e.last), [...entries.map((e) => e.last)].sort((a, b) => b - a));
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('the interface\'s own addresses do not load in a tab, asked for or reached by a server\'s redirect', async () => {
    const events = (id) => js('return window.__tabEvents.filter((e) => e.id === arguments[0])', id);
    for (const url of ['http://kivoasset.localhost/', `http://127.0.0.1:${pages.port}/to-own.html`]) {
      const tab = await openListedTab(app.driver, { url });
      const ended = await waitFor(async () => (await events(tab.id)).find((e) => e.loadError), { what: `the load error of ${url}` });
      assert.equal(ended.loadError, 'kivo does not open this address in its browser', url);
      assert.equal(ended.loading, false);
      await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
      await waitFor(async () => !(await invokeOk(app.driver, 'browser_state', {})).tabs.some((t) => t.id === tab.id), { what: 'the tab closed' });
    }
    // A redirect to an address a tab may load is followed as ever.
    const tab = await openListedTab(app.driver, { url: `http://127.0.0.1:${pages.port}/to-visit.html` });
    const loaded = await waitFor(async () => (await events(tab.id)).find((e) => !e.loading && e.title === 'visit'), { what: 'the redirected page' });
    assert.equal(loaded.url, `http://127.0.0.1:${pages.port}/visit.html`);
    assert.ok(!(await events(tab.id)).some((e) => e.loadError));
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('two tabs of one profile share a cookie; a clean tab sees none', async () => {
    const url = (p) => `http://127.0.0.1:${pages.port}${p}`;
    const titled = (id, title) => waitFor(async () => (await js('return window.__tabEvents.filter((e) => e.id === arguments[0])', id))
      .find((e) => !e.loading && e.title === title), { what: `tab ${id} loaded` });
    const setter = await openListedTab(app.driver, { url: url('/set.html') });
    await titled(setter.id, 'set');
    const reader = await openListedTab(app.driver, { url: url('/read.html') });
    await titled(reader.id, 'read');
    const clean = await openListedTab(app.driver, { url: url('/read.html'), session: { kind: 'clean' } });
    await titled(clean.id, 'read');
    assert.deepEqual(pages.cookies, ['kept=yes', '']);
    assert.deepEqual(clean.session, { kind: 'clean' });
    for (const t of [setter, reader, clean]) await invokeOk(app.driver, 'browser_tab_close', { id: t.id });
  });

  test('keys follow a tab switch', async () => {
    const url = (p) => `http://127.0.0.1:${pages.port}${p}`;
    const titled = (id, title) => waitFor(async () => (await js('return window.__tabEvents.filter((e) => e.id === arguments[0])', id))
      .find((e) => !e.loading && e.title === title), { what: `tab ${id} loaded` });
    const a = await openListedTab(app.driver, { url: url('/ka.html') });
    const b = await openListedTab(app.driver, { url: url('/kb.html') });
    await titled(a.id, 'KA');
    await titled(b.id, 'KB');
    const where = await js('return [window.screenX, window.screenY]');
    const rect = { x: 60, y: 140, w: 320, h: 220 };
    execFileSync('xdotool', ['mousemove', String(where[0] + rect.x + 100), String(where[1] + rect.y + 100)]);
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: a.id, ...rect, visible: true, focus: true } });
    execFileSync('xdotool', ['key', 'x']);
    await waitFor(() => pages.paths().includes('/key-a?x'), { what: 'the key in tab A', timeoutMs: 10_000 });
    // The switch: show B with focus, then hide A.
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: b.id, ...rect, visible: true, focus: true } });
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: a.id, visible: false } });
    execFileSync('xdotool', ['key', 'y']);
    await waitFor(() => pages.paths().includes('/key-b?y'), { what: 'the key in tab B', timeoutMs: 10_000 });
    assert.ok(!pages.paths().includes('/key-a?y'), 'the hidden tab got the key');
    for (const t of [a, b]) await invokeOk(app.driver, 'browser_tab_close', { id: t.id });
  });
});
