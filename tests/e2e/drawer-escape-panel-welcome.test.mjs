// In the real window: an Escape typed in the file tree's drawer closes the drawer and leaves the
// file shown beside it; a welcome screen shown in the side panel keeps none of the stage's insets
// (its content starts at the panel's own edge, not pushed out of it).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { openFilesProject, startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('an Escape in a drawer, a welcome in the panel', () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const escape = () => app.driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();

  before(async () => {
    app = await startApp({ env: { KIVO_HEADLESS_SIZE: '1400x900' } });
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the welcome screen' });
  });

  after(async () => {
    await app?.stop();
  });

  test('a welcome in the side panel starts its content at the panel\'s edge', async () => {
    await js('window.__KIVO_STAGE__.getState().openInPanel("boards")');
    const seen = () => js(`const w = document.querySelector("[data-app-panel] [data-testid=welcome]");
      if (!w) return null;
      const p = document.querySelector("[data-app-panel]").getBoundingClientRect();
      const mark = w.querySelector("[role=img][aria-label=kivo]").getBoundingClientRect();
      const cs = getComputedStyle(w);
      return { left: cs.paddingLeft, top: cs.paddingTop, markIn: mark.left >= p.left && mark.right <= p.right && mark.width > 0, panelW: Math.round(p.width),
        markFromEdge: Math.round(mark.left - p.left) };`);
    const v = await waitFor(async () => { const s = await seen(); return s && s.markIn ? s : null; }, { what: 'the welcome inside the panel with its mark in view' });
    await viewShot(app, 'welcome-in-panel.png');
    assert.deepEqual([v.left, v.top], ['0px', '0px']);
    // Only the content's own padding (24 px) or its centring lies between the panel's edge and the mark.
    assert.ok(v.markFromEdge < v.panelW / 2, `the mark is ${v.markFromEdge} px into a ${v.panelW} px panel`);
    // The welcome on the stage still clears the panel floating over it.
    const stage = await js(`const w = [...document.querySelectorAll("[data-testid=welcome]")].find((e) => !e.closest("[data-app-panel]"));
      return w ? Number(w.dataset.welcomeLeft) : null;`);
    if (stage !== null) assert.ok(stage >= 64, `the stage's welcome keeps ${stage} px`);
    await js('window.__KIVO_STAGE__.getState().setPanel(null)');
    await waitFor(() => js('return window.__KIVO_STAGE__.getState().panel === null'), { what: 'the panel closed' });
  });

  test('Escape in the file tree\'s drawer filter closes the drawer and keeps the file shown', async () => {
    const project = path.join(app.home.dir, 'projects', 'drawer-esc');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'notes.md'), '# Notes\n');
    fs.writeFileSync(path.join(project, 'other.md'), '# Other\n');
    await openFilesProject(app, project, 'notes.md');
    const view = await js('const s = window.__KIVO_STAGE__.getState(); return Object.keys(s.views).find((id) => s.views[id].app === "files")');
    // Two more views beside it: the files view is then too narrow to dock its tree (220 + 360 px).
    await js(`window.__KIVO_STAGE__.getState().split("right", arguments[0], "settings");
      window.__KIVO_STAGE__.getState().split("right", arguments[0], "activity");`, view);
    await waitFor(() => js('const h = document.querySelector(`[data-app-columns="${arguments[0]}@stage"]`); return !!h && h.getBoundingClientRect().width < 580', view),
      { what: 'a narrow files view' });
    // With no file shown the tree fills the view; a row opens the file and the tree steps aside.
    await waitFor(() => js('return !!document.querySelector(`[data-app-body="${arguments[0]}"] [role=treeitem][data-path="notes.md"]`)', view), { what: 'the tree filling the view' });
    await js('document.querySelector(`[data-app-body="${arguments[0]}"] [role=treeitem][data-path="notes.md"]`).click()', view);
    const shown = () => js('const st = window.__KIVO_STAGE__.getState().views[arguments[0]]?.state; return st?.byRoot?.[arguments[1]]?.path ?? null', view, project);
    await waitFor(async () => ((await shown()) === 'notes.md' ? true : null), { what: 'the file shown' });
    await waitFor(() => js('return !!document.querySelector(`[data-app-body="${arguments[0]}"] [data-testid=file-target]`)', view), { what: 'the file view' });

    await app.driver.findElement({ css: `[data-view-header="${view}"] [data-control=column]` }).click();
    const drawer = () => js('return [...document.querySelectorAll("[data-column-drawer]")].map((d) => d.dataset.columnDrawer)');
    await waitFor(async () => ((await drawer()).includes(`${view}@stage`) ? true : null), { what: 'the tree as a drawer' });
    // The keyboard in the drawer's filter field, as a user clicking it puts it.
    await app.driver.findElement({ css: `[data-column-drawer="${view}@stage"] [data-testid=files-filter]` }).click();
    assert.equal(await js('return document.activeElement?.dataset?.testid ?? null'), 'files-filter');
    await viewShot(app, 'tree-drawer-open.png');
    await escape();
    await waitFor(async () => ((await drawer()).length === 0 ? true : null), { what: 'the drawer to close' });
    // The file stays: the Escape was the drawer's alone.
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await shown(), 'notes.md');
    assert.equal(await js('return !!document.querySelector(`[data-app-body="${arguments[0]}"] [data-testid=file-target]`)', view), true);
    await viewShot(app, 'tree-drawer-closed.png');
  });
});
