// Window places at a display scale of 2: GTK counts logical pixels, X and the monitors count
// physical ones. The file's display is a screen of 3840 × 2160 physical pixels (1920 × 1080
// logical) of its own, with a window manager (openbox); the application runs with GDK_SCALE=2.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { invokeOk, startApp, startWindowManager, waitFor, waitForSteady } from './lib/harness.mjs';

const SCALE = 2;

function startScreen() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${1920 * SCALE}x${1080 * SCALE}x24`, '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let got = '';
    x.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) resolve({ proc: x, display: `:${got.trim()}` });
    });
    x.on('error', reject);
    x.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it listened`)));
  });
}

const xdo = (...args) => execFileSync('xdotool', args).toString().trim();

// The client area's place and size on the X screen, in physical pixels.
function geometry(id) {
  const out = xdo('getwindowgeometry', id);
  const p = /Position: (-?\d+),(-?\d+)/.exec(out);
  const g = /Geometry: (\d+)x(\d+)/.exec(out);
  return { x: Number(p[1]), y: Number(p[2]), w: Number(g[1]), h: Number(g[2]) };
}

const kivoWindows = () => {
  try { return xdo('search', '--onlyvisible', '--name', '^kivo$').split('\n').filter(Boolean); } catch { return []; }
};

// Where a window settles once the window manager has placed it.
const settled = (id, what) => waitForSteady(() => {
  const g = geometry(id);
  return g.w > 1 ? g : null;
}, { forMs: 400, what });

describe('window places at a display scale of 2', () => {
  let screen;
  let wm;
  let app;
  const shownDisplay = process.env.DISPLAY;

  before(async () => {
    screen = await startScreen();
    process.env.DISPLAY = screen.display;
    wm = await startWindowManager();
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
    screen?.proc.kill();
    process.env.DISPLAY = shownDisplay;
  });

  test('a window opened from the focused one lands 28 logical pixels right of and below it', async () => {
    app = await startApp({ env: { KIVO_HEADLESS: '0', GDK_SCALE: String(SCALE) } });
    const main = await waitFor(() => kivoWindows()[0] ?? null, { what: 'the main window' });
    const from = await settled(main, 'the main window placed');
    assert.equal(await invokeOk(app.driver, 'plugin:window|scale_factor', {}), SCALE);
    await waitFor(async () => (await invokeOk(app.driver, 'window_list', {})).find((w) => w.label === 'main')?.focused,
      { what: 'main focused' });
    const label = await invokeOk(app.driver, 'window_new', { options: {} });
    assert.match(label, /^w/);
    const next = await waitFor(() => kivoWindows().find((id) => id !== main) ?? null, { what: 'the new window' });
    const to = await settled(next, 'the new window placed');
    // A corner on an odd physical pixel has no logical place of its own: the step may come out
    // one physical pixel short.
    for (const step of [to.x - from.x, to.y - from.y])
      assert.ok(step >= 28 * SCALE - 1 && step <= 28 * SCALE, JSON.stringify({ from, to }));
    assert.deepEqual([to.w, to.h], [1280 * SCALE, 820 * SCALE]);
  });

  test('a window whose saved place lies past every monitor opens centred', async () => {
    await app.terminate();
    // 2500 logical pixels is 5000 physical, past the screen's 3840.
    const kept = path.join(app.home.home, '.config', 'com.tarnwick.kivo', 'window-state.json');
    fs.mkdirSync(path.dirname(kept), { recursive: true });
    fs.writeFileSync(kept, JSON.stringify([{ label: 'main', x: 2500, y: 100, width: 1280, height: 820 }]));
    app = await startApp({ home: app.home, env: { KIVO_HEADLESS: '0', GDK_SCALE: String(SCALE) } });
    const main = await waitFor(() => kivoWindows()[0] ?? null, { what: 'the main window' });
    const at = await settled(main, 'the main window placed');
    // The frame is centred; the client area sits inside the window manager's borders.
    const cx = (3840 - 1280 * SCALE) / 2, cy = (2160 - 820 * SCALE) / 2;
    assert.ok(Math.abs(at.x - cx) <= 24 && at.y >= cy && at.y - cy <= 60, JSON.stringify({ at, cx, cy }));
    assert.deepEqual([at.w, at.h], [1280 * SCALE, 820 * SCALE]);
  });
});
