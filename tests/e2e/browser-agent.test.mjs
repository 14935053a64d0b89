// Browser actions of a coding agent in the real application: the official MCP SDK client
// on `kivo mcp` and the `kivo` command line open a tab on a local page, navigate it, go
// back, list the tabs, zoom, mute, duplicate it with its back and forward list and close,
// each checked in the real window's tab views; the user's sharing settings and take-over
// refuse what they should.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { By } from 'selenium-webdriver';
import { execFile, execFileSync } from 'node:child_process';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';
import { painted } from './lib/paint.mjs';

const HIDDEN = '(hidden: the user does not share this signed-in session with agents)';

function startPages() {
  const pages = {
    '/a.html': '<title>A</title><body>a</body>',
    '/b.html': '<title>B</title><body>b</body>',
    // The alert comes after the load; once it is answered the page goes on and says so.
    '/alert.html': '<title>Alert</title><body>alert<script>setTimeout(() => { alert("Hello from the page"); document.title = "Answered"; }, 300);</script></body>',
  };
  return startPageServer({ ...pages, '/search': '<title>Results</title><body>results</body>' });
}

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

describe('browser actions of an agent in the real window', { timeout: 240_000 }, () => {
  let app;
  let pages;
  let client;
  let controlDir;
  let settingsFile;
  const url = (p) => `http://127.0.0.1:${pages.port}${p}`;
  // The window's own record of a tab, as the browser store keeps it from the back end's events.
  const windowTab = (id) => app.driver.executeScript(
    'const t = window.__KIVO_BROWSER__?.useBrowser.getState().tabs[arguments[0]]; return t ? { url: t.url, title: t.title, zoom: t.zoom, muted: t.muted, agent: t.agent } : null', id);
  // The command line runs beside this process's page server, so never synchronously.
  const kivo = (args) => new Promise((resolve) => {
    execFile(kivoLink, args, { env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), timeout: 60_000 }, (e, out, err) =>
      resolve({ code: e ? (e.code ?? 1) : 0, out, err }));
  });
  const mcp = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { isError: r.isError === true, text: textOf(r) };
  };
  const writeSettings = (browser) => {
    // The rest of the document stays as the window wrote it.
    fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
    let doc = {};
    try { doc = JSON.parse(fs.readFileSync(settingsFile, 'utf8')); } catch { /* none yet */ }
    fs.writeFileSync(settingsFile, JSON.stringify({ ...doc, browser: { ...(doc.browser ?? {}), shareWithAgents: undefined, notSharedWithAgents: undefined, ...browser } }));
  };

  before(async () => {
    pages = await startPages();
    app = await startApp({ control: { enabled: true, external: true } });
    controlDir = path.join(app.home.headlessHome, 'control');
    // A Browser view on the stage, where the agent's tabs show.
    const dock = await waitFor(async () => (await app.driver.findElements(By.css('[data-dock] [data-app="browser"]')))[0], { what: 'the dock button' });
    await dock.click();
    await waitFor(() => app.driver.executeScript('return !!document.querySelector("[data-browser-view]")'), { what: 'the Browser view' });
    settingsFile = path.join(app.home.headlessHome, '.config', 'com.tarnwick.kivo', 'settings.json');
    client = new Client({ name: 'e2e-browser-agent', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    pages?.close();
  });

  test('the back end answers a bad action with the reader\'s words', async () => {
    const r = await invoke(app.driver, 'browser_agent', { args: { action: { action: 'navigate', url: 5 } } });
    assert.deepEqual(r, { ok: false, error: 'bad action: invalid type: integer `5`, expected a string' });
    const none = await invoke(app.driver, 'browser_agent', { args: { by: 'x' } });
    assert.equal(none.ok, false);
    assert.match(none.error, /missing field `action`/);
  });

  let tab;
  test('kivo browser.open opens a clean tab titled A in the window', async () => {
    const out = await kivo(['browser.open', `url=${url('/a.html')}`, 'session={"kind":"clean"}', '--json']);
    assert.equal(out.code, 0, out.err);
    const answer = JSON.parse(out.out);
    assert.equal(answer.title, 'A');
    assert.equal(answer.url, url('/a.html'));
    tab = answer.tab;
    const shown = await waitFor(async () => {
      const t = await windowTab(tab);
      return t && t.title === 'A' ? t : null;
    }, { what: 'the tab in the window' });
    assert.equal(shown.agent.last, `Open ${url('/a.html')}`);
    assert.equal(shown.agent.active, true);
    // The first tab an agent uses says so, with the way to its activity.
    const notice = await waitFor(() => app.driver.executeScript(`const t = [...document.querySelectorAll("[data-toast]")]
      .find((e) => / is using the browser/.test(e.textContent));
      return t ? { text: t.textContent, buttons: [...t.querySelectorAll("button")].map((b) => b.textContent.trim()) } : null;`),
      { what: 'the agent notice' });
    assert.match(notice.text, /^(An agent|.+) is using the browser/);
    assert.ok(notice.buttons.includes('Activity'), JSON.stringify(notice));
    // The Activity log lists the open, as the user sees it.
    const log = JSON.parse((await mcp('activity.list', { area: 'browser' })).text);
    assert.ok(log.entries.some((e) => e.action === 'browser.open' && e.ok === true), JSON.stringify(log.entries));
  });

  test('navigate and back answer page states; back on a fresh tab is refused', async () => {
    const nav = await mcp('browser.navigate', { tab, url: url('/b.html') });
    assert.equal(nav.isError, false, nav.text);
    assert.deepEqual(JSON.parse(nav.text), { tab, result: { loading: false, title: 'B', url: url('/b.html') } });
    await waitFor(async () => ((await windowTab(tab))?.title === 'B' ? true : null), { what: 'B in the window' });
    const back = await mcp('browser.back', { tab });
    assert.equal(back.isError, false, back.text);
    assert.deepEqual(JSON.parse(back.text), { tab, result: { loading: false, title: 'A', url: url('/a.html') } });
    const fresh = JSON.parse((await mcp('browser.open', { url: url('/b.html'), session: { kind: 'clean' } })).text);
    const refused = await mcp('browser.back', { tab: fresh.tab });
    assert.equal(refused.isError, true);
    assert.match(refused.text, /no page to go back to in this tab/);
    const closed = await mcp('browser.close', { tab: fresh.tab });
    assert.deepEqual(JSON.parse(closed.text), { tab: fresh.tab, result: { closed: fresh.tab } });
    await waitFor(async () => ((await windowTab(fresh.tab)) === null ? true : null), { what: 'the closed tab gone from the window' });
  });

  test('navigate answers what really happened: a refused address, a refused connection, a search with the chosen engine or the default one', async () => {
    const state = async () => JSON.parse((await mcp('browser.state', { tab })).text).result;
    const refused = await mcp('browser.navigate', { tab, url: 'http://ipc.localhost/steal' });
    assert.equal(refused.isError, true);
    assert.match(refused.text, /kivo does not open this address in its browser/);
    assert.equal((await state()).url, url('/a.html'));
    await waitFor(async () => ((await windowTab(tab))?.url === url('/a.html') ? true : null), { what: 'the address the tab still shows' });
    // An address that carries a password is refused, naming its host, before any page loads,
    // for every session but a clean one (where sign-in forms are tested).
    const signIn = /^Error \(refused — do not retry without asking the user\): the sign-in in this address \(127\.0\.0\.1\) is a password field: kivo does not let agents type passwords \(only in clean sessions, for testing\) — ask the user to sign in with browser\.handoff \{message: "Sign in, then press Done"\}$/;
    for (const args of [{ url: ` ${url('/b.html').replace('//', '//ann:secret@')} ` },
      { url: url('/b.html').replace('//', '//ann:secret@'), session: { kind: 'profile', id: 'default' } }]) {
      const answer = await mcp('browser.open', args);
      assert.equal(answer.isError, true, answer.text);
      assert.match(answer.text, signIn, JSON.stringify(args));
    }
    assert.ok(!pages.paths().some((p) => p.includes('secret')), JSON.stringify(pages.paths()));
    assert.equal((await state()).url, url('/a.html'));
    // The engine never connects to port 9: the load fails, and the failure, with its reason, is the answer.
    const closed = await mcp('browser.navigate', { tab, url: 'http://127.0.0.1:9/' });
    assert.equal(closed.isError, true, closed.text);
    assert.match(closed.text, /could not load http:\/\/127\.0\.0\.1:9\/: port 9 is a restricted port: the browser engine does not connect to it$/);
    // No engine chosen, an engine that does not exist (or in the wrong case), or the user's own
    // template that is no web address: the words are searched with the default engine (whose
    // load fails here, with no network), never refused.
    const google = /https:\/\/www\.google\.com\/search\?q=kivo\+secret\+words/;
    for (const settings of [{}, { searchEngine: 'Bing' }, { searchEngine: 'nope' },
      { searchEngine: 'custom', searchCustom: 'ftp://x/?q=%s' }, { searchEngine: 'custom', searchCustom: `${url('/search')}?q=` }]) {
      writeSettings({ searchEngine: undefined, searchCustom: undefined, ...settings });
      const words = await mcp('browser.navigate', { tab, url: 'kivo secret words' });
      assert.match(words.text, google, JSON.stringify(settings));
      assert.doesNotMatch(words.text, /no search engine/);
    }
    writeSettings({ searchEngine: undefined, searchCustom: undefined });
    assert.ok(!pages.paths().some((p) => p.includes('secret')), JSON.stringify(pages.paths()));
    writeSettings({ searchEngine: 'custom', searchCustom: `${url('/search')}?q=%s` });
    const searched = await mcp('browser.navigate', { tab, url: 'kivo secret words' });
    assert.equal(searched.isError, false, searched.text);
    assert.equal(JSON.parse(searched.text).result.url, `${url('/search')}?q=kivo+secret+words`);
    assert.ok(pages.paths().includes('/search?q=kivo+secret+words'), JSON.stringify(pages.paths()));
    writeSettings({ searchEngine: undefined, searchCustom: undefined });
    const back = await mcp('browser.navigate', { tab, url: url('/a.html') });
    assert.equal(back.isError, false, back.text);
  });

  test('tabs lists the tab; zoom and mute reach the view', async () => {
    const list = JSON.parse((await mcp('browser.tabs', {})).text);
    const row = list.tabs.find((t) => t.id === tab);
    assert.ok(row, JSON.stringify(list));
    assert.equal(row.title, 'A');
    assert.deepEqual(row.session, { kind: 'clean' });
    const zoom = JSON.parse((await mcp('browser.viewport', { tab, zoomPercent: 150 })).text);
    assert.deepEqual(zoom, { tab, result: { zoomPercent: 150 } });
    await waitFor(async () => ((await windowTab(tab))?.zoom === 1.5 ? true : null), { what: 'the zoom in the window' });
    const wrong = await mcp('browser.viewport', { tab, zoomPercent: 20 });
    assert.equal(wrong.isError, true);
    assert.match(wrong.text, /zoomPercent must be 25–500 \(got 20\)/);
    const muted = JSON.parse((await mcp('browser.mute', { tab, audio: true })).text);
    assert.equal(muted.result.muted, true);
    await waitFor(async () => ((await windowTab(tab))?.muted === true ? true : null), { what: 'the muted flag in the window' });
  });

  test('select shows a tab in its view and duplicate copies it beside it', async () => {
    const other = JSON.parse((await mcp('browser.open', { url: url('/b.html'), session: { kind: 'clean' } })).text);
    const activeOf = (id) => app.driver.executeScript(`const st = window.__KIVO_STAGE__.getState();
      const v = Object.entries(st.views).find(([, x]) => x.state?.tabs?.some((t) => t.id === arguments[0]));
      return v ? v[1].state.active : null`, id);
    // The user is in another view beside the tab's Browser view on the stage: the agent's select
    // changes the view's tab, not where the keyboard is.
    const focused = () => app.driver.executeScript('return window.__KIVO_STAGE__.getState().focused ?? null');
    const [home0, wasPanel] = await app.driver.executeScript(`const s = window.__KIVO_STAGE__.getState();
      const b = Object.keys(s.views).find((id) => s.views[id].state?.tabs?.some((t) => t.id === arguments[0]));
      const wasPanel = s.panel === b;
      if (wasPanel) s.toStage(b);
      return [b, wasPanel]`, tab);
    assert.ok(await app.driver.executeScript('return JSON.stringify(window.__KIVO_STAGE__.getState().tree).includes(JSON.stringify(arguments[0]))', home0),
      'the Browser view on the stage');
    const mine = await waitFor(() => app.driver.executeScript(`const s = window.__KIVO_STAGE__.getState();
      const other = Object.keys(s.views).find((id) => s.views[id].app !== 'browser' && id !== s.panel);
      if (other && s.focused !== other) { s.focus(other); return null; }
      return other ?? null`), { what: 'the other view focused' })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await app.driver.executeScript('const s = window.__KIVO_STAGE__.getState(); return { focused: s.focused, panel: s.panel, tree: s.tree }'))}`); });
    // Focus stays put for a moment before the select (a view just placed may take it once).
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await focused(), mine);
    const selected = JSON.parse((await mcp('browser.select', { tab })).text);
    assert.deepEqual(selected, { tab, result: { selected: tab } });
    await waitFor(async () => ((await activeOf(tab)) === tab ? true : null), { what: 'the selected tab in its view' });
    assert.equal(await focused(), mine);
    if (wasPanel) await app.driver.executeScript('window.__KIVO_STAGE__.getState().toPanel(arguments[0])', home0);
    // A tab its view let go of (without closing it) is attached again, selected, to the
    // Browser view things open in, before the window would shelter it out of sight.
    const placeOf = (id) => app.driver.executeScript(`const st = window.__KIVO_STAGE__.getState();
      const v = Object.values(st.views).find((x) => x.app === 'browser' && x.state?.tabs?.some((t) => t.id === arguments[0]));
      return v ? { view: v.id, hidden: v.hiddenAt !== undefined, active: v.state.active ?? null } : null`, id);
    const home = await waitFor(() => placeOf(other.tab), { what: 'the other tab in a view' });
    await app.driver.executeScript(`const s = window.__KIVO_STAGE__.getState(); const v = s.views[arguments[0]];
      s.setViewState(v.id, { tabs: v.state.tabs.filter((t) => t.id !== arguments[1]) })`, home.view, other.tab);
    assert.equal(await placeOf(other.tab), null);
    assert.equal((await mcp('browser.select', { tab: other.tab })).isError, false);
    assert.deepEqual(await waitFor(() => placeOf(other.tab), { what: 'the let-go tab back in a view' }),
      { view: home.view, hidden: false, active: other.tab });
    await new Promise((r) => setTimeout(r, 3000));
    assert.deepEqual(await placeOf(other.tab), { view: home.view, hidden: false, active: other.tab });
    const dup = JSON.parse((await mcp('browser.duplicate', { tab })).text);
    assert.equal(dup.tab, tab);
    assert.notEqual(dup.result.duplicate, tab);
    assert.equal(dup.result.url, url('/a.html'));
    const copy = await waitFor(async () => windowTab(dup.result.duplicate), { what: 'the duplicate in the window' });
    assert.equal(copy.agent.last, `Duplicate of ${url('/a.html')}`);
    // The source's view is not asked for its back and forward list, and nothing of it was kept
    // or saved: the copy shows the page with no history, while its source can go back.
    const stateOf = async (id) => JSON.parse((await mcp('browser.state', { tab: id })).text).result;
    const source = await stateOf(tab);
    assert.equal(source.canGoBack, true, 'the source has pages behind it');
    const loaded = await waitFor(async () => { const s = await stateOf(dup.result.duplicate); return s.loading ? null : s; }, { what: 'the duplicate loaded' });
    assert.deepEqual([loaded.url, loaded.canGoBack, loaded.canGoForward], [source.url, false, false]);
    const back = await mcp('browser.back', { tab: dup.result.duplicate });
    assert.equal(back.isError, true, back.text);
    assert.match(back.text, /no page to go back to in this tab/);
    for (const id of [dup.result.duplicate, other.tab]) await mcp('browser.close', { tab: id });
  });

  test('sharing settings hide and refuse the signed-in profile', async () => {
    writeSettings({ shareWithAgents: false });
    const refused = await mcp('browser.open', { url: url('/a.html') });
    assert.equal(refused.isError, true);
    // Refused for the user, with the same code as the tab-strip actions' refusal (a page action's one below).
    assert.match(refused.text, /^Error \(refused — do not retry without asking the user\): the user does not share the signed-in profile “Default” with agents — use a clean or guest tab \(\{"kind":"clean"\}\), or ask them to share it in Settings › Browser › Agents/);
    writeSettings({});
    const own = JSON.parse((await mcp('browser.open', { url: url('/b.html') })).text);
    writeSettings({ notSharedWithAgents: ['default'] });
    const list = JSON.parse((await mcp('browser.tabs', {})).text);
    const hidden = list.tabs.find((t) => t.id === own.tab);
    assert.equal(hidden.url, HIDDEN);
    assert.equal(hidden.title, HIDDEN);
    assert.equal(list.tabs.find((t) => t.id === tab).title, 'A');
    // A page action and a tab-strip action on the tab are refused alike, for the user.
    const answers = [];
    for (const [action, args] of [['browser.read', { tab: own.tab }], ['browser.navigate', { tab: own.tab, url: url('/a.html') }], ['browser.pin', { tab: own.tab }]]) {
      const r = await mcp(action, args);
      assert.equal(r.isError, true, `${action}: ${r.text}`);
      answers.push(r.text);
    }
    const notShared = 'Error (refused — do not retry without asking the user): the user does not share the signed-in profile “Default” with agents — use a clean or guest tab ({"kind":"clean"}), or ask them to share it in Settings › Browser › Agents';
    assert.deepEqual(answers.map((t) => t.slice(0, notShared.length)), [notShared, notShared, notShared]);
    writeSettings({});
    await mcp('browser.close', { tab: own.tab });
  });

  test('blocking answers for an unshared tab with the hidden notice; a site switch names the site, or a tab it may read', async () => {
    const own = JSON.parse((await mcp('browser.open', { url: url('/a.html') })).text);
    const bothOrNeither = 'pass site (a host like example.com) or tab, not both';
    const unknown = 'bt00000000000000';
    const refusals = [
      ['browser.blockingSite', { on: false }, bothOrNeither],
      ['browser.blockingSite', { site: 'a.example', tab: own.tab, on: false }, bothOrNeither],
      ['browser.blockingSite', { tab: unknown, on: false }, `no tab ${unknown} — list them with browser.tabs`],
      ['browser.blocking', { tab: unknown }, `no tab ${unknown} — list them with browser.tabs`],
    ];
    for (const [action, args, error] of refusals) {
      const r = await mcp(action, args);
      assert.equal(r.isError, true, `${action} ${JSON.stringify(args)}: ${r.text}`);
      assert.ok(r.text.includes(error), `${action} ${JSON.stringify(args)}: ${r.text}`);
    }
    writeSettings({ notSharedWithAgents: ['default'] });
    try {
      const report = JSON.parse((await mcp('browser.blocking', { tab: own.tab })).text);
      assert.deepEqual([report.tab.url, report.tab.site], [HIDDEN, HIDDEN]);
      const byTab = await mcp('browser.blockingSite', { tab: own.tab, on: false });
      assert.equal(byTab.isError, true);
      assert.ok(byTab.text.startsWith("Error (refused — do not retry without asking the user): the user does not share this tab's signed-in session with agents — pass the site instead"), byTab.text);
      const bySite = JSON.parse((await mcp('browser.blockingSite', { site: 'WWW.Blocked.Example', on: false })).text);
      assert.deepEqual([bySite.site, bySite.on, bySite.reloadedTabs, bySite.offSites.includes('blocked.example')], ['blocked.example', false, [], true]);
      assert.equal(typeof bySite.blockTrackers, 'boolean');
    } finally {
      writeSettings({});
    }
    const back = JSON.parse((await mcp('browser.blockingSite', { site: 'blocked.example', on: true })).text);
    assert.equal(back.offSites.includes('blocked.example'), false);
    await mcp('browser.close', { tab: own.tab });
  });

  test('history reads and deletes the shared profile\'s visits, and refuses a profile the user keeps', async () => {
    // The user's own visit: what agents open stays out of the history.
    const own = await openListedTab(app.driver, { url: url('/b.html') });
    let last = null;
    const seen = () => mcp('browser.history', {}).then((r) => (last = r.text, JSON.parse(r.text)));
    const read = await waitFor(async () => {
      const r = await seen();
      return r.visits?.some((v) => v.url === url('/b.html')) ? r : null;
    }, { what: 'the visit in the history', timeoutMs: 10_000 }).catch((e) => { throw new Error(`${e.message}: ${last}`); });
    assert.ok(read.visits.length <= 100);
    const removed = JSON.parse((await mcp('browser.historyDelete', { url: url('/b.html') })).text);
    assert.equal(removed.profile, 'default');
    assert.ok(removed.removed >= 1, JSON.stringify(removed));
    assert.ok(!(await seen()).visits.some((v) => v.url === url('/b.html')));
    const nothing = await mcp('browser.historyDelete', {});
    assert.equal(nothing.isError, true);
    assert.match(nothing.text, /say what to delete/);
    const unknown = await mcp('browser.history', { profile: 'nope' });
    assert.match(unknown.text, /no browser profile “nope” — list them with browser.profiles/);
    writeSettings({ notSharedWithAgents: ['default'] });
    const kept = await mcp('browser.history', {});
    assert.equal(kept.isError, true);
    assert.match(kept.text, /does not share/);
    writeSettings({});
    const links = JSON.parse((await mcp('browser.recentLinks', {})).text);
    assert.ok(Array.isArray(links.links));
    assert.ok(links.links.every((l) => l.source !== 'page' && l.source !== 'user'));
    await invokeOk(app.driver, 'browser_tab_close', { id: own.id });
  });

  test('behind the engine\'s alert nothing claims success: the agent is told what holds the page until the user answers it', async () => {
    const opened = JSON.parse((await mcp('browser.open', { url: url('/alert.html'), session: { kind: 'clean' } })).text);
    const id = opened.tab;
    // What holds the page is named as soon as the alert is up, by a wait that gets no answer.
    const holds = /the page shows an alert “Hello from the page” and waits for it; page dialogs cannot be answered on Linux in this version of kivo, so nothing runs or loads in the tab until the user answers it there — or browser\.close ends the tab$/;
    const waited = await waitFor(async () => {
      const r = await mcp('browser.wait', { tab: id, text: 'never there', timeoutMs: 300 });
      return holds.test(r.text) ? r : null;
    }, { what: 'the wait told of the alert', timeoutMs: 20_000 });
    assert.equal(waited.isError, true);
    // The engine's dialog is not one an agent can answer: none is recorded on the tab.
    const row = JSON.parse((await mcp('browser.tabs', {})).text).tabs.find((t) => t.id === id);
    assert.equal('dialog' in row, false, JSON.stringify(row));
    const st = JSON.parse((await mcp('browser.state', { tab: id })).text);
    assert.equal('dialog' in st.result, false, JSON.stringify(st));
    // Answering it is refused with what holds the page, not as if no dialog were open.
    const answered = await mcp('browser.dialog', { tab: id, accept: true });
    assert.equal(answered.isError, true);
    assert.match(answered.text, holds);
    // A page action is refused at once with what holds the page.
    const snap = await mcp('browser.snapshot', { tab: id });
    assert.equal(snap.isError, true);
    assert.doesNotMatch(snap.text, /timed out/);
    assert.match(snap.text, holds);
    // Nothing loads behind the dialog: a navigation is not answered as under way.
    const nav = await mcp('browser.navigate', { tab: id, url: url('/b.html') });
    assert.equal(nav.isError, true, nav.text);
    assert.match(nav.text, new RegExp(`${url('/b.html').replace(/[.?]/g, '\\$&')} is not loaded: `));
    assert.match(nav.text, holds);
    // The engine's own dialog is what the user answers, with the real pointer in the tab's view:
    // the window is brought onto the screen first.
    const title = await app.driver.getTitle();
    for (const w of execFileSync('xdotool', ['search', '--name', `^${title}$`]).toString().trim().split('\n'))
      execFileSync('xdotool', ['windowmove', w, '0', '0']);
    await waitFor(() => app.driver.executeScript('return window.screenX >= 0 && window.screenY >= 0 && window.screenX < screen.width / 2 && window.screenY < screen.height / 2'),
      { what: 'the window on the screen' });
    const where = await app.driver.executeScript('return [window.screenX, window.screenY]');
    const rect = { x: 60, y: 140, w: 480, h: 320 };
    await invokeOk(app.driver, 'browser_tab_show', { args: { id, ...rect, visible: true, focus: true } });
    // The view is placed with the window's next frames; a click after them lands in the page.
    await painted(app.driver, { what: 'the tab shown' });
    // The engine centres its dialog in the view; its one button sits below the message.
    execFileSync('xdotool', ['mousemove', String(where[0] + rect.x + rect.w / 2), String(where[1] + rect.y + rect.h / 2 + 56), 'click', '1']);
    // The page goes on, and the navigation that waited behind the dialog then loads.
    await waitFor(async () => {
      const t = JSON.parse((await mcp('browser.tabs', {})).text).tabs.find((x) => x.id === id);
      return t && !t.loading && t.title === 'B' && t.url === url('/b.html') ? t : null;
    }, { what: 'the dialog answered and the page loaded', timeoutMs: 15_000 });
    const again = await mcp('browser.snapshot', { tab: id });
    assert.equal(again.isError, false, again.text);
    assert.match(JSON.parse(again.text).result.snapshot, /- text: b$/m);
    await mcp('browser.close', { tab: id });
  });

  test('after a take-over navigate is refused while state answers', async () => {
    // The user presses "Take over" in the tab's agent bar.
    const selected = JSON.parse((await mcp('browser.select', { tab })).text);
    assert.deepEqual(selected, { tab, result: { selected: tab } });
    const bar = await waitFor(async () => {
      const found = await app.driver.findElements(By.css(`[data-browser-agent-bar="${tab}"] button`));
      return found.length ? found : null;
    }, { what: 'the agent bar of the tab' });
    assert.equal(await bar[0].getText(), 'Take over');
    const barText = () => app.driver.executeScript('return document.querySelector(`[data-browser-agent-bar="${arguments[0]}"]`)?.textContent ?? ""', tab);
    assert.match(await barText(), / is using this tab · /);
    // The agent's steps fold out under the bar, numbered, and fold away again.
    const toggle = bar.at(-1);
    const count = await toggle.getText();
    assert.match(count, /^\d+ steps?$/);
    await toggle.click();
    await waitFor(async () => ((await toggle.getText()) === 'Hide steps' ? true : null), { what: 'the steps shown' });
    const listed = await app.driver.executeScript('return document.querySelectorAll(`[data-browser-agent-bar="${arguments[0]}"] ol li`).length', tab);
    assert.equal(`${listed} ${listed === 1 ? 'step' : 'steps'}`, count);
    await toggle.click();
    await waitFor(async () => ((await toggle.getText()) === count ? true : null), { what: 'the steps folded' });
    await bar[0].click();
    await waitFor(async () => ((await windowTab(tab))?.agent?.last === 'You took over' ? true : null), { what: 'the take-over in the window' });
    const banner = await app.driver.executeScript('return document.querySelector(`[data-browser-agent-bar="${arguments[0]}"]`)?.textContent ?? ""', tab);
    assert.match(banner, /You took over this tab — agents can't act on it\./);
    const nav = await mcp('browser.navigate', { tab, url: url('/b.html') });
    assert.equal(nav.isError, true);
    assert.match(nav.text, /the user took over this tab — ask them to hand it back \(“Let agent continue”\), or open a new tab/);
    const st = JSON.parse((await mcp('browser.state', { tab })).text);
    assert.equal(st.result.url, url('/a.html'));
    assert.equal(st.result.agent.paused, true);
    // Handing the tab back works over a take-over too, and answers without the tab wrapping.
    assert.deepEqual(JSON.parse((await mcp('browser.release', { tab })).text), { released: tab });
    await waitFor(async () => ((await windowTab(tab))?.agent?.last === 'Handed back to you' ? true : null), { what: 'the hand-back in the window' });
    assert.equal((await windowTab(tab)).agent.active, false);
    await app.driver.findElement(By.css(`[data-browser-agent-bar="${tab}"] button`)).click();
    await waitFor(async () => ((await windowTab(tab))?.agent?.last === 'Agent may continue' ? true : null), { what: 'the agent let go on' });
    const closed = JSON.parse((await mcp('browser.close', { tab })).text);
    assert.deepEqual(closed, { tab, result: { closed: tab } });
  });
});
