// What lies in a stored file's place in the real application, called through the page's bridge:
// a FIFO in place of the bookmarks, the browser's profiles and permissions, and the web-app list
// is refused without waiting for a writer, so every command of those areas answers; a folder in
// place of the bookmarks gets an answer too; a web-app list that is not UTF-8 is damaged like any
// other, and each damaged list is kept under a name of its own, never over an earlier copy.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { findFile, invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';

describe('stored files replaced by what is no regular file', { timeout: 240_000 }, () => {
  let app;
  let data;
  const restart = async (plant) => {
    await app.terminate();
    plant();
    app = await startApp({ home: app.home });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  };
  const fifo = (file) => {
    fs.rmSync(file, { recursive: true, force: true });
    execFileSync('mkfifo', [file]);
  };

  before(async () => {
    app = await startApp({});
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
    // The data folder is known once the first install wrote the list.
    await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'https://one.example/' } });
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: 'https://kept.example/', title: 'Kept' } });
    data = path.dirname(findFile(app.home.dir, 'webapps.json'));
    assert.ok(fs.existsSync(path.join(data, 'browser', 'bookmarks.json')));
  });

  after(async () => { await app?.stop(); });

  test('FIFOs in the places of the stores: every call answers, and nothing is written over them', async () => {
    await restart(() => {
      for (const f of ['webapps.json', 'browser/bookmarks.json', 'browser/profiles.json', 'browser/permissions.json']) fifo(path.join(data, f));
    });
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.deepEqual(list.apps, []);
    assert.equal(list.readOnly, 'The web apps list can\'t be read (not a regular file) \u2014 changes are not saved');
    const refused = await invoke(app.driver, 'webapps_install', { args: { startUrl: 'https://two.example/' } });
    assert.deepEqual(refused, { ok: false, error: list.readOnly });
    const tree = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } });
    assert.ok(Array.isArray(tree.roots), JSON.stringify(tree));
    for (const f of ['webapps.json', 'browser/bookmarks.json']) assert.ok(fs.statSync(path.join(data, f)).isFIFO(), f);
  });

  test('a folder in place of the bookmarks: reads answer the empty tree, a change fails with the reason', async () => {
    await restart(() => {
      const file = path.join(data, 'browser', 'bookmarks.json');
      fs.rmSync(file, { force: true });
      fs.mkdirSync(file);
      fs.rmSync(path.join(data, 'webapps.json'), { force: true });
    });
    const tree = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } });
    assert.ok(Array.isArray(tree.roots));
    const added = await invoke(app.driver, 'browser_bookmarks', { op: { op: 'add', url: 'https://new.example/' } });
    assert.equal(added.ok, false);
    assert.match(added.error, /^could not save bookmarks: /);
    assert.ok(fs.statSync(path.join(data, 'browser', 'bookmarks.json')).isDirectory());
  });

  test('each damaged list keeps a copy of its own; a list that is not UTF-8 is read-only and left as it is', async () => {
    const file = path.join(data, 'webapps.json');
    const first = Buffer.from('{"version":2,"apps":[{"id":"wabc","name":"Cut');
    const second = Buffer.from('{"version":2,"apps":[');
    const notText = Buffer.from([0x7b, 0x22, 0x76, 0xff, 0xfe, 0x22, 0x3a, 0x32, 0x7d]);
    await restart(() => fs.writeFileSync(file, first));
    assert.equal((await invokeOk(app.driver, 'webapps_list', {})).problem, 'The web apps list was damaged \u2014 a copy was kept as webapps.json.bak');
    await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'https://three.example/' } });
    await restart(() => fs.writeFileSync(file, second));
    const list = await invokeOk(app.driver, 'webapps_list', {});
    assert.deepEqual(list.apps, []);
    assert.equal(list.readOnly, null);
    assert.equal(list.problem, 'The web apps list was damaged \u2014 a copy was kept as webapps.json.bak.2');
    assert.ok(fs.readFileSync(path.join(data, 'webapps.json.bak')).equals(first));
    assert.ok(fs.readFileSync(path.join(data, 'webapps.json.bak.2')).equals(second));
    await invokeOk(app.driver, 'webapps_install', { args: { startUrl: 'https://four.example/' } });
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).apps.map((a) => a.name), ['four.example']);
    await restart(() => fs.writeFileSync(file, notText));
    const unread = await invokeOk(app.driver, 'webapps_list', {});
    assert.equal(unread.readOnly, "The web apps list can't be read (stream did not contain valid UTF-8) \u2014 changes are not saved");
    assert.ok(!fs.existsSync(path.join(data, 'webapps.json.bak.3')));
    assert.ok(fs.readFileSync(file).equals(notText));
  });
});
