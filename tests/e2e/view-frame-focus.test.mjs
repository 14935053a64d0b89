// How the real window shows which view has the keys: the focused view's icon in its accent colour
// (also for a view alone on the stage, whose strip draws no accent), the accent border turning to
// a neutral ring while the window is not focused, the window corner as tall as a view header,
// and the "More actions" menu of a narrow header carrying the hidden buttons' icons.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, viewShot, waitFor, waitForWorkspace } from './lib/harness.mjs';

describe('the focused view in the real window', () => {
  let app;

  before(async () => {
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-view-header]")'),
      { what: 'the stage' });
    // The stage shows its first view before the workspace is mounted; views added before the
    // mount are dropped by it.
    await waitForWorkspace(app);
  });

  after(async () => {
    await app?.stop();
  });

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // A theme colour as the engine writes a computed colour.
  const themed = (name) => js(`const v = getComputedStyle(document.documentElement).getPropertyValue("--" + arguments[0]).trim().split(/\\s+/);
    return "rgb(" + v.join(", ") + ")";`, name);
  const iconColour = (id) => js(`const g = document.querySelector('[data-view-header="' + arguments[0] + '"] [data-view-header-lead] > span[aria-hidden]');
    return g ? getComputedStyle(g).color : null;`, id);
  const borderColour = (id) => js(`return getComputedStyle(document.querySelector('[data-view-frame="' + arguments[0] + '"]')).borderTopColor;`, id);
  const focused = () => js('return window.__KIVO_STAGE__.getState().focused');

  test('a terminal alone on the stage shows its icon in the accent colour, as tall a window corner as its header', async () => {
    const term = await js('const s = window.__KIVO_STAGE__.getState(); const id = s.addView("terminal"); s.focus(id); return id;');
    await js('window.__KIVO_STAGE__.getState().hideOrCloseView("boards")');
    await waitFor(async () => {
      const ids = await js('return [...document.querySelectorAll("[data-view-frame]")].map((e) => e.dataset.viewFrame)');
      return ids.length === 1 && ids[0] === term ? true : null;
    }, { what: 'the terminal alone' });
    assert.equal(await focused(), term);
    const accent = await themed('accent');
    await waitFor(async () => ((await iconColour(term)) === accent ? true : null), { what: `the icon in ${accent}` });
    // The strip of a view alone is the window's title bar: no accent of its own.
    assert.equal(await js(`return document.querySelector('[data-view-header="' + arguments[0] + '"]').classList.contains("bg-panel")`, term), true);
    const heights = await js(`return [document.querySelector("[data-window-corner]").getBoundingClientRect().height,
      document.querySelector('[data-view-header="' + arguments[0] + '"][data-view-header-strip]').getBoundingClientRect().height]`, term);
    assert.deepEqual(heights, [32, 32]);
    await viewShot(app, 'terminal-alone-focused');
  });

  test('of two views the focused one has the accent border and icon, a neutral ring while the window has no focus', async () => {
    await js('window.__KIVO_STAGE__.getState().split("right")');
    await waitFor(() => js('return document.querySelectorAll("[data-view-frame]").length === 2 || null'), { what: 'two frames' });
    const [id, other] = await js(`const s = window.__KIVO_STAGE__.getState(); return [s.focused, Object.keys(s.views).find((v) => v !== s.focused && document.querySelector('[data-view-frame="' + v + '"]'))];`);
    const [accent, faint, line, muted] = [await themed('accent'), await themed('faint'), await themed('line'), await themed('muted')];
    assert.notEqual(faint, line);
    await waitFor(async () => ((await borderColour(id)) === accent ? true : null), { what: 'the accent border' });
    assert.equal(await borderColour(other), line);
    assert.deepEqual([await iconColour(id), await iconColour(other)], [accent, muted]);
    await js('window.dispatchEvent(new Event("blur"))');
    await waitFor(async () => ((await borderColour(id)) === faint ? true : null), { what: 'the neutral ring' });
    assert.equal(await borderColour(other), line);
    assert.equal(await iconColour(id), accent);
    await viewShot(app, 'window-blurred');
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(async () => ((await borderColour(id)) === accent ? true : null), { what: 'the accent back' });
  });

  test('a header too narrow for its buttons offers them under More actions with their icons, the More button inside the header', async () => {
    const id = await focused();
    // Buttons of the kinds apps put in the right slot: glyphs beside a label, a drawn picture, words.
    await js(`const slot = document.querySelector('[data-view-header="' + arguments[0] + '"] [data-view-header-slot="right"]');
      const make = (label, inner) => { const b = document.createElement("button"); b.type = "button"; b.className = "e2e-action inline-flex h-6 w-24 shrink-0";
        if (label) b.setAttribute("aria-label", label); b.innerHTML = inner; slot.appendChild(b); };
      for (let i = 0; i < 12; i++) make("Fetch " + i, "<span aria-hidden>⇣</span>");
      make("Refresh", '<svg viewBox="0 0 24 24" width="14" height="14"><path d="M4 12a8 8 0 1 1 3 6" fill="none" stroke="currentColor"></path></svg>');
      make("", "Commit");`, id);
    const more = await waitFor(() => js(`const m = document.querySelector('[data-view-header="' + arguments[0] + '"] [data-header-more]'); return m ? Number(m.dataset.headerMore) : null;`, id),
      { what: 'the More button' });
    assert.ok(more >= 3, `More actions (${more})`);
    const fits = await js(`const h = document.querySelector('[data-view-header="' + arguments[0] + '"]').getBoundingClientRect();
      const m = document.querySelector('[data-view-header="' + arguments[0] + '"] [data-header-more]').getBoundingClientRect();
      const c = [...document.querySelectorAll('[data-view-header="' + arguments[0] + '"] [data-window-controls] button')].map((b) => b.getBoundingClientRect());
      const kept = [...document.querySelectorAll('[data-view-header="' + arguments[0] + '"] .e2e-action:not([data-overflowed])')].map((b) => b.getBoundingClientRect());
      return { more: m.right <= h.right && m.left >= Math.max(0, ...kept.map((k) => k.right)), controls: c.every((r) => r.right <= h.right && r.left >= m.right) };`, id);
    assert.deepEqual(fits, { more: true, controls: true });
    await js(`document.querySelector('[data-view-header="' + arguments[0] + '"] [data-header-more]').click()`, id);
    const rows = await waitFor(async () => {
      const r = await js(`return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((e) => ({ text: e.textContent.trim(), picture: !!e.querySelector("[data-menu-icon] svg path") }))`);
      return r.length === more ? r : null;
    }, { what: 'the menu' });
    assert.deepEqual(rows.slice(-2), [{ text: 'Refresh', picture: true }, { text: 'Commit', picture: false }]);
    for (const row of rows.slice(0, -2)) assert.match(row.text, /^⇣\s*Fetch \d+$/);
    await viewShot(app, 'overflow-menu');
    await js('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
  });
});
