// A window of detached views whose project folder is gone at the next start: the window cannot
// show its views, and its saved entry stays as it was, so that the views come back once the
// folder is there again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeOk, settle, sleep, startApp, waitFor } from './lib/harness.mjs';

const ok = invokeOk;

const booted = (driver) => waitFor(() => driver.executeScript(
  'const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
  + ' return !!s && s.current !== null && document.querySelector("[data-workspace-chip]") !== null'),
{ what: 'the window to show a workspace' });

describe('a window of detached views whose project is gone', { timeout: 180_000 }, () => {
  let app;
  let root;

  before(async () => {
    app = await startApp();
    await booted(app.driver);
    const dir = path.join(app.home.dir, 'projects', 'away');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'README.md'), '# away\n');
    root = fs.realpathSync(dir);
    assert.equal(await settle(app.driver, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', root), root);
  });

  after(async () => {
    await app?.stop();
  });

  test('keeps its saved entry when the folder is missing at start', async () => {
    let d = app.driver;
    const id = await d.executeScript('return window.__KIVO_STAGE__.getState().addView("files")');
    assert.ok(id, 'a files view on the stage');
    assert.equal(await d.executeScript('return window.__KIVO_STAGE__.getState().views[arguments[0]].root', id), root);
    const label = await settle(d, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', id);
    assert.ok(label, 'the detach opened a window');
    const saved = await waitFor(async () => {
      const e = (await ok(d, 'ws_load')).session.windows[label];
      return e?.stage?.views?.some((v) => v.app === 'files') && e.workspaces?.includes(root) ? e : null;
    }, { what: 'the separate window to save its view' });

    const home = app.home;
    await app.terminate();
    fs.rmSync(root, { recursive: true, force: true });
    app = await startApp({ home });
    d = app.driver;
    await booted(d);
    await waitFor(async () => (await ok(d, 'ws_presence'))[label]?.satellite === true, { what: 'the separate window to come back' });
    // Written over, the entry would hold the empty window after the save's quiet time.
    // Kept: that is a write that does not come, and no event stands for it.
    await sleep(2_500);
    const entry = (await ok(d, 'ws_load')).session.windows[label];
    assert.deepEqual(entry, saved);
  });
});
