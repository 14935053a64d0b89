// The breadcrumb of a board reached without coming down through its parents: a board
// picked in the board switcher (Ctrl+P) still shows the boards above it, read from the
// project's board tree while the boards column is closed; going up it takes away a file
// shown over the board.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('board trails in the real window', () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const crumbs = () => js('const n = document.querySelector("nav[aria-label=\'Board path\']"); return n && [...n.querySelectorAll("button")].map((b) => b.textContent)');
  const board = (nodes) => JSON.stringify({ nodes, edges: [] }) + '\n';

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'tree');
    fs.mkdirSync(path.join(project, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(project, 'a.canvas'), board([{ id: 'f1', type: 'file', file: 'sub/b.canvas', x: 0, y: 0, width: 300, height: 200 }]));
    fs.writeFileSync(path.join(project, 'sub', 'b.canvas'), board([{ id: 't1', type: 'text', text: 'inside b', x: 0, y: 0, width: 200, height: 100 }]));
    fs.writeFileSync(path.join(project, 'c.canvas'), board([]));
    fs.writeFileSync(path.join(project, 'notes.md'), '# Notes\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && window.__KIVO_BOARDS__.focused()?.board === "a.canvas"'), { what: 'the top board shown' });
  });

  after(async () => {
    await app?.stop();
  });

  test('a sub-board picked in the board switcher shows its parent in the breadcrumb', async () => {
    // The column would read the tree itself: the switcher alone must do here.
    assert.equal(await js('return !!document.querySelector("[data-board-row]")'), false);
    await js('document.querySelector("[data-testid=board]").focus()');
    await app.driver.actions({ async: true }).keyDown('\uE009').sendKeys('p').keyUp('\uE009').perform();
    const field = await waitFor(async () => {
      const el = await app.driver.switchTo().activeElement();
      return (await el.getAttribute('placeholder')) === 'Search boards in all open projects…' ? el : null;
    }, { what: 'the board switcher' });
    await field.sendKeys('sub/b');
    await waitFor(() => js('return [...document.querySelectorAll("[role=option]")].some((o) => o.textContent.includes("sub/b.canvas"))'), { what: 'the sub-board offered' });
    await field.sendKeys('\uE007');
    await waitFor(() => js('return window.__KIVO_BOARDS__.focused()?.board === "sub/b.canvas"'), { what: 'the sub-board shown' });
    const trail = await waitFor(async () => {
      const c = await crumbs();
      return c && c.length === 2 ? c : null;
    }, { what: 'the parent in the breadcrumb', timeoutMs: 10_000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await crumbs())}`);
    });
    assert.deepEqual(trail, ['a', 'b']);
    assert.equal(await js('return document.querySelector("nav[aria-label=\'Board path\'] button").title'), 'a.canvas');
    await viewShot(app, 'board-trail-from-switcher.png');
  });

  test('a file shown over the board goes when the view moves up the breadcrumb', async () => {
    const focus = () => js('return window.__KIVO_STORES__.useUi.getState().focus');
    await js('window.__KIVO_STORES__.useUi.getState().setFocus({ kind: "file", root: arguments[0], path: "notes.md", canvas: arguments[0] + "//sub/b.canvas" })', project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=focus-overlay]")'), { what: 'the file over the board' });
    await js('[...document.querySelectorAll("nav[aria-label=\'Board path\'] button")].find((b) => b.textContent === "a").click()');
    await waitFor(() => js('return window.__KIVO_BOARDS__.focused()?.board === "a.canvas"'), { what: 'the parent board shown' });
    assert.equal(await focus(), null);
    await waitFor(() => js('return !document.querySelector("[data-testid=focus-overlay]")'), { what: 'the file to leave the board' });
  });

  test('the boards tree follows a listed board rewritten from outside', async () => {
    const level = (b) => js('return document.querySelector(`[data-board-row="${arguments[0]}"]`)?.getAttribute("aria-level") ?? null', b);
    // The boards column is shown the way its dock button does it: toggled on the focused boards view.
    await js(`const st = window.__KIVO_STORES__.useStage.getState();
      const id = Object.keys(st.views).find((k) => st.views[k].app === "boards");
      if (!document.querySelector("[data-board-row]")) { st.focus?.(id); window.__KIVO_STORES__.useStage.getState().toggleApp("boards"); }`);
    await waitFor(async () => (await level('c.canvas')) === '1', { what: 'c at the top of the tree' });
    assert.equal(await level('sub/b.canvas'), '2');
    fs.writeFileSync(path.join(project, 'a.canvas'), board([
      { id: 'f1', type: 'file', file: 'sub/b.canvas', x: 0, y: 0, width: 300, height: 200 },
      { id: 'f2', type: 'file', file: 'c.canvas', x: 400, y: 0, width: 300, height: 200 },
    ]));
    await waitFor(async () => (await level('c.canvas')) === '2', { what: 'c under a', timeoutMs: 10_000 }).catch(async (e) => {
      throw new Error(`${e.message}: c at level ${await level('c.canvas')}`);
    });
  });
});
