// The running application's watcher follows links to folders: a write in a folder outside
// the project that a link inside it leads to reaches the windows as "fs:changed" under the
// link's name, and a link back to the project itself ends the watcher's walk; under steady
// writing each change reaches them once it is as old as the watcher's delay.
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

    // Written until told, since the watches are added after the project opened; a write every
    // 600 ms, each told before the next.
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

  test('under steady writing every change is told once it is 200 ms old, while the writes go on', async () => {
    const d = app.driver;
    const project = path.join(app.home.dir, 'busy-project');
    fs.mkdirSync(project, { recursive: true });
    const info = await invokeOk(d, 'project_open', { path: project });
    await d.executeScript(`window.__busy = [];
      window.__KIVO_INTERNALS__.listen('fs:changed', (e) => window.__busy.push(
        { at: Date.now(), change: e && e.payload !== undefined ? e.payload : e }));`);
    const toldAt = () => d.executeScript(`const first = {};
      for (const { at, change } of window.__busy)
        if (change.root === arguments[0]) for (const p of change.paths ?? []) if (!(p in first)) first[p] = at;
      return first;`, info.root);
    // The watches come after the project opened: a first write, told, shows they are in place.
    let wrote = 0;
    await waitFor(async () => {
      if (Date.now() - wrote >= 600) {
        fs.writeFileSync(path.join(project, 'first.txt'), String(Date.now()));
        wrote = Date.now();
      }
      return 'first.txt' in (await toldAt());
    }, { what: 'the first write', timeoutMs: 20_000 });
    await new Promise((r) => setTimeout(r, 600));

    // A file every 100 ms for 2.5 s.
    const made = {};
    for (let i = 0; i < 25; i++) {
      const name = `s${String(i).padStart(2, '0')}.txt`;
      made[name] = Date.now();
      fs.writeFileSync(path.join(project, name), name);
      await new Promise((r) => setTimeout(r, 100));
    }
    const last = Date.now();
    // Waited for at most a few seconds; what is missing then is named below.
    await waitFor(async () => {
      const now = await toldAt();
      return Object.keys(made).every((n) => n in now);
    }, { what: 'every write told', timeoutMs: 5000 }).catch(() => {});
    const told = await toldAt();
    for (const [name, at] of Object.entries(made)) {
      assert.ok(name in told, `${name} was never told`);
      const age = told[name] - at;
      assert.ok(age >= 200 && age <= 1000, `${name} told ${age} ms after it was written`);
    }
    assert.ok(told['s00.txt'] < last, 'nothing was told while the writes went on');
  });
});
