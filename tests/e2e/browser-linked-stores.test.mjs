// Browser documents the user keeps elsewhere and links into the browser's folder, in the real
// application: the profiles, the installation secret and the extension list are read through
// their links, so the profiles load as the user left them (the write-back at load keeps them),
// the secret is used as it stands, and a change of the extension list lands in the file the
// link names, the link staying a link.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { findFile, invokeOk, startApp, waitFor } from './lib/harness.mjs';

describe('browser documents linked in from elsewhere', { timeout: 120_000 }, () => {
  let app;
  let browserDir;
  let dotfiles;
  const profiles = {
    profiles: [{ id: 'work', name: 'Work', color: '#2fb67c' }, { id: 'default', name: 'Default', color: '#4f8cff' }],
    defaultProfile: 'work',
  };
  const secret = 'ABCDEF0123456789abcdef0123456789ABCDEF01';
  const extensions = {
    items: [
      { id: 'kivoext-00000000000000a1', path: '/ext/tidy', name: 'Tidy', version: '1.0', enabled: true, sites: ['https://*/*'], limits: [] },
      { id: 'kivoext-00000000000000b2', path: '/ext/dark', name: 'Dark', version: '2.1', enabled: true, sites: [], limits: [] },
    ],
  };

  before(async () => {
    app = await startApp({});
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
    // The first browser call makes the browser's folder; its place is known from then on.
    await invokeOk(app.driver, 'browser_state');
    browserDir = path.dirname(findFile(app.home.dir, 'profiles.json'));
    await app.terminate();
    dotfiles = path.join(app.home.dir, 'dotfiles');
    fs.mkdirSync(dotfiles, { recursive: true });
    const docs = { 'profiles.json': JSON.stringify(profiles), 'install-secret': secret, 'extensions.json': JSON.stringify(extensions, null, 2) };
    for (const [name, text] of Object.entries(docs)) {
      fs.writeFileSync(path.join(dotfiles, name), text);
      fs.rmSync(path.join(browserDir, name), { force: true });
      fs.symlinkSync(path.join(dotfiles, name), path.join(browserDir, name));
    }
    app = await startApp({ home: app.home });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => { await app?.stop(); });

  test('the linked profiles load as they stand and the secret is kept', async () => {
    const state = await invokeOk(app.driver, 'browser_state');
    assert.deepEqual(state.profiles.map((p) => p.name), ['Work', 'Default']);
    assert.equal(state.defaultProfile, 'work');
    const written = JSON.parse(fs.readFileSync(path.join(browserDir, 'profiles.json'), 'utf8'));
    assert.deepEqual(written.profiles.map((p) => p.id), ['work', 'default']);
    assert.ok(fs.lstatSync(path.join(browserDir, 'install-secret')).isSymbolicLink(), 'a sound secret is not written again');
    assert.equal(fs.readFileSync(path.join(dotfiles, 'install-secret'), 'utf8'), secret);
    assert.ok(!fs.readdirSync(browserDir).some((n) => n.includes('.corrupt-')), fs.readdirSync(browserDir).join(' '));
  });

  test('the linked extension list is listed whole and a change is written where the link points', async () => {
    const view = await invokeOk(app.driver, 'browser_extensions');
    assert.deepEqual(view.items.map((i) => [i.name, i.enabled]), [['Tidy', true], ['Dark', true]]);
    const off = await invokeOk(app.driver, 'browser_extension_enable', { id: 'kivoext-00000000000000b2', on: false });
    assert.deepEqual(off.items.map((i) => i.enabled), [true, false]);
    assert.ok(fs.lstatSync(path.join(browserDir, 'extensions.json')).isSymbolicLink(), 'the link stays a link');
    const kept = JSON.parse(fs.readFileSync(path.join(dotfiles, 'extensions.json'), 'utf8'));
    assert.deepEqual(kept.items.map((i) => [i.id, i.enabled]), [['kivoext-00000000000000a1', true], ['kivoext-00000000000000b2', false]]);
  });
});
