// Bookmarks and history in the real application: the bookmark command and its file, the
// agents' bookmark actions through `kivo mcp` against the window, imports from a fixture
// home (a Chromium profile and a Firefox database made with sqlite3) and from an exported
// file, a bookmarklet run on a page of a local server, and history suggestions and listing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { By } from 'selenium-webdriver';
import { kivoLink } from './lib/agents.mjs';
import { findFile, freshHome, invoke, invokeOk, invokeOrdered, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// The headless application's home is its HOME: the other browsers' folders go there.
function fixtureHome(h) {
  fs.mkdirSync(h.headlessHome, { recursive: true, mode: 0o700 });
  const chrome = path.join(h.headlessHome, '.config/google-chrome');
  fs.mkdirSync(path.join(chrome, 'Default'), { recursive: true });
  fs.writeFileSync(path.join(chrome, 'Local State'), JSON.stringify({ profile: { info_cache: { Default: { name: 'Person 1' } } } }));
  fs.writeFileSync(path.join(chrome, 'Default/Bookmarks'), JSON.stringify({
    roots: {
      bookmark_bar: { type: 'folder', children: [{ type: 'url', name: 'Chrome docs', url: 'https://chrome.test/docs', date_added: '13283185200000000' }] },
      other: { type: 'folder', children: [{ type: 'folder', name: 'Reading', children: [{ type: 'url', name: 'Paper', url: 'https://paper.test/' }] }] },
    },
  }));
  const ff = path.join(h.headlessHome, '.mozilla/firefox/abcd1234.default-release');
  fs.mkdirSync(ff, { recursive: true });
  execFileSync('sqlite3', [path.join(ff, 'places.sqlite')], {
    input: `CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT);
      CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER, position INTEGER, title TEXT, dateAdded INTEGER, guid TEXT);
      INSERT INTO moz_places VALUES (1,'https://fox.test/');
      INSERT INTO moz_bookmarks VALUES (1,2,NULL,0,0,'',0,'root________'),(2,2,NULL,1,0,'menu',0,'menu________'),
        (3,2,NULL,1,1,'toolbar',0,'toolbar_____'),(5,2,NULL,1,3,'unfiled',0,'unfiled_____'),(6,2,NULL,1,4,'mobile',0,'mobile______'),
        (10,1,1,5,0,'Fox',1600000000000000,'x');`,
  });
}

const startPages = () => startPageServer({
  '/a.html': '<title>Page A</title><p>a</p>',
  '/b.html': '<title>Page B</title><p>b</p>',
});

describe('bookmarks and history in the real application', { timeout: 240_000 }, () => {
  let app;
  let client;
  let pages;
  const h = freshHome();
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const run = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: args === undefined ? { action } : { action, args } });
    return { ok: !r.isError, text: textOf(r), value: r.isError ? null : JSON.parse(textOf(r)) };
  };

  before(async () => {
    fixtureHome(h);
    pages = await startPages();
    app = await startApp({ home: h, control: { enabled: true, external: true } });
    await js(`window.__bookmarkEvents = [];
      window.__KIVO_INTERNALS__.listen('browser:bookmarks', (e) => window.__bookmarkEvents.push(e && e.payload !== undefined ? e.payload : e));`);
    const env = { ...process.env, KIVO_CONTROL_DIR: path.join(h.headlessHome, 'control') };
    for (const k of ['KIVO_CONTROL_SOCKET', 'KIVO_CONTROL_TOKEN', 'KIVO_ROLE', 'KIVO_MCP_TOOLS']) delete env[k];
    client = new Client({ name: 'e2e-bookmarks', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env, stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    pages?.close();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('the command answers the default tree, refuses a bad request and writes the file on a change', async () => {
    const tree = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } });
    assert.deepEqual(tree.roots.map((r) => [r.id, r.title, r.children.length]), [['bar', 'Bookmarks bar', 0], ['other', 'Other bookmarks', 0]]);
    assert.equal(findFile(h.dir, 'bookmarks.json'), null, 'no file before a change');
    const missing = await invoke(app.driver, 'browser_bookmarks', { op: { op: 'add' } });
    assert.deepEqual(missing, { ok: false, error: 'bookmarks: missing field `url`' });
    const added = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: 'example.com', title: '  Example\tsite ' } });
    assert.equal(added.node.url, 'https://example.com/');
    assert.equal(added.node.title, 'Example site');
    const file = findFile(h.dir, 'bookmarks.json');
    assert.ok(file && file.endsWith('/browser/bookmarks.json'), String(file));
    const text = fs.readFileSync(file, 'utf8');
    assert.match(text, /^\{\n  "version": 1,\n  "roots": \[\n    \{\n      "id": "bar",\n/);
    assert.ok(!text.endsWith('\n'));
    const events = await js('return window.__bookmarkEvents');
    assert.equal(events.at(-1).roots[0].children[0].id, added.node.id);
    // The event carries the tree in the file's key order, as the page's own text shows it.
    const sent = await js('return JSON.stringify(window.__bookmarkEvents.at(-1))');
    assert.equal(sent, `{"version":1,"roots":[{"id":"bar","title":"Bookmarks bar","children":[{"id":"${added.node.id}",`
      + `"title":"Example site","url":"https://example.com/","added":${added.node.added}}],"added":0},`
      + '{"id":"other","title":"Other bookmarks","children":[],"added":0}]}');
    // The answers of "add" and "addFolder" carry their node in that order too.
    const folder = await invokeOrdered(app.driver, 'browser_bookmarks', { op: { op: 'addFolder', title: 'Ordered' } });
    const link = await invokeOrdered(app.driver, 'browser_bookmarks', { op: { op: 'add', url: 'https://ordered.test/', parent: folder.node.id } });
    assert.deepEqual([Object.keys(folder), Object.keys(folder.node), Object.keys(link.node)],
      [['node'], ['id', 'title', 'children', 'added'], ['id', 'title', 'url', 'added']]);
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: folder.node.id } });
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: added.node.id } });
  });

  test('folders nest 250 deep through the command, and any node a level deeper is refused', async () => {
    const made = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      (async () => {
        const ids = [];
        let parent = 'bar';
        for (let i = 0; i < 250; i++) {
          const r = await window.__KIVO_INTERNALS__.invoke('browser_bookmarks', { op: { op: 'addFolder', parent, title: 'F' + i } });
          ids.push(parent = r.node.id);
        }
        return ids;
      })().then(done, (e) => done({ error: String(e && e.message || e) }));`);
    assert.ok(Array.isArray(made), JSON.stringify(made));
    const refused = 'kivo keeps bookmarks at most 250 folders deep';
    assert.deepEqual(await invoke(app.driver, 'browser_bookmarks', { op: { op: 'addFolder', parent: made.at(-1), title: 'more' } }),
      { ok: false, error: refused });
    const loose = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', parent: 'other', url: 'https://deep.test/' } });
    assert.deepEqual(await invoke(app.driver, 'browser_bookmarks', { op: { op: 'move', id: loose.node.id, parent: made.at(-1) } }),
      { ok: false, error: refused });
    const gone = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: loose.node.id } });
    assert.deepEqual(await invoke(app.driver, 'browser_bookmarks', { op: { op: 'restore', node: gone.removed, parent: made.at(-1), index: 0 } }),
      { ok: false, error: refused });
    // The whole chain put back where its folder is gone lands in Other bookmarks, and fits.
    const chain = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: made[0] } });
    const back = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'restore', node: chain.removed, parent: 'b000000000000', index: 0 } });
    assert.equal(back.node.id, made[0]);
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: made[0] } });
  });

  test('the nine bookmark actions run for an agent through kivo mcp, without scripts', async () => {
    const folder = await run('bookmarks.addFolder', { title: 'Agent work' });
    assert.ok(folder.ok, folder.text);
    const one = await run('bookmarks.add', { url: 'https://docs.test/guide', title: 'Guide', parent: folder.value.node.id });
    assert.ok(one.ok, one.text);
    const script = await run('bookmarks.add', { url: 'javascript:alert(1)' });
    assert.equal(script.ok, false);
    assert.match(script.text, /javascript: addresses can't be bookmarked by agents — a bookmarklet runs in the user's signed-in pages/);
    const renamed = await run('bookmarks.update', { id: one.value.node.id, title: 'The guide' });
    assert.equal(renamed.value.node.title, 'The guide');
    const moved = await run('bookmarks.move', { id: one.value.node.id, parent: 'other', index: 0 });
    assert.deepEqual([moved.value.parent, moved.value.index], ['other', 0]);
    const found = await run('bookmarks.list', { query: 'GUIDE docs' });
    assert.deepEqual(found.value.results.map((r) => [r.title, r.path]), [['The guide', 'Other bookmarks']]);
    // A limit above what the command answers is the command's to bring down, not a refusal.
    const many = await run('bookmarks.list', { query: 'guide', limit: 10000 });
    assert.ok(many.ok, many.text);
    assert.equal(many.value.results.length, 1);
    const whole = await run('bookmarks.list');
    assert.equal(whole.value.roots[0].children[0].title, 'Agent work');
    const gone = await run('bookmarks.remove', { id: 'nope' });
    assert.match(gone.text, /no bookmark nope \(list them with bookmarks\.list\)/);
    assert.ok((await run('bookmarks.remove', { id: folder.value.node.id })).ok);

    const sources = await run('bookmarks.sources');
    assert.deepEqual(sources.value.sources.map((s) => [s.id, s.profile]), [['chrome:Chrome:Default', 'Person 1'], ['firefox:abcd1234.default-release', 'default-release']]);
    const fromBrowser = await run('bookmarks.import', { source: 'chrome:Chrome:Default' });
    assert.equal(fromBrowser.ok, false);
    assert.match(fromBrowser.text, /only the user does/);

    // The export asks the user first, even when only outside effects are asked about.
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'external' } });
    const out = path.join(h.dir, 'bookmarks.html');
    const exporting = run('bookmarks.export', { path: out });
    const card = await waitFor(async () => (await app.driver.findElements(By.css('.kivo-agent-card[data-action="bookmarks.export"]')))[0] ?? null,
      { timeoutMs: 15_000, what: 'the question of bookmarks.export' });
    await (await card.findElement(By.xpath('.//button[text()="Allow"]'))).click();
    const exported = await exporting;
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
    assert.ok(exported.ok, exported.text);
    assert.equal(exported.value.path, out);
    assert.match(fs.readFileSync(out, 'utf8'), /^<!DOCTYPE NETSCAPE-Bookmark-file-1>\n/);
    const imported = await run('bookmarks.import', { file: out });
    assert.ok(imported.ok, imported.text);
    assert.equal(imported.value.from, '“bookmarks”');
    const tree = (await run('bookmarks.list')).value;
    const importFolder = tree.roots[1].children.find((c) => c.id === imported.value.folder);
    assert.equal(importFolder?.title, 'Imported from “bookmarks”');
  });

  test('imports from the fixture browsers add once and then nothing, without an event', async () => {
    const first = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'import', source: 'chrome:Chrome:Default' } });
    assert.deepEqual([first.added, first.skipped, first.from], [2, 0, 'Chrome · Person 1']);
    const before = (await js('return window.__bookmarkEvents.length'));
    const again = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'import', source: 'chrome:Chrome:Default' } });
    assert.deepEqual([again.added, again.skipped], [0, 2]);
    assert.equal(await js('return window.__bookmarkEvents.length'), before);
    const fox = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'import', source: 'firefox:abcd1234.default-release' } });
    assert.equal(fox.added, 1);
    const tree = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } });
    assert.equal(tree.roots[0].children.at(-1).url, 'https://chrome.test/docs');
    const foxFolder = tree.roots[1].children.find((c) => c.id === fox.folder);
    assert.equal(foxFolder.children[0].title, 'Other bookmarks');
  });

  test('a bookmarklet sets the title of the page it runs on, and refuses a tab without a page', async () => {
    const url = `http://127.0.0.1:${pages.port}/a.html`;
    const tab = await openListedTab(app.driver, { url });
    const title = async (id) => (await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.id === id)?.title;
    await waitFor(async () => (await title(tab.id)) === 'Page A', { what: 'the page loaded' });
    const mark = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: "javascript:document.title='X'", scripts: true } });
    assert.equal(mark.node.title, 'Bookmarklet');
    assert.equal(await invokeOk(app.driver, 'browser_bookmarklet_run', { id: mark.node.id, tab: tab.id }), null);
    await waitFor(async () => (await title(tab.id)) === 'X', { what: 'the title the bookmarklet set' });
    // The code is one script of the page: its top-level declarations stay the page's globals.
    const declares = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: "javascript:var kivoMark='G';function kivoF(){return kivoMark}", scripts: true } });
    const reads = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: 'javascript:document.title=kivoF()+typeof%20window.kivoMark', scripts: true } });
    assert.equal(await invokeOk(app.driver, 'browser_bookmarklet_run', { id: declares.node.id, tab: tab.id }), null);
    assert.equal(await invokeOk(app.driver, 'browser_bookmarklet_run', { id: reads.node.id, tab: tab.id }), null);
    await waitFor(async () => (await title(tab.id)) === 'Gstring', { what: 'the title from the globals of an earlier bookmarklet' });
    // A sleeping tab is woken for the run, and the code runs in the woken page.
    const record = async (id) => (await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.id === id);
    await invokeOk(app.driver, 'browser_tab_sleep', { id: tab.id });
    await waitFor(async () => (await record(tab.id))?.asleep === true, { what: 'the tab asleep' });
    const again = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: "javascript:document.title='Y'", scripts: true } });
    assert.equal(await invokeOk(app.driver, 'browser_bookmarklet_run', { id: again.node.id, tab: tab.id }), null);
    await waitFor(async () => (await title(tab.id)) === 'Y', { what: 'the title set in the woken page' });
    assert.notEqual((await record(tab.id)).asleep, true);
    // An escape that spells no UTF-8 reaches the page as the replacement character.
    const odd = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: "javascript:document.title='%FF'", scripts: true } });
    assert.equal(await invokeOk(app.driver, 'browser_bookmarklet_run', { id: odd.node.id, tab: tab.id }), null);
    await waitFor(async () => (await title(tab.id)) === '\uFFFD', { what: 'the replacement character as the title' });
    const blank = await openListedTab(app.driver, { url: 'about:blank' });
    assert.deepEqual(await invoke(app.driver, 'browser_bookmarklet_run', { id: mark.node.id, tab: blank.id }),
      { ok: false, error: 'open a page first: a bookmarklet runs on the page the tab shows' });
    assert.deepEqual(await invoke(app.driver, 'browser_bookmarklet_run', { id: 'bar', tab: tab.id }), { ok: false, error: 'this bookmark is gone' });
    const share = await invoke(app.driver, 'browser_share', { id: tab.id, anchor: { x: 1, y: 2, w: 3, h: 4 } });
    assert.deepEqual(share, { ok: false, error: 'sharing is not available on Linux in this version of kivo' });
    // The anchor is read first (also as four numbers in order), then the tab, then its page.
    const shares = [
      [{ id: tab.id, anchor: [1, 2, 3, 4] }, 'sharing is not available on Linux in this version of kivo'],
      [{ id: blank.id, anchor: { x: 1, y: 2, w: 3, h: 4 } }, 'this tab shows no page to share'],
      [{ id: 'bt-gone', anchor: { x: 1, y: 2, w: 3, h: 4 } }, 'no tab bt-gone'],
    ];
    for (const [args, error] of shares) assert.deepEqual(await invoke(app.driver, 'browser_share', args), { ok: false, error }, JSON.stringify(args));
    const noH = await invoke(app.driver, 'browser_share', { id: 'bt-gone', anchor: { x: 1, y: 2, w: 3 } });
    assert.match(noH.error, /`anchor`.*missing field `h`/);
    // Only a script address is a bookmarklet, its scheme in any letter case. (The store keeps no
    // bookmarklet without code: adding one is refused before it could be run.)
    const kinds = [
      ['https://example.com/', 'this bookmark is not a bookmarklet'],
      ["JAVASCRIPT:document.title='Z'", null],
    ];
    for (const [url, error] of kinds) {
      const made = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url, scripts: true } });
      const ran = await invoke(app.driver, 'browser_bookmarklet_run', { id: made.node.id, tab: tab.id });
      assert.deepEqual(ran, error ? { ok: false, error } : { ok: true, value: null }, url);
    }
    await waitFor(async () => (await title(tab.id)) === 'Z', { what: 'the title set by the capitalised bookmarklet' });
    // Code the engine cannot take is reported with the engine's own words; what the code does
    // once it runs is the page's: its value (one the engine cannot hand back, such as a promise
    // that never settles, included) and what it throws are not reported, each answers null.
    const broken = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: 'javascript:(((', scripts: true } });
    const refused = await invoke(app.driver, 'browser_bookmarklet_run', { id: broken.node.id, tab: tab.id });
    assert.equal(refused.ok, false, JSON.stringify(refused));
    assert.match(refused.error, /SyntaxError/);
    for (const [url, set, what] of [
      ["javascript:document.title='T';throw new Error('boom')", 'T', 'the title set before the throw'],
      ["javascript:document.title='B';document.body", 'B', 'the title set before a value the engine cannot hand back'],
      ["javascript:document.title='P';new Promise(()=>{})", 'P', 'the title set by the promise\'s code'],
      ["javascript:document.title='A';(async()=>{throw new Error('later')})()", 'A', 'the title set before the rejection'],
    ]) {
      const made = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url, scripts: true } });
      assert.deepEqual(await invoke(app.driver, 'browser_bookmarklet_run', { id: made.node.id, tab: tab.id }), { ok: true, value: null }, what);
      if (set) await waitFor(async () => (await title(tab.id)) === set, { what });
    }
  });

  test('visits on the local server complete inline and list newest first, at most 100 rows', async () => {
    const b = `http://127.0.0.1:${pages.port}/b.html`;
    await openListedTab(app.driver, { url: b });
    const suggest = await waitFor(async () => {
      const s = await invokeOk(app.driver, 'browser_history_suggest', { input: '127.0.0.1', limit: null });
      return s.items.some((i) => i.url === b) ? s : null;
    }, { what: 'the visit in the suggestions' });
    assert.deepEqual(suggest.inline, { text: `127.0.0.1:${pages.port}/`, url: `http://127.0.0.1:${pages.port}/` });
    const listed = await invokeOk(app.driver, 'browser_history', { query: {} });
    assert.ok(listed.visits.length >= 2 && listed.visits.length <= 100);
    assert.equal(listed.visits[0].url, b);
    const removed = await invokeOk(app.driver, 'browser_history_delete', { removal: { urls: [b] } });
    assert.equal(removed.removed, 1);
    assert.equal(await invokeOk(app.driver, 'browser_history_restore', { profile: '', entries: removed.entries }), null);
    assert.equal((await invokeOk(app.driver, 'browser_history', { query: { text: 'b.html' } })).visits[0].url, b);
    // An entry given as its six values in field order is put back like an object.
    const arr = `http://127.0.0.1:${pages.port}/array-form.html`;
    assert.equal(await invokeOk(app.driver, 'browser_history_restore', { profile: '', entries: [[arr, 'Array form', 2, 0, 1000, [900, 1000]]] }), null);
    const back = (await invokeOk(app.driver, 'browser_history', { query: { text: 'array-form' } })).visits;
    assert.deepEqual(back.map((v) => [v.url, v.title, v.at, v.visits]), [[arr, 'Array form', 1000, 2], [arr, 'Array form', 900, 2]]);
    // "to" is exclusive; a removal that names nothing, a bad number and an address with a blank added are refused or match nothing.
    assert.deepEqual((await invokeOk(app.driver, 'browser_history', { query: { text: 'array-form', to: 1000 } })).visits.map((v) => v.at), [900]);
    assert.deepEqual(await invoke(app.driver, 'browser_history_delete', { removal: {} }), { ok: false, error: 'say what to delete: urls, site, from / to, or all: true' });
    assert.deepEqual(await invoke(app.driver, 'browser_history_delete', { removal: { site: '  ' } }), { ok: false, error: 'say what to delete: urls, site, from / to, or all: true' });
    assert.equal((await invoke(app.driver, 'browser_history', { query: { limit: -1 } })).ok, false);
    assert.equal((await invokeOk(app.driver, 'browser_history_delete', { removal: { urls: [`${arr} `] } })).removed, 0);
    // From a time on: the newer visit goes as a partial entry, the older stays with its own time.
    const later = await invokeOk(app.driver, 'browser_history_delete', { removal: { urls: [], from: 950, to: 1001 } });
    const part = later.entries.find((e) => e.url === arr);
    assert.ok(part, JSON.stringify(later.entries));
    assert.deepEqual([part.times, part.typed], [[1000], 0]);
    assert.deepEqual((await invokeOk(app.driver, 'browser_history', { query: { text: 'array-form' } })).visits.map((v) => v.at), [900]);
    const short = await invoke(app.driver, 'browser_history_restore', { profile: '', entries: [[arr, 'x', 1]] });
    assert.equal(short.ok, false);
    assert.match(short.error, /^invalid args `entries` for command `browser_history_restore`: invalid length 3, expected struct Entry with 6 elements/);
  });
});
