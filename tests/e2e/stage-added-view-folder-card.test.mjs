// In the real window: a view added beside the others on a scrolled stage is brought into sight
// as it takes the focus; a terminal in a window without folders shows the "No folder open" card,
// whose button is the window's folder dialog and whose Ctrl+O is a key; the close control names
// its keys.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startApp, viewShot, waitFor, waitForWorkspace } from './lib/harness.mjs';

describe('a view added on a scrolled stage, the folder card', { timeout: 120_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    app = await startApp({ env: { KIVO_HEADLESS_SIZE: '1200x800' } });
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-view-header]")'), { what: 'the stage' });
    // The stage shows its first view before the workspace is mounted; views added before the
    // mount are dropped by it.
    await waitForWorkspace(app);
  });

  after(async () => {
    await app?.stop();
  });

  test('a terminal without folders shows the card; its close control names Control+W', async () => {
    const id = await js('return window.__KIVO_STAGE__.getState().split("right", undefined, "terminal")');
    const card = await waitFor(() => js(`const f = document.querySelector('[data-view-frame="' + arguments[0] + '"]');
      if (!f || !f.textContent.includes("No folder open")) return null;
      const b = [...f.querySelectorAll("button")].find((e) => e.textContent.trim() === "Open folder…");
      const k = f.querySelector("kbd");
      const close = f.querySelector("[data-control=close]");
      return { button: !!b && b.getBoundingClientRect().width > 0, kbd: k ? k.textContent : null, keys: close ? close.getAttribute("aria-keyshortcuts") : null };`, id),
    { what: 'the No folder open card' });
    await viewShot(app, 'no-folder-card.png');
    assert.deepEqual(card, { button: true, kbd: 'Ctrl+O', keys: 'Control+W' });
  });

  test('each view added on a scrolled stage is in sight once it has the focus', async () => {
    await js('window.__KIVO_STAGE__.getState().setMode("scroll")');
    for (let i = 0; i < 4; i++) {
      const id = await js('return window.__KIVO_STAGE__.getState().addView("terminal")');
      const seen = await waitFor(() => js(`const s = window.__KIVO_STAGE__.getState();
        const f = document.querySelector('[data-view-frame="' + arguments[0] + '"]');
        const st = document.querySelector("[data-stage]") || f?.parentElement;
        if (!f) return null;
        const r = f.getBoundingClientRect();
        return s.focused === arguments[0] && r.width > 0 && r.left >= 0 && r.right <= window.innerWidth + 1 ? { left: Math.round(r.left), right: Math.round(r.right), scroll: s.scroll.x } : null;`, id),
      { what: `view ${i + 1} in sight` });
      assert.ok(seen.right <= 1201, JSON.stringify(seen));
    }
    assert.ok(await js('return window.__KIVO_STAGE__.getState().scroll.x') > 0, 'the stage scrolled to the new views');
    await viewShot(app, 'added-views-in-sight.png');
  });
});
