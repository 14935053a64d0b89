// Web-app tabs and the memory saver in the real application: a web app's hidden tab above its
// memory ceiling starts again in a fresh page that still carries the app's own script, once
// in two hours and never with "restartAboveMb" 0; a sign-in window keeps its tab awake and
// closes when the app's sign-in is cleared or its tab closes; the Web Inspector and full
// screen keep a browser tab awake while they last.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { invoke, invokeOk, memoryTestOps, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { connectAgent } from './lib/rpc.mjs';

const GiB = 1024 ** 3;

function startPages() {
  const seen = [];
  const page = (title, head, body) =>
    `<!doctype html><html><head><title>${title}</title>${head}</head><body>${body}</body></html>`;
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    const u = new URL(req.url, 'http://127.0.0.1');
    const pages = {
      '/app/': page('Lifecycle', '<meta name="theme-color" content="#228844">', '<h1>inbox</h1>'),
      // A sign-in library's way: a blank window opened at once, then sent to the identity
      // provider (a blank window without a gesture shows only once it reaches a sign-in page).
      '/app/signin': page('Lifecycle sign-in', '',
        `<script>const w = window.open('', 'signin'); if (w) w.location = 'https://accounts.google.com/o/oauth2/v2/auth';</script>`),
      '/plain': page('plain', '', '<p>a browser page</p>'),
      '/screen': page('screen', '', '<p>a page that goes full screen</p>'),
    };
    res.writeHead(pages[u.pathname] ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(pages[u.pathname] ?? 'missing');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, seen, base: `http://127.0.0.1:${server.address().port}` })));
}

