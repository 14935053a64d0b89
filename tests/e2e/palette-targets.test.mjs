// The palette in the real window with two projects open: "New board…" makes the board in the
// project of the view the user works in, not in the one a boards view elsewhere shows, and a
// file deep in a folder is found by its own name although its long path matches the query badly.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { startApp, waitFor, waitForWorkspace } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

describe('palette targets with two projects', { timeout: 180_000 }, () => {
  let app;
  let rpc;
  let alpha;
  let beta;
  const deepDir = `src/a_long_dir_name_${'x'.repeat(30)}`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const run = async (action, args = {}) => {
    const r = await rpc.call(action, args);
    assert.equal(r.error, undefined, `${action}: ${JSON.stringify(r.error)}`);
    return r.result;
  };
  const openPalette = async () => {
    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.dataset.testid === "palette-input"'),
      { what: 'the palette input to take focus', timeoutMs: 10_000 });
  };
  const answerRows = (query) => waitFor(() => js(`const list = document.querySelector('[data-testid=palette] [role=listbox]');
      if (!list || list.getAttribute('aria-busy') === 'true' || document.querySelector('[data-testid=palette-input]').value !== arguments[0]) return null;
      return [...list.querySelectorAll('[role=option]')].map((r) => r.dataset.item);`, query), { what: `the answer for "${query}"` });

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    alpha = path.join(app.home.dir, 'alpha');
    beta = path.join(app.home.dir, 'beta');
    fs.mkdirSync(alpha, { recursive: true });
    fs.writeFileSync(path.join(alpha, 'plan.canvas'), JSON.stringify({ nodes: [], edges: [] }));
    fs.mkdirSync(path.join(beta, deepDir), { recursive: true });
    fs.writeFileSync(path.join(beta, deepDir, 'ab.ts'), 'export {};\n');
    fs.writeFileSync(path.join(beta, 'notes.md'), '# notes\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!window.__KIVO_STAGE__'), { what: 'the window stores' });
    // The files view the test adds would be dropped by a mount still to come.
    await waitForWorkspace(app);
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
    await run('project.open', { path: beta });
    await run('project.open', { path: alpha });
    await run('board.open', { board: 'plan.canvas' });
    await waitFor(() => js('return window.__KIVO_BOARDS__?.ready() === true'), { what: 'plan.canvas loaded' });
    await waitFor(() => js(`const p = window.__KIVO_STORES__.useProjects.getState().items[arguments[0]];
      return !!p && !p.loading && p.files.some((f) => f.path.endsWith('ab.ts'));`, beta), { what: 'the listing of beta' });
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
  });

  test('"New board…" with a view of the other project in focus creates the board in that project', async () => {
    const { activeRoot } = await js('return { activeRoot: window.__KIVO_STORES__.useProjects.getState().activeRoot }');
    assert.equal(activeRoot, alpha, 'the project with the board is the active one');
    const id = await js('return window.__KIVO_STAGE__.getState().addView("files", { root: arguments[0] })', beta);
    // The user picks the files view with the pointer. Focus given only by script, while the focus
    // watchers of the agent's last call still linger, is no one's choice: the keyboard would rightly
    // go back to the boards view the agent found it in, and the palette would act for alpha.
    await waitFor(() => js('return !!document.querySelector(`[data-view-header="${CSS.escape(arguments[0])}"] [data-view-header-slot="center"]`)', id),
      { what: 'the header of the files view' });
    await app.driver.findElement({ css: `[data-view-header="${id}"] [data-view-header-slot="center"]` }).click();
    await waitFor(() => js(`const s = window.__KIVO_STAGE__.getState(); const v = s.views[s.focused];
      return v?.app === "files" && v.root === arguments[0];`, beta), { what: 'the files view of beta in focus' });
    // A boards view still shows alpha's board while the files view of beta holds the focus.
    assert.ok(await js('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "boards")'));
    await openPalette();
    await app.driver.actions().sendKeys('New board').perform();
    assert.equal((await answerRows('New board'))[0], 'file.newBoard');
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(() => js(`const d = [...document.querySelectorAll("[role=dialog]")].find((x) => x.textContent.includes("New board"));
      const el = d?.querySelector("input"); return !!el && document.activeElement === el && el.value === "untitled.canvas";`), { what: 'the New board prompt' });
    // "untitled" is selected: typing replaces it and keeps the extension.
    await app.driver.actions().sendKeys('fresh').perform();
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(() => fs.existsSync(path.join(beta, 'fresh.canvas')), { what: 'fresh.canvas in beta', timeoutMs: 10_000 });
    assert.equal(fs.existsSync(path.join(alpha, 'fresh.canvas')), false, 'nothing made in alpha');
  });

  test('a file of a deep folder is listed by its name for letters its path holds far apart', async () => {
    await openPalette();
    try {
      await app.driver.actions().sendKeys('ats').perform();
      const rows = await answerRows('ats');
      assert.ok(rows.includes(`file:${beta}//${deepDir}/ab.ts`), `ab.ts is listed: ${rows.slice(0, 8)}`);
    } finally {
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(() => js('return document.querySelector("[data-testid=palette]") === null'), { what: 'the palette to close' });
    }
  });
});
