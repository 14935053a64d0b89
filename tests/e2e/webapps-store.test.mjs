// The installed web-app list in the real application, called through the page's bridge:
// installing writes webapps.json (version 2, owner-only), the 65th install is refused and
// leaves the file as it was, typed text that is a search is refused, and a damaged file is
// kept aside as webapps.json.bak while the list starts empty; one that is not UTF-8 text is
// not read at all and stays as it is.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { findFile, invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';

const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

describe('web-app list in the real application', { timeout: 240_000 }, () => {
  let app;

  before(async () => {
    app = await startApp({});
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => { await app?.stop(); });

  test('a fresh home lists no apps, the whole catalogue and no notices', async () => {
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.deepEqual(list.apps, []);
    assert.equal(list.catalog.length, 19);
    assert.equal(list.readOnly, null);
    assert.equal(list.problem, null);
    assert.equal(findFile(app.home.dir, 'webapps.json'), null);
  });

  test('installing writes a version 2 file; the 65th install is refused and the file stays', async () => {
    assert.deepEqual(await invoke(app.driver, 'webapps_install', { args: { startUrl: 'hello world' } }),
      { ok: false, error: '\u201chello world\u201d is not a web address' });
    assert.deepEqual(await invoke(app.driver, 'webapps_install', { args: { startUrl: 'ftp://host/file' } }),
      { ok: false, error: 'only http(s) sites can be installed' });
    const first = await invokeOk(app.driver, 'webapps_install',
      { args: { startUrl: 'https://mail.acme.example/inbox?x=1', name: 'Acme Mail', account: 'Work' } });
    assert.match(first.id, /^w[0-9a-f]{12}$/);
    assert.equal(first.scope, 'https://mail.acme.example/');
    assert.deepEqual(first.session, { kind: 'own' });
    const file = findFile(app.home.dir, 'webapps.json');
    assert.ok(file);
    // A new list gets the usual mode: the store asks for none of its own.
    assert.equal(fs.statSync(file).mode & 0o777, 0o644 & ~process.umask());
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(Object.keys(doc), ['version', 'apps']);
    assert.equal(doc.version, 2);
    assert.equal(doc.apps[0].name, 'Acme Mail');
    // The others bring their icon along, as an agent may: an install without one looks for the
    // site's own on the network first, which is not what this case is about.
    const icon = `data:image/png;base64,${PNG_1PX}`;
    for (let i = 1; i < 64; i++) {
      await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `https://a${i}.example/`, icon } });
    }
    const before = fs.readFileSync(file);
    assert.deepEqual(await invoke(app.driver, 'webapps_install', { args: { startUrl: 'https://z.example/' } }),
      { ok: false, error: 'at most 64 web apps' });
    assert.ok(fs.readFileSync(file).equals(before));
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.equal(list.apps.length, 64);
    assert.equal(list.apps[0].label, 'Acme Mail \u00b7 Work');
    assert.equal(list.apps[0].tab, undefined);
    assert.equal(list.apps[1].name, 'a1.example');
  });

  test('reordering puts the named apps first, skips unknown and repeated ids, and is written every time', async () => {
    const names = async () => (await invokeOk(app.driver, 'webapps_list', {})).apps.map((a) => a.name);
    const start = (await invokeOk(app.driver, 'webapps_list', {})).apps;
    const [a, b, c] = start.slice(0, 3);
    const rest = start.slice(3).map((x) => x.name);
    const file = findFile(app.home.dir, 'webapps.json');
    const stored = () => JSON.parse(fs.readFileSync(file, 'utf8')).apps.map((x) => x.name);
    for (const [ids, order] of [
      [[c.id, a.id], [c.name, a.name, b.name]],
      [[a.id, a.id, b.id], [a.name, b.name, c.name]],
      [['wnothere'], [a.name, b.name, c.name]],
    ]) {
      fs.rmSync(file);
      assert.equal(await invokeOk(app.driver, 'webapps_reorder', { ids }), null);
      assert.deepEqual(await names(), [...order, ...rest], JSON.stringify(ids));
      assert.deepEqual(stored(), [...order, ...rest], 'the file is written even when nothing moved');
    }
    // Only the exact names are the group's.
    for (const name of ['webapps_List', 'webapps_list ', 'webapps_lis', 'webapps_nothing'])
      assert.deepEqual(await invoke(app.driver, name, {}), { ok: false, error: `Command ${name} not found` });
  });
});