// The X windows whose title starts with `prefix`.
function windowsNamed(prefix) {
  try {
    return execFileSync('xdotool', ['search', '--name', `^${prefix}`], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool answers 1 when nothing matches
  }
}

describe('web-app tabs and the memory saver', { timeout: 110_000 }, () => {
  let app;
  let pages;
  let rpc;
  let webapp;
  let tab;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const memory = (args) => rpc.call('headless.memory', args);
  const later = (ms) => memory({ op: 'advance', ms });
  const info = async (id) => (await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.id === id);
  const row = async (id) => (await invokeOk(app.driver, 'browser_memory')).tabs.find((r) => r.id === id);
  const themes = () => js('return window.__ev.filter((e) => e.app === arguments[0]).length', webapp.id);
  const loads = (p) => pages.seen.filter((u) => u === p).length;

  before(async () => {
    pages = await startPages();
    app = await startApp({ env: memoryTestOps, control: { enabled: true, external: true } });
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
    await js(`window.__ev = [];
      window.__KIVO_INTERNALS__.listen('webapps:theme', (e) => window.__ev.push(e && e.payload !== undefined ? e.payload : e));`);
    webapp = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${pages.base}/app/`, name: 'Lifecycle' } });
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    pages?.server.close();
  });

  test('a hidden web-app tab above its ceiling restarts with its app script, once in two hours, never with 0', async () => {
    tab = (await invokeOk(app.driver, 'webapps_open', { id: webapp.id })).id;
    await waitFor(async () => { const t = await info(tab); return t && !t.loading && t.title === 'Lifecycle'; }, { what: 'the app page' });
    // The page's theme colour comes through the app's own script.
    await waitFor(async () => (await themes()) >= 1, { what: 'the theme colour from the app script' });
    assert.equal((await row(tab)).state, 'background');

    // The automatic ceiling of a machine whose memory is not read is the larger one, 1.5 GiB:
    // 1.25 GiB, hidden for 16 minutes, is left running.
    const listed = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === webapp.id);
    assert.equal(listed.restartAboveMb, undefined, 'automatic');
    const first = loads('/app/');
    await memory({ op: 'footprint', tab, bytes: 1.25 * GiB });
    await later(16 * 60_000);
    await memory({ op: 'tick' });
    // Kept: a restart that does not come has no event to wait for.
    await sleep(1500);
    assert.equal(loads('/app/'), first, 'below the automatic ceiling of an unknown memory size');

    await invokeOk(app.driver, 'webapps_update', { id: webapp.id, patch: { restartAboveMb: 1024 } });
    const before = { loads: loads('/app/'), themes: await themes() };

    // 2 GiB, hidden for 16 minutes: above the 1 GiB ceiling, so the pass starts it again.
    await memory({ op: 'footprint', tab, bytes: 2 * GiB });
    await later(16 * 60_000);
    await memory({ op: 'tick' });
    await waitFor(() => loads('/app/') > before.loads, { what: 'the fresh page' });
    await waitFor(async () => (await themes()) > before.themes, { what: 'the app script in the fresh page' });
    const restarted = await info(tab);
    assert.ok(!restarted.asleep, 'awake again');
    assert.equal(restarted.chromeless, true);
    assert.deepEqual(restarted.session, { kind: 'app', id: webapp.id });

    // Within two hours it is not restarted again, however large it is.
    await waitFor(async () => { const t = await info(tab); return !t.loading && !t.waking; }, { what: 'the page settled' });
    const once = loads('/app/');
    await memory({ op: 'footprint', tab, bytes: 3 * GiB });
    await later(30 * 60_000);
    await memory({ op: 'tick' });
    // Kept: a restart that does not come has no event to wait for.
    await sleep(1500);
    assert.equal(loads('/app/'), once, 'no second restart within two hours');

    // "Never" keeps it running whatever it uses.
    await invokeOk(app.driver, 'webapps_update', { id: webapp.id, patch: { restartAboveMb: 0 } });
    await later(3 * 3_600_000);
    await memory({ op: 'footprint', tab, bytes: 8 * GiB });
    await memory({ op: 'tick' });
    // Kept: as above, the restart that must not come has no event.
    await sleep(1500);
    assert.equal(loads('/app/'), once, 'restartAboveMb 0 never restarts');
    assert.ok(!(await info(tab)).asleep, 'a web app never sleeps for memory');
  });

  test('a sign-in window keeps its tab awake and closes when the sign-in is cleared or the tab closes', async () => {
    await invokeOk(app.driver, 'webapps_navigate', { id: webapp.id, url: `${pages.base}/app/signin` });
    const popup = await waitFor(() => windowsNamed('accounts.google.com — Lifecycle')[0] ?? null, { what: 'the sign-in window', timeoutMs: 15_000 });
    assert.ok(popup);
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'webapp-signin-popup.png')]);
    await later(61_000);
    await waitFor(async () => (await row(tab)).why === 'a sign-in window is open', { what: 'the sign-in reason' });
    assert.equal((await row(tab)).tier, 'hard');
    // Clearing the app's sign-in closes its sign-in windows; the tab stays.
    assert.equal(await invokeOk(app.driver, 'webapps_clear', { id: webapp.id }), null);
    await waitFor(() => !windowsNamed('accounts.google.com — Lifecycle').includes(popup), { what: 'the sign-in window closed by clearing' });
    assert.ok(await info(tab), 'the app tab stays');
    // The cleared page loads again and opens another; closing the app closes that one.
    await waitFor(() => windowsNamed('accounts.google.com — Lifecycle').length === 1, { what: 'the sign-in window of the reloaded page' });
    assert.equal(await invokeOk(app.driver, 'webapps_close', { id: webapp.id }), null);
    await waitFor(() => windowsNamed('accounts.google.com — Lifecycle').length === 0, { what: 'the sign-in window closed with its tab' });
  });

  test('the Web Inspector keeps a browser tab awake while it is open', async () => {
    const id = (await openListedTab(app.driver, { url: `${pages.base}/plain` })).id;
    await waitFor(async () => { const t = await info(id); return t && !t.loading && t.title === 'plain'; }, { what: 'the page' });
    await later(61_000);
    assert.equal(await invokeOk(app.driver, 'browser_devtools', { id, open: true }), true);
    await waitFor(async () => (await row(id)).why === 'Web Inspector open', { what: 'the inspector reason' });
    assert.equal((await invoke(app.driver, 'browser_tab_sleep', { id })).error, 'this tab stays awake: Web Inspector open');
    assert.equal(await invokeOk(app.driver, 'browser_devtools', { id, open: false }), false);
    await waitFor(async () => (await row(id)).why !== 'Web Inspector open', { what: 'the inspector closed' });
    assert.equal((await invokeOk(app.driver, 'browser_tab_sleep', { id })).asleep, id);
  });

  test('a page in full screen stays awake until it leaves full screen', async () => {
    const id = (await openListedTab(app.driver, { url: `${pages.base}/screen` })).id;
    await waitFor(async () => { const t = await info(id); return t && !t.loading && t.title === 'screen'; }, { what: 'the page' });
    // A page goes full screen only while it is seen.
    const rect = { x: 0, y: 80, w: 800, h: 500 };
    await invokeOk(app.driver, 'browser_tab_show', { args: { id, ...rect, visible: true } });
    const asked = await invokeOk(app.driver, 'browser_agent', { args: { action: { action: 'eval', tab: id,
      expression: 'document.documentElement.requestFullscreen().then(() => "full", (e) => String(e))' }, by: 'e2e' } });
    assert.equal(asked.result.result, '"full"');
    // An agent's step on a tab no view lists opens no Browser view for it, so nothing places the
    // page again after it is hidden here.
    const placed = () => js('return !!document.querySelector(`[data-browser-surface="${arguments[0]}"]`)', id);
    await sleep(1000);
    assert.equal(await placed(), false, 'no Browser view shows the page');
    await invokeOk(app.driver, 'browser_tab_show', { args: { id, visible: false } });
    await later(61_000);
    await waitFor(async () => (await row(id)).why === 'full screen', { what: 'the full-screen reason' });
    assert.equal((await invoke(app.driver, 'browser_tab_sleep', { id })).error, 'this tab stays awake: full screen');
    await invokeOk(app.driver, 'browser_agent', { args: { action: { action: 'eval', tab: id, expression: 'document.exitFullscreen().then(() => 1)' }, by: 'e2e' } });
    await waitFor(async () => (await row(id)).why !== 'full screen', { what: 'full screen left' });
  });
});
