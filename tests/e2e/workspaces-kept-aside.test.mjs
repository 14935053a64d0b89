// A workspace list that cannot be read: the application starts with a new one, keeps the old
// files beside it, and tells the user where they are.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { findFiles, startApp, viewShot, waitFor } from './lib/harness.mjs';

const booted = (driver) => waitFor(() => driver.executeScript(
  'const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
  + ' return !!s && s.rev >= 0 && s.current !== null'),
{ what: 'the window to show a workspace' });

describe('an unreadable workspace list', { timeout: 120_000 }, () => {
  test('starts a new one and the error names the kept files', async () => {
    let app = await startApp();
    try {
      await booted(app.driver);
      const home = app.home;
      const store = await waitFor(() => findFiles(home.dir, 'workspaces.json').map((f) => path.dirname(f)).find((d) => path.basename(d) === 'store') ?? null,
        { what: 'the store folder' });
      await waitFor(() => fs.existsSync(path.join(store, 'workspace-session.json')), { what: 'the window session on disk' });
      await app.terminate();
      fs.writeFileSync(path.join(store, 'workspaces.json'), '{');
      app = await startApp({ home });
      await booted(app.driver);
      const kept = fs.readdirSync(store).filter((f) => /^workspaces\.corrupt-|^workspace-session\.kept-/.test(f)).sort();
      assert.equal(kept.length, 2, `the old list and the old session kept aside: ${kept}`);
      const [session, list] = [kept.find((f) => f.startsWith('workspace-session.')), kept.find((f) => f.startsWith('workspaces.'))];
      assert.equal(fs.readFileSync(path.join(store, list), 'utf8'), '{');
      const text = `kivo couldn't read your workspace list, so it started with a new one. The old files are kept in kivo's data folder (store/${list}, store/${session}).`;
      const shown = await waitFor(async () => {
        const toasts = await app.driver.executeScript('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => ({ kind: t.kind, message: t.message }))');
        return toasts.find((t) => t.message.startsWith("kivo couldn't read your workspace list")) ?? null;
      }, { what: 'the error about the workspace list' });
      assert.deepEqual(shown, { kind: 'error', message: text });
      await viewShot(app, 'workspaces-kept-aside.png');
    } finally {
      await app.stop();
    }
  });
});
