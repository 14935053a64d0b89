// The window's layers stack in their order in the real view: the root holds them one after
// another, the free-layout tools above the dock and below the side panel, which covers them
// where the two meet; neither lies inside the stage, so a press on them leaves the panel open
// while a press on the stage outside the panel closes it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { openFilesProject, startApp, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';

describe('the layers of the window root', { timeout: 120_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    app = await startApp();
    const project = path.join(app.home.dir, 'layers');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'notes.md'), '# Notes\n');
    await openFilesProject(app, project, 'notes.md');
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-dock]") && !!document.querySelector("[data-canvas-tools]")'),
      { what: 'the stage, the dock and the free-layout tools' });
  });

  after(async () => {
    await app?.stop();
  });

  const openPanel = async () => {
    await js('window.__KIVO_STAGE__.getState().openInPanel("activity")');
    await waitFor(() => js('const p = document.querySelector("[data-app-panel]:not([hidden])"); return !!p && p.getBoundingClientRect().width > 200'),
      { what: 'the side panel' });
  };
  const panelOpen = () => js('return !!window.__KIVO_STAGE__.getState().panel');

  // The place among the root's children of the layer that holds what `css` finds.
  const layers = (selectors) => js(`const root = document.querySelector('[data-testid="kivo-root"]');
    return arguments[0].map((css) => {
      let n = document.querySelector(css);
      while (n && n.parentElement !== root) n = n.parentElement;
      return n ? [...root.children].indexOf(n) : null;
    });`, selectors);
  const assertInOrder = async (selectors) => {
    const at = await layers(selectors);
    selectors.forEach((css, i) => assert.notEqual(at[i], null, `${css} is a layer of the root`));
    for (let i = 1; i < at.length; i++) assert.ok(at[i] > at[i - 1], `${selectors[i]} (${at[i]}) comes after ${selectors[i - 1]} (${at[i - 1]})`);
  };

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
  const putToolsBack = () => js('const t = document.querySelector("[data-canvas-tools]"); t.style.left = "8px"; t.style.bottom = "10px";');

  // A primary press where the engine finds the top element at the middle of what `css` finds.
  const pressAt = (css) => js(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const el = document.elementFromPoint(x, y);
    const at = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, button: 0, isPrimary: true, pointerId: 1 };
    el.dispatchEvent(new PointerEvent("pointerdown", at));
    el.dispatchEvent(new PointerEvent("pointerup", at));
    return el.closest("[data-canvas-tools]") ? "tools" : el.closest("[data-app-panel]") ? "panel" : el.closest("[data-stage]") ? "stage" : el.tagName;`, css);

  test('the tools cover the dock, and the side panel covers the tools', async () => {
    try {
      assert.equal(await hitOverTools('[data-dock]'), 'tools');
      await openPanel();
      assert.equal(await hitOverTools('[data-app-panel]:not([hidden])'), 'panel');
    } finally {
      await putToolsBack();
      await js('window.__KIVO_STAGE__.getState().setPanel(null)');
    }
  });

  test('the root holds the stage, the corner, the dock, the tools, the panel, the palette and the toasts in that order', async () => {
    await openPanel();
    await js('window.__KIVO_STORES__.toast("layers", "info")');
    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    try {
      await waitFor(() => js('return !!document.querySelector("[data-testid=palette]") && !!document.querySelector("[data-toasts] *")'), { what: 'the palette and a toast' });
      await assertInOrder(['[data-stage]', '[data-window-corner]', '[data-dock]', '[data-canvas-tools]', '[data-app-panel]:not([hidden])', '[data-testid=palette]', '[data-toasts]']);
      assert.equal(await js('return document.querySelectorAll("[data-stage] [data-app-panel], [data-stage] [data-app-panel-resizer], [data-stage] [data-canvas-tools]").length'), 0,
        'neither the panel nor the tools lie inside the stage');
    } finally {
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(() => js('return document.querySelector("[data-testid=palette]") === null'), { what: 'the palette to close' });
    }
  });

  test('the new-file dialog is a layer of the root, above the panel and below the toasts', async () => {
    if (!(await panelOpen())) await openPanel();
    await js('window.__KIVO_STORES__.toast("still layers", "info")');
    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.dataset.testid === "palette-input"'), { what: 'the palette input' });
    await app.driver.actions().sendKeys('New file in project').perform();
    await waitFor(() => js(`const first = document.querySelector('[data-testid=palette] [role=option]');
      return !!first && first.textContent.includes('New file in project');`), { what: 'the command in the palette' });
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    try {
      await waitFor(() => js('return !!document.querySelector("[data-testid=new-file-path]")'), { what: 'the new-file dialog' });
      await assertInOrder(['[data-stage]', '[data-dock]', '[data-canvas-tools]', '[data-testid=new-file-path]', '[data-toasts]']);
      assert.equal(await js('return document.querySelectorAll("body > [data-new-file-dialog]").length'), 0, 'no window of its own beside the root');
    } finally {
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(() => js('return document.querySelector("[data-testid=new-file-path]") === null'), { what: 'the dialog to close' });
    }
  });

  test('a press on the panel or the tools leaves the panel open; one on the stage outside it closes it', async () => {
    if (!(await panelOpen())) await openPanel();
    // Presses right after the panel's width changed are let through: none here.
    await new Promise((r) => setTimeout(r, 700));
    assert.equal(await pressAt('[data-app-panel]:not([hidden]) [data-app-body]'), 'panel');
    assert.equal(await panelOpen(), true, 'a press inside the panel keeps it');
    assert.equal(await pressAt('[data-canvas-tools]'), 'tools');
    assert.equal(await panelOpen(), true, 'a press on the tools, which are not the stage, keeps it');
    assert.equal(await pressAt('[data-view-frame] [data-app-body=files]'), 'stage');
    await waitFor(async () => !(await panelOpen()), { what: 'the panel to close' });
  });
});
