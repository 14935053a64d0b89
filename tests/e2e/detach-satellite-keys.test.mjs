// In a window that holds a detached view, under a real window manager: Ctrl+Alt+Shift+N, typed
// on the X keyboard into that window, is its separate-window control's key and sends the view
// back to the window it came from, closing the window; the application menu's "Move View to New
// Window", picked while that window has the focus, detaches the view once more into a new window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { invokeOk, settle, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const ok = invokeOk;

describe('the detach key and menu item in a window holding a detached view', { timeout: 180_000 }, () => {
  let wm;
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const labels = async () => (await ok(app.driver, 'window_list')).map((w) => w.label).sort();
  const filesNotes = () => js('return Object.values(window.__KIVO_STAGE__.getState().views).filter((v) => v.app === "files").map((v) => v.state?.note ?? null)');

  // Detaches a new files view of this window and waits until the new window's page runs and holds it.
  async function detachNote(note) {
    const id = await js('return window.__KIVO_STAGE__.getState().addView("files", { state: { byRoot: {}, note: arguments[0] } })', note);
    assert.ok(id, 'a files view on the stage');
    const label = await settle(app.driver, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', id);
    assert.ok(label, 'the detach opened a window');
    await waitFor(async () => (await ok(app.driver, 'ws_presence'))[label]?.satellite === true, { what: `window ${label} to hold the view` });
    await waitFor(async () => {
      const e = (await ok(app.driver, 'ws_load')).session.windows[label];
      return e?.stage?.views?.some((v) => v.app === 'files' && v.state?.note === note) ? true : null;
    }, { what: `window ${label} to save the view` });
    return label;
  }

  // Gives the keyboard to window `label` and waits until the back end sees it focused.
  async function focusWindow(label) {
    await waitFor(async () => {
      const rows = await ok(app.driver, 'window_list');
      if (rows.find((w) => w.label === label)?.focused) return true;
      await ok(app.driver, 'window_focus', { label });
      await sleep(200);
      return null;
    }, { what: `window ${label} focused`, timeoutMs: 15_000 });
  }

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState(); return !!s && s.current !== null && !!window.__KIVO_STAGE__'),
      { what: 'the window to show a workspace' });
    // The new window learns the workspace its view belongs to from this window's saved pointer.
    await waitFor(async () => (await ok(app.driver, 'ws_load')).session.windows.main?.workspace, { what: 'the window session saved' });
  });
  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('Ctrl+Alt+Shift+N sends the view back and closes the window', async () => {
    const label = await detachNote('by key');
    assert.deepEqual(await filesNotes(), [], 'the view left this window');
    // The window's key handling runs once its first screen is painted; that page is not the
    // driver's, so the test gives it a moment before it types.
    await sleep(1_000);
    await focusWindow(label);
    const before = await labels();
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+shift+n']);
    await waitFor(async () => ((await filesNotes()).includes('by key') ? true : null), { what: 'the view back here', timeoutMs: 15_000 });
    await waitFor(async () => (!(await labels()).includes(label) ? true : null), { what: `window ${label} to close` });
    assert.deepEqual(await labels(), before.filter((l) => l !== label), 'no window opened, that one closed');
  });

  test('the menu\'s view_detach picked there moves the view into another new window', async () => {
    const label = await detachNote('by menu');
    await sleep(1_000);
    await focusWindow(label);
    const before = await labels();
    await ok(app.driver, 'app_menu_pick', { id: 'view_detach' });
    const made = await waitFor(async () => (await labels()).find((l) => !before.includes(l)) ?? null, { what: 'a new window' });
    await waitFor(async () => {
      const e = (await ok(app.driver, 'ws_load')).session.windows[made];
      return e?.stage?.views?.some((v) => v.app === 'files' && v.state?.note === 'by menu') ? true : null;
    }, { what: `window ${made} to hold the view` });
    assert.equal((await ok(app.driver, 'ws_presence'))[made]?.satellite, true);
    // The window it left stays open, and nothing came back here.
    assert.ok((await labels()).includes(label), `window ${label} is still open`);
    assert.deepEqual(await filesNotes(), ['by key'], 'the view did not come back here');
  });
});
