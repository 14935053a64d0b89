// The window has no system title bar: its bare stage background, and the header of a view
// alone on the stage, move it with the real pointer, and a double press there maximizes it
// and another restores it (under a real window manager, the presses made by xdotool).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();

describe('the window moved and maximized from its bare background', () => {
  let app;
  let wm;
  let win;

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]")'), { what: 'the stage' });
    // Two tiles, so that the stage shows its bare background in the gap between them.
    await app.driver.executeScript('window.__KIVO_STAGE__.getState().split("right")');
    win = await waitFor(() => {
      try {
        return xdo('search', '--onlyvisible', '--name', '^kivo').split('\n')[0] || null;
      } catch {
        return null;
      }
    }, { what: 'the X window' });
    // Not maximized to begin with, and smaller than the screen, so that it can move.
    if (maximized()) xdo('key', '--window', win, 'super+Up');
    xdo('windowsize', '--sync', win, 1100, 760);
    xdo('windowmove', '--sync', win, 120, 90);
    await sleep(300);
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  const maximized = () => /_NET_WM_STATE_MAXIMIZED_(VERT|HORZ)/.test(execFileSync('xprop', ['-id', win, '_NET_WM_STATE'], { encoding: 'utf8' }));
  const origin = () => {
    const m = xdo('getwindowgeometry', win).match(/Position:\s*(-?\d+),(-?\d+)/);
    return { x: Number(m[1]), y: Number(m[2]) };
  };
  // A point of the page whose topmost element is the stage's own background, in screen terms.
  const bare = async () => {
    const p = await waitFor(() => app.driver.executeScript(`const stage = document.querySelector("[data-stage]");
      const r = stage.getBoundingClientRect();
      for (let y = r.top + 40; y < r.bottom - 10; y += 7) for (let x = r.left + 4; x < r.right - 4; x += 2) {
        const e = document.elementFromPoint(x, y);
        if (e === stage || e?.hasAttribute("data-stage-clip") || e?.hasAttribute("data-stage-plane")) return { x: Math.round(x), y: Math.round(y) };
      }
      return null;`), { what: 'a bare point of the stage' });
    const o = origin();
    return { x: o.x + p.x, y: o.y + p.y };
  };

  test('a double press maximizes the window, another restores it', async () => {
    assert.equal(maximized(), false);
    for (const want of [true, false]) {
      const p = await bare();
      xdo('mousemove', '--sync', p.x, p.y);
      await sleep(150);
      xdo('click', '--repeat', 2, '--delay', 90, 1);
      await waitFor(() => maximized() === want, { what: `the window ${want ? 'maximized' : 'restored'}` });
      // The window manager's new size reaches the page a moment later: the next press waits
      // for the page to be laid out at it.
      await sleep(1200);
    }
  });

  test('pressing the background and moving the pointer moves the window with it', async () => {
    const p = await bare();
    const before = origin();
    xdo('mousemove', '--sync', p.x, p.y);
    await sleep(150);
    xdo('mousedown', 1);
    for (let i = 1; i <= 8; i++) {
      xdo('mousemove', '--sync', p.x + i * 10, p.y + i * 6);
      await sleep(30);
    }
    xdo('mouseup', 1);
    const moved = await waitFor(() => {
      const now = origin();
      return Math.abs(now.x - before.x - 80) <= 12 && Math.abs(now.y - before.y - 48) <= 12 ? now : null;
    }, { what: `the window moved by the pointer's 80, 48 from ${JSON.stringify(before)}` });
    assert.ok(moved);
    assert.equal(maximized(), false);
  });

  // A point of the header of the view alone on the stage that is none of its buttons or slots.
  const titlePoint = async () => {
    const p = await waitFor(() => app.driver.executeScript(`const head = document.querySelector("[data-window-title]");
      if (!head) return null;
      const r = head.getBoundingClientRect();
      for (let y = r.top + 4; y < r.bottom - 4; y += 3) for (let x = r.left + 4; x < r.right - 4; x += 2) {
        const e = document.elementFromPoint(x, y);
        if (!e || !head.contains(e)) continue;
        if (e.closest("button, input, select, textarea, a, [role=tab], [role=button], [data-view-header-slot]")) continue;
        return { x: Math.round(x), y: Math.round(y) };
      }
      return null;`), { what: 'a bare point of the alone header' });
    const o = origin();
    return { x: o.x + p.x, y: o.y + p.y };
  };

  for (const [name, shape, selector] of [
    ['the floating header of a single board', 'const g = () => window.__KIVO_STAGE__.getState(); const keep = Object.keys(g().views).find((id) => g().views[id].app === "boards"); for (const id of Object.keys(g().views)) if (id !== keep) g().closeView(id);', '[data-view-header-floating]'],
    ['the header strip of a view alone on the stage', 'const g = () => window.__KIVO_STAGE__.getState(); const keep = g().split("right", undefined, "terminal"); for (const id of Object.keys(g().views)) if (id !== keep) g().closeView(id);', '[data-view-header-strip][data-window-title]'],
  ]) {
    test(`${name} acts as the title bar: a double press maximizes and restores, a drag moves the window`, async () => {
      await app.driver.executeScript(shape);
      await waitFor(() => app.driver.executeScript(`return document.querySelectorAll("[data-view-frame]").length === 1 && !!document.querySelector(${JSON.stringify(selector)})`), { what: name });
      await sleep(300);
      assert.equal(maximized(), false);
      for (const want of [true, false]) {
        const p = await titlePoint();
        xdo('mousemove', '--sync', p.x, p.y);
        await sleep(150);
        xdo('click', '--repeat', 2, '--delay', 90, 1);
        await waitFor(() => maximized() === want, { what: `the window ${want ? 'maximized' : 'restored'} from ${name}` });
        await sleep(1200);
      }
      const p = await titlePoint();
      const before = origin();
      xdo('mousemove', '--sync', p.x, p.y);
      await sleep(150);
      xdo('mousedown', 1);
      for (let i = 1; i <= 8; i++) {
        xdo('mousemove', '--sync', p.x + i * 10, p.y + i * 6);
        await sleep(30);
      }
      xdo('mouseup', 1);
      const moved = await waitFor(() => {
        const now = origin();
        return Math.abs(now.x - before.x - 80) <= 12 && Math.abs(now.y - before.y - 48) <= 12 ? now : null;
      }, { what: `the window moved from ${name} by the pointer's 80, 48 from ${JSON.stringify(before)}` });
      assert.ok(moved);
      assert.equal(maximized(), false);
      // Back where the next case expects the window.
      xdo('windowmove', '--sync', win, 120, 90);
      await sleep(300);
    });
  }
});
