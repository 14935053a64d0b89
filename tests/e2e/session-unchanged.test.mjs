// A window that comes back after a restart and is left alone writes nothing: the stored window
// session is the one the previous run left, the file untouched by the second run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { findFiles, invoke, invokeOk, sleep, startApp, waitFor, waitForWorkspace } from './lib/harness.mjs';

const booted = (driver) => waitFor(() => driver.executeScript(
  'const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
  + ' return !!s && s.rev >= 0 && s.current !== null && document.querySelector("[data-workspace-chip]") !== null'),
{ what: 'the window to show a workspace' });

function sessionFile(home) {
  return findFiles(home.dir, 'workspace-session.json').find((f) => path.basename(path.dirname(f)) === 'store') ?? null;
}

describe('an unchanged window after a restart', { timeout: 180_000 }, () => {
  let app;
  after(async () => {
    await app?.stop();
  });

  test('writes neither its arrangement nor its pointer again', async () => {
    app = await startApp();
    await booted(app.driver);
    // The workspace is shown before it is mounted, and the mount drops views added before it.
    await waitForWorkspace(app);
    // Something worth keeping: a second view beside the board.
    await app.driver.executeScript('return window.__KIVO_STAGE__.getState().addView("terminal")');
    const main = () => invokeOk(app.driver, 'ws_load').then((d) => ({ pointer: d.session.windows.main, slots: d.session.arrangements }));
    await waitFor(async () => {
      const { slots } = await main();
      return Object.values(slots).some((s) => s.main?.stage?.views?.some((v) => v.app === 'terminal'));
    }, { what: 'the first run to save its arrangement' });
    const home = app.home;
    await app.terminate();
    const file = sessionFile(home);
    assert.ok(file, 'the session is stored');
    const before = { text: fs.readFileSync(file, 'utf8'), mtimeMs: fs.statSync(file).mtimeMs };

    app = await startApp({ home });
    await booted(app.driver);
    await waitFor(() => app.driver.executeScript('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "terminal")'),
      { what: 'the terminal view back' });
    const restored = await main();
    // The persister saves 400 ms after the last change and once at start; give it ample quiet.
    // Kept: a write that does not come has no event to wait for.
    await sleep(3_000);
    assert.deepEqual(await main(), restored, 'the session as the second run found it');
    const now = fs.statSync(file);
    assert.equal(fs.readFileSync(file, 'utf8'), before.text, 'the stored session text is the one the first run left');
    assert.equal(now.mtimeMs, before.mtimeMs, 'the session file was not written again');
  });
});

describe('a window that takes over the arrangement a closed window left', { timeout: 240_000 }, () => {
  let app;
  after(async () => {
    await app?.stop();
  });

  test('writes it as its own even unchanged, so the next window does not take it too', async () => {
    app = await startApp();
    await booted(app.driver);
    await waitForWorkspace(app);
    await app.driver.executeScript('return window.__KIVO_STAGE__.getState().addView("terminal")');
    const slotsOf = async () => (await invokeOk(app.driver, 'ws_load')).session.arrangements;
    const hasTerminal = (slot) => !!slot?.stage?.views?.some((v) => v.app === 'terminal');
    const id = await waitFor(async () => Object.entries(await slotsOf()).find(([, s]) => hasTerminal(s.main))?.[0] ?? null,
      { what: 'the first run to save its arrangement' });
    const home = app.home;
    await app.terminate();
    // The arrangement as a closed window leaves it: kept aside for the next window to take.
    const file = sessionFile(home);
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    const left = doc.arrangements[id].main;
    doc.arrangements[id] = { _closed: left };
    fs.writeFileSync(file, JSON.stringify(doc));

    app = await startApp({ home });
    await booted(app.driver);
    await waitFor(() => app.driver.executeScript('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "terminal")'),
      { what: 'the window to take over the closed arrangement' });
    const slots = await waitFor(async () => {
      const s = (await slotsOf())[id];
      return s?.main && !('_closed' in s) ? s : null;
    }, { what: 'the closed arrangement written as the window\'s own' });
    assert.deepEqual(slots.main, left, 'the arrangement as it was taken over');

    const created = await invoke(app.driver, 'window_new', { options: { label: 'w2', focus: false } });
    assert.ok(created.ok, created.error);
    const second = await waitFor(async () => (await slotsOf())[id]?.w2 ?? null, { what: 'the second window to save its arrangement' });
    assert.equal(hasTerminal(second), false, 'the second window starts its own arrangement');
  });
});
