// Installed web apps running in the real application: an app opens in one chromeless tab of
// its own session (two openings at once share it), its title's count becomes its badge, text
// is found in its page, pages inside the app are remembered in webapps.json (never one with
// sign-in details in it) and a restart opens there again; closing and uninstalling end the
// tab, and uninstalling removes the app's own data folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { findFile, invoke, invokeOk, invokeOrdered, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';

// The data folders of apps' own sessions under `dir`.
function appStores(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      if (!e.isDirectory()) continue;
      const p = path.join(d, e.name);
      if (path.basename(d) === 'containers' && e.name.startsWith('app-')) out.push(p);
      else walk(p);
    }
  };
  walk(dir);
  return out;
}

function startPages() {
  const seen = [];
  const cookies = [];
  const page = (title, body) => `<!doctype html><html><head><title>${title}</title></head><body>${body}</body></html>`;
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    const u = new URL(req.url, 'http://127.0.0.1');
    if (u.pathname === '/app/read') cookies.push(req.headers.cookie ?? '');
    if (u.pathname === '/app/set') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Set-Cookie': 'kept=yes; Path=/; Max-Age=3600' });
      res.end(page('Set | Acme', 'set'));
      return;
    }
    const pages = {
      '/app/': page('Inbox (3) | Acme', '<p>hello there, hello again</p>'),
      '/app/inbox': page('Inbox | Acme', '<p>inbox</p>'),
      '/app/secret': page('Secret | Acme', '<p>secret</p>'),
      '/app/read': page('Read | Acme', 'read'),
      '/out': page('Elsewhere', '<p>out</p>'),
    };
    if (u.pathname === '/app/login') {
      res.writeHead(302, { Location: `http://someone:hunter2@127.0.0.1:${server.address().port}/app/secret` });
      res.end();
      return;
    }
    const body = pages[u.pathname];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body ?? page('404', 'missing'));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, seen, cookies, port: server.address().port, base: `http://127.0.0.1:${server.address().port}` })));
}

