// Tooltips as a person meets them, in a visible window under a real window manager (openbox)
// with the real X pointer (xdotool): the first hover shows one, with no click in the window
// before; it leaves with the pointer and with a click; and the engine draws no native tooltip
// window of its own beside it. Screenshots go to KIVO_E2E_SHOTS.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { pointAt as movePointer } from './lib/xpointer.mjs';

describe('tooltips follow the pointer', { timeout: 180_000 }, () => {
  let wm;
  let app;
  const shots = () => process.env.KIVO_E2E_SHOTS || os.tmpdir();
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(shots(), name)]);
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // Moves the X pointer to the middle of the element `css` finds, or to a point of the window.
  const pointAt = (where) => movePointer(app.driver, where);
  // The window's tooltip, or the dock's own one beside its buttons.
  const tip = () => js(`const t = document.getElementById("kivo-tooltip"); if (t && !t.hidden) return t.textContent;
    return document.querySelector("[data-dock-tip]")?.textContent ?? null;`);
  // The X windows on screen: a native tooltip would be one more.
  const onScreen = () => execFileSync('xdotool', ['search', '--onlyvisible', '--maxdepth', '1', '--name', '']).toString().trim().split('\n').filter(Boolean).length;

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock] [data-app=settings]")'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('the first hover shows one; it leaves with the pointer', async () => {
    const settings = '[data-dock] [data-app="settings"]';
    const name = await js('return document.querySelector(arguments[0]).getAttribute("aria-label")', settings);
    assert.ok(name, 'the dock button carries its name for readers');
    // No native title: the engine would draw a tooltip window of its own beside the dock's.
    assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("title")', settings), null);
    // An empty stretch of the window, away from the dock.
    await pointAt([900, 40]);
    await waitFor(async () => (await tip()) === null, { what: 'no tooltip away from the dock' });
    const windows = onScreen();
    await pointAt(settings);
    const shown = await waitFor(tip, { what: 'the tooltip on the first hover' });
    assert.ok(shown.startsWith(name), `the tooltip names the app (${shown})`);
    // The engine's own tooltip would come after a second or so: none comes.
    await sleep(1500);
    assert.equal(onScreen(), windows, 'no native tooltip window');
    shot('tooltip-shown.png');
    await pointAt([900, 40]);
    await waitFor(async () => (await tip()) === null, { what: 'the tooltip gone with the pointer' });
    shot('tooltip-gone.png');
  });

  test('a click takes it away, and it stays away while the pointer rests there', async () => {
    const activity = '[data-dock] [data-app="activity"]';
    await pointAt(activity);
    await waitFor(tip, { what: 'the tooltip' });
    execFileSync('xdotool', ['click', '1']);
    await waitFor(async () => (await tip()) === null, { what: 'the tooltip gone with the click' });
    await waitFor(() => js('return !!document.querySelector("[data-testid=activity]")'), { what: 'the Activity panel' });
    // A tooltip would come back after the hover delay of the pointer resting there: nothing
    // announces that none comes, so the test rests longer than that delay.
    await sleep(1500);
    assert.equal(await tip(), null, 'no tooltip over what the click opened');
    shot('tooltip-after-click.png');
  });
});
