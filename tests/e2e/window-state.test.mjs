// A window's size and position come back after the application quits and starts again: the
// real window under a window manager (openbox), moved and resized on the X display (xdotool),
// the application ended with SIGTERM as a logout ends it, and started again in the same home.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args).toString().trim();

function geometry(id) {
  const out = xdo('getwindowgeometry', id);
  const p = /Position: (-?\d+),(-?\d+)/.exec(out);
  const g = /Geometry: (\d+)x(\d+)/.exec(out);
  return { x: Number(p[1]), y: Number(p[2]), w: Number(g[1]), h: Number(g[2]) };
}

const mainWindow = () => waitFor(() => {
  try { return xdo('search', '--onlyvisible', '--name', '^kivo$').split('\n')[0] || null; } catch { return null; }
}, { what: 'the X window' });

describe('window sizes and positions across a relaunch', () => {
  let wm;
  let app;

  before(async () => {
    wm = await startWindowManager();
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('the main window opens again where and as large as it was left', async () => {
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    let id = await mainWindow();
    const first = await waitFor(() => { const g = geometry(id); return g.w > 1 ? g : null; }, { what: 'the first geometry' });
    const wanted = { x: 300, y: 200, w: 1000, h: 700 };
    assert.notDeepEqual(first, wanted, 'the window does not start where the test puts it');
    xdo('windowsize', id, String(wanted.w), String(wanted.h));
    xdo('windowmove', id, String(wanted.x), String(wanted.y));
    const moved = await waitFor(() => {
      const g = geometry(id);
      return g.w === wanted.w && g.h === wanted.h ? g : null;
    }, { what: 'the new size' });
    // The window manager keeps its frame around the window: the position is read back, not assumed.
    await waitFor(() => { const g = geometry(id); return g.x !== first.x || g.y !== first.y; }, { what: 'the move' });
    const left = geometry(id);
    assert.deepEqual([left.w, left.h], [moved.w, moved.h]);

    await app.terminate();
    const kept = path.join(app.home.home, '.config', 'com.tarnwick.kivo', 'window-state.json');
    const record = JSON.parse(fs.readFileSync(kept, 'utf8')).find((r) => r.label === 'main');
    assert.deepEqual([record.width, record.height], [wanted.w, wanted.h]);

    app = await startApp({ home: app.home, env: { KIVO_HEADLESS: '0' } });
    id = await mainWindow();
    const again = await waitFor(() => { const g = geometry(id); return g.w > 1 ? g : null; }, { what: 'the geometry after the relaunch' });
    assert.deepEqual(again, left);
  });
});
