// The browser's state and address-bar commands in the real application, called through the
// page's bridge: the snapshot of a fresh home, the argument error of a call without its
// input, and search suggestions from a fake engine on loopback (reached through
// KIVO_SEARCH_SUGGEST_ENDPOINT, which only a headless run reads).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { execFileSync } from 'node:child_process';
import { invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { listTabs, openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';
import { painted } from './lib/paint.mjs';

async function startEngine() {
  const seen = [];
  const engine = await startPageServer({ '*': (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams.get('q') ?? '';
    seen.push({ q, accept: req.headers.accept });
    const body = JSON.stringify(['q', ['a', '  ', 5, ' b ', 'c']]);
    const answer = () => {
      res.writeHead(q === 'missing' ? 404 : q === 'broken' ? 500 : 200, { 'Content-Type': 'application/json' });
      res.end(body);
    };
    if (q === 'slow') setTimeout(answer, 2000);
    else answer();
    return true;
  } });
  return { ...engine, seen };
}

describe('browser state and address-bar commands in the real application', { timeout: 180_000 }, () => {
  let app;
  let engine;

  before(async () => {
    engine = await startEngine();
    app = await startApp({ env: { KIVO_SEARCH_SUGGEST_ENDPOINT: `http://127.0.0.1:${engine.port}/complete?q=%s` } });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => {
    await app?.stop();
    engine?.close();
  });

  test('browser_state on a fresh home answers the default profile, no tabs and this platform', async () => {
    // The answer as the page sees it, as text: the driver's own copy does not keep key order.
    const text = await app.driver.executeAsyncScript(`const done = arguments[0];
      window.__KIVO_INTERNALS__.invoke('browser_state', {}).then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`);
    const state = JSON.parse(text);
    assert.deepEqual(Object.keys(state), ['profiles', 'defaultProfile', 'tabs', 'platform']);
    assert.deepEqual(state.profiles, [{ id: 'default', name: 'Default', color: '#4f8cff' }]);
    assert.equal(state.defaultProfile, 'default');
    assert.deepEqual(state.tabs, []);
    assert.deepEqual(Object.keys(state.platform), ['os', 'profilesIsolated', 'snapshots', 'moveBetweenWindows']);
    assert.deepEqual(state.platform, { os: 'linux', profilesIsolated: true, snapshots: false, moveBetweenWindows: false });
    // The browser folder and its secret are the owner's alone.
    const secret = await waitFor(() => {
      const found = [];
      const walk = (d) => { for (const e of fs.readdirSync(d, { withFileTypes: true })) {
        const p = path.join(d, e.name);
        if (e.isDirectory()) walk(p); else if (e.name === 'install-secret') found.push(p);
      } };
      walk(app.home.dir);
      return found[0];
    }, { what: 'the install secret' });
    assert.match(fs.readFileSync(secret, 'utf8'), /^[0-9a-f]{64}$/);
    assert.equal(fs.statSync(secret).mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.dirname(secret)).mode & 0o777, 0o700);
  });

  test('a session argument that cannot be read names the argument and the command', async () => {
    const cases = [
      ['browser_permissions', { session: { id: 'work' } }, 'missing field `kind`'],
      ['browser_permissions_reset', { session: 'clean' }, 'invalid type: string "clean", expected internally tagged enum SessionSpec'],
      ['browser_clear', { session: { kind: 'Profile', id: 'work' } }, 'unknown variant `Profile`, expected one of `profile`, `project`, `window`, `clean`, `app`'],
      ['browser_clear', { session: { kind: 'window' } }, 'missing field `label`'],
      ['browser_clear', {}, 'command browser_clear missing required key session'],
      ['browser_clear', { session: null }, 'invalid type: null, expected internally tagged enum SessionSpec'],
    ];
    for (const [name, args, reason] of cases)
      assert.deepEqual(await invoke(app.driver, name, args), { ok: false, error: `invalid args \`session\` for command \`${name}\`: ${reason}` }, name);
    // A readable session of an unknown profile is the command's own refusal.
    assert.equal((await invoke(app.driver, 'browser_clear', { session: { kind: 'profile', id: 'nope' } })).error, 'no browser profile nope');
  });

  test('browser_input_is_search names a missing input and classifies typed text', async () => {
    const missing = await invoke(app.driver, 'browser_input_is_search', {});
    assert.deepEqual(missing, { ok: false, error: 'invalid args `input` for command `browser_input_is_search`: command browser_input_is_search missing required key input' });
    assert.equal(await invokeOk(app.driver, 'browser_input_is_search', { input: 'what is a url' }), true);
    assert.equal(await invokeOk(app.driver, 'browser_input_is_search', { input: 'localhost:5173/app' }), false);
    assert.equal(await invokeOk(app.driver, 'browser_input_is_search', { input: 'gh tabs sleep' }), false);
    // A keyword with nothing after it is no shortcut: the guard classifies it as typed.
    assert.equal(await invokeOk(app.driver, 'browser_input_is_search', { input: 'gh' }), true);
    assert.equal(await invokeOk(app.driver, 'browser_input_is_search', { input: 'gh   ' }), true);
    assert.deepEqual(await invoke(app.driver, 'browser_input_is_search', { input: 'file:///etc/hosts' }),
      { ok: false, error: 'file: links are not opened in the built-in browser' });
    assert.deepEqual(await invoke(app.driver, 'browser_input_is_search', { input: '   ' }), { ok: false, error: 'empty address' });
  });

  test('a call sent as raw bytes is refused for its first key, whatever reads it', async () => {
    // Commands read as the matcher runs them, as tasks, and through their own object readers.
    const cases = [
      ['browser_input_is_search', 'input'],
      ['browser_tab_pin', 'id'],
      ['browser_tab_wake', 'id'],
      ['browser_tab_open', 'args'],
      ['browser_tabs_restore', 'tabs'],
      ['browser_link_open', 'args'],
      ['browser_bookmarks', 'op'],
      ['browser_window_keys', 'keys'],
    ];
    for (const [name, key] of cases) {
      const got = await app.driver.executeAsyncScript(`
        const [name, done] = arguments;
        window.__KIVO_INTERNALS__.invoke(name, new Uint8Array([1, 2, 3])).then(
          () => done({ ok: true }), (e) => done({ ok: false, error: String(e) }));`, name);
      assert.deepEqual(got, {
        ok: false,
        error: `invalid args \`${key}\` for command \`${name}\`: command ${name} expected a value for key ${key} but the IPC call used a bytes payload`,
      }, name);
    }
  });

  test('suggestions come from the chosen engine only when they are switched on', async () => {
    assert.deepEqual(await invokeOk(app.driver, 'browser_search_suggest', { input: 'hello' }), []);
    assert.equal(engine.seen.length, 0);
    await invokeOk(app.driver, 'settings_patch', { patch: { browser: { searchSuggest: true, searchEngine: 'kagi' } } });
    assert.deepEqual(await invokeOk(app.driver, 'browser_search_suggest', { input: 'hello' }), []);  // no suggestions
    assert.equal(engine.seen.length, 0);
    // The engine is named exactly: another letter case is no engine.
    await invokeOk(app.driver, 'settings_patch', { patch: { browser: { searchSuggest: true, searchEngine: 'DuckDuckGo' } } });
    assert.deepEqual(await invokeOk(app.driver, 'browser_search_suggest', { input: 'hello' }), []);
    assert.equal(engine.seen.length, 0);
    await invokeOk(app.driver, 'settings_patch', { patch: { browser: { searchSuggest: true, searchEngine: 'duckduckgo' } } });
    assert.deepEqual(await invokeOk(app.driver, 'browser_search_suggest', { input: '   ' }), []);
    assert.equal(engine.seen.length, 0);
    assert.deepEqual(await invokeOk(app.driver, 'browser_search_suggest', { input: '  two words ' }), ['a', 'b', 'c']);
    assert.deepEqual(engine.seen.at(-1), { q: 'two words', accept: 'application/json' });
    // An answer that is no success gives nothing, whatever its body.
    for (const input of ['missing', 'broken']) assert.deepEqual(await invokeOk(app.driver, 'browser_search_suggest', { input }), [], input);
    assert.deepEqual(await invokeOk(app.driver, 'browser_search_suggest', { input: 'x'.repeat(201) }), []);
    const asked = engine.seen.length;
    assert.deepEqual(await invokeOk(app.driver, 'browser_search_suggest', { input: 'é'.repeat(200) }), ['a', 'b', 'c']);
    assert.equal(engine.seen.length, asked + 1);
    // The engine answers its suggestions only after the request's time limit: nothing comes back.
    assert.deepEqual(await invokeOk(app.driver, 'browser_search_suggest', { input: 'slow' }), []);
    assert.equal(engine.seen.at(-1).q, 'slow');
    const bad = await invoke(app.driver, 'browser_search_suggest', {});
    assert.equal(bad.error, 'invalid args `input` for command `browser_search_suggest`: command browser_search_suggest missing required key input');
  });

  test('the settings section chooses the search engine and checks a custom search URL', async () => {
    const js = (code, ...args) => app.driver.executeScript(code, ...args);
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/browser"])');
    await waitFor(() => js('return !!document.querySelector("[data-search-engine-chooser]")'), { what: 'the engine chooser' });
    const rows = await js('return [...document.querySelectorAll("select[aria-label=\\"Search engine\\"] option")].map((o) => o.value)');
    assert.deepEqual(rows, ['', 'google', 'bing', 'duckduckgo', 'brave', 'ecosia', 'startpage', 'kagi', 'perplexity', 'yahoo', 'yandex', 'custom']);
    const choose = (value) => js(`const s = document.querySelector('select[aria-label="Search engine"]'); s.value = arguments[0];
      s.dispatchEvent(new Event("change", { bubbles: true }));`, value);
    await choose('ecosia');
    await waitFor(async () => (await js('return document.querySelector("select[aria-label=\\"Search engine\\"]").value')) === 'ecosia',
      { what: 'Ecosia chosen' });
    await waitFor(async () => {
      const s = await invokeOk(app.driver, 'settings_load', {});
      return (s.settings ?? s).browser?.searchEngine === 'ecosia';
    }, { what: 'Ecosia in the settings', timeoutMs: 10_000 });
    await choose('custom');
    const field = await waitFor(() => app.driver.findElement(By.css('[data-search-engine-chooser] input')), { what: 'the search URL field' });
    await field.sendKeys('ftp://search.example/?q=%s');
    await waitFor(async () => (await js('return document.querySelector("[data-template-check]").textContent')) === 'Use an http(s) address',
      { what: 'the scheme check' });
    // Replaced the way a paste over the whole field replaces it.
    await js(`const input = document.querySelector("[data-search-engine-chooser] input");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[0]);
      input.dispatchEvent(new Event("input", { bubbles: true }));`, 'https://search.example/?q=%s');
    await waitFor(async () => (await js('return document.querySelector("[data-template-check]").textContent')) === '%s is replaced by what you type',
      { what: 'the template accepted', timeoutMs: 5000 }).catch(async (e) => {
        throw new Error(`${e.message}: ${await js('return document.querySelector("[data-search-engine-chooser] input").value + " | " + document.querySelector("[data-template-check]").textContent')}`);
      });
    // Stored once usable and the field is left (the settings store saves after a quiet moment).
    await js('document.querySelector("[data-search-engine-chooser] input").blur()');
    await waitFor(async () => {
      const s = await invokeOk(app.driver, 'settings_load', {});
      const doc = s.settings ?? s;
      return doc.browser?.searchEngine === 'custom' && doc.browser?.searchCustom === 'https://search.example/?q=%s';
    }, { what: 'the custom engine in the settings', timeoutMs: 10_000 });
  });

  test('a browser name that is no command stays unknown', async () => {
    // Names are matched whole, with case: a prefix, a shorter name, a trailing blank and other
    // letter case are all unknown.
    for (const name of ['browser_no_such_command', 'browser_', 'browser_tabs', 'browser_state ', 'browser_State']) {
      const r = await invoke(app.driver, name, { id: 'bt0000000000000f' });
      assert.equal(r.ok, false, name);
      assert.ok(r.error.includes(`Command ${name} not found`), `${JSON.stringify(name)}: ${r.error}`);
    }
  });

  test('keys are read in table order, a null required key is wrong and a null optional one is absent', async () => {
    const pin = await invoke(app.driver, 'browser_tab_pin', {});
    assert.deepEqual(pin, { ok: false, error: 'invalid args `id` for command `browser_tab_pin`: command browser_tab_pin missing required key id' });
    const zoom = await invoke(app.driver, 'browser_zoom', { id: 'bt0000000000000f', zoom: '110' });
    assert.equal(zoom.ok, false);
    assert.ok(/^invalid args `zoom` for command `browser_zoom`: .*string/.test(zoom.error), zoom.error);
    // A required key given as null is an argument error too, whose reason names the null.
    const nullId = await invoke(app.driver, 'browser_tab_wake', { id: null });
    assert.deepEqual(nullId, { ok: false, error: 'invalid args `id` for command `browser_tab_wake`: invalid type: null, expected a string' });
    assert.deepEqual(await invoke(app.driver, 'browser_tab_open', { args: null }),
      { ok: false, error: 'invalid args `args` for command `browser_tab_open`: invalid type: null, expected struct' });
    // An optional key given as null reads as not given; a key the command does not read is ignored.
    const absent = await invoke(app.driver, 'browser_console', { id: 'bt0000000000000f' });
    const nulled = await invoke(app.driver, 'browser_console', { id: 'bt0000000000000f', clear: null, url: 'https://x.example/' });
    assert.deepEqual(nulled, absent);
    // Whatever is wrong inside the open record is an error of its one key, in the reader's words.
    const open = (reason) => `invalid args \`args\` for command \`browser_tab_open\`: ${reason}`;
    for (const [args, reason] of [
      [{}, 'missing field `url`'],
      [{ url: 5 }, 'invalid type: integer `5`, expected a string'],
      [{ url: 'about:blank', chromeless: 'no' }, 'invalid type: string `"no"`, expected a boolean'],
      [{ url: 'about:blank', openedBy: 1 }, 'invalid type: integer `1`, expected a string'],
    ]) assert.deepEqual(await invoke(app.driver, 'browser_tab_open', { args }), { ok: false, error: open(reason) }, JSON.stringify(args));
    // A copy of a tab that is not open is refused by the opener, in its own words.
    assert.deepEqual(await invoke(app.driver, 'browser_tab_open', { args: { url: 'about:blank', duplicateOf: 'bt0000000000000e' } }),
      { ok: false, error: 'no tab bt0000000000000e — list them with browser.tabs' });
    assert.deepEqual((await invokeOk(app.driver, 'browser_state', {})).tabs, [], 'nothing opened');
    // Null stands for a key not given.
    const tab = await openListedTab(app.driver, { url: 'about:blank', chromeless: null, openedBy: null, session: null });
    assert.equal(tab.openedBy, 'user');
    assert.ok(!tab.chromeless, JSON.stringify(tab));
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('clearing a session with open tabs counts them and reloads the ones that have a page', async () => {
    const hits = new Map();
    const pages = await startPageServer({ '*': (req, res) => {
      hits.set(req.url, (hits.get(req.url) ?? 0) + 1);
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<title>p</title>');
      return true;
    } });
    try {
      const open = async (route, session) => (await openListedTab(app.driver, { url: `http://127.0.0.1:${pages.port}${route}`, ...(session ? { session } : {}) })).id;
      const ids = [await open('/a'), await open('/b'), await open('/c', { kind: 'clean' })];
      await waitFor(() => ['/a', '/b', '/c'].every((r) => hits.get(r) >= 1) || null, { what: 'the three pages' });
      const before = new Map(hits);
      assert.equal(await invokeOk(app.driver, 'browser_clear', { session: { kind: 'profile', id: 'default' } }), 2);
      await waitFor(() => ['/a', '/b'].every((r) => hits.get(r) > before.get(r)) || null, { what: 'both profile tabs reloaded' });
      assert.equal(hits.get('/c'), before.get('/c'), 'the clean tab is left alone');
      assert.equal(await invokeOk(app.driver, 'browser_clear', { session: { kind: 'clean' } }), 1);
      await waitFor(() => hits.get('/c') > before.get('/c') || null, { what: 'the clean tab reloaded' });
      for (const id of ids) await invokeOk(app.driver, 'browser_tab_close', { id });
    } finally {
      pages.close();
    }
  });

  test('browser_state lists the open tabs in the order they opened, a sleeping one among them', async () => {
    const pages = await startPageServer({ '*': '<title>p</title>' });
    const state = () => app.driver.executeAsyncScript(`const done = arguments[0];
      window.__KIVO_INTERNALS__.invoke('browser_state', {}).then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`);
    try {
      const open = async (route) => (await openListedTab(app.driver, { url: `http://127.0.0.1:${pages.port}${route}` })).id;
      const first = await open('/first');
      // A tab brought back from the last run comes back asleep.
      const asleep = 'bt00000000c01a5e';
      const restored = await invokeOk(app.driver, 'browser_tabs_restore', { tabs: [{
        id: asleep, url: `http://127.0.0.1:${pages.port}/asleep`, title: 'Asleep', session: { kind: 'profile', id: 'default' },
      }] });
      assert.deepEqual(restored.map((t) => [t.id, t.asleep]), [[asleep, true]]);
      await listTabs(app.driver, restored);
      const last = await open('/last');
      // The two live tabs finish their loads first: a title or a finish arriving between the
      // calls would make them differ for a reason that is not theirs.
      await waitFor(async () => {
        const tabs = JSON.parse(await state()).tabs.filter((t) => t.id === first || t.id === last);
        return tabs.length === 2 && tabs.every((t) => !t.loading && t.title === 'p');
      }, { what: 'both live tabs loaded' });
      // Asked three times at once, each call answers the whole state, and all three agree.
      const texts = JSON.parse(await app.driver.executeAsyncScript(`const done = arguments[0];
        const ask = () => window.__KIVO_INTERNALS__.invoke('browser_state', {}).then((v) => JSON.stringify(v));
        Promise.all([ask(), ask(), ask()]).then((t) => done(JSON.stringify(t)), (e) => done(JSON.stringify([String(e)])));`));
      assert.equal(texts.length, 3, texts.join('\n'));
      assert.equal(new Set(texts).size, 1, texts.join('\n'));
      const all = JSON.parse(texts[0]);
      assert.deepEqual(Object.keys(all), ['profiles', 'defaultProfile', 'tabs', 'platform']);
      assert.deepEqual(all.tabs.map((t) => t.id), [first, asleep, last]);
      const sleeping = all.tabs[1];
      assert.equal(sleeping.asleep, true);
      assert.equal(sleeping.title, 'Asleep');
      assert.equal(sleeping.url, `http://127.0.0.1:${pages.port}/asleep`);
      // Closing the first keeps the order of the rest; the platform is the same on every call.
      await invokeOk(app.driver, 'browser_tab_close', { id: first });
      const after = JSON.parse(await state());
      assert.deepEqual(after.tabs.map((t) => t.id), [asleep, last]);
      assert.deepEqual(after.platform, all.platform);
      assert.deepEqual(after.platform, { os: 'linux', profilesIsolated: true, snapshots: false, moveBetweenWindows: false });
      for (const id of [asleep, last]) await invokeOk(app.driver, 'browser_tab_close', { id });
      assert.deepEqual(JSON.parse(await state()).tabs, []);
    } finally {
      pages.close();
    }
  });

  test('history commands name an unknown profile, refuse an empty removal and restore what a delete answered', async () => {
    const unknown = 'no browser profile nope — list them with browser.profiles';
    for (const [cmd, args] of [
      ['browser_history', { profile: 'nope', query: {} }],
      ['browser_history_suggest', { profile: 'nope', input: 'a' }],
      ['browser_history_delete', { profile: 'nope', removal: { all: true } }],
      ['browser_history_restore', { profile: 'nope', entries: [] }],
    ]) assert.deepEqual(await invoke(app.driver, cmd, args), { ok: false, error: unknown }, cmd);
    const nothing = 'say what to delete: urls, site, from / to, or all: true';
    for (const removal of [{}, { urls: [], site: '   ' }])
      assert.deepEqual(await invoke(app.driver, 'browser_history_delete', { profile: 'nope', removal }), { ok: false, error: nothing });
    assert.deepEqual(await invokeOk(app.driver, 'browser_history_suggest', { input: '   ' }), { inline: null, items: [] });
    assert.deepEqual(await invoke(app.driver, 'browser_history_restore', { profile: '', entries: [{ url: 'https://a.example/', visits: 1 }] }),
      { ok: false, error: 'invalid args `entries` for command `browser_history_restore`: missing field `last`' });
    // The records also come as arrays in field order: a shorter one leaves the rest at their
    // defaults, a longer one is refused.
    assert.deepEqual(await invokeOk(app.driver, 'browser_history', { query: ['no-such-words-anywhere'] }), { profile: 'default', visits: [], more: false });
    for (const [cmd, key, n, args] of [
      ['browser_history', 'query', 5, { query: [null, null, null, 1, 2] }],
      ['browser_history_delete', 'removal', 6, { removal: [[], null, null, null, false, 1] }],
      ['browser_history_restore', 'entries', 7, { profile: '', entries: [['https://a.example/', 'A', 1, 0, 5, [], 1]] }],
    ]) {
      assert.deepEqual(await invoke(app.driver, cmd, args), { ok: false, error: `invalid args \`${key}\` for command \`${cmd}\`: invalid length ${n}, expected fewer elements in array` }, cmd);
    }
    // Put back, an entry is listed again; a site given with www., capitals and a slash removes it.
    const entry = { url: 'https://www.r.example/x', title: 'R', visits: 1, typed: 0, last: 1000, times: [1000] };
    assert.equal(await invokeOk(app.driver, 'browser_history_restore', { profile: '', entries: [entry, { ...entry, url: 'ftp://r.example/' }] }), null);
    const listed = await invokeOk(app.driver, 'browser_history', { query: { text: 'R.EXAMPLE' } });
    assert.deepEqual(listed.visits.map((v) => [v.url, v.at]), [[entry.url, 1000]]);
    const removed = await invokeOk(app.driver, 'browser_history_delete', { removal: { site: 'WWW.R.example/' } });
    assert.equal(removed.removed, 0, 'a capital WWW. is kept and names a host below it');
    const gone = await invokeOk(app.driver, 'browser_history_delete', { removal: { site: 'https://www.R.example/' } });
    assert.deepEqual([gone.profile, gone.removed, gone.entries.map((e) => e.url)], [listed.profile, 1, [entry.url]]);
  });

  test('profile commands read their keys, clean what they are given and refuse in their words', async () => {
    await app.driver.executeScript(`window.__profileEvents = 0;
      window.__KIVO_INTERNALS__.listen('browser:profiles', () => { window.__profileEvents++; });`);
    const events = () => app.driver.executeScript('return window.__profileEvents');
    const arg = (cmd, key, reason) => ({ ok: false, error: `invalid args \`${key}\` for command \`${cmd}\`: ${reason}` });
    assert.deepEqual(await invoke(app.driver, 'browser_profile_rename', { id: 'default' }),
      arg('browser_profile_rename', 'name', 'command browser_profile_rename missing required key name'));
    assert.deepEqual(await invoke(app.driver, 'browser_profile_default', { id: 7 }),
      arg('browser_profile_default', 'id', 'invalid type: integer `7`, expected a string'));
    // The answer as the page sees it, as text: its keys in their order.
    const added = JSON.parse(await app.driver.executeAsyncScript(`const done = arguments[0];
      window.__KIVO_INTERNALS__.invoke('browser_profile_add', { name: '  Two\\twords\\n  ', color: null, extra: 1 })
        .then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`));
    assert.deepEqual(Object.keys(added), ['id', 'name', 'color']);
    assert.match(added.id, /^p[0-9a-f]{16}$/);
    assert.deepEqual([added.name, added.color], ['Twowords', '#2fb67c'], 'the second profile takes the second colour');
    const upper = await invokeOk(app.driver, 'browser_profile_add', { name: 'x'.repeat(50), color: '#ABCDEF' });
    assert.deepEqual([upper.name, upper.color], ['x'.repeat(40), '#abcdef']);
    await waitFor(async () => (await events()) >= 2 || null, { what: 'an event per added profile' });
    const before = await events();
    for (const [cmd, args, error] of [
      ['browser_profile_add', { name: '   ' }, 'a profile needs a name'],
      ['browser_profile_add', { name: '', color: 'bad' }, 'a profile needs a name'],
      ['browser_profile_add', { name: 'n', color: '#abc' }, 'a profile color is #rrggbb'],
      ['browser_profile_add', { name: 'n', color: 'abcdef#' }, 'a profile color is #rrggbb'],
      ['browser_profile_rename', { id: 'nope', name: ' ' }, 'a profile needs a name'],
      ['browser_profile_rename', { id: 'nope', name: 'Fine' }, 'no such profile'],
      ['browser_profile_default', { id: 'nope' }, 'no such profile'],
      ['browser_profile_remove', { id: 'nope' }, 'no such profile'],
    ]) assert.deepEqual(await invoke(app.driver, cmd, args), { ok: false, error }, `${cmd} ${JSON.stringify(args)}`);
    // The default made the default again is a change all the same: saved and told.
    assert.equal(await invokeOk(app.driver, 'browser_profile_default', { id: 'default' }), null);
    await waitFor(async () => (await events()) === before + 1 || null, { what: 'the event of the repeated default' });
    assert.equal(await events(), before + 1, 'no refusal is told');
    // Removing the default hands the role to the first profile left.
    assert.equal(await invokeOk(app.driver, 'browser_profile_remove', { id: 'default' }), null);
    const state = await invokeOk(app.driver, 'browser_state', {});
    assert.equal(state.defaultProfile, added.id);
    assert.equal(await invokeOk(app.driver, 'browser_profile_remove', { id: upper.id }), null);
    assert.deepEqual(await invoke(app.driver, 'browser_profile_remove', { id: added.id }), { ok: false, error: 'the last profile cannot be deleted' });
  });

  // Last of this run: the tables it stores stand in for the window's own until it sends one again.
  test('a window key table is checked whole: wrong values are argument errors, bad entries refuse the table', async () => {
    const key = (over = {}) => ({ code: 'KeyE', ctrl: true, alt: false, shift: false, meta: false, k: 'files', ...over });
    const arg = (reason) => `invalid args \`keys\` for command \`browser_window_keys\`: ${reason}`;
    const cases = [
      [[key()], null],
      [[['KeyB', true, false, false, false, 'column']], null],
      [Array.from({ length: 256 }, (_, i) => key({ k: `k${i}` })), null],
      [[key({ k: 'focus-address' })], null],
      [Array.from({ length: 257 }, () => key()), 'not a window key table'],
      [[key({ code: 'Key-E' })], 'not a window key table'],
      [[key({ code: '' })], 'not a window key table'],
      [[key({ code: 'K'.repeat(33) })], 'not a window key table'],
      [[key({ k: 'k'.repeat(33) })], 'not a window key table'],
      [[key({ k: '' })], 'not a window key table'],
      [[key({ k: 'fïles' })], 'not a window key table'],
      [[key({ ctrl: false, alt: true, shift: true })], 'not a window key table'],
      [[{ code: 'KeyE', ctrl: true, alt: false, shift: false, k: 'files' }], arg('missing field `meta`')],
      [[key({ ctrl: 'yes' })], arg('invalid type: string `"yes"`, expected a boolean')],
      [[['KeyB', true, false, false]], arg('invalid length 4, expected 6 or 7 elements')],
    ];
    for (const [keys, error] of cases) {
      const got = await invoke(app.driver, 'browser_window_keys', { keys });
      if (error === null) assert.deepEqual(got, { ok: true, value: null }, JSON.stringify(keys).slice(0, 80));
      else assert.deepEqual(got, { ok: false, error }, JSON.stringify(keys).slice(0, 80));
    }
  });
});

// Headless windows sit off-screen, so the chooser is photographed in a visible run.
describe('the search engine chooser on the display', { timeout: 120_000 }, () => {
  test('the Browser & links section paints its engines and the custom search URL', async () => {
    const visible = await startApp({ env: { KIVO_HEADLESS: '0' } });
    const js = (code, ...args) => visible.driver.executeScript(code, ...args);
    const shots = process.env.KIVO_E2E_SHOTS || visible.home.dir;
    fs.mkdirSync(shots, { recursive: true });
    try {
      await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
      // The window hears menu events once its background start has run, which may come after
      // the dock is drawn: the link is given again until Settings shows.
      let sent = 0;
      await waitFor(async () => {
        if (await js('return !!document.querySelector("[data-search-engine-chooser]")')) return true;
        if (Date.now() - sent > 2000) {
          sent = Date.now();
          await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/browser"])');
        }
        return false;
      }, { what: 'the engine chooser' });
      await js(`const s = document.querySelector('select[aria-label="Search engine"]'); s.value = "custom";
        s.dispatchEvent(new Event("change", { bubbles: true }));`);
      const field = await waitFor(() => visible.driver.findElement(By.css('[data-search-engine-chooser] input')), { what: 'the field' });
      await field.sendKeys('https://search.example/?q=');
      await waitFor(async () => (await js('return document.querySelector("[data-template-check]").textContent')) === 'Put %s where the search words go',
        { what: 'the missing %s' });
      await painted(visible.driver, { what: 'the engine chooser' });
      const file = path.join(shots, 'browser-search-engine.png');
      execFileSync('import', ['-window', 'root', file]);
      const colours = Number(execFileSync('identify', ['-format', '%k', file]).toString());
      assert.ok(colours > 16, `the screenshot has only ${colours} colours`);
    } finally {
      await visible.stop();
    }
  });
});
