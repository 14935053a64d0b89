// A tab's history and load moves through the interface's facade, in the real application: the
// hard reload asks the server exactly as the plain reload does (the page's own cache headers
// decide what is fetched again), and a word that names no move still wakes a sleeping tab
// before the view says it does not know it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('history and load moves of a tab', { timeout: 180_000 }, () => {
  let app;
  let pages;
  // What each load of the page asked the server for its freshness, in order.
  const asked = [];
  // The picture requests the server holds, each marked `gone` once the browser gave it up.
  const held = [];
  const tabOf = async (id) => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === id);
  const loaded = (id, what) => waitFor(async () => {
    const t = await tabOf(id);
    return t && !t.loading && !t.asleep ? t : null;
  }, { what });

  before(async () => {
    pages = await startPageServer({
      '/moves.html': (req) => {
        asked.push({ cacheControl: req.headers['cache-control'] ?? null, pragma: req.headers.pragma ?? null });
        return { headers: { 'Cache-Control': 'max-age=3600' }, body: '<title>moves</title><body>moves</body>' };
      },
      // A page that puts a stop of its own in place of window.stop(), and whose picture never
      // comes: its load runs until something stops it.
      '/own-stop.html': '<title>own stop</title><script>window.stop = () => { document.title = "stopped by the page"; };</script><body>stop<img src="/held.png"></body>',
      '/held.png': (req, res) => {
        held.push(req);
        req.on('close', () => { req.gone = true; });
        res.on('close', () => { req.gone = true; });
        return true;
      },
    });
    app = await startApp();
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('"hardReload" is the same reload as "reload"', async () => {
    const { id } = await openListedTab(app.driver, { url: pages.url('/moves.html') });
    await loaded(id, 'the first load');
    const reloadOnce = async (what) => {
      const n = asked.length;
      assert.equal(await invokeOk(app.driver, 'browser_go', { id, what }), null);
      await waitFor(() => asked.length > n, { what: `the request of ${what}` });
      await loaded(id, `the page after ${what}`);
      return asked[asked.length - 1];
    };
    const plain = await reloadOnce('reload');
    const hard = await reloadOnce('hardReload');
    assert.deepEqual(hard, plain);
    assert.notEqual(hard.pragma, 'no-cache', 'the cache is not bypassed');
    assert.equal(await invokeOk(app.driver, 'browser_tab_close', { id }), null);
  });

  test('"stop" stops the load whatever the page put in place of window.stop(), and ends the tab\'s load, also when none ran', async () => {
    const { id } = await openListedTab(app.driver, { url: pages.url('/own-stop.html') });
    await waitFor(() => held.length > 0, { what: 'the picture asked for' });
    assert.equal((await tabOf(id)).loading, true);
    assert.equal(await invokeOk(app.driver, 'browser_go', { id, what: 'stop' }), null);
    // The engine's own stop ran: the picture is given up and the load is over, and the page's
    // replacement was never called.
    await waitFor(() => held[0].gone === true, { what: 'the held picture given up' });
    await loaded(id, 'the load ended');
    assert.equal((await tabOf(id)).title, 'own stop');
    await app.driver.executeScript(`window.__stops = [];
      window.__KIVO_INTERNALS__.listen('browser:tab', (e) => {
        const t = e && e.payload !== undefined ? e.payload : e;
        if (t.id === arguments[0]) window.__stops.push(t);
      });`, id);
    assert.equal(await invokeOk(app.driver, 'browser_go', { id, what: 'stop' }), null);
    // The tab was not loading; the stop still ends its load, which the windows are told.
    const told = await waitFor(async () => {
      const all = await app.driver.executeScript('return window.__stops');
      return all.length >= 1 ? all : null;
    }, { what: 'the end of the load told' });
    assert.equal((await tabOf(id)).title, 'own stop');
    assert.ok(told.every((t) => t.loading === false), JSON.stringify(told));
    assert.ok(told.every((t) => t.url === pages.url('/own-stop.html')), JSON.stringify(told));
    assert.equal((await tabOf(id)).loadError ?? null, null, 'a stop is no failure to show');
    assert.equal(await invokeOk(app.driver, 'browser_tab_close', { id }), null);
  });

  test('a word that names no move wakes a sleeping tab, then answers "unknown navigation"', async () => {
    const { id } = await openListedTab(app.driver, { url: pages.url('/moves.html') });
    await loaded(id, 'the tab loaded');
    await invokeOk(app.driver, 'browser_tab_sleep', { id });
    await waitFor(async () => (await tabOf(id))?.asleep === true, { what: 'the tab asleep' });
    assert.deepEqual(await invoke(app.driver, 'browser_go', { id, what: 'sideways' }), { ok: false, error: 'unknown navigation sideways' });
    assert.ok(!(await tabOf(id)).asleep, 'the tab was woken first');
    // A stop is the one move that leaves a sleeping tab asleep.
    await invokeOk(app.driver, 'browser_tab_sleep', { id });
    await waitFor(async () => (await tabOf(id))?.asleep === true, { what: 'the tab asleep again' });
    await invoke(app.driver, 'browser_go', { id, what: 'stop' });
    assert.equal((await tabOf(id)).asleep, true);
  });
});
