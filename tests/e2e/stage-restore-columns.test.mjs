// A stored workspace whose record holds views the window cannot take back: their column
// settings must not outlive them and be written again with the workspace.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { findFiles, invokeOk, startApp, waitFor } from './lib/harness.mjs';

const sessionFile = (home) => findFiles(home.dir, 'workspace-session.json').find((f) => path.basename(path.dirname(f)) === 'store');
const mainSlots = (stored) => Object.values(stored.arrangements ?? {}).map((slot) => slot?.main).filter(Boolean);

describe('restoring a workspace', () => {
  test('drops the column settings of the views it leaves out, and keeps the others', async () => {
    let app = await startApp();
    const home = app.home;
    try {
      await waitFor(() => app.driver.executeScript('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
        + ' return !!s && s.current !== null && !!document.querySelector("[data-view-header]")'), { what: 'the window to show a workspace' });
      await waitFor(async () => mainSlots((await invokeOk(app.driver, 'ws_load')).session ?? {}).length === 1, { what: 'the workspace saved' });
      await app.terminate();
      const file = sessionFile(home);
      assert.ok(file, 'the session is stored');
      const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
      const slots = mainSlots(stored);
      assert.equal(slots.length, 1, 'one arrangement of the main window');
      const slot = slots[0];
      // An app that does not exist, and a hidden terminal view that was never used.
      slot.stage.views.push({ id: 'ghost', app: 'no-such-app', root: null, pinned: false, state: {} });
      slot.stage.views.push({ id: 'terminal#5', app: 'terminal', root: null, pinned: false, state: { byRoot: {} }, hiddenAt: 5 });
      slot.columns = { ...(slot.columns ?? {}), ghost: { stage: { width: 333 } }, 'terminal#5': { stage: { width: 222 } }, files: { stage: { width: 444 } } };
      fs.writeFileSync(file, JSON.stringify(stored));

      app = await startApp({ home });
      await waitFor(() => app.driver.executeScript('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
        + ' return !!s && s.current !== null && !!document.querySelector("[data-view-header]")'), { what: 'the window to show the workspace again' });
      const views = await app.driver.executeScript('return Object.keys(window.__KIVO_STAGE__.getState().views)');
      assert.ok(!views.includes('ghost') && !views.includes('terminal#5'), `the views are left out (${views})`);
      // A change of the stage has the workspace written again.
      assert.ok(await app.driver.executeScript('return window.__KIVO_STAGE__.getState().split("right")'), 'a second boards view');
      // The save after a change waits a moment: the arrangement with the new view is the one to read.
      await waitFor(async () => {
        const slot = mainSlots((await invokeOk(app.driver, 'ws_load')).session ?? {})[0];
        return (slot?.stage?.views ?? []).length > views.length;
      }, { what: 'the changed workspace saved' });
      await app.terminate();
      const again = mainSlots(JSON.parse(fs.readFileSync(sessionFile(home), 'utf8')));
      const columns = again[0]?.columns ?? {};
      assert.deepEqual([columns.ghost, columns['terminal#5'], columns.files], [undefined, undefined, { stage: { width: 444 } }], JSON.stringify(columns));
    } finally {
      await app.stop();
    }
  });
});
