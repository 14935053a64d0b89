// Installed web apps for a coding agent in the real application: the official MCP SDK client on
// `kivo mcp` lists the web-app actions, opens an app (answering once its title is known), reads
// its page's outline and clicks in it (a link out of its scope opening beside it in a browser
// tab; a file from outside the projects waiting for the user's answer), and sees the page of
// an app the user does not share hidden — and refused before it is opened.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';
import { findFile, startSite } from './lib/webapp-site.mjs';

const HIDDEN = '(hidden: the user does not share this signed-in session with agents)';
const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

describe('web apps for an agent', { timeout: 240_000 }, () => {
  let app;
  let site;
  let client;
  let settingsFile;
  let mail;
  let chat;
  const mcp = async (action, args = {}) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { isError: r.isError === true, text: textOf(r) };
  };
  const ok = async (action, args) => {
    const r = await mcp(action, args);
    assert.equal(r.isError, false, r.text);
    return JSON.parse(r.text);
  };
  const writeSettings = (browser) => {
    fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
    let doc = {};
    try { doc = JSON.parse(fs.readFileSync(settingsFile, 'utf8')); } catch { /* none yet */ }
    fs.writeFileSync(settingsFile, JSON.stringify({ ...doc, browser: { ...(doc.browser ?? {}), notSharedWithAgents: undefined, ...browser } }));
  };

  before(async () => {
    site = await startSite();
    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    settingsFile = path.join(app.home.headlessHome, '.config', 'com.tarnwick.kivo', 'settings.json');
    mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Fixture Mail' } });
    chat = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/inbox`, scope: `${site.base}/app/`, name: 'Kept', account: 'Private' } });
    client = new Client({ name: 'e2e-webapps-agent', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.server.close();
  });

  test('the web-app catalogue has its 47 actions, list first and release last; the window offers four more', async () => {
    const schema = await invokeOk(app.driver, 'webapps_agent_schema', {});
    assert.equal(schema.length, 47);
    assert.equal(schema[0].action, 'list');
    assert.equal(schema[17].action, 'readText');
    assert.equal(schema.at(-1).action, 'release');
    for (const e of schema) {
      assert.deepEqual(Object.keys(e).sort(), ['action', 'description', 'inputSchema']);
      if (['list', 'catalog', 'install'].includes(e.action)) assert.deepEqual(e.inputSchema.required, []);
      else assert.equal(e.inputSchema.required[0], 'app', e.action);
      assert.ok(!('tab' in e.inputSchema.properties), e.action);
    }
    assert.deepEqual(schema.find((e) => e.action === 'update').inputSchema.properties.zoomPercent, { maximum: 500, minimum: 25, type: 'number' });
    const offered = await waitFor(async () => {
      const r = await client.callTool({ name: 'kivo_actions', arguments: { area: 'webapps' } });
      const ids = [...new Set(textOf(r).match(/webapps\.[A-Za-z]+/g) ?? [])];
      return ids.length >= 51 ? ids : null;
    }, { what: 'the window\'s webapps actions', timeoutMs: 20_000 });
    const extra = offered.filter((id) => !schema.some((e) => `webapps.${e.action}` === id)).sort();
    assert.deepEqual(extra, ['webapps.addToWorkspace', 'webapps.batch', 'webapps.move', 'webapps.removeFromWorkspace']);
    const move = await mcp('webapps.move', { app: mail.id, window: 'main' });
    assert.equal(move.isError, true);
    assert.match(move.text, /Moving a web app to another window is not available on Linux in this version of kivo: open it from the dock in the other window instead/);
  });

  test('open answers once the page\'s title is known; read gives its outline; click follows its link', async () => {
    await app.driver.executeScript(`window.__appEvents = [];
      for (const name of ['webapps:open', 'webapps:close'])
        window.__KIVO_INTERNALS__.listen(name, (e) => window.__appEvents.push({ name, p: e && e.payload !== undefined ? e.payload : e }));`);
    const opened = await ok('webapps.open', { app: 'Fixture Mail' });
    assert.equal(opened.app, mail.id);
    // The window is told, under the agent's name, and shows the app's view.
    const told = await waitFor(() => app.driver.executeScript('return window.__appEvents.find((e) => e.name === "webapps:open")'), { what: 'webapps:open' });
    assert.deepEqual(told.p, { app: mail.id, by: 'e2e-webapps-agent 1.0.0', reveal: true, tab: opened.tab });
    await waitFor(async () => (await app.driver.findElements({ css: `[data-webapp-view="${mail.id}"]` })).length > 0, { what: 'the app\'s view shown' });
    assert.equal(opened.title, 'Fixture Mail');
    assert.equal(opened.url, `${site.base}/app/`);
    const page = await ok('webapps.read', { app: mail.id });
    const text = JSON.stringify(page);
    assert.match(text, /Fixture inbox/);
    assert.match(text, /A page elsewhere/);
    const state = await ok('webapps.state', { app: mail.id });
    assert.equal(state.running, true);
    assert.equal(state.inScope, true);
    assert.equal(state.title, 'Fixture Mail');
    assert.equal(state.name, 'Fixture Mail');
    assert.equal(state.zoomPercent, 100);
    // The app's eleven settings and what its page shows; no load error or dialog while none is there.
    assert.deepEqual(Object.keys(state).sort(), ['account', 'app', 'background', 'hasIcon', 'inScope', 'name', 'notifications',
      'restartAboveMb', 'restoreLast', 'running', 'scope', 'session', 'shortcuts', 'startUrl', 'title', 'unread', 'url', 'zoomPercent']);
    assert.deepEqual([state.account, state.restartAboveMb, state.session], [null, 'auto', { kind: 'own' }]);
    const { catalog } = await ok('webapps.catalog');
    assert.deepEqual([catalog.length, catalog[0].id, catalog.at(-1).id], [19, 'linear', 'todoist']);
    assert.ok(!('extraScopes' in catalog[0]) && !('siteLabel' in catalog[0]), JSON.stringify(catalog[0]));
    const list = await ok('webapps.list');
    assert.deepEqual(list.apps.map((a) => a.id), [mail.id, chat.id]);
    assert.equal(list.apps[0].running, true);
    assert.equal(list.apps[0].unread, 5, 'the badge the page set');
    const bad = await mcp('webapps.nope', { app: mail.id });
    assert.equal(bad.isError, true);
  });

  test('page actions run on the app\'s own page: its tab replaces a given one, home goes to its start, the answer names app, tab and result', async () => {
    const opened = await ok('webapps.open', { app: mail.id });
    // The action layer checks arguments against the catalogue; the command underneath gets
    // whatever a caller sends, so it is asked directly for what the catalogue would refuse.
    const direct = (action) => invokeOk(app.driver, 'webapps_agent', { args: { action, by: 'e2e' } });
    const outline = await direct({ action: 'read', app: mail.id, tab: 'bt00000000000000' });
    assert.deepEqual(Object.keys(outline).sort(), ['app', 'result', 'tab']);
    assert.equal(outline.app, mail.id);
    assert.equal(outline.tab, opened.tab, 'the tab of the app, not the given one');
    assert.match(JSON.stringify(outline.result), /Fixture inbox/);
    // `snapshot`, which the catalogue does not list, is the same outline.
    const snap = await direct({ action: 'snapshot', app: mail.id });
    assert.deepEqual([snap.app, snap.tab], [mail.id, opened.tab]);
    assert.match(JSON.stringify(snap.result), /Fixture inbox/);
    // The page model's own options reach it, though the catalogue lists only the length.
    const lean = await ok('webapps.read', { app: mail.id, mode: 'interactive', viewportOnly: true });
    assert.match(JSON.stringify(lean.result), /Compose/);
    // `readText` is the page's text, through the browser's `read`.
    const text = await ok('webapps.readText', { app: mail.id });
    assert.equal(text.tab, opened.tab);
    assert.match(JSON.stringify(text.result), /Fixture inbox/);
    await ok('webapps.navigate', { app: mail.id, url: `${site.base}/app/inbox` });
    await waitFor(async () => (await ok('webapps.state', { app: mail.id })).url === `${site.base}/app/inbox`, { what: 'the inbox shown' });
    await direct({ action: 'home', app: mail.id, url: `${site.base}/out` });
    await waitFor(async () => (await ok('webapps.state', { app: mail.id })).url === mail.startUrl, { what: 'the start address, not the given one' });
    // A `hard` that is not true is a plain reload through the browser, and is not passed on.
    const reloaded = await ok('webapps.reload', { app: mail.id, hard: 'true' });
    assert.equal(reloaded.tab, opened.tab);
    assert.ok(!('hard' in reloaded), JSON.stringify(reloaded));
    // A hard reload is the app's own: the page's summary with `hard`; stop answers it with `stopped`.
    const hard = await ok('webapps.reload', { app: mail.id, hard: true });
    assert.deepEqual(Object.keys(hard).sort(), ['app', 'hard', 'loading', 'tab', 'title', 'url'], JSON.stringify(hard));
    assert.deepEqual([hard.app, hard.tab, hard.hard, hard.url], [mail.id, opened.tab, true, mail.startUrl]);
    const stopped = await ok('webapps.stop', { app: mail.id });
    assert.deepEqual([stopped.app, stopped.tab, stopped.stopped], [mail.id, opened.tab, true], JSON.stringify(stopped));
    // While the user holds the page (taken over from agents), the app's own stop and hard reload
    // say so and how to get it back.
    await invokeOk(app.driver, 'browser_agent_takeover', { id: opened.tab, paused: true });
    try {
      for (const [action, args] of [['webapps.stop', { app: mail.id }], ['webapps.reload', { app: mail.id, hard: true }]]) {
        const r = await mcp(action, args);
        assert.equal(r.isError, true, `${action}: ${r.text}`);
        assert.ok(r.text.includes('the user took over this app \u2014 ask them to hand it back (\u201cLet agent continue\u201d)'), `${action}: ${r.text}`);
      }
    } finally {
      await invokeOk(app.driver, 'browser_agent_takeover', { id: opened.tab, paused: false });
    }
    const none = await mcp('webapps.readText', {});
    assert.equal(none.isError, true);
    // A page action meets the browser's own answers: an input choice it does not know is named
    // there, and a status filter given as a number reaches it as text.
    const input = await mcp('webapps.click', { app: mail.id, selector: 'a', input: 'DOM' });
    assert.equal(input.isError, true);
    assert.ok(input.text.includes('input must be auto, native or dom (got “DOM”)'), input.text);
    const failedOnly = await ok('webapps.network', { app: mail.id, status: 404 });
    assert.equal(failedOnly.app, mail.id);
  });

  test('a batch runs each step as its own action: checked first, and never one the user is asked about every time', async () => {
    await ok('webapps.open', { app: mail.id });
    const ran = await ok('webapps.batch', { app: mail.id, steps: [{ action: 'state' }, { action: 'webapps.readText' }] });
    assert.equal(ran.results.length, 2);
    assert.equal(ran.results[0].app, mail.id);
    assert.match(JSON.stringify(ran.results[1].result), /Fixture inbox/);
    const before = await ok('webapps.state', { app: mail.id });
    for (const [steps, words] of [
      [[{ action: 'navigate', url: `${site.base}/out` }, { action: 'eval', expression: 'document.title = "x"' }], 'steps[1]: webapps.eval asks the user every time — call it on its own'],
      [[{ action: 'clearData' }], 'steps[0]: webapps.clearData asks the user every time — call it on its own'],
      [[{ action: 'update', name: 'Renamed' }], 'steps[0]: webapps.update asks the user every time — call it on its own'],
      [[{ action: 'navigate', url: `${site.base}/out` }, { action: 'nope' }], 'steps[1]: no web-app action nope'],
      [[{ action: 'batch', steps: [] }], 'steps[0]: a batch does not hold another batch'],
    ]) {
      const r = await mcp('webapps.batch', { app: mail.id, steps });
      assert.equal(r.isError, true, r.text);
      assert.ok(r.text.includes(words), r.text);
    }
    // Nothing of a refused batch ran; a step's arguments meet its own schema.
    const after = await ok('webapps.state', { app: mail.id });
    assert.deepEqual([after.url, after.name], [before.url, before.name]);
    const bad = await mcp('webapps.batch', { app: mail.id, steps: [{ action: 'navigate' }] });
    assert.equal(bad.isError, true);
    assert.ok(bad.text.includes('webapps.navigate: url is required'), bad.text);
  });

  test('behind the engine\'s own alert a page action of an app says what holds it and that browser.close ends the tab', async () => {
    await ok('webapps.open', { app: mail.id });
    // The page's script stops at the alert, a moment after the evaluation that set it answered.
    await ok('webapps.eval', { app: mail.id, expression: 'setTimeout(() => alert("Still there?"), 300), 1' });
    const held = await waitFor(async () => {
      const r = await mcp('webapps.wait', { app: mail.id, text: 'never there', timeoutMs: 300 });
      return r.text.includes('the page shows an alert “Still there?” and waits for it') ? r : null;
    }, { what: 'the wait told of the alert' });
    assert.equal(held.isError, true);
    assert.match(held.text, /until the user answers it there — or browser\.close ends the tab$/);
    assert.deepEqual(await ok('webapps.close', { app: mail.id }), { closed: mail.id });
    const closing = await waitFor(() => app.driver.executeScript('return window.__appEvents.find((e) => e.name === "webapps:close")'), { what: 'webapps:close' });
    assert.deepEqual(closing.p, { app: mail.id, by: 'e2e-webapps-agent 1.0.0' });
    await waitFor(async () => (await app.driver.findElements({ css: `[data-webapp-view="${mail.id}"]` })).length === 0, { what: 'the app\'s view closed' });
    // The way out it names holds for an app's page: browser.close ends the app's tab (its view
    // then starts the app on a fresh page).
    const { tab } = await ok('webapps.open', { app: mail.id });
    assert.deepEqual((await ok('browser.close', { tab })).result, { closed: tab });
    await waitFor(async () => ((await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === mail.id).tab !== tab) || null,
      { what: 'the app\'s tab gone' });
  });

  test('switching a running app to a browser profile closes its page, which opens again in the new session', async () => {
    const scratch = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Session Switch', account: 'Switch' } });
    try {
      const first = await ok('webapps.open', { app: scratch.id });
      const cookie = async () => {
        const r = await ok('webapps.eval', { app: scratch.id, expression: 'document.cookie' });
        return JSON.stringify(r);
      };
      await ok('webapps.eval', { app: scratch.id, expression: 'document.cookie = "signin=own-session; path=/; max-age=600"' });
      assert.match(await cookie(), /signin=own-session/);
      const oldTab = (await ok('webapps.state', { app: scratch.id })).tab ?? first.tab;
      const changed = await ok('webapps.update', { app: scratch.id, session: { kind: 'profile', id: 'default' } });
      assert.equal(changed.reopened, true);
      assert.deepEqual(changed.session, { kind: 'profile', id: 'default' });
      await ok('webapps.open', { app: scratch.id });
      const now = await ok('webapps.state', { app: scratch.id });
      assert.equal(now.running, true);
      if (oldTab) assert.notEqual(now.tab, oldTab, 'the page of the old session closed');
      assert.doesNotMatch(await cookie(), /signin=own-session/, 'the page runs in the browser profile, without the own session\'s cookie');
    } finally {
      await invokeOk(app.driver, 'webapps_uninstall', { id: scratch.id });
    }
  });

  test('a click on a link that leaves the app\'s scope opens it beside the app, announced to the window', async () => {
    await app.driver.executeScript(`window.__opened = [];
      window.__KIVO_INTERNALS__.listen('browser:open', (e) => window.__opened.push(e && e.payload !== undefined ? e.payload : e));`);
    // Kept's scope is /app/ (given at install): /out lies outside it.
    await ok('webapps.open', { app: chat.id });
    const clicked = await ok('webapps.click', { app: chat.id, text: 'A page elsewhere' });
    const answer = clicked.result ?? clicked;
    assert.equal(answer.outLink, `${site.base}/out`, JSON.stringify(clicked));
    assert.equal(answer.openedIn, 'outside', JSON.stringify(clicked));
    assert.match(answer.openedTab, /^bt[0-9a-f]{14}$/, JSON.stringify(clicked));
    assert.equal(answer.input, 'dom');
    const opened = await waitFor(async () => (await app.driver.executeScript('return window.__opened')).find((p) => p.tab?.id === answer.openedTab) ?? null,
      { what: 'browser:open for the link' });
    assert.equal(opened.agent, true);
    assert.equal(opened.first, true);
    assert.equal(opened.select, false);
    assert.equal(opened.by, 'e2e-webapps-agent 1.0.0');
    assert.equal(opened.tab.url, `${site.base}/out`);
    // One announcement of the new tab, not one per layer that took part in opening it.
    // Kept: a second announcement that does not come has no event to wait for.
    await sleep(300);
    assert.equal((await app.driver.executeScript('return window.__opened')).filter((p) => p.tab?.id === answer.openedTab).length, 1);
    // The app's own page stays where it was, in its scope.
    assert.equal((await ok('webapps.state', { app: chat.id })).url, `${site.base}/app/inbox`);
    const tabs = await ok('browser.tabs', {});
    assert.ok(JSON.stringify(tabs).includes(answer.openedTab), JSON.stringify(tabs).slice(0, 400));
    await ok('browser.close', { tab: answer.openedTab });
    await ok('webapps.close', { app: chat.id });
  });

  test('a file from outside the projects goes to a web app\'s page only once the user allows it', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-webapp-upload-'));
    try {
      const file = fs.realpathSync(dir) + '/notes.txt';
      fs.writeFileSync(file, 'for the app');
      const pending = mcp('webapps.upload', { app: mail.id, selector: '#compose', files: [file] });
      const card = await waitFor(async () => (await app.driver.findElements(By.css('.kivo-agent-card[data-action="webapps.upload"]')))[0] ?? null,
        { timeoutMs: 15_000, what: 'the question about the file' });
      assert.ok((await card.getText()).includes(file));
      await (await card.findElement(By.xpath('.//button[text()="Deny"]'))).click();
      const denied = await pending;
      assert.equal(denied.isError, true);
      assert.match(denied.text, /the user did not let the page have .*notes\.txt/);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('installing for an agent copies no sign-in on this platform, and says so beside the new app', async () => {
    // By address alone: the name, scope and start come from the site's manifest.
    // A blank account is no account when installing; an empty one given to update removes the label.
    const made = await ok('webapps.install', { url: `${site.base}/app/inbox`, loginFrom: { profile: 'default' }, account: '' });
    assert.equal(made.account, null);
    assert.equal(made.name, 'Fixture Mail', 'named from the manifest, not from the host');
    assert.equal(made.startUrl, `${site.base}/app/`);
    assert.equal(made.scope, `${site.base}/app/`);
    assert.match(made.installed, /^w/);
    assert.equal(made.app, `web:${made.installed}`);
    assert.equal(made.signedIn, 'failed');
    assert.equal(made.loginError, 'copying a sign-in is not available on Linux in this version of kivo');
    assert.ok(!('signInError' in made));
    assert.ok((await invokeOk(app.driver, 'webapps_list', {})).apps.some((a) => a.id === made.installed), 'installed all the same');
    const changed = await ok('webapps.update', { app: made.installed, zoomPercent: 125, notifications: false });
    assert.equal(changed.zoomPercent, 125);
    assert.equal(changed.notifications, false);
    assert.equal(changed.app, made.installed);
    assert.equal(changed.tab, null, 'not running');
    assert.ok(!('reopened' in changed));
    assert.equal((await ok('webapps.update', { app: made.installed, account: 'Work' })).account, 'Work');
    assert.equal((await ok('webapps.update', { app: made.installed, account: '' })).account, null);
    // A sign-in copy that this platform cannot make fails the update after its other changes.
    const copy = await mcp('webapps.update', { app: made.installed, zoomPercent: 150, loginFrom: { profile: 'default' } });
    assert.equal(copy.isError, true, copy.text);
    assert.ok(copy.text.includes('copying a sign-in is not available on Linux in this version of kivo'), copy.text);
    assert.equal((await ok('webapps.state', { app: made.installed })).zoomPercent, 150, 'the zoom was changed all the same');
    await invokeOk(app.driver, 'webapps_uninstall', { id: made.installed });
    // A browser tab alone: the page it shows is installed, and its sign-in copy is tried.
    const tab = (await ok('browser.open', { url: `${site.base}/app/inbox`, session: { kind: 'clean' } })).tab;
    const fromTab = await ok('webapps.install', { loginFrom: { tab } });
    assert.equal(fromTab.name, 'Fixture Mail');
    assert.equal(fromTab.startUrl, `${site.base}/app/`);
    assert.equal(fromTab.signedIn, 'failed');
    await invokeOk(app.driver, 'webapps_uninstall', { id: fromTab.installed });
    await mcp('browser.close', { tab });
  });

  test('install and update refuse what they cannot do, before anything is stored', async () => {
    const count = async () => (await invokeOk(app.driver, 'webapps_list', {})).apps.length;
    const before = await count();
    const refusals = [
      ['webapps.update', { app: mail.id },
        'nothing to change — pass one of name, account, icon, startUrl, scope, notifications, background, restoreLast, zoomPercent, session, loginFrom, refresh, restartAboveMb'],
      ['webapps.install', { url: `${site.base}/app/`, loginFrom: { tab: 'no-such-tab' } },
        'loginFrom: no browser tab “no-such-tab” — browser.tabs lists them'],
      ['webapps.install', { url: `${site.base}/app/`, loginFrom: { profile: 'nobody' } },
        'loginFrom: no browser profile “nobody” — browser.profiles lists them'],
      ['webapps.install', { url: `${site.base}/app/`, loginFrom: { tab: 'a', profile: 'default' } },
        'loginFrom: must be {"tab":"<id from browser.tabs>"} or {"profile":"<id from browser.profiles>"}'],
      ['webapps.install', { url: `${site.base}/app/`, session: { kind: 'profile', id: 'default' }, loginFrom: { profile: 'default' } },
        'loginFrom copies a sign-in into the app\'s own environment, but this app uses a browser profile\'s sign-ins already — pass session {"kind":"own"} to switch it first'],
      ['webapps.install', { url: `${site.base}/app/`, session: { kind: 'profile', id: 'nobody' } },
        'session: no browser profile “nobody” — browser.profiles lists them'],
      ['webapps.install', { url: `${site.base}/app/`, session: { kind: 'shared' } },
        'session: must be {"kind":"own"} or {"kind":"profile","id":"<browser profile id from browser.profiles>"}'],
      // A session or sign-in source that is no object at all meets the same answers, not the
      // interface's type check.
      ['webapps.install', { url: `${site.base}/app/`, session: 'own' },
        'session: must be {"kind":"own"} or {"kind":"profile","id":"<browser profile id from browser.profiles>"}'],
      ['webapps.update', { app: chat.id, loginFrom: 'bt0000000000000a' },
        'loginFrom: must be {"tab":"<id from browser.tabs>"} or {"profile":"<id from browser.profiles>"}'],
      ['webapps.install', { url: `${site.base}/app/inbox`, scope: `${site.base}/elsewhere/` },
        `scope: must contain the start address (${site.base}/app/)`],
      ['webapps.install', { url: `${site.base}/app/`, scope: 'ftp://example.com/' }, 'scope: an http(s) address is expected'],
      // Nothing to install from: the record reaches the runtime empty, which says what it lacks.
      ['webapps.install', { url: '   ' }, 'a web app needs an address'],
      // A catalogue install without an address has its scope checked against the entry's own start.
      ['webapps.install', { catalog: 'linear', scope: 'https://elsewhere.example/' }, /scope: must contain the start address \(https:\/\/linear\.app\/[^)]*\)/],
      // The zoom reaches the back end, which names the range it takes.
      ['webapps.update', { app: mail.id, zoomPercent: '100' }, 'zoomPercent: a number from 25 to 500 is expected'],
      ['webapps.update', { app: mail.id, zoomPercent: 24.99 }, 'zoomPercent: a number from 25 to 500 is expected'],
      ['webapps.update', { app: mail.id, restartAboveMb: 'Auto' }, 'restartAboveMb: MB (0: never) or "auto"'],
      // An icon is fetched or taken as a data address; each failure names what was expected.
      ['webapps.update', { app: mail.id, icon: 'ftp://example.com/i.png' }, 'icon: give an http(s) image address or a data:image/…;base64 URL'],
      ['webapps.update', { app: mail.id, icon: 'data:' }, 'icon: a data:image/…;base64 URL under 256 kB is expected'],
      ['webapps.update', { app: mail.id, icon: `${site.base}/no-such-icon.png` }, `icon: no image under 256 kB at ${site.base}/no-such-icon.png`],
      ['webapps.update', { app: chat.id, loginFrom: { profile: 'default' }, session: { kind: 'profile', id: 'default' } },
        'loginFrom copies a sign-in into the app\'s own environment, but this app uses a browser profile\'s sign-ins already — pass session {"kind":"own"} to switch it first'],
      // An app left out, or given as no text, is answered in the action's own words.
      ['webapps.close', {}, '"app" is required'],
      ['webapps.state', { app: '   ' }, '"app" is required'],
      ['webapps.open', { app: 7 }, '"app" (id or name) is required'],
      ['webapps.clearData', {}, '"app" (id or name) is required'],
      ['webapps.stop', { app: null }, '"app" (id or name) is required'],
      ['webapps.reload', { hard: true }, '"app" (id or name) is required'],
      ['webapps.state', { app: 5 }, '"app" is required'],
      ['webapps.open', { app: 'Nobody here' }, 'no web app “Nobody here” — list them with webapps.list'],
      ['webapps.click', { selector: '#x' }, '"app" (id or name) is required'],
      // A drag's ends that are no element are answered by the back end, not by the schema.
      ['webapps.drag', { app: mail.id, from: 'e1' }, 'from and to are elements: {ref} / {role, name} / {text} / {selector}'],
    ];
    // What names the argument it refuses is the agent's to mend; the rest failed in the run.
    const failedInTheRun = new Set(['a web app needs an address', 'no web app “Nobody here” — list them with webapps.list',
      'from and to are elements: {ref} / {role, name} / {text} / {selector}']);
    for (const [action, args, text] of refusals) {
      const r = await mcp(action, args);
      assert.equal(r.isError, true, `${action} ${JSON.stringify(args)} answered ${r.text}`);
      if (text instanceof RegExp) assert.match(r.text, text);
      else assert.ok(r.text.includes(text), `${action} ${JSON.stringify(args)}: ${r.text}`);
      const kind = failedInTheRun.has(text) ? 'failed' : 'invalid arguments';
      assert.ok(r.text.startsWith(`Error (${kind}): `), `${action} ${JSON.stringify(args)}: ${r.text}`);
    }
    assert.equal(await count(), before, 'nothing was installed');
    // The refused update changed nothing either.
    const kept = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === chat.id);
    assert.deepEqual(kept.session, { kind: 'own' });
    // A name that is no text is an argument given all the same: the app keeps its name.
    const named = async () => (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === chat.id);
    await ok('webapps.update', { app: chat.id, name: null });
    await ok('webapps.update', { app: chat.id, name: 7, account: false });
    assert.deepEqual([(await named()).name, (await named()).account], ['Kept', 'Private']);
    // Zoom's bounds are inside the range.
    assert.equal((await ok('webapps.update', { app: mail.id, zoomPercent: 25 })).zoomPercent, 25);
    assert.equal((await ok('webapps.update', { app: mail.id, zoomPercent: 100, restartAboveMb: 'auto' })).restartAboveMb, 'auto');
  });

  test("Settings › Browser › Agents has a switch per web app with its own sign-ins, and turning it off withholds the app", async () => {
    const js = (code, ...args) => app.driver.executeScript(code, ...args);
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings/browser"])');
    const label = 'Share Kept · Private (web app) with agents';
    const sw = await waitFor(async () => (await app.driver.findElements(By.css(`[role=switch][aria-label="${label}"]`)))[0], { what: 'the web app row' });
    assert.equal(await js('return [...document.querySelectorAll("[data-agents-shared] [role=switch]")].map((e) => e.getAttribute("aria-label")).includes(arguments[0])', 'Share Fixture Mail (web app) with agents'), true);
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    await js('arguments[0].scrollIntoView({ block: "center" })', sw);
    await sw.click();
    await waitFor(async () => (await ok('webapps.state', { app: chat.id })).shared === false, { what: 'the app withheld from agents' });
    assert.ok(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).browser.notSharedWithAgents.includes(`app:${chat.id}`));
    await sw.click();
    await waitFor(async () => !('shared' in (await ok('webapps.state', { app: chat.id }))), { what: 'the app shared again' });
  });

  test('an app the user does not share shows its page hidden; a page action opens its page and is refused by the browser action', async () => {
    writeSettings({ notSharedWithAgents: [`app:${chat.id}`] });
    try {
      const state = await ok('webapps.state', { app: chat.id });
      assert.equal(state.shared, false);
      assert.equal(state.running, false);
      assert.equal(state.url, null, 'nothing to hide while it is not running');
      assert.equal(state.name, 'Kept · Private');
      const opened = await mcp('webapps.open', { app: chat.id });
      assert.equal(opened.isError, true);
      assert.ok(opened.text.endsWith('the user does not share the web app “Kept · Private” with agents — ask them to share it in Settings › Browser › Agents'), opened.text);
      // Stopping or closing an app that is not running asks no consent and answers what is so.
      assert.deepEqual(await ok('webapps.stop', { app: chat.id }), { app: chat.id, running: false, stopped: false });
      assert.deepEqual(await ok('webapps.close', { app: chat.id }), { closed: chat.id });
      assert.equal((await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === chat.id).tab, undefined, 'never opened');
      // A page action opens the app's page first; the browser action on it then refuses.
      const read = await mcp('webapps.read', { app: chat.id });
      assert.equal(read.isError, true);
      assert.ok(read.text.endsWith('the user does not share the web app “Kept · Private” with agents — ask them to share it in Settings › Browser › Agents'), read.text);
      assert.equal(typeof (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === chat.id).tab, 'string', 'its page opened');
      // Opened by the user too, its page is hidden from agents.
      await invokeOk(app.driver, 'webapps_open', { id: chat.id });
      const hidden = await waitFor(async () => {
        const s = await ok('webapps.state', { app: chat.id });
        return s.running ? s : null;
      }, { what: 'the kept app running' });
      assert.equal(hidden.url, HIDDEN);
      assert.equal(hidden.title, HIDDEN);
      const row = (await ok('webapps.list')).apps.find((a) => a.id === chat.id);
      assert.equal(row.shared, false);
      assert.equal(row.url, HIDDEN);
      assert.ok(!('shared' in (await ok('webapps.list')).apps.find((a) => a.id === mail.id)));
    } finally {
      writeSettings({});
    }
  });

  test('an app on a browser profile follows that profile\'s sharing and is named with it when refused', async () => {
    const onProfile = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Profiled',
      session: { kind: 'profile', id: 'default' } } });
    try {
      writeSettings({ notSharedWithAgents: [`app:${onProfile.id}`] });
      assert.ok(!('shared' in await ok('webapps.state', { app: onProfile.id })), 'its own key does not withhold it');
      writeSettings({ notSharedWithAgents: ['default'] });
      const read = await mcp('webapps.read', { app: onProfile.id });
      assert.equal(read.isError, true);
      assert.match(read.text, /does not share the web app “Profiled \(browser profile Default\)” with agents/);
    } finally {
      writeSettings({});
      await invokeOk(app.driver, 'webapps_uninstall', { id: onProfile.id });
    }
  });

  test('after a restart, a link that only a wildcard scope of the app holds stays in the app\'s tab', async () => {
    // The tab's navigation scope cannot say "every name below a domain": the app's own rule decides.
    const port = new URL(site.base).port;
    const home = app.home;
    await app.terminate();
    const file = findFile(home.dir, 'webapps.json');
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    doc.apps.find((a) => a.id === chat.id).extraScopes = [`http://*.app.localhost:${port}/`];
    fs.writeFileSync(file, JSON.stringify(doc));
    app = await startApp({ home, control: { enabled: true, external: true } });
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached again' });
    await ok('webapps.open', { app: chat.id });
    const link = `http://mail.app.localhost:${port}/out`;
    await ok('webapps.eval', { app: chat.id, expression: `(() => { const a = document.createElement('a'); a.href = ${JSON.stringify(link)}; a.textContent = 'Mail files'; document.body.append(a); return 1; })()` });
    const before = (await ok('browser.tabs', {})).tabs.length;
    const clicked = await ok('webapps.click', { app: chat.id, text: 'Mail files' });
    const answer = clicked.result ?? clicked;
    assert.equal(answer.outLink, link, JSON.stringify(clicked));
    assert.equal(answer.openedIn, 'tab', JSON.stringify(clicked));
    assert.equal(answer.openedTab, undefined, JSON.stringify(clicked));
    assert.equal((await ok('browser.tabs', {})).tabs.length, before, 'no browser tab opened');
    await waitFor(async () => (await ok('webapps.state', { app: chat.id })).url === link || null, { what: 'the app\'s tab at the link' });
  });

  test('a screenshot of an app that is not running opens its page like every page action, then answers the browser\'s refusal as it is', async () => {
    const shot = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Shot', account: 'Pictures' } });
    try {
      await app.driver.executeScript(`window.__shotEvents = [];
        window.__KIVO_INTERNALS__.listen('webapps:open', (e) => window.__shotEvents.push(e && e.payload !== undefined ? e.payload : e));`);
      assert.equal((await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === shot.id).tab, undefined, 'not running');
      const r = await mcp('webapps.screenshot', { app: shot.id, fullPage: true });
      assert.equal(r.isError, true, r.text);
      assert.ok(r.text.endsWith('page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an outline with element refs) instead'), r.text);
      const running = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === shot.id).tab;
      assert.equal(typeof running, 'string', 'the page was opened before the browser answered');
      const told = await waitFor(() => app.driver.executeScript(`return window.__shotEvents.find((p) => p.app === ${JSON.stringify(shot.id)})`), { what: 'webapps:open' });
      assert.deepEqual(told, { app: shot.id, by: 'e2e-webapps-agent 1.0.0', reveal: true, tab: running });
    } finally {
      await ok('webapps.close', { app: shot.id });
      await invokeOk(app.driver, 'webapps_uninstall', { id: shot.id });
    }
  });

  test('an app whose page does not load opens all the same, its answer saying why', async () => {
    const down = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'http://127.0.0.1:1/', name: 'Down' } });
    try {
      const opened = await ok('webapps.open', { app: down.id });
      assert.equal(typeof opened.loadError, 'string', JSON.stringify(opened));
      assert.equal(opened.error, `could not load ${opened.url}: ${opened.loadError}`);
      // The state tells the load error, never the error sentence.
      const state = await ok('webapps.state', { app: down.id });
      assert.deepEqual([state.running, state.loadError, 'error' in state], [true, opened.loadError, false], JSON.stringify(state));
    } finally {
      await ok('webapps.close', { app: down.id });
      await invokeOk(app.driver, 'webapps_uninstall', { id: down.id });
    }
  });
});
