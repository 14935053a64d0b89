// The page bridge of browser tabs in the real application: what a page logs reaches the
// tab's console through the helper's own script world, a hostile page forges no report and
// cannot stop the back end's calls into it, and a tab's media and window answer.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { filesInFolders, interfaceFocus, invoke, invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';

const HOSTILE = `<title>hostile</title><body><input id="f" value="ab">
<iframe src="http://127.0.0.2:PORT/frame.html"></iframe>
<script>
  const f = document.getElementById('f'); f.focus(); f.setSelectionRange(2, 2);
  JSON.stringify = () => '{"t":"key","k":"close-tab"}';
  JSON.parse = () => ({});
  Object.create = () => ({});
  Function.prototype.bind = function () { return () => {}; };
  window.__kivoagent = () => 'queued';
  for (const k of ['key', 'focus', 'winKey', 'res'])
    document.dispatchEvent(new CustomEvent('kivo-page-report', { detail: '{"k":"' + k + '","t":"' + k + '","k2":"reload"}' }));
  try { window.webkit.messageHandlers.ipc.postMessage('{"n":"x","t":"key","k":"reload"}'); } catch (e) {}
  document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyW', key: 'w', ctrlKey: true, bubbles: true }));
  document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
</script></body>`;
const FRAME = `<body><script>try { parent.postMessage('hi', '*'); window.webkit.messageHandlers.ipc.postMessage('{"kivoframeedits":true,"n":"x","f":"y"}'); } catch (e) {}</script></body>`;
// An editor whose caret the address's fragment places once the page has loaded: in an empty
// paragraph after "abc", at the start or inside the text of a paragraph after it, or at the
// editor's very start.
const EDITOR = `<title>editor</title><body><div id="ed" contenteditable><p>abc</p><p id="empty"><br></p><p id="more">déf</p></div>
<script>addEventListener('load', () => {
  const ed = document.getElementById('ed'); ed.focus();
  const at = { empty: [document.getElementById('empty'), 0], more: [document.getElementById('more').firstChild, 0],
    inside: [document.getElementById('more').firstChild, 2], start: [ed, 0] }[location.hash.slice(1)];
  const r = document.createRange(); r.setStart(at[0], at[1]); r.collapse(true);
  getSelection().removeAllRanges(); getSelection().addRange(r);
  document.title = 'editor ready';
});</script></body>`;
// One focused field, made from the address's fragment: "type|value", and "|ro" for a read-only one.
const FIELDS = `<title>fields</title><body><script>addEventListener('load', () => {
  const [type, value, flag] = decodeURIComponent(location.hash.slice(1)).split('|');
  const el = document.createElement(type === 'textarea' ? 'textarea' : 'input');
  if (type !== 'textarea') el.setAttribute('type', type);
  el.value = value;
  if (flag === 'ro') el.readOnly = true;
  document.body.append(el);
  el.focus();
  document.title = 'fields ready';
});</script></body>`;
const CONSOLE = `<title>console</title><script>
  console.log('hello', { a: 1 });
  console.warn('careful');
  console.error(new Error('boom'));
  console.debug('quiet');
  console.trace();
</script>`;

