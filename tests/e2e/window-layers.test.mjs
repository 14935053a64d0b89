// The window's layers stack in their order in the real view: the free-layout tools lie above
// the dock and below the side panel, which covers them where the two meet.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';

describe('the layers of the window root', { timeout: 120_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    app = await startApp();
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-dock]") && !!document.querySelector("[data-canvas-tools]")'),
      { what: 'the stage, the dock and the free-layout tools' });
  });

  after(async () => {
    await app?.stop();
  });

  // What the engine hits at the middle of the tools once they are moved over `css`.
  const hitOverTools = async (css) => {
    await js(`const over = document.querySelector(arguments[0]).getBoundingClientRect();
      const tools = document.querySelector("[data-canvas-tools]");
      const r = tools.getBoundingClientRect();
      tools.style.left = (over.left + over.width / 2 - r.width / 2) + "px";
      tools.style.bottom = (window.innerHeight - (over.top + over.height / 2) - r.height / 2) + "px";`, css);
    await frames(app.driver);
    return js(`const r = document.querySelector("[data-canvas-tools]").getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit ? (hit.closest("[data-canvas-tools]") ? "tools" : hit.closest("[data-app-panel]") ? "panel" : hit.closest("[data-dock]") ? "dock" : hit.tagName) : null;`);
  };

  test('the tools cover the dock, and the side panel covers the tools', async () => {
    assert.equal(await hitOverTools('[data-dock]'), 'tools');
    await js('window.__KIVO_STAGE__.getState().openInPanel("activity")');
    await waitFor(() => js('const p = document.querySelector("[data-app-panel]:not([hidden])"); return !!p && p.getBoundingClientRect().width > 200'),
      { what: 'the side panel' });
    assert.equal(await hitOverTools('[data-app-panel]:not([hidden])'), 'panel');
  });
});
