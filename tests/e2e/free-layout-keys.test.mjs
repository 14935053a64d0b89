// The free layout's own keys from the real X keyboard while the page's focus is on the body:
// Backspace removes the selected views from the layout, or says how to select one; G tiles the
// selected views as a group and ungroups them again, or says that it takes two. A real wheel
// pan after "fit everything" makes the fit button fit again rather than go back.
// Screenshots go to KIVO_E2E_SHOTS when set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { recordToasts } from './lib/browser-window.mjs';
import { painted } from './lib/paint.mjs';

const NEED_SELECTION = 'Select a view first (click it), then press Backspace to remove it from the free layout';
const NEED_TWO = 'Select two or more views (Shift-click or drag a frame on the background) to tile them side by side';

describe('the free layout\'s keys from the real keyboard', { timeout: 180_000 }, () => {
  let app;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => { if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, name)]); };
  const origin = () => {
    const info = execFileSync('xwininfo', ['-name', 'kivo']).toString();
    return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
  };
  const views = () => js('return [...document.querySelectorAll("[data-view-frame]")].map((e) => e.dataset.viewFrame)');
  const selection = () => js('return [...document.querySelectorAll("[data-canvas-selected]")].map((e) => e.dataset.canvasSelected).sort()');
  const groups = () => js('return window.__KIVO_STAGE__.getState().canvas.groups.map((g) => [...g.members].sort())');
  const toasts = () => js('return window.__toasts');
  // A real click on a view's shield; with Shift it adds the view to the selection.
  const clickShield = async (id, shift = false) => {
    const r = await js(`const r = document.querySelector('[data-canvas-shield="' + arguments[0] + '"]').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];`, id);
    const [ox, oy] = origin();
    const args = ['mousemove', String(Math.round(ox + r[0])), String(Math.round(oy + r[1]))];
    execFileSync('xdotool', shift ? [...args, 'keydown', 'shift', 'click', '1', 'keyup', 'shift'] : [...args, 'click', '1']);
  };
  // A real key press with the page's keyboard focus on the body, as after a click on the background of the window.
  const press = async (key) => {
    await js('document.activeElement?.blur?.()');
    assert.equal(await js('return document.activeElement === document.body'), true, 'the body has the keys');
    execFileSync('xdotool', ['key', key]);
  };

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]")'), { what: 'the stage' });
    await js('const s = window.__KIVO_STAGE__.getState(); s.split("right"); s.split("right");');
    await waitFor(async () => (await views()).length === 3, { what: 'three views' });
    await app.driver.findElement({ css: '[data-canvas-toggle]' }).click();
    await waitFor(() => js('return document.querySelector("[data-stage]").dataset.canvasInput === "canvas"'), { what: 'the free layout holding the input' });
    await waitFor(() => js('return document.querySelectorAll("[data-canvas-shield]").length === 3'), { what: 'the views\' shields' });
    await painted(app.driver, { what: 'the free layout' });
    await recordToasts(app.driver);
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('with nothing selected, Backspace and G say what they need', async () => {
    assert.deepEqual(await selection(), []);
    await press('BackSpace');
    await waitFor(async () => (await toasts()).some((t) => t.includes(NEED_SELECTION)), { what: 'the notice of Backspace', timeoutMs: 5_000 });
    await press('g');
    await waitFor(async () => (await toasts()).some((t) => t.includes(NEED_TWO)), { what: 'the notice of G', timeoutMs: 5_000 });
    assert.equal((await views()).length, 3, 'no view went');
    assert.deepEqual(await groups(), []);
  });

  test('G tiles two selected views as a group, and G again ungroups them', async () => {
    const ids = await views();
    await clickShield(ids[0]);
    await clickShield(ids[1], true);
    const two = [ids[0], ids[1]].sort();
    await waitFor(async () => JSON.stringify(await selection()) === JSON.stringify(two), { what: 'two views selected' });
    await press('g');
    await waitFor(async () => JSON.stringify(await groups()) === JSON.stringify([two]), { what: 'the two views grouped', timeoutMs: 5_000 });
    shot('free-layout-keys-group.png');
    await press('g');
    await waitFor(async () => (await groups()).length === 0, { what: 'the group undone', timeoutMs: 5_000 });
  });

  test('Backspace removes the selected view from the layout', async () => {
    const ids = await views();
    await clickShield(ids[2]);
    await waitFor(async () => JSON.stringify(await selection()) === JSON.stringify([ids[2]]), { what: 'one view selected' });
    await press('BackSpace');
    await waitFor(async () => JSON.stringify(await views()) === JSON.stringify(ids.slice(0, 2)), { what: 'the selected view gone', timeoutMs: 5_000 });
    assert.deepEqual(await selection(), []);
    shot('free-layout-keys-removed.png');
  });

  test('a wheel pan after fitting everything turns the way back into a fit again', async () => {
    const cam = () => js('return window.__KIVO_STAGE__.getState().canvas.cam');
    const fit = () => js('return document.querySelector("[data-canvas-fit]").getAttribute("aria-pressed")');
    await app.driver.findElement({ css: '[data-canvas-fit]' }).click();
    await waitFor(async () => (await fit()) === 'true', { what: 'the fit button offering the way back' });
    // The fit's own glide has ended: the camera is the same over a pause longer than the glide.
    const fitted = await waitFor(async () => {
      const a = await cam();
      await new Promise((r) => setTimeout(r, 300));
      const b = await cam();
      return a.x === b.x && a.y === b.y && a.k === b.k && b;
    }, { what: 'the fit at rest' });
    const id = (await views())[0];
    const r = await js(`const r = document.querySelector('[data-view-frame="' + arguments[0] + '"]').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];`, id);
    const [ox, oy] = origin();
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + r[0])), String(Math.round(oy + r[1])), 'click', '5']);
    await waitFor(async () => (await cam()).y !== fitted.y, { what: 'the wheel to pan the layout', timeoutMs: 5_000 });
    assert.equal((await cam()).k, fitted.k, 'a pan, not a zoom');
    await waitFor(async () => (await fit()) === 'false', { what: 'the way back forgotten', timeoutMs: 5_000 });
    const panned = await cam();
    await app.driver.findElement({ css: '[data-canvas-fit]' }).click();
    await waitFor(async () => { const c = await cam(); return c.x === fitted.x && c.y === fitted.y && c.k === fitted.k; },
      { what: `the fit again, not the way back (from ${JSON.stringify(panned)})`, timeoutMs: 5_000 });
    assert.equal(await fit(), 'true');
  });
});
