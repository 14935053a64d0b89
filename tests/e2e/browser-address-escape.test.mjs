// Escape in the address field of a Browser view in the real window: the first drops the typed
// text and leaves the field, the keyboard staying with the view (or going to the page it shows);
// a second one closes the side panel the view is shown in, as Escape does anywhere else in the
// panel, does nothing to a view on the stage, and is the page's own when the page has the keys.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('Escape in the address field', { timeout: 90_000 }, () => {
  let app;
  let wm;
  let pages;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const field = () => waitFor(async () => (await app.driver.findElements({ css: '[data-browser-address]' }))[0], { what: 'the address field' });
  const state = () => js(`const s = window.__KIVO_STAGE__.getState();
    const v = document.querySelector("[data-browser-view]");
    const id = v?.dataset.browserView ?? null;
    const a = document.activeElement;
    return { panel: s.panel === id && id !== null, onStage: !!id && s.order?.includes?.(id) === true,
      shown: !!v && v.getClientRects().length > 0 && !v.closest("[hidden]"),
      value: document.querySelector("[data-browser-address]")?.value ?? null,
      inField: !!a?.matches("[data-browser-address]"), inView: !!a && !!v && v.contains(a) };`);
  const typeThenEscape = async () => {
    const f = await field();
    await f.click();
    await waitFor(async () => (await state()).inField, { what: 'the field focused' });
    await app.driver.actions().sendKeys('half typed').perform();
    await waitFor(async () => (await state()).value === 'half typed', { what: 'the typed text' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    return waitFor(async () => { const s = await state(); return !s.inField ? s : null; }, { what: 'the field left' });
  };

  before(async () => {
    pages = await startPageServer({ '/p.html': '<!doctype html><title>Plain</title><body style="margin:0;background:#00ff00;height:100vh">plain</body>' });
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="browser"]' }))[0], { what: 'the dock button' });
    await dock.click();
    await field();
  });

  after(async () => {
    await app?.stop();
    pages?.close();
    wm?.kill();
  });

  const viewId = () => js('return Object.values(window.__KIVO_STAGE__.getState().views).find((v) => v.app === "browser")?.id ?? null');
  const escapeKey = () => execFileSync('xdotool', ['key', 'Escape']);

  test('in the side panel: the first Escape leaves the field, the second closes the panel', async () => {
    assert.equal((await state()).panel, true, 'the dock shows the Browser view in the side panel');
    const left = await typeThenEscape();
    assert.deepEqual([left.panel, left.shown, left.value, left.inView], [true, true, '', true]);
    await painted(app.driver, { what: 'the field left' });
    shot('browser-address-escape-once.png');
    escapeKey();
    await waitFor(() => js('return window.__KIVO_STAGE__.getState().panel === null'), { what: 'the panel closed' });
  });

  test('on the stage: the first Escape leaves the field, the second leaves the view where it is', async () => {
    const id = await viewId();
    await js('window.__KIVO_STAGE__.getState().toStage(arguments[0])', id);
    await waitFor(() => js('return window.__KIVO_STAGE__.getState().panel === null && !!document.querySelector("[data-browser-view]")?.getClientRects().length'), { what: 'the view on the stage' });
    const left = await typeThenEscape();
    assert.deepEqual([left.shown, left.value, left.inView], [true, '', true]);
    escapeKey();
    await sleep(400);
    const after = await state();
    assert.deepEqual([after.shown, after.panel, await js('return !!window.__KIVO_STAGE__.getState().views[arguments[0]]', id)], [true, false, true]);
    await painted(app.driver, { what: 'the view on the stage' });
    shot('browser-address-escape-stage.png');
  });

  test('in the side panel over a page: the first Escape hands the keyboard to the page, whose own the second is', async () => {
    const id = await viewId();
    await js('window.__KIVO_STAGE__.getState().toPanel(arguments[0])', id);
    await waitFor(async () => (await state()).panel, { what: 'the view in the panel again' });
    const f = await field();
    await f.click();
    await f.sendKeys(`127.0.0.1:${pages.port}/p.html`, Key.ENTER);
    await waitFor(() => js('return Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs).some((t) => t.title === "Plain" && !t.loading)'), { what: 'the page loaded' });
    const left = await typeThenEscape();
    assert.deepEqual([left.panel, left.shown, left.value], [true, true, `http://127.0.0.1:${pages.port}/p.html`]);
    escapeKey();
    await sleep(600);
    const after = await state();
    assert.deepEqual([after.panel, after.shown], [true, true]);
    await painted(app.driver, { what: 'the page in the panel' });
    shot('browser-address-escape-page.png');
  });
});
