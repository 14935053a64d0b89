// The unpacked-extension list in the real application: folders named for a headless run are
// added once at the first listing (a relative one ignored, a broken one reported on standard
// error), the list is written to extensions.json, enabling and removing rewrite it, and a
// restart with the same folders written with trailing slashes adds nothing twice.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { findFile, freshHome, invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';

describe('the extension list of a headless run', { timeout: 90_000 }, () => {
  let app;
  let folders;
  const home = freshHome();

  const manifest = (dir, body) => {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify(body));
  };
  const seeded = (list) => ` ${list[0]} : relative/ext :: ${list[1]} : ${list[2]}`;

  before(async () => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-ext-'));
    folders = [path.join(root, 'tidy'), path.join(root, 'broken'), path.join(root, 'second')];
    manifest(folders[0], { manifest_version: 3, name: 'Tidy', version: ' 1.0 ', content_scripts: [{ matches: ['https://*.example.org/*'] }] });
    manifest(folders[1], { manifest_version: 4, name: 'Broken' });
    manifest(folders[2], { manifest_version: 2, name: '__MSG_appName__', background: { scripts: ['b.js'] } });
    app = await startApp({ home, env: { KIVO_HEADLESS_EXTENSIONS: seeded(folders) } });
  });

  after(async () => {
    await app?.stop();
    if (folders) fs.rmSync(path.dirname(folders[0]), { recursive: true, force: true });
  });

  test('the named folders are added at the first listing, and a refused one is reported', async () => {
    const view = await invokeOk(app.driver, 'browser_extensions');
    assert.equal(view.supported, false);
    assert.equal(view.reason, 'Extensions are not available on Linux in this version of kivo.');
    assert.deepEqual(view.items.map((i) => [i.name, i.path, i.version, i.enabled, i.loaded, i.error]),
      [['Tidy', folders[0], '1.0', true, false, null], ['second', folders[2], '', true, false, null]]);
    for (const item of view.items) assert.match(item.id, /^kivoext-[0-9a-f]{16}$/);
    assert.deepEqual(view.items[0].sites, ['https://*.example.org/*']);
    await waitFor(() => app.output().includes(`kivo headless: extension not added: ${folders[1]}: Manifest V4 is not supported (V2 and V3 are)`),
      { what: 'the refusal on standard error' });
    const file = findFile(home.dir, 'extensions.json');
    assert.ok(file, 'the list was written');
    const text = fs.readFileSync(file, 'utf8');
    assert.equal(text.endsWith('}'), true, 'no newline after the closing brace');
    assert.deepEqual(Object.keys(JSON.parse(text).items[0]), ['id', 'path', 'name', 'version', 'enabled', 'sites', 'limits']);
  });

  test('enabling and removing rewrite the list; an unknown id changes nothing', async () => {
    const [tidy, second] = (await invokeOk(app.driver, 'browser_extensions')).items;
    const file = findFile(home.dir, 'extensions.json');
    assert.equal((await invoke(app.driver, 'browser_extension_enable', { id: 'kivoext-0000000000000000', on: false })).error, 'no such extension');
    assert.equal((await invoke(app.driver, 'browser_extension_remove', { id: 'nope' })).error, 'no such extension');
    const off = await invokeOk(app.driver, 'browser_extension_enable', { id: tidy.id, on: false });
    assert.deepEqual(off.items.map((i) => i.enabled), [false, true]);
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).items[0].enabled, false);
    const left = await invokeOk(app.driver, 'browser_extension_remove', { id: second.id });
    assert.deepEqual(left.items.map((i) => i.id), [tidy.id]);
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).items.map((i) => i.id), [tidy.id]);
  });

  test('after a restart, a listed folder named again with a trailing slash is not added twice', async () => {
    await app.terminate();
    app = await startApp({ home, env: { KIVO_HEADLESS_EXTENSIONS: `${folders[0]}/ : ${folders[1]}` } });
    const view = await invokeOk(app.driver, 'browser_extensions');
    assert.deepEqual(view.items.map((i) => [i.name, i.enabled]), [['Tidy', false]]);
  });
});
