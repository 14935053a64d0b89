// A terminal counts as seen only while its view is shown in the window the user is in: a bell
// that rings while another window is in front leaves the terminal asking for a look, and
// bringing the window back to the front views it after the dwell time.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { interfaceFocus, settle, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
const shot = (name) => {
  if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, name)]);
};

describe('whether the user sees a terminal', { timeout: 180_000 }, () => {
  let app;
  let wm;
  let other;
  before(async () => {
    if (process.env.KIVO_E2E_SHOTS) fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => app.driver.executeScript(
      'const w = window.__KIVO_WORKSPACES__; return !!w && w.useWorkspaces.getState().current !== null && typeof window.__KIVO_TERMINALS__ === "function"'),
    { what: 'the window' });
  });
  after(async () => {
    other?.kill();
    await app?.stop();
    wm?.kill();
  });

  test('a bell while another window is in front waits for a look; the window back in front views it', async () => {
    const d = app.driver;
    const activity = () => settle(d, '() => window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); return s.order.map((id) => s.tabs[id].activity)[0] ?? null; })');
    const root = path.join(app.home.dir, 'projects', 'bell');
    fs.mkdirSync(root, { recursive: true });
    await settle(d, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', root);
    await waitFor(() => d.executeScript(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    const id = await waitFor(() => settle(d, '() => window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); const t = s.tabs[s.order[0]]; return t && t.status === "running" && t.ptyId ? t.id : null; })'),
      { what: 'a running terminal' });
    await waitFor(async () => (await activity()) === 'idle', { what: 'the terminal idle' });
    await interfaceFocus(d, true, 'the window in front');
    const kivoWindow = xdo('getactivewindow');

    // Another window takes the front.
    other = spawn('xmessage', ['-name', 'elsewhere', 'elsewhere'], { stdio: 'ignore' });
    const otherId = await waitFor(() => { try { return xdo('search', '--onlyvisible', '--name', 'elsewhere').split('\n')[0]; } catch { return null; } },
      { what: 'the other window' });
    xdo('windowactivate', '--sync', otherId);
    await interfaceFocus(d, false, 'the window in the background');

    // A program in the foreground rings the bell: the terminal needs a look, and keeps needing
    // it while nobody looks (well past the dwell time and the notice's delay).
    await settle(d, `(id) => window.__KIVO_TERMINALS__().then(({ store }) => store.getState().sendText(id, "sh -c 'sleep 1; printf \\"\\\\a\\"; sleep 60'\\r"))`, id);
    await waitFor(async () => (await activity()) === 'blocked', { what: 'the bell to block the terminal', timeoutMs: 15_000 });
    await sleep(2500);
    assert.equal(await activity(), 'blocked', 'not seen while the window is in the background');
    shot('terminal-seen-background.png');

    // The window back in front: seen, and after the dwell time viewed.
    const back = Date.now();
    xdo('windowactivate', '--sync', kivoWindow);
    await interfaceFocus(d, true, 'the window in front again');
    await waitFor(async () => (await activity()) === 'idle', { what: 'the terminal viewed', timeoutMs: 10_000 });
    assert.ok(Date.now() - back >= 690, `viewed only after the dwell time (${Date.now() - back} ms)`);
    shot('terminal-seen-front.png');
  });
});
