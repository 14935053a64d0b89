// Changing installed web apps in the real application: updates clean and check each setting,
// a refresh takes the site's own icon from a site on 127.0.0.1, clearing and importing a
// sign-in answer this platform's refusals, and uninstalling removes the app from the file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { findFile, invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { png, startSite } from './helpers/site-server.mjs';

describe('updating, clearing and uninstalling web apps in the real application', { timeout: 240_000 }, () => {
  let app;
  let site;
  let mail;

  before(async () => {
    site = await startSite({ icons: [{ src: '/icon.png', sizes: '192x192' }] });
    app = await startApp({});
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
    mail = await invokeOk(app.driver, 'webapps_install',
      { args: { startUrl: 'https://mail.acme.example/', name: 'Mail', account: 'Work', icon: 'data:image/png;base64,AAAAAAAA' } });
  });

  after(async () => {
    await app?.stop();
    site?.server.close();
  });

  test('a patch is cleaned and checked setting by setting', async () => {
    const cases = [
      [{ name: '   ' }, 'a web app needs a name'],
      [{ scope: 'ftp://x/' }, 'the scope must be an http(s) address'],
      [{ startUrl: 'https://mail.acme.example/in', scope: 'https://mail.acme.example/out/' }, 'the scope must contain the start address'],
      [{ icon: 'https://a.example/i.png' }, 'the icon must be an image under 256 kB'],
      [{ restartAboveMb: -1 }, 'restartAboveMb is a number of MB (0: never, else at least 256) or null'],
      [{ restartAboveMb: 512.5 }, 'restartAboveMb is a number of MB (0: never, else at least 256) or null'],
      // A value of the wrong type is the call's argument error: the update does not run.
      [{ name: 5 }, 'invalid args `patch` for command `webapps_update`: invalid type: integer `5`, expected a string'],
      [{ zoom: '2' }, 'invalid args `patch` for command `webapps_update`: invalid type: string "2", expected f64'],
    ];
    for (const [patch, error] of cases) {
      assert.deepEqual(await invoke(app.driver, 'webapps_update', { id: mail.id, patch }), { ok: false, error }, JSON.stringify(patch));
    }
    const a = await invokeOk(app.driver, 'webapps_update', { id: 'mail \u00b7 work', patch: {
      name: 'x'.repeat(70), themeColor: '#ABC', zoom: 10, restartAboveMb: 100, account: '' } });
    assert.equal(a.name, 'x'.repeat(60));
    assert.equal(a.nameSource, 'user');
    assert.equal(a.themeColor, '#abc');
    assert.equal(a.zoom, 5);
    assert.equal(a.restartAboveMb, 256);
    assert.equal(a.account, null);
    const b = await invokeOk(app.driver, 'webapps_update', { id: mail.id, patch: { startUrl: 'https://other.acme.example/x', restartAboveMb: null, icon: '' } });
    assert.equal(b.scope, 'https://other.acme.example/');
    assert.equal(b.icon, null);
    assert.equal('restartAboveMb' in b, false);
    // The icon's limit is a byte count of the whole data address; the lower ends hold.
    const prefix = 'data:image/png;base64,';
    const icon = prefix + 'A'.repeat(262_144 - prefix.length);
    const c = await invokeOk(app.driver, 'webapps_update', { id: mail.id, patch: { icon, zoom: 0, restartAboveMb: 0, themeColor: 'red' } });
    assert.deepEqual([c.icon === icon, c.zoom, c.restartAboveMb, c.themeColor ?? null], [true, 0.25, 0, null]);
    assert.deepEqual(await invoke(app.driver, 'webapps_update', { id: mail.id, patch: { icon: `${icon}A` } }),
      { ok: false, error: 'the icon must be an image under 256 kB' });
    assert.equal((await invokeOk(app.driver, 'webapps_update', { id: mail.id, patch: { restartAboveMb: 300 } })).restartAboveMb, 300);
    assert.deepEqual(await invoke(app.driver, 'webapps_update', { id: mail.id, patch: { session: { kind: 'profile', id: 'gone' } } }),
      { ok: false, error: "that browser profile no longer exists \u2014 choose another one, or an own environment, in the app's settings" });
  });

  test('a refresh takes the icon from the site, a name given beside it wins', async () => {
    const local = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/`, name: 'Local', icon: 'data:image/png;base64,AAAAAAAA' } });
    const r = await invokeOk(app.driver, 'webapps_update', { id: local.id, patch: { refresh: true, name: 'Mine' } });
    assert.equal(r.name, 'Mine');
    assert.equal(r.nameSource, 'user');
    assert.equal(r.icon, `data:image/png;base64,${png(192).toString('base64')}`);
    // A site that cannot be reached gives neither: the refresh says so and changes nothing.
    const gone = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'http://127.0.0.1:9/', name: 'Gone', icon: 'data:image/png;base64,AAAAAAAA' } });
    assert.deepEqual(await invoke(app.driver, 'webapps_update', { id: gone.id, patch: { refresh: true } }),
      { ok: false, error: '127.0.0.1 gave no name or icon (is the site reachable?)' });
    const kept = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((x) => x.id === gone.id);
    assert.deepEqual([kept.name, kept.icon], ['Gone', 'data:image/png;base64,AAAAAAAA']);
  });

  test('importing a sign-in and clearing answer as this platform can', async () => {
    assert.deepEqual(await invoke(app.driver, 'webapps_import_login', { id: mail.id, from: { tab: 't1' } }),
      { ok: false, error: 'copying a sign-in is not available on Linux in this version of kivo' });
    assert.deepEqual(await invoke(app.driver, 'webapps_import_login', { id: mail.id, from: { session: { kind: 'profile', id: 'default' } } }),
      { ok: false, error: 'copying a sign-in is not available on Linux in this version of kivo' });
    const bad = await invoke(app.driver, 'webapps_import_login', { id: mail.id, from: { cookies: 'x' } });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /unknown variant `cookies`, expected `tab`, `session`/);
    const p = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'https://p.example/', name: 'Mail', account: 'Home', session: { kind: 'profile', id: 'default' } } });
    assert.deepEqual(await invoke(app.driver, 'webapps_import_login', { id: p.id, from: { tab: 't1' } }),
      { ok: false, error: 'Mail \u00b7 Home already uses a browser profile\'s sign-ins' });
    assert.deepEqual(await invoke(app.driver, 'webapps_clear', { id: p.id }),
      { ok: false, error: 'Mail \u00b7 Home uses the sign-ins of browser profile \u201cDefault\u201d \u2014 sign out on the site, or clear that profile in Settings \u203a Browser' });
    assert.equal(await invokeOk(app.driver, 'webapps_clear', { id: mail.id }), null);
  });

  test('an app that is not running is closed already and has no page to search', async () => {
    assert.equal(await invokeOk(app.driver, 'webapps_close', { id: mail.id }), null);
    assert.deepEqual(await invoke(app.driver, 'webapps_find', { id: mail.id, query: 'x' }), { ok: false, error: 'the app is not open' });
    assert.deepEqual(await invoke(app.driver, 'webapps_close', { id: 'nobody' }),
      { ok: false, error: 'no web app \u201cnobody\u201d \u2014 list them with webapps.list' });
  });

  test('uninstalling removes the app from the list and the file', async () => {
    assert.equal(await invokeOk(app.driver, 'webapps_uninstall', { id: mail.id }), null);
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.ok(list.apps.every((a) => a.id !== mail.id));
    const doc = JSON.parse(fs.readFileSync(findFile(app.home.dir, 'webapps.json'), 'utf8'));
    assert.ok(doc.apps.every((a) => a.id !== mail.id));
    const again = await invoke(app.driver, 'webapps_uninstall', { id: mail.id });
    assert.deepEqual(again, { ok: false, error: `no web app \u201c${mail.id}\u201d \u2014 list them with webapps.list` });
  });
});