describe('a damaged web-app list in the real application', { timeout: 180_000 }, () => {
  let app;
  const damaged = '{"version":2,"apps":[{"id":"wabc","name":"Cut';

  before(async () => {
    app = await startApp({});
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => { await app?.stop(); });

  test('the list is empty, the notice shows, and the old bytes are kept in webapps.json.bak', async () => {
    // The data folder is known once the first install wrote the file; the damaged text is
    // put in its place and read by a fresh start of the list.
    await invokeOk(app.driver, 'webapps_list', {});
    await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'https://one.example/' } });
    const file = findFile(app.home.dir, 'webapps.json');
    assert.ok(file);
    const dataDir = path.dirname(file);
    await app.terminate();
    fs.writeFileSync(file, damaged);
    app = await startApp({ home: app.home });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.deepEqual(list.apps, []);
    assert.equal(list.problem, 'The web apps list was damaged \u2014 a copy was kept as webapps.json.bak');
    assert.equal(fs.readFileSync(path.join(dataDir, 'webapps.json.bak'), 'utf8'), damaged);
    await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'https://two.example/' } });
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(doc.version, 2);
    assert.equal(doc.apps.length, 1);
    assert.equal(fs.readFileSync(path.join(dataDir, 'webapps.json.bak'), 'utf8'), damaged);
  });

  test('a file that cannot be written makes the change fail and leaves the list as it was', async () => {
    const file = findFile(app.home.dir, 'webapps.json');
    fs.rmSync(file);
    fs.mkdirSync(file);  // the rename over it fails
    const failed = await invoke(app.driver, 'webapps_install', { args: { startUrl: 'https://three.example/' } });
    assert.equal(failed.ok, false);
    assert.match(failed.error, /^couldn't save the web apps list: /);
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.deepEqual(list.apps.map((a) => a.name), ['two.example']);
    fs.rmSync(file, { recursive: true });
  });

  test('a newer format is listed read-only and stays byte for byte; a bare array is moved to version 2', async () => {
    const file = findFile(app.home.dir, 'webapps.json.bak').replace(/\.bak$/, '');
    const newer = '{"version":3,"apps":[{"id":"wnew","name":"Newer","startUrl":"https://newer.example/","future":1}]}';
    await app.terminate();
    fs.writeFileSync(file, newer);
    app = await startApp({ home: app.home });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
    const list = await invokeOk(app.driver, 'webapps_list', {});
    const readOnly = 'The web apps list was written by a newer kivo (format 3) \u2014 update kivo; changes are not saved meanwhile';
    assert.equal(list.readOnly, readOnly);
    assert.deepEqual(list.apps.map((a) => a.name), ['Newer']);
    assert.deepEqual(await invoke(app.driver, 'webapps_install', { args: { startUrl: 'https://x.example/' } }),
      { ok: false, error: readOnly });
    assert.deepEqual(await invoke(app.driver, 'webapps_reorder', { ids: ['wnew'] }), { ok: false, error: readOnly });
    assert.equal(fs.readFileSync(file, 'utf8'), newer);

    await app.terminate();
    fs.writeFileSync(file, '[{"id":"wold","name":"Old","url":"https://old.example/deep/page"}]');
    fs.chmodSync(file, 0o640);
    app = await startApp({ home: app.home });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
    const moved = await invokeOk(app.driver, 'webapps_list', {});
    assert.equal(moved.problem, 'Web apps were moved to per-install storage: sign in to each app once more');
    assert.equal(moved.apps[0].startUrl, 'https://old.example/deep/page');
    assert.equal(moved.apps[0].scope, 'https://old.example/');
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(doc.version, 2);
    assert.equal(doc.apps[0].id, 'wold');
    // The rewritten list keeps the mode the old one had.
    assert.equal(fs.statSync(file).mode & 0o777, 0o640);
  });

  test('a list that is not UTF-8 text cannot be read: nothing listed, nothing saved, no copy made, the bytes left as they are', async () => {
    const file = findFile(app.home.dir, 'webapps.json.bak').replace(/\.bak$/, '');
    const dataDir = path.dirname(file);
    const copies = () => fs.readdirSync(dataDir).filter((n) => n.startsWith('webapps.json.')).sort();
    // A record whose name holds a Latin-1 byte: no text kivo ever wrote.
    const bytes = Buffer.concat([Buffer.from('{"version":2,"apps":[{"id":"wbin","name":"Caf'), Buffer.from([0xe9]),
      Buffer.from('","startUrl":"https://bin.example/"}]}')]);
    await app.terminate();
    fs.writeFileSync(file, bytes);
    const kept = copies();
    app = await startApp({ home: app.home });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
    const list = await invokeOk(app.driver, 'webapps_list', {});
    const readOnly = 'The web apps list can\'t be read (stream did not contain valid UTF-8) \u2014 changes are not saved';
    assert.equal(list.readOnly, readOnly);
    assert.ok(!list.problem, list.problem);
    assert.deepEqual(list.apps, []);
    assert.deepEqual(await invoke(app.driver, 'webapps_install', { args: { startUrl: 'https://x.example/' } }), { ok: false, error: readOnly });
    assert.deepEqual(fs.readFileSync(file), bytes);
    assert.deepEqual(copies(), kept);
  });
});

