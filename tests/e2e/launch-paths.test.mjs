// Paths among a launch's arguments open nothing: a later launch while kivo runs only brings
// its window forward, a first launch starts as it would without them, and the window's list
// of handed-over files stays empty (nor is any such file granted).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appEnv, binary, freshHome, invoke, invokeOk, screenShot, startApp } from './lib/harness.mjs';

const notGranted = 'kivo shows files you open with it from the file manager or download in kivo';

describe('file paths given to a launch', { timeout: 240_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // A launch of the same executable on the same session bus: it hands its arguments to the
  // running instance and ends.
  const launch = (args, cwd) => {
    const r = spawnSync(binary, args, { cwd, env: appEnv(app.home, { KIVO_HEADLESS: '0' }), timeout: 30_000, encoding: 'utf8' });
    assert.equal(r.status, 0, `the later launch ended with ${r.status}: ${r.stderr}`);
  };
  const shown = () => js(`return {
    opened: window.__KIVO_STORES__.useOpenedFiles.getState().files.map((f) => f.path),
    projects: window.__KIVO_STORES__.useProjects.getState().order,
    overlay: [...document.querySelectorAll('[aria-label^="Opened file "]')].length }`);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  after(async () => { await app?.stop(); });

  test('a later launch with files and a folder opens none of them', async () => {
    const home = freshHome();
    // A visible run: only it holds the desktop's single-instance name a later launch looks for.
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    const outside = path.join(home.dir, 'elsewhere');
    fs.mkdirSync(path.join(outside, 'site'), { recursive: true });
    fs.writeFileSync(path.join(outside, 'notes on the trip.md'), '# Trip\n\nbring the maps\n');
    fs.writeFileSync(path.join(outside, 'site', 'index.html'), '<h1>home</h1>\n');
    const file = fs.realpathSync(path.join(outside, 'notes on the trip.md'));
    const page = fs.realpathSync(path.join(outside, 'site', 'index.html'));
    const site = fs.realpathSync(path.join(outside, 'site'));
    const before = await shown();

    // A relative path as a shell hands it over, a file manager's "file:" address, a folder, several at once.
    launch(['notes on the trip.md'], outside);
    launch([`file://${page.split('/').map(encodeURIComponent).join('/')}`]);
    launch([site]);
    launch([file, page, site]);
    await sleep(2_000);
    assert.deepEqual(await shown(), before, 'nothing opened');
    assert.deepEqual(await invokeOk(app.driver, 'openfile_take', {}), []);
    // Not handed over, so not granted: the file is not shown on its own.
    assert.deepEqual(await invoke(app.driver, 'openfile_resolve', { path: file }), { ok: false, error: notGranted });
    screenShot(app, 'launch-paths-later.png');
  });

  test('a first launch with a file opens nothing either', async () => {
    await app?.stop();
    const home = freshHome();
    const doc = path.join(home.dir, 'handed', 'plan.txt');
    fs.mkdirSync(path.dirname(doc), { recursive: true });
    fs.writeFileSync(doc, 'first things first\n');
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' }, args: [doc] });
    await sleep(2_000);
    const now = await shown();
    assert.deepEqual(now.opened, []);
    assert.equal(now.overlay, 0);
    assert.deepEqual(await invokeOk(app.driver, 'openfile_take', {}), []);
    assert.deepEqual(await invoke(app.driver, 'openfile_resolve', { path: fs.realpathSync(doc) }), { ok: false, error: notGranted });
    screenShot(app, 'launch-paths-first.png');
  });
});
