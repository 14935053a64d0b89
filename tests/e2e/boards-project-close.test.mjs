// A boards view whose history holds a project that is then closed: going back through the
// command line never brings the view onto the closed project, and the window's memory of that
// project's last board goes with it. The real window, the real `kivo run`.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { runKivo } from './lib/agents.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

describe('a closed project in a boards view\'s history', () => {
  let app;
  let controlDir;

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true, confirm: 'none' } });
    controlDir = path.join(app.home.headlessHome, 'control');
  });

  after(async () => {
    await app?.stop();
  });

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const kivo = (args) => runKivo(args, { env: { KIVO_CONTROL_DIR: controlDir } });

  test('view.back after the close does not go to it', async () => {
    const board = (text) => JSON.stringify({ nodes: [{ id: 'n', type: 'text', text, x: 0, y: 0, width: 200, height: 100 }], edges: [] }) + '\n';
    const alpha = path.join(app.home.dir, 'alpha');
    const beta = path.join(app.home.dir, 'beta');
    fs.mkdirSync(path.join(alpha, 'sub'), { recursive: true });
    fs.mkdirSync(beta, { recursive: true });
    fs.writeFileSync(path.join(alpha, 'main.canvas'), board('Main'));
    fs.writeFileSync(path.join(alpha, 'sub', 'child.canvas'), board('Child'));
    fs.writeFileSync(path.join(beta, 'b.canvas'), board('Beta'));
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
      + ' return !!window.__KIVO_STORES__ && !!window.__KIVO_BOARDS__ && !!s && s.current !== null && !!document.querySelector("[data-view-header]")'),
    { what: 'the window to show a workspace' });
    const open = (dir) => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, dir);
    const shown = () => js('const f = window.__KIVO_BOARDS__.focused(); return f ? f.root + "//" + f.board : null;');
    const where = () => js(`const s = window.__KIVO_STAGE__.getState(); const p = window.__KIVO_STORES__.useProjects.getState();
      return { root: s.views[s.focused]?.root ?? null, open: p.order, board: window.__KIVO_BOARDS__.focused() };`);

    assert.equal(await open(alpha), alpha);
    await js('window.__KIVO_BOARDS__.show(arguments[0], "sub/child.canvas")', alpha);
    await waitFor(async () => (await shown()) === `${alpha}//sub/child.canvas`, { what: 'alpha\'s sub-board shown' });
    // Beta opens and becomes active: the boards view moves there, alpha's board going to its history.
    assert.equal(await open(beta), beta);
    await js('window.__KIVO_STORES__.useProjects.getState().activate(arguments[0])', beta);
    await waitFor(async () => (await shown()) === `${beta}//b.canvas`, { what: 'the view moved to beta' });
    const before = await waitFor(() => {
      const r = kivo(['run', 'view.forward']);
      return r.code === 0 ? JSON.parse(r.out) : null;
    }, { what: 'the command line to reach the window' });
    // Its places on alpha: the board alpha opened on, then the sub-board.
    assert.equal(before.history.back, 2, JSON.stringify(before));

    // A file of alpha has the file focus as the project closes.
    await js('window.__KIVO_STORES__.useUi.getState().setFocus({ kind: "file", root: arguments[0], path: "main.canvas" })', alpha);
    const closed = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().close(arguments[0]).then(done, (e) => done(String(e)));`, alpha);
    assert.equal(closed, true);
    const back = kivo(['run', 'view.back']);
    assert.equal(back.code, 0, back.err);
    assert.deepEqual(JSON.parse(back.out).history, { back: 0, forward: 0 });
    // Nothing moves a little later either: the view stays on beta's board.
    await new Promise((r) => setTimeout(r, 300));
    const now = await where();
    assert.equal(now.root, beta, JSON.stringify(now));
    assert.deepEqual(now.open, [beta]);
    assert.equal(await shown(), `${beta}//b.canvas`);
    // Nor does the file focus stay on a file of the closed project.
    assert.equal(await js('return window.__KIVO_STORES__.useUi.getState().focus'), null);
  });
});
