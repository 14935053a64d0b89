// Sleeping tabs, profiles and the browser's housekeeping in the real application: a tab kept
// awake refuses to sleep, a page playing sound sleeps like any other once it is no longer just shown,
// a hidden tab sleeps into its saved record and wakes with its address, zoom and history;
// profiles stop at 16 and a removed one takes its tabs, history and workspace link with it;
// blocking, extensions and the default browser answer what this platform does.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { findDir, findFile, invoke, invokeOk, invokeOrdered, memoryTestOps, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';
import { connectAgent } from './lib/rpc.mjs';
import { serveTone, toneWav } from './lib/tone.mjs';

// The user agent each page was asked for with, by page name, in order.
const askedWith = [];

function startPages() {
  const wav = toneWav();
  return startPageServer({
    '/tone.wav': (req, res) => { serveTone(req, res, wav); return true; },
    '*': (req) => {
      const name = req.url.replace(/^\/|\.html$/g, '');
      askedWith.push([name, req.headers['user-agent']]);
      return name === 'audio'
        ? '<title>audio</title><audio id="a" src="/tone.wav" loop></audio><button id="play" onclick="document.getElementById(\'a\').play()">Play</button>'
        : `<title>${name}</title><p>${name}</p>`;
    },
  });
}

describe('sleeping tabs, profiles and browser housekeeping', { timeout: 110_000 }, () => {
  let app;
  let pages;
  let rpc;
  const url = (name) => `http://127.0.0.1:${pages.port}/${name}.html`;
  const info = async (id) => (await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.id === id);
  const open = async (name, session) => {
    const tab = await openListedTab(app.driver, { url: url(name), ...(session ? { session } : {}) });
    await waitFor(async () => { const t = await info(tab.id); return t && !t.loading && t.title === name; }, { what: `page ${name}` });
    return tab.id;
  };
  // Moves the memory saver's clock on, so "shown a moment ago" and "a page you opened" are over.
  const later = (ms) => rpc.call('headless.memory', { op: 'advance', ms });

  before(async () => {
    pages = await startPages();
    app = await startApp({ env: memoryTestOps, control: { enabled: true, external: true } });
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    pages?.close();
  });

  test('the report names no figure this platform cannot read, and its budget is that of an unknown memory size', async () => {
    await app.driver.executeScript(`window.__memoryEvents = [];
      window.__KIVO_INTERNALS__.listen('browser:memory', (e) => window.__memoryEvents.push(Object.keys(e && e.payload !== undefined ? e.payload : e)));`);
    const report = await invokeOrdered(app.driver, 'browser_memory');
    // The event carries the report's members in the report's own order, and no others.
    const told = await waitFor(async () => (await app.driver.executeScript('return window.__memoryEvents[0] || null')), { what: 'the memory event' });
    const members = ['tabs', 'browser', 'apps', 'kivo', 'asleep', 'freed', 'pressure', 'budget', 'ram', 'at'];
    assert.deepEqual(told, members);
    assert.deepEqual(Object.keys(report), members);
    assert.deepEqual(report.tabs, [], JSON.stringify(report));
    // Neither the installed memory nor any process's footprint is read: every figure is 0, and
    // the tabs' budget is the fixed one of an unknown memory size (2.4 GiB).
    const { tabs: _tabs, at: _at, ...figures } = report;
    assert.deepEqual(figures, { browser: 0, apps: 0, kivo: 0, asleep: 0, freed: 0, pressure: 'normal', budget: 2_576_980_377, ram: 0 });
    // An agent's browser.memory says the same.
    const agent = (await invokeOk(app.driver, 'browser_agent', { args: { action: { action: 'memory' }, by: 'e2e' } }));
    assert.deepEqual(agent, { asleep: 0, browserMb: 0, budgetMb: 2458, freedMb: 0, kivoMb: 0, pressure: 'normal', ramMb: 0,
      summary: 'browser 0 MB · web apps 0 MB · 0 asleep', tabs: [], webAppsMb: 0 });
  });

  test('with the memory saver, hidden tabs above the tabs\' budget of an unknown memory size are put to sleep', async () => {
    // Blank pages: a page of the local test server would be kept awake as a dev server's.
    const ids = [];
    for (let i = 0; i < 3; i++) ids.push((await openListedTab(app.driver, { url: 'about:blank' })).id);
    await waitFor(async () => { const s = await invokeOk(app.driver, 'browser_state'); return ids.every((id) => s.tabs.some((t) => t.id === id && !t.loading)); }, { what: 'the blank pages' });
    // Past "used in the last 10 minutes", and each tab at 1 GiB, no heavier than a tab may be on
    // its own: only their sum, 3 GiB, is above the 2.4 GiB budget (and below 15 % of any
    // machine of 24 GiB or more).
    await later(601_000);
    for (const tab of ids) await rpc.call('headless.memory', { op: 'footprint', tab, bytes: 2 ** 30 });
    const after = (await rpc.call('headless.memory', { op: 'tick' })).result;
    assert.equal(after.budget, 2_576_980_377);
    // Put to sleep until the rest is within 80 % of the budget: two of the three.
    const asleep = [];
    for (const id of ids) if ((await info(id)).asleep) asleep.push(id);
    assert.equal(asleep.length, 2, JSON.stringify(after));
    assert.deepEqual(after.tabs.filter((r) => ids.includes(r.id) && r.state === 'asleep').map((r) => r.id).sort(), asleep.sort());
    for (const id of ids) await invokeOk(app.driver, 'browser_tab_close', { id });
  });

  test('a kept-awake tab refuses, a hidden tab sleeps into its record and wakes with address, zoom and back history', async () => {
    const id = await open('first');
    await invokeOk(app.driver, 'browser_navigate', { id, input: url('second') });
    await waitFor(async () => { const t = await info(id); return t.title === 'second' && t.canGoBack; }, { what: 'the second page' });
    await invokeOk(app.driver, 'browser_zoom', { id, zoom: 1.25 });
    await later(61_000);

    assert.equal(await invokeOk(app.driver, 'browser_tab_keep_awake', { id, on: true }), null);
    assert.equal((await invoke(app.driver, 'browser_tab_sleep', { id })).error, 'this tab stays awake: you keep it awake');
    // An agent's sleep is refused too, although the agent has just used the tab (its own
    // request marks it so), and the tab stays as it was.
    const byAgent = await invoke(app.driver, 'browser_agent', { args: { action: { action: 'sleep', tab: id }, by: 'e2e' } });
    assert.equal(byAgent.error, 'this tab stays awake: you keep it awake');
    assert.deepEqual([!!(await info(id)).asleep, (await info(id)).keepAwake], [false, true]);
    // An agent's tab list carries what the last report measured of an awake tab.
    await invokeOk(app.driver, 'browser_memory');
    const agentRow = async () => (await invokeOk(app.driver, 'browser_agent', { args: { action: { action: 'tabs' }, by: 'e2e' } })).tabs.find((t) => t.id === id);
    const awakeRow = await agentRow();
    assert.ok(!('memoryMb' in awakeRow) || Number.isInteger(awakeRow.memoryMb), JSON.stringify(awakeRow));
    assert.equal(typeof awakeRow.keptAwake, 'string', JSON.stringify(awakeRow));
    await invokeOk(app.driver, 'browser_tab_keep_awake', { id, on: false });

    assert.deepEqual(await invokeOk(app.driver, 'browser_tab_sleep', { id }), { asleep: id, freed: 0 });
    assert.equal((await info(id)).asleep, true);
    // Asleep already: the same answer again; an id of no tab is a refusal naming where tabs are listed.
    assert.deepEqual(await invokeOk(app.driver, 'browser_tab_sleep', { id }), { asleep: id, freed: 0 });
    assert.equal((await invoke(app.driver, 'browser_tab_sleep', { id: 'bt0000000000000f' })).error,
      'this tab stays awake: no tab bt0000000000000f — list them with browser.tabs');
    const meta = findFile(app.home.dir, `${id}.json`);
    assert.ok(meta && meta.includes(`${path.sep}tabstate${path.sep}`), 'the tab-state record is written');
    assert.equal(JSON.parse(fs.readFileSync(meta, 'utf8')).url, url('second'));
    assert.ok(fs.existsSync(meta.replace(/\.json$/, '.state')), 'the engine history is saved beside it');
    const report = await invokeOk(app.driver, 'browser_memory');
    assert.deepEqual(report.tabs.find((r) => r.id === id), { id, window: 'main', state: 'asleep', footprint: null, cpu: 0 });
    const asleepRow = await agentRow();
    assert.equal(asleepRow.asleep, true);
    assert.equal('memoryMb' in asleepRow || 'keptAwake' in asleepRow, false, JSON.stringify(asleepRow));
    assert.equal(report.asleep, 1);

    // Two wakes at once build one view: the page is fetched once.
    const loadsBefore = pages.paths().filter((u) => u === '/second.html').length;
    const both = await Promise.all([invoke(app.driver, 'browser_tab_wake', { id }), invoke(app.driver, 'browser_tab_wake', { id })]);
    assert.deepEqual(both.map((r) => r.ok), [true, true]);
    await waitFor(async () => { const t = await info(id); return !t.asleep && !t.loading && t.title === 'second'; }, { what: 'the woken page' });
    assert.equal(pages.paths().filter((u) => u === '/second.html').length - loadsBefore, 1);
    const woken = await info(id);
    assert.equal(woken.url, url('second'));
    assert.equal(woken.zoom, 1.25);
    assert.equal(woken.canGoBack, true);
    await invokeOk(app.driver, 'browser_go', { id, what: 'back' });
    await waitFor(async () => (await info(id)).title === 'first', { what: 'the page before, from the restored history' });

    // Sent somewhere while asleep, a tab wakes and goes there; a stop leaves it asleep, a
    // reload wakes it.
    const sleepAgain = async () => {
      await later(61_000);
      await invokeOk(app.driver, 'browser_tab_sleep', { id });
      assert.equal((await info(id)).asleep, true);
    };
    await sleepAgain();
    assert.equal(await invokeOk(app.driver, 'browser_navigate', { id, input: url('third') }), url('third'));
    await waitFor(async () => { const t = await info(id); return !t.asleep && !t.loading && t.title === 'third'; }, { what: 'the page it was sent to' });
    await sleepAgain();
    // A sleeping tab has no view, so nothing to stop: it says so, as every view operation does.
    assert.equal((await invoke(app.driver, 'browser_go', { id, what: 'stop' })).error, `no tab ${id}`);
    assert.equal((await info(id)).asleep, true, 'a stop does not wake it');
    await invokeOk(app.driver, 'browser_go', { id, what: 'reload' });
    await waitFor(async () => { const t = await info(id); return !t.asleep && !t.loading && t.title === 'third'; }, { what: 'the reloaded page' });
  });

  test('a tab on screen refuses to sleep but restarts in a fresh page; memory watchers count down to 0 and stay there', async () => {
    const id = await open('restarting');
    await invokeOk(app.driver, 'browser_tab_show', { args: { id, x: 0, y: 0, w: 400, h: 300, visible: true } });
    assert.equal((await invoke(app.driver, 'browser_tab_sleep', { id })).error, 'this tab stays awake: on screen');
    const loads = () => pages.paths().filter((u) => u === '/restarting.html').length;
    const before = loads();
    const freed = await invokeOk(app.driver, 'browser_tab_restart', { id });
    assert.equal(typeof freed, 'number');
    await waitFor(async () => { const t = await info(id); return t && !t.asleep && !t.waking && !t.loading && t.title === 'restarting'; }, { what: 'the restarted page' });
    assert.equal(loads() - before, 1, 'the page is loaded again');
    for (const on of [false, true, false, false]) assert.equal(await invokeOk(app.driver, 'browser_memory_watch', { on }), null);
    assert.deepEqual(await invoke(app.driver, 'browser_tab_restart', { id: 'bt0000000000000f' }), { ok: false, error: 'no tab bt0000000000000f' });
    await invokeOk(app.driver, 'browser_tab_close', { id });
  });

  test('a sleeping tab moves on its record alone; opening it by its id hands it back awake, where it was', async () => {
    const id = await open('handed');
    await later(61_000);
    await invokeOk(app.driver, 'browser_tab_sleep', { id });
    assert.equal((await info(id)).asleep, true);
    // Asleep, it has no view: its record alone moves, to any window it is given.
    assert.equal(await invokeOk(app.driver, 'browser_tabs_move', { ids: [id], window: 'elsewhere' }), null);
    assert.equal((await info(id)).window, 'elsewhere');
    await invokeOk(app.driver, 'browser_tabs_move', { ids: [id], window: 'main' });
    const back = await openListedTab(app.driver, { url: url('other'), reuseId: id });
    assert.equal(back.id, id);
    assert.ok(!back.asleep, JSON.stringify(back));
    await waitFor(async () => { const t = await info(id); return !t.asleep && !t.loading && t.title === 'handed'; }, { what: 'the woken tab' });
    assert.equal((await info(id)).url, url('handed'), 'a tab handed back is not navigated');
    // Awake it has a view again, and a view never changes windows: every move is refused.
    for (const window of ['main', 'elsewhere'])
      assert.deepEqual(await invoke(app.driver, 'browser_tabs_move', { ids: [id], window }),
        { ok: false, error: window === 'main' ? 'moving a tab between windows is not supported on Linux yet' : 'no window elsewhere' });
    assert.equal((await info(id)).window, 'main');
    await invokeOk(app.driver, 'browser_tab_close', { id });
  });

  test('a tab that emulates a user agent still asks with it after it slept', async () => {
    const id = await open('agent-ua');
    const emulated = await invokeOk(app.driver, 'browser_tab_emulate', { id, change: { userAgent: 'KivoProbe/1.0 (test)' } });
    assert.ok(emulated, JSON.stringify(emulated));
    const last = () => askedWith.filter(([name]) => name === 'agent-ua').at(-1)?.[1];
    await waitFor(() => last() === 'KivoProbe/1.0 (test)' || null, { what: 'the reload with the emulated agent' });
    await later(61_000);
    await invokeOk(app.driver, 'browser_tab_sleep', { id });
    const asked = askedWith.length;
    await invokeOk(app.driver, 'browser_tab_wake', { id });
    await waitFor(async () => { const t = await info(id); return !t.asleep && !t.loading && t.title === 'agent-ua'; }, { what: 'the woken page' });
    // The woken view loads its page from the network or its cache; a reload always asks.
    await invokeOk(app.driver, 'browser_go', { id, what: 'reload' });
    await waitFor(() => askedWith.length > asked || null, { what: 'the page asked for again' });
    assert.equal(last(), 'KivoProbe/1.0 (test)');
    await invokeOk(app.driver, 'browser_tab_close', { id });
  });

  test('an agent action wakes a sleeping tab; a page playing sound is no reason to stay awake once the moment is over', async () => {
    // The user's own tab is on screen in a Browser view: a tab an agent works in joins that
    // view in the background, so it stays off screen (without a view, the view the agent's
    // work opens would show it).
    await app.driver.executeScript('window.__KIVO_STORES__.useStage.getState().openApp("browser")');
    const address = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-address]' }))[0], { what: 'the address bar' });
    await address.sendKeys(url('mine'), Key.ENTER);
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.url === url('mine') && !t.loading), { what: 'the user\'s tab' });
    const id = await open('agent');
    await later(61_000);
    await invokeOk(app.driver, 'browser_tab_sleep', { id });
    const r = await invokeOk(app.driver, 'browser_agent', { args: { action: { action: 'wake', tab: id }, by: 'e2e' } });
    assert.equal(r.result.url, url('agent'));
    assert.ok(!(await info(id)).asleep, 'the action woke it');
    // The agent's first action puts its tab into a Browser view, which may show it by now; it
    // is taken off screen as a switch to another tab would, so that it may sleep.
    let asleep;
    for (let i = 0; ; i++) {
      await invokeOk(app.driver, 'browser_tab_show', { args: { id, visible: false } });
      await later(61_000);
      asleep = await invoke(app.driver, 'browser_agent', { args: { action: { action: 'sleep', tab: id }, by: 'e2e' } });
      if (asleep.ok || !String(asleep.error).includes('on screen') || i >= 20) break;
      await sleep(100);
    }
    assert.equal(asleep.ok, true, asleep.error);
    assert.deepEqual(asleep.value.result, { asleep: true, freedMb: 0 });
    // Sleep and keepAwake are not actions that wake their tab: a second sleep finds it asleep,
    // and the flag turned on and off again leaves it asleep.
    const agent = (action) => invokeOk(app.driver, 'browser_agent', { args: { action: { tab: id, ...action }, by: 'e2e' } });
    assert.deepEqual((await agent({ action: 'sleep' })).result, { asleep: true, freedMb: 0 });
    assert.deepEqual((await agent({ action: 'keepAwake', on: true })).result, { keepAwake: true });
    assert.deepEqual([(await info(id)).asleep, (await info(id)).keepAwake], [true, true]);
    assert.deepEqual((await agent({ action: 'keepAwake', on: false })).result, { keepAwake: false });
    assert.deepEqual([(await info(id)).asleep, (await info(id)).keepAwake ?? false], [true, false]);
    await invokeOk(app.driver, 'browser_agent', { args: { action: { action: 'state', tab: id }, by: 'e2e' } });
    assert.ok(!(await info(id)).asleep, 'reading the page woke it');

    const audio = await open('audio');
    // Sound starts from a click, as a page's own player would. The engine tells nothing of a
    // view's sound on this platform: the page is not heard, and sound keeps no tab awake.
    await invokeOk(app.driver, 'browser_agent', { args: { action: { action: 'click', tab: audio, selector: '#play' }, by: 'e2e' } });
    await invokeOk(app.driver, 'browser_memory');
    assert.equal((await info(audio)).audible ?? false, false);
    await later(61_000);
    // What keeps it from the memory saver is the page's local address, a reason that playing
    // sound would have come before and that a request to sleep goes past.
    const row = (await invokeOk(app.driver, 'browser_memory')).tabs.find((t) => t.id === audio);
    assert.equal(row.why, 'a dev server');
    assert.deepEqual(await invokeOk(app.driver, 'browser_tab_sleep', { id: audio }), { asleep: audio, freed: 0 });
  });

  test('a closed tab leaves its description with where and by whom; reopening it from there takes its files', async () => {
    const id = await open('closing');
    await invokeOk(app.driver, 'browser_tab_close', { id, place: { view: 'v1', index: 2, group: 'g/1' } });
    const file = await waitFor(() => {
      const f = findFile(app.home.dir, `${id}.json`);
      return f && JSON.parse(fs.readFileSync(f, 'utf8')).closedAt ? f : null;
    }, { what: 'the closed record' });
    const text = fs.readFileSync(file, 'utf8');
    const meta = JSON.parse(text);
    // Compact, in its own key order; a group that is no plain word is left out.
    assert.equal(text, JSON.stringify(meta));
    assert.deepEqual(Object.keys(meta), ['id', 'url', 'title', 'session', 'savedAt', 'closedAt', 'view', 'index', 'closedBy']);
    assert.deepEqual([meta.url, meta.title, meta.view, meta.index, meta.closedBy], [url('closing'), 'closing', 'v1', 2, 'user']);
    assert.ok(meta.closedAt >= meta.savedAt, text);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    const closed = await invokeOk(app.driver, 'browser_tabs_closed');
    assert.equal(closed[0].id, id, JSON.stringify(closed));

    const back = await openListedTab(app.driver, { url: meta.url, restoreFrom: id });
    assert.notEqual(back.id, id);
    await waitFor(() => !fs.existsSync(file) || null, { what: 'the reopened record deleted' });
    assert.equal((await invokeOk(app.driver, 'browser_tabs_closed')).some((r) => r.id === id), false);
    await invokeOk(app.driver, 'browser_tab_close', { id: back.id });

    // A saved record of a tab that was never closed is no closed tab: starting from it deletes nothing.
    const kept = 'bt0000000000abcd';
    const { closedAt: _closed, view: _view, index: _index, closedBy: _by, ...notClosed } = meta;
    const keptFile = path.join(path.dirname(file), `${kept}.json`);
    fs.writeFileSync(keptFile, JSON.stringify({ ...notClosed, id: kept }), { mode: 0o600 });
    const fromKept = await openListedTab(app.driver, { url: meta.url, restoreFrom: kept });
    assert.notEqual(fromKept.id, kept);
    await sleep(1500);
    assert.ok(fs.existsSync(keptFile), 'the record of a tab that was not closed stays');
    await invokeOk(app.driver, 'browser_tab_close', { id: fromKept.id });

    // A view that is not kept takes the tab's group with it, however well-formed the group; the
    // position stays.
    for (const view of ['v'.repeat(65), 'bad view']) {
      const loose = await open('loose');
      await invokeOk(app.driver, 'browser_tab_close', { id: loose, place: { view, index: 3, group: 'g1' } });
      const looseFile = await waitFor(() => {
        const f = findFile(app.home.dir, `${loose}.json`);
        return f && JSON.parse(fs.readFileSync(f, 'utf8')).closedAt ? f : null;
      }, { what: 'the closed record without its view' });
      const looseMeta = JSON.parse(fs.readFileSync(looseFile, 'utf8'));
      assert.deepEqual(Object.keys(looseMeta), ['id', 'url', 'title', 'session', 'savedAt', 'closedAt', 'index', 'closedBy'], view);
      const row = (await invokeOk(app.driver, 'browser_tabs_closed')).find((r) => r.id === loose);
      assert.equal(row.index, 3, JSON.stringify(row));
      assert.equal('group' in row, false, JSON.stringify(row));
      assert.equal('view' in row, false, JSON.stringify(row));
    }
  });

  test('the closed list keeps the 20 newest records, then leaves out open tabs, web-app, clean and removed-profile tabs', async () => {
    const live = await open('still-open');
    const dir = path.dirname(findFile(app.home.dir, 'profiles.json')) + '/tabstate';
    fs.mkdirSync(dir, { recursive: true });
    const base = Date.now() + 3_600_000;  // newer than anything the other tests closed
    const made = [];
    const record = (n, session, id = `bt${String(n).padStart(14, '0')}`) => {
      const at = base - n * 1000;
      fs.writeFileSync(path.join(dir, `${id}.json`), JSON.stringify({ id, url: `https://r${n}.example/`, title: `r${n}`, session, savedAt: at, closedAt: at, closedBy: 'user' }), { mode: 0o600 });
      made.push(id);
      return id;
    };
    const profile = { kind: 'profile', id: 'default' };
    // Newest first: three web-app tabs, a clean tab, a removed profile's, the open tab, then plain ones.
    for (let n = 0; n < 3; n++) record(n, { kind: 'app', id: 'mail' });
    record(3, { kind: 'clean' });
    record(4, { kind: 'profile', id: 'gone' });
    record(5, profile, live);
    record(6, { kind: 'project', root: app.home.dir });
    record(7, { kind: 'window', label: 'main' });
    for (let n = 8; n < 25; n++) record(n, profile);
    try {
      const rows = await invokeOrdered(app.driver, 'browser_tabs_closed');
      const ours = rows.filter((r) => made.includes(r.id));
      // The cut to 20 comes first: of records 0..19 the six refused ones leave 14.
      assert.deepEqual(ours.map((r) => r.title), Array.from({ length: 14 }, (_, i) => `r${i + 6}`));
      assert.deepEqual(ours[2], { id: made[8], url: 'https://r8.example/', title: 'r8', favicon: null, session: profile, closedAt: base - 8000, closedBy: 'user' });
      // Each row's keys, and its session's, reach the window in alphabetical order.
      assert.deepEqual(Object.keys(ours[2]), ['closedAt', 'closedBy', 'favicon', 'id', 'session', 'title', 'url']);
      assert.deepEqual(Object.keys(ours[2].session), ['id', 'kind']);
      assert.deepEqual(Object.keys(ours.find((r) => r.session.kind === 'project').session), ['kind', 'root']);
      assert.equal(rows.length, 20 - 6);
    } finally {
      for (const id of made) if (id !== live) fs.rmSync(path.join(dir, `${id}.json`), { force: true });
      await invokeOk(app.driver, 'browser_tab_close', { id: live });
    }
  });

  test('a page hidden only because the interface covers it is not saved as hidden; a hide for another reason is', async () => {
    const id = await open('covered');
    const show = (args) => invokeOk(app.driver, 'browser_tab_show', { args: { id, ...args } });
    await show({ x: 0, y: 0, w: 200, h: 150, visible: true });
    await show({ visible: false, reason: 'covered' });
    await sleep(6000);
    assert.equal(findFile(app.home.dir, `${id}.json`), null, 'no save after a covered hide');
    // Only the exact word is "covered": another spelling is a hide like any other.
    await show({ visible: false, reason: 'Covered' });
    await waitFor(() => findFile(app.home.dir, `${id}.json`), { what: 'the save 5 s after a real hide', timeoutMs: 15_000 });
    await invokeOk(app.driver, 'browser_tab_close', { id });
  });

  test('the 17th profile is refused; removing one closes its tab, deletes its history and leaves the workspace', async () => {
    const made = [];
    for (let i = 0; i < 15; i++) made.push(await invokeOk(app.driver, 'browser_profile_add', { name: `P${i}`, color: null }));
    assert.equal((await invoke(app.driver, 'browser_profile_add', { name: 'one too many', color: null })).error, 'at most 16 profiles');
    assert.equal((await invokeOk(app.driver, 'browser_state')).profiles.length, 16);

    const victim = made[0].id;
    const tab = await open('visited', { kind: 'profile', id: victim });
    const history = await waitFor(() => findFile(app.home.dir, `${victim}.json`) ?? null, { what: 'the profile history file', timeoutMs: 15_000 });
    assert.ok(history.includes(`${path.sep}history${path.sep}`));
    await invokeOk(app.driver, 'ws_catalog_create', { entry: { id: 'wsp', name: 'Work' } });
    await invokeOk(app.driver, 'ws_catalog_patch', { id: 'wsp', patch: { browserProfile: victim } });

    assert.equal(await invokeOk(app.driver, 'browser_profile_remove', { id: victim }), null);
    const snap = await invokeOk(app.driver, 'browser_state');
    assert.equal(snap.tabs.some((t) => t.id === tab), false, 'its tab closed');
    assert.equal(snap.profiles.some((p) => p.id === victim), false);
    assert.equal(fs.existsSync(history), false, 'its history file is gone');
    const catalog = await invokeOk(app.driver, 'ws_catalog_load');
    const item = (catalog.items ?? catalog.catalog?.items ?? {}).wsp;
    assert.ok(item, JSON.stringify(catalog));
    assert.equal(item.browserProfile, undefined);
    assert.equal((await invoke(app.driver, 'browser_profile_remove', { id: 'nope' })).error, 'no such profile');
  });

  test('blocking, extensions and the default browser say what this platform does', async () => {
    assert.equal((await invoke(app.driver, 'browser_blocking', { op: { op: 'update' } })).error, 'content blocking is not available on this system yet');
    const status = await invokeOk(app.driver, 'browser_blocking', { op: { op: 'status', tab: null } });
    assert.equal(status.available, false);
    assert.equal(status.lists[0].rules, 61);
    assert.deepEqual([status.checkedAt, status.lists[1].updatedAt], [null, null], 'no list was ever fetched');
    assert.ok(findDir(app.home.dir, 'blocking', 'browser'), 'the first load makes the folder of the stored list figures');
    const id = await open('blocked');
    const loads = pages.paths().filter((u) => u === '/blocked.html').length;
    const site = await invokeOk(app.driver, 'browser_blocking', { op: { op: 'site', site: ' WWW.Example.com ', on: false, tab: id } });
    assert.deepEqual([site.site, site.on, site.reloadedTabs], ['example.com', false, [id]]);
    await waitFor(() => pages.paths().filter((u) => u === '/blocked.html').length > loads, { what: 'the reload of the tab' });
    // A sleeping tab is woken to be reloaded, as any move of the browser's own wakes it.
    assert.deepEqual(await invokeOk(app.driver, 'browser_tab_sleep', { id }), { asleep: id, freed: 0 });
    const slept = pages.paths().filter((u) => u === '/blocked.html').length;
    const again = await invokeOk(app.driver, 'browser_blocking', { op: { op: 'site', site: 'example.com', on: true, tab: id } });
    assert.deepEqual(again.reloadedTabs, [id]);
    await waitFor(() => pages.paths().filter((u) => u === '/blocked.html').length > slept, { what: 'the sleeping tab woken and loaded' });
    await invokeOk(app.driver, 'browser_blocking', { op: { op: 'site', site: 'example.com', on: false } });
    const settings = await invokeOk(app.driver, 'settings_load');
    assert.deepEqual(settings.browser.blockingOffSites, ['example.com']);
    // Refusals, in the order the checks meet them: a bad site is told before a missing switch.
    const unknown = 'unknown blocking op (status | update | site)';
    const refusals = [
      [{ op: 'nope' }, unknown],
      [{}, unknown],
      ['status', unknown],
      [{ op: 'site', on: false }, 'site is missing'],
      [{ op: 'site', site: 'example.com' }, 'on is missing'],
      [{ op: 'site', site: 'ftp://Example.com/x' }, 'not a site: ftp://Example.com/x (a host like example.com)'],
    ];
    for (const [op, error] of refusals) assert.equal((await invoke(app.driver, 'browser_blocking', { op })).error, error, JSON.stringify(op));
    const withTab = await invokeOk(app.driver, 'browser_blocking', { op: { op: 'status', tab: id } });
    assert.deepEqual(withTab.tab, { id, url: '', site: null, reason: 'off', blocking: false, blocked: 0 });
    for (const tab of [7, 'bt00000000000000'])
      assert.equal('tab' in (await invokeOk(app.driver, 'browser_blocking', { op: { op: 'status', tab } })), false, String(tab));

    const ext = await invokeOk(app.driver, 'browser_extensions');
    assert.deepEqual([ext.supported, ext.reason, ext.items.length], [false, 'Extensions are not available on Linux in this version of kivo.', 0]);
    assert.equal((await invoke(app.driver, 'browser_extension_add', { path: '/tmp' })).error, 'Extensions are not available on Linux in this version of kivo.');
    assert.deepEqual(await invokeOk(app.driver, 'browser_default_status'),
      { supported: false, isDefault: false, current: null, reason: 'Setting kivo as the default browser is not available on Linux in this version of kivo.' });
    assert.equal((await invoke(app.driver, 'browser_default_set')).error, 'Setting kivo as the default browser is not available on Linux in this version of kivo.');
  });
});
