// Files another program hands to kivo by starting it with their paths (the file manager's
// "Open With", a file dropped on the launcher): a later launch while kivo runs hands them to
// the running window, which shows a file on its own over the stage and opens a folder as a
// project; a first launch with a file shows it once its window has started.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appEnv, binary, freshHome, invokeOk, screenShot, startApp, waitFor } from './lib/harness.mjs';

describe('files handed over by another program', { timeout: 240_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // A launch of the same executable on the same session bus: it hands its arguments to the
  // running instance and ends.
  const launch = (args, cwd) => {
    const r = spawnSync(binary, args, { cwd, env: appEnv(app.home, { KIVO_HEADLESS: '0' }), timeout: 30_000, encoding: 'utf8' });
    assert.equal(r.status, 0, `the later launch ended with ${r.status}: ${r.stderr}`);
  };
  const shownText = (name) => js(`const r = document.querySelector('[aria-label="Opened file ' + arguments[0] + '"]');
    return r ? r.textContent : null`, name);

  after(async () => { await app?.stop(); });

  test('a later launch with a file shows it over the stage; a folder opens as a project', async () => {
    const home = freshHome();
    // A visible run: only it holds the desktop's single-instance name a later launch looks for.
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    const outside = path.join(home.dir, 'elsewhere');
    fs.mkdirSync(path.join(outside, 'site'), { recursive: true });
    fs.writeFileSync(path.join(outside, 'notes on the trip.md'), '# Trip\n\nbring the maps\n');
    fs.writeFileSync(path.join(outside, 'site', 'index.html'), '<h1>home</h1>\n');
    const file = fs.realpathSync(path.join(outside, 'notes on the trip.md'));

    // Given relative to the launch's own folder, as a shell hands it over.
    launch(['notes on the trip.md'], outside);
    await waitFor(async () => (await shownText('notes on the trip.md'))?.includes('bring the maps'),
      { what: 'the handed-over file over the stage', timeoutMs: 30_000 });
    // It was granted: any window may open it again later.
    assert.deepEqual(await invokeOk(app.driver, 'openfile_resolve', { path: file }),
      { root: path.dirname(file), path: 'notes on the trip.md', loose: true });
    assert.deepEqual(await invokeOk(app.driver, 'openfile_take', {}), [], 'the window took it');
    screenShot(app, 'openfile-handover.png');

    // A file manager hands over "file:" addresses; a web page from outside opens as its source.
    const page = fs.realpathSync(path.join(outside, 'site', 'index.html'));
    launch([`file://${page.split('/').map(encodeURIComponent).join('/')}`]);
    await waitFor(async () => (await shownText('index.html'))?.includes('<h1>home</h1>'),
      { what: 'the web page shown as its source', timeoutMs: 30_000 });
    // Both stay open, one tab each.
    assert.deepEqual(await js('return window.__KIVO_STORES__.useOpenedFiles.getState().files.map((f) => f.path)'),
      ['notes on the trip.md', 'index.html']);

    const site = fs.realpathSync(path.join(outside, 'site'));
    launch([site]);
    await waitFor(() => js('const s = window.__KIVO_STORES__.useProjects.getState(); return s.order.includes(arguments[0]) && s.activeRoot === arguments[0]', site),
      { what: 'the handed-over folder open as a project', timeoutMs: 30_000 });
  });

  test('a first launch with a file shows it once the window has started', async () => {
    await app?.stop();
    const home = freshHome();
    const doc = path.join(home.dir, 'handed', 'plan.txt');
    fs.mkdirSync(path.dirname(doc), { recursive: true });
    fs.writeFileSync(doc, 'first things first\n');
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' }, args: [doc] });
    await waitFor(async () => (await shownText('plan.txt'))?.includes('first things first'),
      { what: 'the file given at launch over the stage', timeoutMs: 30_000 });
    assert.deepEqual(await invokeOk(app.driver, 'openfile_take', {}), []);
  });
});
