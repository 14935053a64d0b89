// In the real window: an Escape typed in the file tree's drawer beside an untitled text closes
// the drawer alone; the untitled text stays shown (its own Escape would close its view).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { openFilesProject, startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('an Escape in the drawer beside an untitled text', () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const escape = () => app.driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();

  before(async () => {
    app = await startApp({ env: { KIVO_HEADLESS_SIZE: '1400x900' } });
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!window.__KIVO_STORES__'), { what: 'the window' });
  });

  after(async () => {
    await app?.stop();
  });

  test('closes the drawer and keeps the untitled text', async () => {
    const project = path.join(app.home.dir, 'projects', 'untitled-drawer');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'notes.md'), '# Notes\n');
    await openFilesProject(app, project, 'notes.md');
    const view = await js('const s = window.__KIVO_STAGE__.getState(); return Object.keys(s.views).find((id) => s.views[id].app === "files")');
    // Two more views beside it: the files view is then too narrow to dock its tree.
    await js(`window.__KIVO_STAGE__.getState().split("right", arguments[0], "settings");
      window.__KIVO_STAGE__.getState().split("right", arguments[0], "activity");
      window.__KIVO_STAGE__.getState().focus(arguments[0]);`, view);
    await waitFor(() => js('const h = document.querySelector(`[data-app-columns="${arguments[0]}@stage"]`); return !!h && h.getBoundingClientRect().width < 580', view),
      { what: 'a narrow files view' });
    await js('document.activeElement && document.activeElement.blur && document.activeElement.blur()');
    await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
    const untitled = () => js('return !!document.querySelector(`[data-app-body="${arguments[0]}"] [data-testid=untitled-view]`)', view);
    await waitFor(async () => ((await untitled()) ? true : null), { what: 'the untitled text in the files view' });

    await app.driver.findElement({ css: `[data-view-header="${view}"] [data-control=column]` }).click();
    const drawer = () => js('return [...document.querySelectorAll("[data-column-drawer]")].map((d) => d.dataset.columnDrawer)');
    await waitFor(async () => ((await drawer()).includes(`${view}@stage`) ? true : null), { what: 'the tree as a drawer' });
    await app.driver.findElement({ css: `[data-column-drawer="${view}@stage"] [data-testid=files-filter]` }).click();
    assert.equal(await js('return document.activeElement?.dataset?.testid ?? null'), 'files-filter');
    await viewShot(app, 'untitled-drawer-open.png');
    await escape();
    await waitFor(async () => ((await drawer()).length === 0 ? true : null), { what: 'the drawer to close' });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await untitled(), true, 'the untitled text is still shown');
    await viewShot(app, 'untitled-drawer-closed.png');
  });
});
