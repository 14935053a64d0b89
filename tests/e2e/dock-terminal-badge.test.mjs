// The Terminal dock button counts the window's terminals: the window loads no terminal code
// for it at start, and the count follows the first terminal opened.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { captureView, sleep, startApp, waitFor } from './lib/harness.mjs';

describe('the Terminal dock badge', { timeout: 120_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
  const description = () => js('return document.querySelector(\'[data-dock] [data-app="terminal"]\')?.getAttribute("aria-description") ?? null');

  before(async () => {
    app = await startApp();
    const project = path.join(app.home.dir, 'proj');
    fs.mkdirSync(project);
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector(\'[data-dock] [data-app="terminal"]\')'), { what: 'the dock' });
    const added = await jsAsync(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(() => done(true), (e) => done(String(e)));`, project);
    assert.equal(added, true);
  });

  after(async () => {
    await app?.stop();
  });

  test('a dock button\'s tooltip stands 12 px right of it, centred on it, and gives way once the app is in the panel', async () => {
    const button = await app.driver.findElement({ css: '[data-dock] [data-app="files"]' });
    await app.driver.actions({ async: true }).move({ origin: button }).perform();
    const seen = await waitFor(() => js(`const t = document.querySelector('[data-dock-tip]');
      if (!t) return null;
      const a = document.querySelector('[data-dock] [data-app="files"]').getBoundingClientRect();
      const r = t.getBoundingClientRect();
      return { text: t.textContent, role: t.getAttribute('role'), gap: r.left - a.right, mid: (r.top + r.height / 2) - (a.top + a.height / 2), title: document.querySelector('[data-dock] [data-app="files"]').getAttribute('title') };`),
    { what: 'the dock tooltip' });
    assert.equal(seen.role, 'tooltip');
    assert.match(seen.text, /^Files Ctrl\+Shift\+E · Alt-click or drag: on the stage$/);
    assert.ok(Math.abs(seen.gap - 12) < 1, `gap ${seen.gap}`);
    assert.ok(Math.abs(seen.mid) < 1, `off centre by ${seen.mid}`);
    assert.equal(seen.title, null);
    if (process.env.KIVO_E2E_SHOTS) fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'dock-tip.png'), await captureView(app));
    await button.click();
    await waitFor(() => js('return document.querySelector(\'[data-dock] [data-app="files"]\').getAttribute("aria-pressed") === "true"'), { what: 'files in the panel' });
    await waitFor(() => js('return document.querySelector("[data-dock-tip]") === null'), { what: 'the tooltip gone' });
    await button.click();
  });

  test('an app on the stage has its whole 3 × 16 px bar at the strip\'s left edge', async () => {
    const bar = await waitFor(() => js(`const b = document.querySelector('[data-dock] [data-main] [data-stage-bar]');
      if (!b) return null;
      const r = b.getBoundingClientRect();
      const list = document.querySelector('[data-dock-list]').getBoundingClientRect();
      const dock = document.querySelector('[data-dock]').getBoundingClientRect();
      return { shown: Math.min(r.right, list.right) - Math.max(r.left, list.left), height: r.height, fromEdge: r.left - dock.left };`),
    { what: 'the bar of the app on the stage' });
    assert.equal(bar.shown, 3, 'the whole width shows inside the list');
    assert.equal(bar.height, 16);
    assert.ok(bar.fromEdge >= 0 && bar.fromEdge <= 3, `${bar.fromEdge} px from the strip's edge`);
  });

  test('no terminal, no count; the first terminal view brings its count', async () => {
    // A count would come on its own once the window had settled; nothing marks that none does.
    await sleep(3000);
    assert.equal(await description(), null);
    const view = () => js('return !!document.querySelector("[data-testid=terminal-view]")');
    await (await app.driver.findElement({ css: '[data-dock] [data-app="terminal"]' })).click();
    // A click lost on a loaded machine (seen once: no view came in 30 s) is made again; one
    // that landed has opened the view or pressed the button by then.
    const landed = await waitFor(async () => (await view()) || (await js('return document.querySelector(\'[data-dock] [data-app="terminal"]\').getAttribute("aria-pressed") === "true"')),
      { what: 'the terminal view', timeoutMs: 10_000 }).catch(() => false);
    if (!landed) await (await app.driver.findElement({ css: '[data-dock] [data-app="terminal"]' })).click();
    await waitFor(view, { what: 'the terminal view' }).catch(async (e) => {
      e.message += `\nthe window shows: ${JSON.stringify(await js(`const s = window.__KIVO_STAGE__?.getState();
        return { views: s && Object.values(s.views).map((v) => v.app), panel: s?.panel, focused: s?.focused,
          pressed: document.querySelector('[data-dock] [data-app="terminal"]')?.getAttribute('aria-pressed'),
          text: document.body.textContent.slice(0, 400) };`))}`;
      throw e;
    });
    const said = await waitFor(async () => ((await description())?.includes('1 terminal open') ? await description() : null), { what: 'the count on the dock button' });
    assert.match(said, /1 terminal open/);
  });
});
