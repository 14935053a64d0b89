// The window's start as the real page runs it: the entry renders the root, whose boot then shows
// the workspace (the page's timing marks in that order), and the agent layer gets its own host
// after the root. The page's own assets are typed by the file actually answered.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './lib/harness.mjs';

describe('the window from load to its booted workspace', { timeout: 120_000 }, () => {
  let app;

  before(async () => {
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return performance.getEntriesByName("kivo:session-restored").length === 1'),
      { what: 'the restored session' });
  });

  after(async () => {
    await app?.stop();
  });

  test('the marks come main, home, app-render, session-restored, and the agent layer has its host after the root', async () => {
    const marks = await app.driver.executeScript(
      'return performance.getEntriesByType("mark").map((m) => m.name).filter((n) => n.startsWith("kivo:") && n !== "kivo:board-painted")');
    assert.deepEqual(marks, ['kivo:main', 'kivo:home', 'kivo:app-render', 'kivo:session-restored']);
    await waitFor(() => app.driver.executeScript('return !!document.getElementById("kivo-agent-layer")'), { what: 'the agent layer' });
    const hosts = await app.driver.executeScript('return [...document.body.children].map((e) => e.id)');
    assert.equal(hosts[0], 'root');
    assert.equal(hosts.filter((id) => id === 'kivo-agent-layer').length, 1);
  });

  test('a missing file is answered with the page, typed by its bytes whatever the name asked for', async () => {
    const fetched = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all(["/missing.svg", "/assets/missing.js", "/favicon.svg"].map((p) => fetch(p).then(async (r) =>
        ({ path: p, status: r.status, type: r.headers.get("content-type"), policy: r.headers.has("content-security-policy"),
          page: (await r.text()).includes('id="root"') }))))
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(fetched, [
      { path: '/missing.svg', status: 200, type: 'text/html', policy: true, page: true },
      { path: '/assets/missing.js', status: 200, type: 'text/html', policy: true, page: true },
      { path: '/favicon.svg', status: 200, type: 'image/svg+xml', policy: false, page: false },
    ]);
  });
});