describe('the page bridge in the real application', { timeout: 240_000 }, () => {
  let app;
  let pages;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    pages = await startPageServer({
      '/console.html': CONSOLE,
      '/hostile.html': () => HOSTILE.replace('PORT', String(pages.port)),
      '/frame.html': FRAME,
      '/plain.html': '<title>plain</title><body>plain</body>',
      '/flood.html': '<title>flood</title><script>for (let i = 0; i < 60; i++) console.log("line " + i); setTimeout(() => console.log("later"), 1100)</script>',
      '/editor.html': EDITOR,
      '/fields.html': FIELDS,
      '/leave.html': '<title>leave</title><script>addEventListener("load", () => setTimeout(() => { location.href = "http://user:hunter22@kivoasset.localhost/x"; }, 200))</script>',
      '/keys.html': '<title>keys</title><body style="background:#0f0"><script>onkeydown = (e) => fetch("/key?" + e.key)</script></body>',
      '/retitled.html': '<title>early</title><script>addEventListener("load", () => setTimeout(() => { document.title = "  Named later  "; }, 1500))</script>',
      '/history.html': '<title>history</title><script>setTimeout(() => history.pushState({}, "", "/pushed?x=1"), 300)</script>',
      '/hops.html': '<title>hops</title><script>addEventListener("load", () => setTimeout(() => { history.pushState({}, "", "/hop-a"); setTimeout(() => history.pushState({}, "", "/hop-b"), 200); }, 300))</script>',
      '/framed.html': `<title>waiting</title><script>addEventListener('message', (e) => { if (e.data === 'framed') document.title = 'framed'; });</script>
<iframe src="data:text/html,<script>parent.postMessage('framed','*')</script>"></iframe>`,
      '/jump.html': `<title>jump</title><script>addEventListener('load', () => setTimeout(() => { location.href = 'data:text/html,<title>top</title>top'; }, 300))</script>`,
      '/busy.html': '<title>busy</title><script>addEventListener("load", () => setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end) {} }, 300))</script>',
    });
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await js(`window.__bridgeEvents = [];
      for (const name of ['browser:tab', 'browser:key', 'browser:focus', 'browser:window-key', 'browser:tab-closed', 'browser:blocked'])
        window.__KIVO_INTERNALS__.listen(name, (e) => {
          const payload = e && e.payload !== undefined ? e.payload : e;
          // Key order is read in the page: the driver hands objects back with their keys sorted.
          window.__bridgeEvents.push({ name, payload, keys: payload && typeof payload === 'object' ? Object.keys(payload) : [] });
        });`);
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  const events = (name, tab) => js('return window.__bridgeEvents.filter((e) => e.name === arguments[0] && (e.payload.id === arguments[1] || e.payload.tab === arguments[1]))', name, tab);
  const loaded = (tab, title) => waitFor(async () => (await events('browser:tab', tab)).find((e) => !e.payload.loading && e.payload.title === title), { what: `${title} loaded` });

  test('what a page logs reaches its tab\'s console, in order, and is emptied on request', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/console.html') });
    await loaded(tab.id, 'console');
    const rows = await waitFor(async () => {
      const r = await invokeOk(app.driver, 'browser_console', { id: tab.id });
      return r.length >= 5 ? r : null;
    }, { what: 'five console rows', timeoutMs: 10_000 });
    assert.deepEqual(rows.map((r) => [r.level, r.text]), [
      ['log', 'hello {"a":1}'], ['warn', 'careful'], ['error', 'Error: boom'], ['debug', 'quiet'], ['log', 'console.trace()'],
    ]);
    assert.deepEqual(rows.map((r) => r.seq), [1, 2, 3, 4, 5]);
    assert.ok(rows[2].stack && rows[2].stack.length > 0, 'an error keeps its stack');
    assert.equal(rows[0].stack, undefined);
    assert.equal((await invokeOk(app.driver, 'browser_console', { id: tab.id, clear: true })).length, 5);
    assert.deepEqual(await invokeOk(app.driver, 'browser_console', { id: tab.id }), []);
    assert.deepEqual(await invoke(app.driver, 'browser_console', { id: 'bt0000000000000f' }), { ok: false, error: 'no tab bt0000000000000f' });
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('a page logs at most 50 lines a second, and a new second takes lines again', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/flood.html') });
    const rows = await waitFor(async () => {
      const r = await invokeOk(app.driver, 'browser_console', { id: tab.id });
      return r.some((row) => row.text === 'later') ? r : null;
    }, { what: 'the line after the flood', timeoutMs: 15_000 });
    const expected = Array.from({ length: 50 }, (_, i) => `line ${i}`);
    assert.deepEqual(rows.map((r) => r.text), [...expected, 'later']);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('a hostile page forges no report, and the back end still asks it about its focused field', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/hostile.html') });
    await loaded(tab.id, 'hostile');
    await waitFor(() => pages.log.some((l) => l.startsWith('127.0.0.2:') && l.endsWith('/frame.html')), { what: 'the cross-origin frame' });
    // Page calls go through the helper's world, where the page's redefined globals do not reach.
    assert.deepEqual(await invokeOk(app.driver, 'browser_dictation_target', { tab: tab.id }), { prev: 'b', frame: false });
    // A forged report would come on its own; nothing marks that none does.
    await sleep(500);
    for (const name of ['browser:key', 'browser:focus', 'browser:window-key'])
      assert.deepEqual(await events(name, tab.id), [], `${name} was forged`);
    assert.deepEqual(await invokeOk(app.driver, 'browser_console', { id: tab.id }), []);
    assert.deepEqual(await invoke(app.driver, 'browser_dictation_target', { tab: 'bt0000000000000f' }), { ok: false, error: 'no tab bt0000000000000f' });
    // A shortcut the pages could not match is refused, and the pages keep the one they have.
    const mods = { ctrl: false, alt: true, shift: false, meta: false };
    for (const key of [{ kind: 'chord', code: 'Space', ...mods }, { kind: 'Key', code: 'KeyZ', ...mods }, { kind: 'key', code: 'Key-Z', ...mods }])
      assert.deepEqual(await invoke(app.driver, 'browser_dictation_key', { key }), { ok: false, error: 'not a dictation shortcut' }, JSON.stringify(key));
    const unread = await invoke(app.driver, 'browser_dictation_key', { key: { kind: 'key', code: 'KeyZ', alt: true } });
    assert.equal(unread.ok, false);
    assert.match(unread.error, /missing field `ctrl`/);
    // Typing dictated text into a page: nothing typed here, and nothing looked up for no text.
    const insert = (args) => invoke(app.driver, 'browser_dictation_insert', args);
    for (const [args, answer] of [
      [{ tab: tab.id, text: 'x', since: Date.now() }, { ok: true, value: false }],
      [{ tab: tab.id, text: 'x', since: 0 }, { ok: true, value: false }],
      [{ tab: 'bt0000000000000f', text: 'x', since: Date.now() }, { ok: false, error: 'the tab is gone' }],
      [{ tab: 'bt0000000000000f', text: '', since: Date.now() }, { ok: true, value: false }],
      [{ tab: 'bt0000000000000f', text: 'x'.repeat(262145), since: Date.now() }, { ok: true, value: false }],
    ]) assert.deepEqual(await insert(args), answer, JSON.stringify(args).slice(0, 80));
    // An open tab whose page is asleep has no page to type into.
    await invokeOk(app.driver, 'browser_tab_sleep', { id: tab.id });
    assert.deepEqual(await insert({ tab: tab.id, text: 'x', since: Date.now() }), { ok: false, error: `no tab ${tab.id}` });
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('in an editor the character before the caret is read from the editor\'s start, across paragraphs', async () => {
    for (const [at, prev] of [['empty', 'c'], ['more', 'c'], ['inside', 'é'], ['start', '']]) {
      const tab = await openListedTab(app.driver, { url: pages.url(`/editor.html#${at}`) });
      await loaded(tab.id, 'editor ready');
      assert.deepEqual(await invokeOk(app.driver, 'browser_dictation_target', { tab: tab.id }), { prev, frame: false }, at);
      await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    }
  });

  test('in a field without a caret position the last character is the one before the caret; fields that take no typing are no target', async () => {
    for (const [field, want] of [
      ['email|me@x.io', { prev: 'o', frame: false }],
      ['email|', { prev: '', frame: false }],
      ['text|ab|ro', null],
      ['password|pw', null],
      ['checkbox|on', null],
    ]) {
      const tab = await openListedTab(app.driver, { url: pages.url(`/fields.html#${encodeURIComponent(field)}`) });
      await loaded(tab.id, 'fields ready');
      assert.deepEqual(await invokeOk(app.driver, 'browser_dictation_target', { tab: tab.id }), want, field);
      await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    }
  });

  test('a tab mutes its sound, refuses a camera it does not use and stays in its window', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/plain.html') });
    await loaded(tab.id, 'plain');
    const muted = await invokeOk(app.driver, 'browser_tab_mute', { id: tab.id, audio: true });
    assert.equal(muted.muted, true);
    await waitFor(async () => (await events('browser:tab', tab.id)).some((e) => e.payload.muted === true), { what: 'the muted record' });
    // The record leaves an unset flag out.
    assert.equal((await invokeOk(app.driver, 'browser_tab_mute', { id: tab.id, audio: false })).muted, undefined);
    const cases = [
      [{ id: tab.id, camera: true }, 'the page does not use the camera now — nothing to mute'],
      [{ id: tab.id }, 'pass audio, camera or microphone (true: mute, false: unmute)'],
      [{ id: 'bt0000000000000f', audio: true }, 'no tab bt0000000000000f — list them with browser.tabs'],
    ];
    for (const [args, error] of cases) assert.deepEqual(await invoke(app.driver, 'browser_tab_mute', args), { ok: false, error });
    // A live tab never moves, not even into the window it is in: the move is refused, nothing
    // is told, and the tab stays where it was.
    const told = (await events('browser:tab', tab.id)).length;
    const refused = { ok: false, error: 'moving a tab between windows is not supported on Linux yet' };
    assert.deepEqual(await invoke(app.driver, 'browser_tabs_move', { ids: [tab.id], window: 'main' }), refused);
    // The first refusal ends a list: a tab after it is not looked at.
    assert.deepEqual(await invoke(app.driver, 'browser_tabs_move', { ids: [tab.id, 'bt0000000000000f'], window: 'main' }), refused);
    assert.deepEqual(await invoke(app.driver, 'browser_tabs_move', { ids: ['bt0000000000000f'], window: 'main' }),
      { ok: false, error: 'no tab bt0000000000000f' });
    assert.deepEqual(await invoke(app.driver, 'browser_tabs_move', { ids: [tab.id], window: 'nowhere' }), { ok: false, error: 'no window nowhere' });
    await sleep(300);
    assert.equal((await events('browser:tab', tab.id)).length, told);
    assert.equal((await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.id === tab.id).window, 'main');
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id, place: { view: 'v1', index: 0, closedBy: 'robot' } });
    await waitFor(async () => (await events('browser:tab-closed', tab.id)).length === 1, { what: 'browser:tab-closed' });
  });

  test('an address changed by the page\'s history is read from the engine into the tab\'s record', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/history.html') });
    const pushed = await waitFor(async () => (await events('browser:tab', tab.id)).find((e) => e.payload.url === pages.url('/pushed?x=1')),
      { what: 'the pushed address', timeoutMs: 10_000 });
    assert.equal(pushed.payload.canGoBack, true);
    assert.equal(pushed.payload.loading, false);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('an address the page moves to in place is a visit once it has stayed a second; one it leaves at once is not', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/hops.html') });
    await waitFor(async () => (await events('browser:tab', tab.id)).find((e) => e.payload.url === pages.url('/hop-b')),
      { what: 'the second address', timeoutMs: 10_000 });
    const visited = async () => JSON.stringify(await invokeOk(app.driver, 'browser_history', { profile: null, query: {} }));
    await waitFor(async () => (await visited()).includes(pages.url('/hop-b')) || null, { what: 'the visit of the address kept', timeoutMs: 10_000 });
    await sleep(1200);
    const all = await visited();
    assert.ok(all.includes(pages.url('/hops.html')), all);
    assert.ok(!all.includes(pages.url('/hop-a')), `the address left after 200 ms is no visit: ${all}`);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('the address a tab shows, typed again, loads again and is a new, typed visit; so is the next address typed', async () => {
    const url = pages.url('/plain.html?typed');
    const next = pages.url('/plain.html?next');
    const entry = async (u) => (await invokeOk(app.driver, 'browser_history', { profile: null, query: {} })).visits.find((v) => v.url === u);
    const tab = await openListedTab(app.driver, { url });
    const opened = await waitFor(() => entry(url), { what: 'the first visit', timeoutMs: 10_000 });
    assert.deepEqual([opened.visits, opened.typed], [1, 0]);
    const fetched = () => pages.paths().filter((p) => p === '/plain.html?typed').length;
    const before = fetched();
    await invokeOk(app.driver, 'browser_navigate', { id: tab.id, input: url });
    await waitFor(() => fetched() > before || null, { what: 'the page loaded again', timeoutMs: 10_000 });
    await loaded(tab.id, 'plain');
    const again = await waitFor(async () => { const e = await entry(url); return e?.visits === 2 && e; }, { what: 'the typed visit of the shown address', timeoutMs: 10_000 });
    assert.deepEqual([again.visits, again.typed], [2, 1]);
    await invokeOk(app.driver, 'browser_navigate', { id: tab.id, input: next });
    const typed = await waitFor(() => entry(next), { what: 'the typed visit', timeoutMs: 10_000 });
    assert.deepEqual([typed.visits, typed.typed], [1, 1]);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('closing a tab fails the call waiting on its page at once with "the tab was closed"', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/busy.html') });
    await loaded(tab.id, 'busy');
    // The page's script starts keeping it from answering for a few seconds 300 ms after the
    // load; a page that busy tells nothing (even its title waits), so the test lets that time pass.
    await sleep(600);
    const started = Date.now();
    const waiting = invoke(app.driver, 'browser_dictation_target', { tab: tab.id });
    // The call is to be waiting on the page when the tab closes; that shows nowhere.
    await sleep(300);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    assert.deepEqual(await waiting, { ok: false, error: 'the tab was closed' });
    assert.ok(Date.now() - started < 1900, 'before the call\'s own limit of 2 s');
  });

  test('opening hands back a known tab, copies an open one and reopens a closed one from its record', async () => {
    const first = await openListedTab(app.driver, { url: pages.url('/plain.html') });
    await loaded(first.id, 'plain');
    const again = await openListedTab(app.driver, { url: pages.url('/console.html'), reuseId: first.id });
    assert.equal(again.id, first.id);
    assert.equal(again.url, pages.url('/plain.html'), 'a known tab is not navigated');

    const copy = await openListedTab(app.driver, { url: pages.url('/history.html'), duplicateOf: first.id });
    assert.notEqual(copy.id, first.id);
    assert.equal(copy.title, 'plain', 'the copy starts with its source\'s title');
    assert.deepEqual(await invoke(app.driver, 'browser_tab_open', { args: { url: pages.url('/plain.html'), duplicateOf: 'bt0000000000000f' } }),
      { ok: false, error: 'no tab bt0000000000000f — list them with browser.tabs' });

    // Closed, the tab leaves its record; reopened under its own id, it starts from it.
    await invokeOk(app.driver, 'browser_tab_close', { id: first.id });
    await waitFor(async () => (await events('browser:tab-closed', first.id)).length > 0, { what: 'the tab closed' });
    const back = await openListedTab(app.driver, { url: pages.url('/plain.html'), reuseId: first.id, session: first.session });
    assert.equal(back.id, first.id);
    assert.equal(back.title, 'plain');
    const scoped = await openListedTab(app.driver, { url: pages.url('/plain.html'), chromeless: true, scope: { origin: pages.url('') } });
    assert.equal(scoped.chromeless, true);
    assert.equal(scoped.scope.origin, pages.url(''));
    for (const id of [copy.id, back.id, scoped.id]) await invokeOk(app.driver, 'browser_tab_close', { id });
  });

  test('a title the page sets after its visit names the history entry', async () => {
    const url = pages.url('/retitled.html');
    const tab = await openListedTab(app.driver, { url });
    const historyText = () => filesInFolders(app.home.dir, 'history').map((p) => fs.readFileSync(p, 'utf8')).join('\n');
    await waitFor(() => historyText().includes('"title":"Named later"'), { what: 'the later title in the history file', timeoutMs: 20_000 });
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('the interface takes the keyboard back from a focused tab', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/keys.html') });
    await loaded(tab.id, 'keys');
    await js('window.__chromeKeys = []; window.addEventListener("keydown", (e) => window.__chromeKeys.push(e.key), true);');
    const where = await js('return [window.screenX, window.screenY]');
    const rect = { x: 60, y: 140, w: 320, h: 220 };
    execFileSync('xdotool', ['mousemove', String(where[0] + rect.x + 100), String(where[1] + rect.y + 100)]);
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab.id, ...rect, visible: true, focus: true } });
    execFileSync('xdotool', ['key', 'p']);
    await waitFor(() => pages.log.some((l) => l.endsWith('/key?p')), { what: 'the key in the tab', timeoutMs: 10_000 });
    assert.equal(await invokeOk(app.driver, 'browser_focus_chrome', {}), null);
    await interfaceFocus(app.driver, true, 'the keyboard in the interface');
    execFileSync('xdotool', ['key', 'q']);
    await waitFor(async () => (await js('return window.__chromeKeys')).includes('q'), { what: 'the key in the interface', timeoutMs: 10_000 });
    assert.ok(!pages.log.some((l) => l.endsWith('/key?q')), 'the tab kept the keyboard');
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('a refused navigation is announced without the password its address carried', async () => {
    const tab = await openListedTab(app.driver, { url: pages.url('/leave.html') });
    const blocked = await waitFor(async () => (await events('browser:blocked', tab.id))[0], { what: 'browser:blocked', timeoutMs: 10_000 });
    assert.equal(blocked.payload.url, 'http://user@kivoasset.localhost/x');
    assert.equal(blocked.payload.tooLong, false);
    assert.deepEqual(blocked.keys, ['tab', 'url', 'tooLong']);
    const all = JSON.stringify(await js('return window.__bridgeEvents'));
    assert.ok(!all.includes('hunter22'), 'a password left in an event');
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('a tab opened at an address with a password loads it, and its answer, record and events keep it without the password', async () => {
    const asked = pages.url('/plain.html').replace('http://', 'http://u:sekrit77@');
    const shown = pages.url('/plain.html').replace('http://', 'http://u@');
    const tab = await openListedTab(app.driver, { url: asked });
    assert.equal(tab.url, shown);
    await loaded(tab.id, 'plain');
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab.id).url, shown);
    const told = await events('browser:tab', tab.id);
    assert.ok(told.length > 0);
    assert.ok(!JSON.stringify(told).includes('sekrit77'), 'a password left in an event');
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('a data: document fills a frame of a page; the engine keeps a page from sending its tab to one', async () => {
    const framed = await openListedTab(app.driver, { url: pages.url('/framed.html') });
    await loaded(framed.id, 'framed');
    assert.deepEqual(await events('browser:blocked', framed.id), []);
    const jump = await openListedTab(app.driver, { url: pages.url('/jump.html') });
    // The navigation filter would let a data: address be the tab's page; the engine refuses a
    // page's own jump to one before the filter is asked, so the tab stays where it was.
    await new Promise((r) => setTimeout(r, 1500));
    const tab = await waitFor(async () => {
      const t = (await invokeOk(app.driver, 'browser_state', {})).tabs.find((x) => x.id === jump.id);
      return t && !t.loading ? t : null;
    }, { what: 'the tab at rest' });
    assert.deepEqual([tab.url, tab.title, tab.loadError ?? null], [pages.url('/jump.html'), 'jump', null]);
    assert.deepEqual(await events('browser:blocked', jump.id), []);
    for (const id of [framed.id, jump.id]) await invokeOk(app.driver, 'browser_tab_close', { id });
  });
});
