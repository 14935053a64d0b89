// Tabs an agent opens one after another through `kivo mcp`, in the real window: each is a tab of
// its own — a clean tab sees none of the cookies of the one before, has no page to go back to,
// and its page has kivo's page scripts (snapshot, find) as any. A tab whose web process dies
// answers the agent's page actions at once that the page crashed, a call it was working on
// when it died included, until a reload brings the page back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { descendants, startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';
import { connectMcp } from './lib/mcp.mjs';

const PAGES = {
  '/first.html': '<title>First</title><h1>First page</h1>',
  '/second.html': '<title>Second</title><h1>Second page</h1><button>Send the second</button>',
  '/third.html': '<title>Third</title><h1>Third page</h1>',
};

async function startServer() {
  const cookies = [];
  const site = await startPageServer({ '*': (req) => {
    const name = req.url.split('?')[0];
    cookies.push({ page: name, cookie: req.headers.cookie ?? null });
    if (!PAGES[name]) return null;
    // The first page leaves a cookie: a later clean tab must not send it.
    return { body: PAGES[name], headers: name === '/first.html' ? { 'Set-Cookie': 'seen=first; Path=/' } : {} };
  } });
  return { ...site, cookies };
}

// The engine's web processes below the application (their names are cut to 15 characters).
function webProcesses(root) {
  return descendants(root).filter((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces'); } catch { return false; }
  });
}
const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');

describe('tabs an agent opens in a row', { timeout: 180_000 }, () => {
  let app;
  let site;
  let client;
  let ok;
  let call;
  let appPid;
  const url = (p) => `http://127.0.0.1:${site.port}${p}`;

  before(async () => {
    site = await startServer();
    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    appPid = JSON.parse(fs.readFileSync(path.join(app.home.headlessHome, 'headless.json'), 'utf8')).pid;
    ({ client, call, ok } = await connectMcp(controlDir, 'e2e-browser-open-row'));
    await waitFor(async () => ((await call('browser.tabs', {})).isError ? null : true), { what: 'the browser actions offered' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
  });

  test('clean tabs opened in a row keep nothing of the one before', async () => {
    const first = await ok('browser.open', { url: url('/first.html'), session: { kind: 'clean' } });
    assert.equal(first.title, 'First');
    const second = await ok('browser.open', { url: url('/second.html'), session: { kind: 'clean' } });
    assert.equal(second.title, 'Second');
    assert.equal(second.url, url('/second.html'));
    // A clean tab of its own: the first tab's cookie is not sent.
    const seen = site.cookies.filter((c) => c.page === '/second.html');
    assert.equal(seen.length, 1);
    assert.equal(seen[0].cookie, null);
    // Its history starts at its own page.
    const back = await call('browser.back', { tab: second.tab });
    assert.equal(back.isError, true);
    assert.match(back.text, /no page to go back to in this tab/);
    // kivo's page scripts are in the page.
    const snap = await call('browser.snapshot', { tab: second.tab });
    assert.equal(snap.isError, false, snap.text);
    assert.match(snap.text, /Second page/);
    assert.match(snap.text, /Send the second/);
    const found = await ok('browser.find', { tab: second.tab, query: 'Send the second' });
    assert.match(JSON.stringify(found), /Send the second/);
    const third = await ok('browser.open', { url: url('/third.html'), session: { kind: 'clean' } });
    assert.equal(third.title, 'Third');
    assert.equal(site.cookies.find((c) => c.page === '/third.html').cookie, null);
    for (const t of [first.tab, second.tab, third.tab]) await ok('browser.close', { tab: t });
  });

  test('a tab whose web process died: page actions say so at once, and a reload brings the page back', async () => {
    const before = new Set(webProcesses(appPid));
    const tab = (await ok('browser.open', { url: url('/second.html') })).tab;
    const own = await waitFor(() => {
      const added = webProcesses(appPid).filter((pid) => !before.has(pid));
      return added.length ? added : null;
    }, { what: 'the tab\'s web process' });
    // A call the page has taken and works on when its process dies ends then, not at its limit.
    const started = Date.now();
    const waiting = call('browser.eval', { tab, expression: 'new Promise(() => {})' });
    await ok('browser.tabs', {});
    await new Promise((resolve) => setTimeout(resolve, 500));
    for (const pid of own) process.kill(pid, 'SIGKILL');
    await waitFor(() => own.every((pid) => !alive(pid)) || null, { what: 'the web process ended' });
    const crashed = 'the page crashed: its web process ended; reload the tab to load it again';
    const ended = await waiting;
    assert.equal(ended.isError, true, ended.text);
    assert.ok(ended.text.includes(crashed), ended.text);
    assert.ok(Date.now() - started < 10_000, `the call ended ${Date.now() - started} ms after it was made`);
    for (const [action, args] of [['browser.snapshot', { tab }], ['browser.click', { tab, selector: 'button' }], ['browser.eval', { tab, expression: '1 + 1' }]]) {
      const r = await waitFor(async () => {
        const answer = await call(action, args);
        return answer.isError && answer.text.includes('crashed') ? answer : null;
      }, { what: `${action} on the crashed tab` });
      assert.match(r.text, new RegExp(crashed.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')), `${action}: ${r.text}`);
    }
    const reloaded = await ok('browser.reload', { tab });
    assert.equal(reloaded.result.title, 'Second');
    const snap = await call('browser.snapshot', { tab });
    assert.equal(snap.isError, false, snap.text);
    assert.match(snap.text, /Send the second/);
    await ok('browser.close', { tab });
  });
});
