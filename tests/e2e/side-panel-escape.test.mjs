// Escape with the terminal app in the side panel, typed on the real keyboard: anywhere in the
// terminal app (its tab buttons too) it is the terminal's key and the panel stays; on a dock app
// button it closes the panel; on the dock's other controls (its menu button) it does nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { settle, sleep, startApp, waitFor } from './lib/harness.mjs';

describe('Escape with the terminal app in the side panel', { timeout: 180_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const panel = () => js('return window.__KIVO_STAGE__.getState().panel');

  before(async () => {
    app = await startApp();
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]") && !!document.querySelector("[data-dock]")'),
      { what: 'the stage and the dock' });
    const project = path.join(app.home.dir, 'projects', 'panel');
    fs.mkdirSync(project, { recursive: true });
    await settle(app.driver, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', project);
  });
  after(async () => {
    await app?.stop();
  });

  // Puts the keyboard on the element and presses Escape there; answers the panel after it.
  async function escapeOn(css, what) {
    await waitFor(() => js(`const el = document.querySelector(arguments[0]); if (!el) return false;
      el.focus(); return document.activeElement === el;`, css), { what: `the keyboard on ${what}` });
    await app.driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    // The panel closes within the key's own handler; a pause lets a late close show too.
    await sleep(300);
    return panel();
  }

  test('stays for a terminal tab button and the dock menu button, and closes for a dock app button', async () => {
    const id = await js('return window.__KIVO_STAGE__.getState().openInPanel("terminal")');
    assert.ok(id, 'the terminal app in the panel');
    const tab = `[data-app-panel] [data-app-body="${id}"] [role=tab][data-terminal-id]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', tab), { what: 'a terminal tab in the panel', timeoutMs: 20_000 });
    assert.equal(await escapeOn(tab, 'the terminal tab button'), id, 'Escape on the terminal tab leaves the panel open');
    assert.equal(await escapeOn('[data-dock] [data-app-menu]', 'the dock menu button'), id, 'Escape on the dock menu button leaves the panel open');
    assert.equal(await escapeOn('[data-dock] button[data-app="files"]', 'the files dock button'), null, 'Escape on a dock app button closes the panel');
  });
});
