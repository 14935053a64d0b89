// Looking at a site before installing it, in the real application against a site on
// 127.0.0.1: the manifest's short name and its icons best first, the chosen icon as a data
// address (PNG, SVG, BMP), HTML served as PNG and an icon of 300 KB refused, eight
// redirects followed and nine failing the fetch, a missing page described from its address,
// no cookie ever sent, and a browser tab showing the site read from its live page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { png, startSite } from './helpers/site-server.mjs';

describe('site inspection in the real application', { timeout: 240_000 }, () => {
  let app;
  let site;

  before(async () => {
    site = await startSite();
    app = await startApp({});
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => {
    await app?.stop();
    for (const res of site?.site.endless ?? []) res.destroy();
    site?.server.close();
  });

  test('the manifest names the app and its icons come best first; unusable icons are passed over', async () => {
    site.site.icons = [
      { src: '/big.png', sizes: '192x192' },
      { src: '/html.png', sizes: '192x192' },
      { src: '/icon.png', sizes: '192x192', purpose: 'maskable' },
    ];
    // The answer as the page sees it, as text: the driver's own copy does not keep key order.
    const text = await app.driver.executeAsyncScript(`const done = arguments[0];
      window.__KIVO_INTERNALS__.invoke('webapps_inspect', { url: arguments[1] })
        .then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`.replace('arguments[1]', JSON.stringify(`${site.base}/`)));
    const c = JSON.parse(text);
    assert.deepEqual(Object.keys(c), ['name', 'startUrl', 'scope', 'themeColor', 'backgroundColor', 'manifestUrl',
      'hasManifest', 'shortcuts', 'icons', 'icon']);
    assert.equal(c.name, 'Acme Mail');
    assert.equal(c.startUrl, `${site.base}/?pwa`);
    assert.equal(c.scope, `${site.base}/`);
    assert.equal(c.themeColor, '#113355');
    assert.equal(c.backgroundColor, '#ffffff');
    assert.equal(c.hasManifest, true);
    assert.equal(c.manifestUrl, `${site.base}/app.webmanifest`);
    assert.deepEqual(c.shortcuts, [{ name: 'Compose', url: `${site.base}/compose` }]);
    assert.deepEqual(c.icons.map((i) => [i.url.replace(site.base, ''), i.kind]), [
      ['/big.png', 'manifest-any'], ['/html.png', 'manifest-any'], ['/icon.png', 'manifest-maskable'],
      ['/favicon.ico', 'favicon'],
    ]);
    // The 300 KB icon and the HTML page served as PNG were fetched and refused.
    assert.equal(c.icon, `data:image/png;base64,${png(192).toString('base64')}`);
    const asked = site.seen.map((s) => s.url);
    assert.ok(asked.includes('/big.png') && asked.includes('/html.png') && asked.includes('/icon.png'));
    assert.ok(site.seen.every((s) => s.cookie === null));
    assert.ok(site.seen.every((s) => s.ua.startsWith('Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)')));
  });

  test('SVG and BMP icons travel as data addresses of their own types', async () => {
    site.site.icons = [{ src: '/icon.svg' }];
    const s = await invokeOk(app.driver, 'webapps_inspect', { url: `${site.base}/` });
    assert.match(s.icon, /^data:image\/svg\+xml;base64,/);
    assert.match(Buffer.from(s.icon.split(',')[1], 'base64').toString(), /^<svg /);
    site.site.icons = [{ src: '/icon.bmp', sizes: '64x64' }];
    const b = await invokeOk(app.driver, 'webapps_inspect', { url: `${site.base}/` });
    assert.match(b.icon, /^data:image\/bmp;base64,Qk/);
  });

  test('eight redirects are followed, nine fail the fetch and the site is described from its address', async () => {
    const eight = await invokeOk(app.driver, 'webapps_inspect', { url: `${site.base}/hop/8` });
    assert.equal(eight.startUrl, `${site.base}/hop/0`);
    assert.equal(eight.name, 'End');
    const nine = await invokeOk(app.driver, 'webapps_inspect', { url: `${site.base}/hop/9` });
    assert.equal(nine.startUrl, `${site.base}/hop/9`);
    assert.equal(nine.name, '127.0.0.1');
    assert.equal(nine.hasManifest, false);
    assert.deepEqual(nine.icons.map((i) => i.kind), ['apple-touch-icon', 'favicon']);
  });

  test('a missing page is described from its address, and typed text is checked first', async () => {
    const c = await invokeOk(app.driver, 'webapps_inspect', { url: `${site.base}/missing/page` });
    assert.equal(c.hasManifest, false);
    assert.equal(c.icon, null);
    assert.equal(c.scope, `${site.base}/`);
    assert.deepEqual(await invoke(app.driver, 'webapps_inspect', { url: 'hello world' }),
      { ok: false, error: '\u201chello world\u201d is not a web address' });
  });

  test('a 404 or 500 answer is taken at its head: an error page that never ends is not waited for', async () => {
    for (const [url, why] of [[`${site.base}/endless/404`, 'the page'], [`${site.base}/endless/500`, 'the page'],
      [`${site.base}/endless-manifest`, 'the manifest']]) {
      const started = Date.now();
      const c = await invokeOk(app.driver, 'webapps_inspect', { url });
      // Reading the body would last the whole 10-second limit of the fetch.
      assert.ok(Date.now() - started < 4000, `${why} of ${url} waited for: ${Date.now() - started} ms`);
      assert.equal(c.hasManifest, false, url);
      assert.equal(c.startUrl, url);
    }
    // The client let go of every such answer at once.
    await waitFor(() => site.site.endless.size === 0, { timeoutMs: 2000, what: 'the error pages let go' });
    assert.deepEqual(site.site.ended, ['/endless/404', '/endless/500', '/endless/500']);
  });

  test('installing without an icon takes the one the inspection finds', async () => {
    site.site.icons = [{ src: '/icon.png', sizes: '192x192' }];
    const a = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/`, name: 'Local' } });
    assert.equal(a.icon, `data:image/png;base64,${png(192).toString('base64')}`);
  });

  test('a browser tab showing the site is read from its live page, not fetched again', async () => {
    site.site.icons = [{ src: '/icon.png', sizes: '192x192' }];
    const tab = await openListedTab(app.driver, { url: `${site.base}/`, session: { kind: 'clean' } });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.some((t) => t.id === tab.id && !t.loading),
      { what: 'the tab loaded' });
    const pageLoads = () => site.seen.filter((s) => s.url === '/').length;
    const before = pageLoads();
    // The typed text is not looked at when the tab answers.
    const c = await invokeOk(app.driver, 'webapps_inspect', { url: 'hello world', tab: tab.id });
    assert.equal(c.name, 'Acme Mail');
    assert.equal(c.themeColor, '#113355');
    assert.equal(c.manifestUrl, `${site.base}/app.webmanifest`);
    assert.equal(c.icon, `data:image/png;base64,${png(192).toString('base64')}`);
    assert.equal(pageLoads(), before, 'the page was not fetched by the inspection');

    // A tab that is not on a web page is refused; a tab that is gone falls back to the address.
    const blank = await openListedTab(app.driver, { url: 'about:blank', session: { kind: 'clean' } });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.some((t) => t.id === blank.id && !t.loading),
      { what: 'the blank tab loaded' });
    assert.deepEqual(await invoke(app.driver, 'webapps_inspect', { url: `${site.base}/`, tab: blank.id }),
      { ok: false, error: 'only http(s) pages can be installed' });
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    await invokeOk(app.driver, 'browser_tab_close', { id: blank.id });
    const gone = await invokeOk(app.driver, 'webapps_inspect', { url: `${site.base}/`, tab: tab.id });
    assert.equal(gone.name, 'Acme Mail');
    assert.equal(pageLoads(), before + 1);
    // A host that cannot be reached: without a tab the site is described from its address;
    // with a tab that gives no answer the fetch's failure is the answer.
    const closed = 'http://127.0.0.1:1/';
    const away = await invokeOk(app.driver, 'webapps_inspect', { url: closed });
    assert.deepEqual([away.startUrl, away.hasManifest, away.icon], [closed, false, null]);
    const refused = await invoke(app.driver, 'webapps_inspect', { url: closed, tab: tab.id });
    assert.equal(refused.ok, false);
    assert.ok(refused.error.startsWith(`couldn't reach ${closed}: `), refused.error);
    // A page reached whose body breaks off: the read's own failure, the address not named.
    const cut = await invoke(app.driver, 'webapps_inspect', { url: `${site.base}/cut`, tab: tab.id });
    assert.deepEqual(cut, { ok: false, error: 'Transferred a partial file' });
  });
});
