// Column drawers and the side panel in the real window: Escape closes every open drawer
// wherever the keyboard is, before it closes the panel; and a press on the stage right after
// the panel opened closes it, as only a width change of an open panel holds a press back. A view
// moved from the stage to the panel and back keeps its app as it was and where it had scrolled.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { settle, startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('column drawers and the side panel', () => {
  let app;
  let view;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const drawers = () => js('return [...document.querySelectorAll("[data-column-drawer]")].map((d) => d.dataset.columnDrawer)');
  const panel = () => js('return window.__KIVO_STAGE__.getState().panel');
  const escape = () => app.driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
  // The keyboard on nothing in particular: the page's body.
  const blur = () => js('document.activeElement?.blur?.(); return document.activeElement === document.body');

  before(async () => {
    app = await startApp({ env: { KIVO_HEADLESS_SIZE: '1400x900' } });
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!window.__KIVO_STORES__ && !!document.querySelector("[data-stage]")'), { what: 'the stage' });
    const project = path.join(app.home.dir, 'projects', 'drawers');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'notes.md'), '# Notes\n');
    await settle(app.driver, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', project);
    // Three views side by side: the settings view in the middle is too narrow to dock its sections.
    view = await js(`const s = window.__KIVO_STAGE__.getState();
      const f = s.split("right", s.focused, "settings");
      window.__KIVO_STAGE__.getState().split("right", f, "boards");
      return f;`);
    await waitFor(() => js('return !!document.querySelector(`[data-view-header="${arguments[0]}"] [data-control=column]`) && !!document.querySelector(`[data-app-columns="${arguments[0]}@stage"]`)', view),
      { what: 'the settings view with its column' });
  });

  after(async () => {
    await app?.stop();
  });

  const openDrawer = async () => {
    await app.driver.findElement({ css: `[data-view-header="${view}"] [data-control=column]` }).click();
    await waitFor(async () => ((await drawers()).includes(`${view}@stage`) ? true : null), { what: 'the sections as a drawer' });
  };

  test('Escape with the keyboard outside the drawer closes the drawer', async () => {
    const width = await js('return document.querySelector(`[data-app-columns="${arguments[0]}@stage"]`).getBoundingClientRect().width', view);
    assert.ok(width < 140 + 360, `the settings view is too narrow for its sections (${width} px)`);
    await openDrawer();
    assert.equal(await blur(), true);
    await escape();
    await waitFor(async () => ((await drawers()).length === 0 ? true : null), { what: 'the drawer to close' });
  });

  test('with the side panel open, Escape first closes the drawer, and only the next one the panel', async () => {
    // The drawer first: a press on the stage (its column button) would close an open panel.
    await openDrawer();
    await js('window.__KIVO_STAGE__.getState().openInPanel("activity")');
    await waitFor(() => js('return !!document.querySelector("[data-app-panel]:not([hidden])")'), { what: 'the panel' });
    assert.deepEqual(await drawers(), [`${view}@stage`]);
    await viewShot(app, 'drawer-and-panel.png');
    // The keyboard in the panel, where an Escape would otherwise close it.
    const inPanel = () => js('const p = document.querySelector("[data-app-panel]"); p.focus(); return document.activeElement === p');
    assert.equal(await inPanel(), true);
    await escape();
    await waitFor(async () => ((await drawers()).length === 0 ? true : null), { what: 'the drawer to close' });
    assert.notEqual(await panel(), null, 'the panel stays');
    assert.equal(await inPanel(), true);
    await escape();
    await waitFor(async () => ((await panel()) === null ? true : null), { what: 'the panel to close' });
  });

  test('a view moved to the panel and back keeps its app as it was and its scroll position', async () => {
    // The settings' page, scrolled down, with a mark on an element the app drew: an app drawn
    // afresh has none.
    const scroller = () => js(`const body = document.querySelector('[data-app-body="' + arguments[0] + '"]');
      return body && [...body.querySelectorAll("*")].find((e) => e.scrollHeight > e.clientHeight + 40 && getComputedStyle(e).overflowY !== "visible") || null;`, view);
    await waitFor(scroller, { what: 'the settings page that scrolls' });
    await js(`const body = document.querySelector('[data-app-body="' + arguments[0] + '"]');
      body.querySelector("[data-app-columns]").__kept = "same app";`, view);
    const el = await scroller();
    await js('arguments[0].scrollTop = 300; arguments[0].dispatchEvent(new Event("scroll"))', el);
    const top = await js('return arguments[0].scrollTop', el);
    assert.ok(top > 100, `the page scrolled (${top})`);
    const seen = () => js(`const body = document.querySelector('[data-app-body="' + arguments[0] + '"]');
      const s = body && [...body.querySelectorAll("*")].find((e) => e.scrollHeight > e.clientHeight + 40 && getComputedStyle(e).overflowY !== "visible");
      return body && { panel: !!body.closest("[data-app-panel]"), frame: !!body.closest("[data-view-frame]"),
        kept: body.querySelector("[data-app-columns]")?.__kept ?? null, top: s ? s.scrollTop : null, most: s ? s.scrollHeight - s.clientHeight : null };`, view);
    await js('window.__KIVO_STAGE__.getState().stepDown(arguments[0])', view);
    const inPanel = await waitFor(async () => { const v = await seen(); return v?.panel ? v : null; }, { what: 'the view in the panel' });
    await viewShot(app, 'moved-to-panel.png');
    // As far down as it was, or as far as the panel's wider page goes.
    assert.deepEqual([inPanel.panel, inPanel.frame, inPanel.kept, inPanel.top], [true, false, 'same app', Math.min(top, inPanel.most)]);
    assert.ok(inPanel.top > 0);
    await js('window.__KIVO_STAGE__.getState().stepUp(arguments[0])', view);
    const back = await waitFor(async () => { const v = await seen(); return v?.frame ? v : null; }, { what: 'the view back on the stage' });
    assert.deepEqual([back.panel, back.frame, back.kept, back.top], [false, true, 'same app', inPanel.top]);
  });

  test('a press on the stage right after the panel opened closes it', async () => {
    await js('window.__KIVO_STAGE__.getState().setPanel(null)');
    await waitFor(async () => ((await panel()) === null ? true : null), { what: 'no panel to begin with' });
    await new Promise((r) => setTimeout(r, 700));
    await js(`window.__b8press = null;
      window.addEventListener("pointerdown", () => { window.__b8press ??= performance.now(); }, { capture: true, once: true });
      window.__b8opened = performance.now();
      window.__KIVO_STAGE__.getState().openInPanel("activity");`);
    // A point of the last view, well right of the panel.
    const at = await js(`const r = document.querySelector('[data-view-frame]:last-of-type')?.getBoundingClientRect() ?? document.querySelector("[data-stage]").getBoundingClientRect();
      const frames = [...document.querySelectorAll("[data-view-frame]")].map((f) => f.getBoundingClientRect()).sort((a, b) => b.right - a.right);
      const f = frames[0] ?? r;
      return { x: Math.round(f.right - 40), y: Math.round(f.top + f.height / 2) };`);
    await app.driver.actions({ async: true }).move({ x: at.x, y: at.y, origin: 'viewport' }).press().release().perform();
    const soon = await js('return window.__b8press !== null ? window.__b8press - window.__b8opened : null');
    assert.ok(soon !== null && soon < 600, `the press came ${soon} ms after the panel opened`);
    await waitFor(async () => ((await panel()) === null ? true : null), { what: 'the panel to close', timeoutMs: 3_000 });
  });
});
