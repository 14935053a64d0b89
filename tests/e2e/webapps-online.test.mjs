// An app page that failed to load while the network was away loads its own address again when
// the window hears that the network is back; pages that loaded are left alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { invokeOk, startApp, waitFor } from './lib/harness.mjs';

describe('web-app pages when the network returns', { timeout: 90_000 }, () => {
  let app;
  let server;
  let port;
  const seen = [];
  const serve = () => new Promise((resolve) => {
    server = http.createServer((req, res) => {
      seen.push(req.url);
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><title>${req.url.includes('other') ? 'Other' : 'Online'}</title><p>${req.url}</p>`);
    });
    server.listen(port ?? 0, '127.0.0.1', () => { port = server.address().port; resolve(); });
  });
  const tabOf = async (id) => {
    const tab = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === id).tab;
    return (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab);
  };

  before(async () => {
    await serve();
    app = await startApp();
  });

  after(async () => {
    await app?.stop();
    server?.close();
  });

  test('the failed app page loads again on "online"; a loaded one does not', async () => {
    const base = `http://127.0.0.1:${port}`;
    const down = (await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${base}/app/`, name: 'Online' } })).id;
    const up = (await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${base}/other/`, name: 'Other' } })).id;
    await invokeOk(app.driver, 'webapps_open', { id: up });
    await waitFor(async () => (await tabOf(up))?.title === 'Other', { what: 'the page that loads' });
    await new Promise((r) => server.close(r));
    server.closeAllConnections?.();
    await invokeOk(app.driver, 'webapps_open', { id: down });
    const failed = await waitFor(async () => { const t = await tabOf(down); return t && !t.loading && t.loadError ? t : null; },
      { what: 'the page failing while the server is away' });
    assert.equal(failed.url, `${base}/app/`, 'the failed page keeps its own address');
    await serve();
    const before = seen.length;
    await app.driver.executeScript('window.dispatchEvent(new Event("online"))');
    await waitFor(async () => { const t = await tabOf(down); return t && !t.loading && !t.loadError && t.title === 'Online'; },
      { what: 'the app page loaded again' });
    assert.deepEqual(seen.slice(before).filter((u) => !u.includes('favicon')), ['/app/'], 'only the failed page was asked for again');
  });
});