describe('web apps in their own tabs in the real application', { timeout: 300_000 }, () => {
  let app;
  let pages;
  let mail;
  let home;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const listenAll = () => js(`window.__ev = [];
    for (const name of ['browser:tab', 'browser:tab-closed', 'webapps:badge'])
      window.__KIVO_INTERNALS__.listen(name, (e) => window.__ev.push({ name, p: e && e.payload !== undefined ? e.payload : e }));`);
  const events = (name) => js('return window.__ev.filter((e) => e.name === arguments[0]).map((e) => e.p)', name);
  const stored = () => JSON.parse(fs.readFileSync(findFile(home.dir, 'webapps.json'), 'utf8')).apps.find((a) => a.id === mail.id);

  before(async () => {
    pages = await startPages();
    // A visible window: the app's page is shown and searched on the display.
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    home = app.home;
    await listenAll();
    mail = await invokeOk(app.driver, 'webapps_install',
      { args: { startUrl: `${pages.base}/app/`, scope: `${pages.base}/app/`, name: 'Acme', icon: 'data:image/png;base64,AAAAAAAA' } });
  });

  after(async () => {
    await app?.stop();
    pages?.server.close();
  });

  test('two openings at once give one chromeless tab in the app\'s own session', async () => {
    const [a, b] = await Promise.all([
      invokeOk(app.driver, 'webapps_open', { id: mail.id }),
      invokeOk(app.driver, 'webapps_open', { id: 'Acme' }),
    ]);
    assert.equal(a.id, b.id);
    assert.match(a.id, /^bt[0-9a-f]{14}$/);
    assert.equal(a.chromeless, true);
    assert.deepEqual(a.session, { kind: 'app', id: mail.id });
    assert.equal(a.openedBy, 'user');
    assert.equal(a.url, `${pages.base}/app/`);
    assert.equal(a.scope.origin, pages.base);
    const state = await invokeOk(app.driver, 'browser_state', {});
    assert.deepEqual(state.tabs.map((t) => t.id), [a.id]);
    // Opening again, also asking to take it into the window it is in, answers the same tab.
    assert.equal((await invokeOk(app.driver, 'webapps_open', { id: mail.id, take: true })).id, a.id);
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.equal(list.apps.find((x) => x.id === mail.id).tab, a.id);
    await waitFor(() => pages.seen.includes('/app/'), { what: 'the start page fetched' });
    assert.equal(pages.seen.filter((u) => u === '/app/').length, 1, 'opened once, never reloaded');
  });

  test('the title\'s count becomes the app\'s badge, and text is found in its page', async () => {
    const badge = await waitFor(async () => (await events('webapps:badge')).find((e) => e.app === mail.id && e.count === 3),
      { what: 'the badge of "Inbox (3)"' });
    assert.equal(badge.count, 3);
    await waitFor(async () => (await invokeOk(app.driver, 'webapps_list', {})).apps.find((x) => x.id === mail.id).badge === 3,
      { what: 'the badge in the list' });
    const hello = await invokeOrdered(app.driver, 'webapps_find', { id: mail.id, query: 'HELLO' });
    assert.deepEqual(hello, { found: true, count: 2 });
    assert.deepEqual(Object.keys(hello), ['found', 'count']);
    assert.deepEqual(await invokeOk(app.driver, 'webapps_find', { id: mail.id, query: 'nowhere' }), { found: false, count: 0 });
    assert.deepEqual(await invokeOk(app.driver, 'webapps_find', { id: mail.id, query: '' }), { found: false, count: 0 });
    // Shown, the page selects each match in turn: a second search finds the next one.
    const tab = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((x) => x.id === mail.id).tab;
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab, x: 40, y: 120, w: 600, h: 300, visible: true } });
    await waitFor(async () => (await invokeOk(app.driver, 'webapps_find', { id: mail.id, query: 'hello' })).found,
      { what: 'a match selected in the shown page' });
    assert.deepEqual(await invokeOk(app.driver, 'webapps_find', { id: mail.id, query: 'hello', backwards: true }), { found: true, count: 2 });
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || home.dir, 'webapp-tab.png')]);
    await invokeOk(app.driver, 'browser_tab_show', { args: { id: tab, visible: false } });
    // Only the app's id finds its tab.
    assert.deepEqual(await invoke(app.driver, 'webapps_find', { id: 'Acme', query: 'hello' }), { ok: false, error: 'the app is not open' });
  });

  test('a page inside the app is remembered; one outside or with sign-in details is not', async () => {
    const inbox = `${pages.base}/app/inbox`;
    assert.equal(await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: inbox }), inbox);
    await waitFor(() => stored()?.lastUrl === inbox, { what: 'lastUrl in webapps.json' });
    const withLogin = `http://someone:hunter2@127.0.0.1:${pages.port}/app/secret`;
    assert.deepEqual(await invoke(app.driver, 'webapps_navigate', { id: mail.id, url: withLogin }),
      { ok: false, error: 'only http(s) sites can be installed' });
    // A page of the app can still send its tab there: here through a redirect.
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${pages.base}/app/login` });
    await waitFor(() => pages.seen.includes('/app/secret'), { what: 'the page with sign-in details loaded' });
    await waitFor(async () => (await events('browser:tab')).some((t) => t.url.endsWith('/app/secret') && !t.loading), { what: 'its load reported' });
    const before = (await events('browser:tab')).length;
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: inbox });
    // The inbox has loaded before the tab leaves for the outside page. The tab names the address
    // it was sent to at once, and the list remembers that before the page loads; cut short by
    // the next navigation, the load would leave the tab on the page it still shows (the one
    // reached through the sign-in redirect), which the tab then reports and the list remembers.
    await waitFor(async () => (await events('browser:tab')).slice(before).some((t) => t.url === inbox && !t.loading), { what: 'the inbox loaded again' });
    await waitFor(() => stored()?.lastUrl === inbox, { what: 'lastUrl back at the inbox' });
    const outside = `http://localhost:${pages.port}/out`;
    assert.equal(await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: outside }), outside);
    await waitFor(async () => (await events('browser:tab')).some((t) => t.url === outside && !t.loading), { what: 'the outside page loaded' });
    // Kept: a write of the list waits for a burst of tab reports to end, and the write that must
    // not store the outside page has no event of its own.
    await sleep(1000);
    const text = fs.readFileSync(findFile(home.dir, 'webapps.json'), 'utf8');
    assert.equal(stored().lastUrl, inbox);
    assert.ok(!text.includes('hunter2') && !text.includes('someone') && !text.includes('/out'), text);
    assert.deepEqual(await invoke(app.driver, 'webapps_navigate', { id: mail.id, url: 'hello world' }),
      { ok: false, error: '\u201chello world\u201d is not a web address' });
  });

  test('closing ends the tab; navigating a closed app opens it before the address is checked', async () => {
    const tab = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((x) => x.id === mail.id).tab;
    assert.equal(await invokeOk(app.driver, 'webapps_close', { id: 'Acme' }), null);
    await waitFor(async () => (await events('browser:tab-closed')).some((e) => e.id === tab), { what: 'browser:tab-closed' });
    await waitFor(async () => (await events('webapps:badge')).some((e) => e.app === mail.id && e.count === null), { what: 'the badge cleared' });
    assert.equal((await invokeOk(app.driver, 'webapps_list', {})).apps.find((x) => x.id === mail.id).tab, undefined);
    assert.equal(await invokeOk(app.driver, 'webapps_close', { id: mail.id }), null);
    assert.deepEqual(await invoke(app.driver, 'webapps_close', { id: 'nope' }),
      { ok: false, error: 'no web app \u201cnope\u201d \u2014 list them with webapps.list' });
    assert.deepEqual(await invoke(app.driver, 'webapps_find', { id: mail.id, query: 'x' }), { ok: false, error: 'the app is not open' });

    assert.deepEqual(await invoke(app.driver, 'webapps_navigate', { id: mail.id, url: '  ' }), { ok: false, error: "enter the site's address" });
    const again = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((x) => x.id === mail.id).tab;
    assert.ok(again && again !== tab, 'the app was opened');
    assert.equal(await invokeOk(app.driver, 'webapps_close', { id: mail.id }), null);
  });

  test('an app on a browser profile keeps its sign-ins there; one on its own store is signed out by clearing', async () => {
    const loaded = (id) => waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.some((t) => t.id === id && !t.loading),
      { what: `tab ${id} loaded` });
    const profileTab = await openListedTab(app.driver, { url: `${pages.base}/app/set`, session: { kind: 'profile', id: 'default' } });
    await loaded(profileTab.id);
    const shared = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${pages.base}/app/read`, name: 'Shared',
      icon: 'data:image/png;base64,AAAAAAAA', session: { kind: 'profile', id: 'default' } } });
    const stores = appStores(home.dir).length;
    const tab = await invokeOk(app.driver, 'webapps_open', { id: shared.id });
    assert.deepEqual(tab.session, { kind: 'app', id: shared.id });
    assert.equal(tab.chromeless, true);
    await loaded(tab.id);
    assert.equal(pages.cookies.at(-1), 'kept=yes', 'the profile\'s cookie came along');
    assert.equal(appStores(home.dir).length, stores, 'no data folder of its own');
    assert.deepEqual(await invoke(app.driver, 'webapps_clear', { id: shared.id }), { ok: false,
      error: 'Shared uses the sign-ins of browser profile \u201cDefault\u201d \u2014 sign out on the site, or clear that profile in Settings \u203a Browser' });

    const own = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${pages.base}/app/set`, name: 'Own', icon: 'data:image/png;base64,AAAAAAAA' } });
    const ownTab = await invokeOk(app.driver, 'webapps_open', { id: own.id });
    await loaded(ownTab.id);
    await invokeOk(app.driver, 'webapps_navigate', { id: own.id, url: `${pages.base}/app/read` });
    await waitFor(() => pages.cookies.length >= 2, { what: 'the own app read its page' });
    assert.equal(pages.cookies.at(-1), 'kept=yes');
    const reads = pages.cookies.length;
    // Clearing a running app empties its store through its page, which loads again signed out.
    assert.equal(await invokeOk(app.driver, 'webapps_clear', { id: own.id }), null);
    await waitFor(() => pages.cookies.length > reads, { what: 'the page reloaded' });
    assert.equal(pages.cookies.at(-1), '');
    assert.equal((await invokeOk(app.driver, 'webapps_list', {})).apps.find((x) => x.id === own.id).tab, ownTab.id, 'still running');

    for (const id of [shared.id, own.id]) assert.equal(await invokeOk(app.driver, 'webapps_uninstall', { id }), null);
    await invokeOk(app.driver, 'browser_tab_close', { id: profileTab.id });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.length === 0, { what: 'every tab closed' });
  });

  test('after a restart the app opens at the page it was left on, one whose profile went away does not; uninstalling closes it and removes its data', async () => {
    const gone = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${pages.base}/app/`, name: 'Gone', account: 'Work',
      icon: 'data:image/png;base64,AAAAAAAA', session: { kind: 'profile', id: 'default' } } });
    await app.terminate();
    // Meanwhile the app's browser profile went away.
    const file = findFile(home.dir, 'webapps.json');
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    doc.apps.find((a) => a.id === gone.id).session.id = 'pgone';
    fs.writeFileSync(file, JSON.stringify(doc));
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    await listenAll();
    assert.deepEqual(await invoke(app.driver, 'webapps_open', { id: gone.id }), { ok: false,
      error: 'Gone \u00b7 Work: that browser profile no longer exists \u2014 choose another one, or an own environment, in the app\'s settings' });
    assert.equal(await invokeOk(app.driver, 'webapps_uninstall', { id: gone.id }), null);
    const tab = await invokeOk(app.driver, 'webapps_open', { id: mail.id });
    assert.equal(tab.url, `${pages.base}/app/inbox`);
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.some((t) => t.id === tab.id && !t.loading),
      { what: 'the app page loaded' });
    assert.equal(appStores(home.dir).length, 1, 'the app has its own data folder');

    assert.equal(await invokeOk(app.driver, 'webapps_uninstall', { id: mail.id }), null);
    await waitFor(async () => (await events('browser:tab-closed')).some((e) => e.id === tab.id), { what: 'the tab closed' });
    assert.deepEqual((await invokeOk(app.driver, 'browser_state', {})).tabs, []);
    await waitFor(() => appStores(home.dir).length === 0, { what: 'the app\'s data folder removed', timeoutMs: 15_000 });
    assert.deepEqual(await invoke(app.driver, 'webapps_open', { id: mail.id }),
      { ok: false, error: `no web app \u201c${mail.id}\u201d \u2014 list them with webapps.list` });
  });

  test('a list of an earlier format is moved on, and its apps\' old sign-in folders removed', async () => {
    const old = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${pages.base}/app/`, name: 'Old', icon: 'data:image/png;base64,AAAAAAAA' } });
    const tab = await invokeOk(app.driver, 'webapps_open', { id: old.id });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.some((t) => t.id === tab.id && !t.loading),
      { what: 'the app page loaded' });
    const [current] = appStores(home.dir);
    assert.ok(current, 'the app has its own data folder');
    await app.terminate();
    // The earlier scheme named an app's folder by the plain digest of its key.
    const digest = createHash('sha256').update(`app:${old.id}`).digest('hex').slice(0, 16);
    const earlier = path.join(path.dirname(current), `app-${digest}`);
    fs.mkdirSync(path.join(earlier, 'cookies'), { recursive: true });
    fs.writeFileSync(path.join(earlier, 'cookies', 'jar'), 'old');
    const file = findFile(home.dir, 'webapps.json');
    fs.writeFileSync(file, JSON.stringify({ apps: JSON.parse(fs.readFileSync(file, 'utf8')).apps }));  // no version
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    await listenAll();
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.equal(list.problem, 'Web apps were moved to per-install storage: sign in to each app once more');
    assert.deepEqual(list.apps.map((a) => a.id), [old.id]);
    await waitFor(() => !fs.existsSync(earlier), { what: 'the earlier folder removed', timeoutMs: 15_000 });
    assert.deepEqual(appStores(home.dir), [current], 'the current store stays');
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).version, 2);
    assert.ok(fs.existsSync(`${file}.bak`));
    assert.equal(await invokeOk(app.driver, 'webapps_uninstall', { id: old.id }), null);
  });
});
