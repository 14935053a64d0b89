// The running application's watcher follows links to folders: a write in a folder outside
// the project that a link inside it leads to reaches the windows as "fs:changed" under the
// link's name, and a link back to the project itself ends the watcher's walk; a burst of
// writes reaches them as one change once the writes end.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invokeOk, startApp, waitFor } from './lib/harness.mjs';

describe('a project with links to folders', { timeout: 120_000 }, () => {
  let app;

  before(async () => {
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => {
    await app?.stop();
  });

  test('changes through a link are told under the link\'s path, and a link cycle ends', async () => {
    const d = app.driver;
    const project = path.join(app.home.dir, 'linked-project');
    const ext = path.join(app.home.dir, 'extdir');
    fs.mkdirSync(path.join(project, 'w'), { recursive: true });
    fs.mkdirSync(path.join(project, 'a'), { recursive: true });
    fs.mkdirSync(path.join(ext, 'deep'), { recursive: true });
    fs.symlinkSync(ext, path.join(project, 'w', 'linked'));
    fs.symlinkSync('..', path.join(project, 'a', 'up'));
    const info = await invokeOk(d, 'project_open', { path: project });
    await d.executeScript(`window.__fsChanges = [];
      window.__KIVO_INTERNALS__.listen('fs:changed', (e) => window.__fsChanges.push(e && e.payload !== undefined ? e.payload : e));`);
    const told = (rel) => d.executeScript(`return window.__fsChanges.some((c) => c.root === arguments[0]
      && (c.paths ?? []).includes(arguments[1]))`, info.root, rel);

    // Written until told, since the watches are added after the project opened; each write is
    // followed by a quiet longer than the watcher's, in which it tells of the burst.
    let wrote = 0;
    await waitFor(async () => {
      if (Date.now() - wrote >= 600) {
        fs.writeFileSync(path.join(ext, 'deep', 'h.txt'), String(Date.now()));
        wrote = Date.now();
      }
      return told('w/linked/deep/h.txt');
    }, { what: 'the change in the linked folder outside the project', timeoutMs: 20_000 });
    fs.writeFileSync(path.join(project, 'a', 'f.txt'), 'f');
    await waitFor(() => told('a/f.txt'), { what: 'the change beside the link to the project' });
    const all = await d.executeScript('return window.__fsChanges.flatMap((c) => c.paths ?? [])');
    for (const p of all) {
      assert.ok(!p.startsWith('/') && !p.includes('extdir'), `a path outside the project: ${p}`);
      assert.ok(!p.startsWith('a/up/'), `a path through the link to the project: ${p}`);
    }
  });

  test('a file written 40 times in a row is told once, after the writes end', async () => {
    const d = app.driver;
    const project = path.join(app.home.dir, 'busy-project');
    fs.mkdirSync(project, { recursive: true });
    const info = await invokeOk(d, 'project_open', { path: project });
    await d.executeScript(`window.__busy = [];
      window.__KIVO_INTERNALS__.listen('fs:changed', (e) => window.__busy.push(e && e.payload !== undefined ? e.payload : e));`);
    const toldOf = () => d.executeScript(`return window.__busy.filter((c) => c.root === arguments[0]
      && (c.paths ?? []).includes('busy.txt')).length`, info.root);
    // The watches come after the project opened: a first write, told, shows they are in place.
    let wrote = 0;
    await waitFor(async () => {
      if (Date.now() - wrote >= 600) {
        fs.writeFileSync(path.join(project, 'busy.txt'), 'first');
        wrote = Date.now();
      }
      return (await toldOf()) > 0;
    }, { what: 'the first write', timeoutMs: 20_000 });
    await new Promise((r) => setTimeout(r, 600));
    const before = await toldOf();
    for (let i = 0; i < 40; i++) {
      fs.writeFileSync(path.join(project, 'busy.txt'), `write ${i}`);
      await new Promise((r) => setTimeout(r, 30));
    }
    await waitFor(async () => (await toldOf()) > before, { what: 'the burst told' });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await toldOf(), before + 1);
  });
});
