// Tabs an agent opens one after another through `kivo mcp`, in the real window: once an agent's
// tab has loaded, a web process is made ready for its next one, and that tab runs in it; two are
// made ready as an agent connects, for the default profile's tabs its first opens make. Each
// such tab is still a tab of its own: a clean tab sees none of the cookies of the one before,
// has no page to go back to, and its page has kivo's page scripts (snapshot, find) as any. A
// tab whose web process dies answers the agent's page actions at once that the page crashed,
// until a reload brings the page back.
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

  test('the next clean tab runs in the process made ready for it and keeps nothing of the one before', async () => {
    const before = new Set(webProcesses(appPid));
    const added = () => webProcesses(appPid).filter((pid) => !before.has(pid));
    const first = await ok('browser.open', { url: url('/first.html'), session: { kind: 'clean' } });
    assert.equal(first.title, 'First');
    // Once the first tab has loaded there are two new processes: its own and the one made
    // ready for the next tab.
    const afterFirst = await waitFor(() => (added().length === 2 ? added() : null),
      { timeoutMs: 30_000, what: 'a web process made ready beside the first tab' });

    const second = await ok('browser.open', { url: url('/second.html'), session: { kind: 'clean' } });
    assert.equal(second.title, 'Second');
    assert.equal(second.url, url('/second.html'));
    // The second tab took the ready process (a tab of its own would be a fourth), and its load
    // made one ready again.
    const afterSecond = await waitFor(() => (added().length === 3 ? added() : null),
      { timeoutMs: 30_000, what: 'a web process made ready beside the second tab' });
    for (const pid of afterFirst) assert.equal(alive(pid) && afterSecond.includes(pid), true, `process ${pid} still serves a tab`);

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

    // A third in a row takes the process the second one's load made ready.
    const third = await ok('browser.open', { url: url('/third.html'), session: { kind: 'clean' } });
    assert.equal(third.title, 'Third');
    const afterThird = await waitFor(() => (added().length === 4 ? added() : null),
      { timeoutMs: 30_000, what: 'a web process made ready beside the third tab' });
    for (const pid of afterSecond) assert.equal(afterThird.includes(pid), true, `process ${pid} still serves a tab`);
    assert.equal(site.cookies.find((c) => c.page === '/third.html').cookie, null);

    // Closing the tabs ends their processes; the one made ready stays for the next tab.
    for (const t of [first.tab, second.tab, third.tab]) await ok('browser.close', { tab: t });
    await waitFor(() => (added().length === 1 ? true : null), { timeoutMs: 30_000, what: 'the tabs\' processes ended' });
  });

  test('a tab whose web process died: page actions say so at once, and a reload brings the page back', async () => {
    const before = new Set(webProcesses(appPid));
    const tab = (await ok('browser.open', { url: url('/second.html') })).tab;
    const own = await waitFor(() => {
      const added = webProcesses(appPid).filter((pid) => !before.has(pid));
      return added.length ? added : null;
    }, { what: 'the tab\'s web process' });
    for (const pid of own) process.kill(pid, 'SIGKILL');
    await waitFor(() => own.every((pid) => !alive(pid)) || null, { what: 'the web process ended' });
    const crashed = 'the page crashed: its web process ended; reload the tab to load it again';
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

// When a process started, in clock ticks since the machine's start.
const startedAt = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
};

// An agent connects and calls something that is no browser action: web processes start for the
// tabs its first opens would make (the default profile's, in the window such a tab opens in),
// two of them, the second once the first is up. The first opens of that profile take them in
// the order they started, and each is a tab as any other; a first open of another kind (a clean
// tab) takes neither, and they end.
describe('the web processes made ready as an agent connects', { timeout: 180_000 }, () => {
  let site;
  before(async () => { site = await startServer(); });
  after(() => site?.close());
  const url = (p) => `http://127.0.0.1:${site.port}${p}`;

  for (const { name, session, takes } of [
    { name: 'the default profile\'s first two tabs run in them', session: undefined, takes: true },
    { name: 'a first clean tab takes neither', session: { kind: 'clean' }, takes: false },
  ]) {
    test(name, async () => {
      const app = await startApp({ control: { enabled: true, external: true } });
      let client;
      try {
        const controlDir = path.join(app.home.headlessHome, 'control');
        const appPid = JSON.parse(fs.readFileSync(path.join(app.home.headlessHome, 'headless.json'), 'utf8')).pid;
        // The interface's own process, and nothing else, before any agent.
        const own = await waitFor(() => (webProcesses(appPid).length ? webProcesses(appPid) : null), { what: 'the interface\'s web process' });
        assert.equal(own.length, 1, `one web process before an agent connects: ${own}`);
        let call;
        let ok;
        ({ client, call, ok } = await connectMcp(controlDir, 'e2e-browser-ready-on-connect'));
        const status = await client.callTool({ name: 'kivo_status', arguments: {} });
        assert.notEqual(status.isError, true);
        const ready = await waitFor(() => {
          const added = webProcesses(appPid).filter((pid) => !own.includes(pid));
          return added.length === 2 ? added : null;
        }, { timeoutMs: 30_000, what: 'two web processes made ready as the agent connected' });
        ready.sort((a, b) => startedAt(a) - startedAt(b));
        // They are kivo's own, no page's: with no tab open the pages still use nothing.
        const memory = await ok('browser.memory', {});
        assert.equal(memory.browserMb, 0, JSON.stringify(memory));
        assert.equal(memory.webAppsMb, 0, JSON.stringify(memory));
        assert.match(memory.summary, /^browser 0 MB · /, JSON.stringify(memory));

        const opened = [];
        for (const page of takes ? ['/second.html', '/second.html'] : ['/second.html']) {
          const tab = await ok('browser.open', { url: url(page), ...(session ? { session } : {}) });
          assert.equal(tab.title, 'Second');
          assert.equal(tab.url, url(page));
          // Its history starts at its own page: the blank page its process was started with
          // is not in it.
          const back = await call('browser.back', { tab: tab.tab });
          assert.equal(back.isError, true);
          assert.match(back.text, /no page to go back to in this tab/);
          const snap = await call('browser.snapshot', { tab: tab.tab });
          assert.equal(snap.isError, false, snap.text);
          assert.match(snap.text, /Send the second/);
          opened.push(tab.tab);
        }

        if (takes) {
          // Each tab runs in the process made ready for it: ending that one crashes its page
          // and leaves the other tab's alone.
          for (const [i, pid] of ready.entries()) {
            assert.equal(alive(pid), true, `process ${pid} serves a tab`);
            process.kill(pid, 'SIGKILL');
            const r = await waitFor(async () => {
              const answer = await call('browser.snapshot', { tab: opened[i] });
              return answer.isError && answer.text.includes('crashed') ? answer : null;
            }, { what: `tab ${i + 1}'s page crashed with its ready process` });
            assert.match(r.text, /the page crashed: its web process ended/);
            if (i === 0) {
              const other = await call('browser.snapshot', { tab: opened[1] });
              assert.equal(other.isError, false, other.text);
            }
          }
        } else {
          // The clean tab's own process and the one made ready for its kind replace both.
          await waitFor(() => (ready.every((pid) => !alive(pid)) ? true : null), { timeoutMs: 30_000, what: 'the unused ready processes gone' });
          const again = await call('browser.snapshot', { tab: opened[0] });
          assert.equal(again.isError, false, again.text);
        }
      } finally {
        await client?.close().catch(() => {});
        await app.stop();
      }
    });
  }
});
