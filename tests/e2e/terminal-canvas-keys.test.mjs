// A terminal holding the keyboard in the free layout, in the real window with a real key press:
// the layout's zoom key reaches the camera instead of the shell.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';

describe('a focused terminal in the free layout', { timeout: 120_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
  const cam = () => js('return window.__KIVO_STAGE__.getState().canvas?.cam ?? null');
  const ctrlAlt = (k) => app.driver.actions({ async: true }).keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys(k).keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
  // The terminal's input takes the keyboard, as a click into its screen gives it.
  const focusTerminal = async () => {
    await js('document.querySelector("[data-testid=terminal-screen] textarea").focus({ preventScroll: true })');
    await waitFor(() => js('return !!document.activeElement?.closest("[data-testid=terminal-screen]")'), { what: 'the keyboard in the terminal' });
  };

  before(async () => {
    project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-canvas-keys-')));
    app = await startApp();
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]") && typeof window.__KIVO_TERMINALS__ === "function"'),
      { what: 'the stage' });
    await jsAsync(`const [root, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(root).then(() => done(true), (e) => done(String(e)));`, project);
    await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-screen] textarea")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    await waitFor(() => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.some((id) => s.tabs[id].status === "running")); });`),
    { what: 'a running terminal' });
  });

  after(async () => {
    await app?.stop();
  });

  test('Ctrl+Alt+= zooms the layout while the terminal has the keyboard', async () => {
    await js('window.__KIVO_STAGE__.getState().setMode("canvas")');
    await waitFor(() => js('return document.querySelector("[data-stage]").dataset.stageMode === "canvas"'), { what: 'the free layout' });
    await waitFor(async () => (await cam())?.k === 1, { what: 'the camera at rest' });
    await focusTerminal();
    await ctrlAlt('=');
    const zoomed = await waitFor(async () => { const c = await cam(); return c && c.k > 1 && c; }, { what: 'the camera zoomed in', timeoutMs: 5_000 });
    assert.ok(zoomed.k > 1, `zoomed (${zoomed.k})`);
  });
});