describe('installing fills in what the caller left out', { timeout: 180_000 }, () => {
  let app;
  // Every install brings a usable icon, so no case looks for the site's own on the network.
  const icon = `data:image/png;base64,${PNG_1PX}`;
  const install = (args) => invoke(app.driver, 'webapps_install', { args });

  before(async () => {
    app = await startApp({});
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => { await app?.stop(); });

  test('refusals name what is wrong, and nothing is stored', async () => {
    const profile = 'that browser profile no longer exists \u2014 choose another one, or an own environment, in the app\'s settings';
    for (const [args, error] of [
      [{}, 'a web app needs an address'],
      [{ startUrl: '   ', catalog: 'Linear' }, 'a web app needs an address'],
      [{ catalog: 'jira', icon }, 'enter the site name (letters, digits and dashes)'],
      [{ catalog: 'sentry', site: 'my_team', icon }, 'enter the site name (letters, digits and dashes)'],
      [{ startUrl: 'about:blank' }, 'only http(s) sites can be installed'],
      [{ startUrl: 'https://me@mail.example/' }, 'only http(s) sites can be installed'],
      [{ startUrl: 'https://mail.example/', session: { kind: 'profile', id: 'gone' } }, profile],
    ]) assert.deepEqual(await install(args), { ok: false, error }, JSON.stringify(args));
    for (const args of [{ name: 5 }, { shortcuts: null }, { session: 'own' }, { shortcuts: [{ name: 'x' }] }]) {
      const r = await install({ startUrl: 'https://mail.example/', icon, ...args });
      assert.equal(r.ok, false, JSON.stringify(args));
      assert.ok(r.error.startsWith('invalid args `args` for command `webapps_install`: '), r.error);
    }
    assert.deepEqual((await invokeOk(app.driver, 'webapps_list', {})).apps, []);
  });

  test('a typed address, a catalogue entry and its site name make the record', async () => {
    const typed = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'acme.example', icon, session: null } });
    assert.equal(typed.startUrl, 'https://acme.example/');
    assert.equal(typed.scope, 'https://acme.example/');
    assert.equal(typed.name, 'acme.example');
    assert.deepEqual(typed.session, { kind: 'own' });
    assert.equal(typed.catalog, null);
    assert.deepEqual(typed.extraScopes, []);
    assert.equal(typed.icon, icon);
    assert.equal('nameSource' in typed, false);
    assert.equal('restartAboveMb' in typed, false);
    assert.ok(typed.installedAt > 0);
    const local = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'localhost:3000', icon } });
    assert.equal(local.startUrl, 'http://localhost:3000/');
    const deep = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'https://www.deep.example/app/x?q=1#f', icon } });
    assert.equal(deep.scope, 'https://www.deep.example/');
    assert.equal(deep.name, 'www.deep.example');
    // The caller's address wins over the entry's; scope and extra scopes still come from the entry.
    const jira = await invokeOk(app.driver, 'webapps_install',
      { args: { catalog: 'jira', site: 'team', startUrl: 'https://team.atlassian.net/jira/board', icon } });
    assert.equal(jira.startUrl, 'https://team.atlassian.net/jira/board');
    assert.equal(jira.scope, 'https://team.atlassian.net/');
    assert.equal(jira.name, 'Jira');
    assert.equal(jira.catalog, 'jira');
    assert.equal(jira.themeColor, '#0c66e4');
    const sentry = await invokeOk(app.driver, 'webapps_install', { args: { catalog: 'sentry', site: 'acme', icon } });
    assert.equal(sentry.startUrl, 'https://acme.sentry.io/issues/');
    assert.deepEqual(sentry.extraScopes, ['https://sentry.io/auth/']);
    // An empty colour is the caller's own: not replaced by the entry's, and cleaned away.
    const linear = await invokeOk(app.driver, 'webapps_install', { args: { catalog: 'linear', themeColor: '', icon } });
    assert.equal(linear.themeColor, null);
    // An unknown entry is a plain install.
    const plain = await invokeOk(app.driver, 'webapps_install', { args: { catalog: 'nope', startUrl: 'acme.example', icon } });
    assert.equal(plain.catalog, null);
    assert.notEqual(plain.id, typed.id);
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.deepEqual(list.apps.map((a) => a.id), [typed.id, local.id, deep.id, jira.id, sentry.id, linear.id, plain.id]);
  });
});
