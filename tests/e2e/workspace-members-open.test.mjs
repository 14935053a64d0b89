// A workspace of several projects coming back at start-up in the real application: the window
// asks the back end for every member at once (each open starts before any of them has answered,
// as the window's own timings through the real `kivo run app.perf` show) and the members come
// back in the workspace's order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { runKivo } from './lib/agents.mjs';
import { invokeOk, settle, startApp, waitFor } from './lib/harness.mjs';

const booted = (driver) => waitFor(() => driver.executeScript(
  'const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
  + ' return !!s && s.current !== null && document.querySelector("[data-workspace-chip]") !== null'),
{ what: 'the window to show a workspace' });

describe('the projects of a workspace at start-up', { timeout: 180_000 }, () => {
  let app;
  let roots;
  const control = { enabled: true, external: true };
  const kivo = (...args) => runKivo(args, { env: { KIVO_CONTROL_DIR: path.join(app.home.headlessHome, 'control') } });

  before(async () => {
    app = await startApp({ control });
    await booted(app.driver);
    const dir = path.join(app.home.dir, 'projects');
    roots = ['one', 'two', 'three', 'four'].map((name) => {
      fs.mkdirSync(path.join(dir, name, 'src'), { recursive: true });
      fs.writeFileSync(path.join(dir, name, 'README.md'), `# ${name}\n`);
      return fs.realpathSync(path.join(dir, name));
    });
    for (const root of roots) {
      const opened = await settle(app.driver, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', root);
      assert.equal(opened, root);
    }
    const current = await app.driver.executeScript('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await waitFor(async () => {
      const { catalog } = await invokeOk(app.driver, 'ws_load');
      return JSON.stringify(catalog?.items?.[current]?.projects) === JSON.stringify(roots);
    }, { what: 'the workspace to list the four projects' });
    const home = app.home;
    await app.terminate();
    app = await startApp({ home, control });
    await booted(app.driver);
  });

  after(async () => {
    await app?.stop();
  });

  test('every member is asked for before any has opened, and they come back in order', async () => {
    await waitFor(async () => (await app.driver.executeScript('return window.__KIVO_STORES__.useProjects.getState().order')).length === roots.length,
      { what: 'the four projects open again' });
    assert.deepEqual(await app.driver.executeScript('return window.__KIVO_STORES__.useProjects.getState().order'), roots);
    const perf = await waitFor(() => {
      const r = kivo('run', 'app.perf', '--json');
      return r.code === 0 ? JSON.parse(r.out) : null;
    }, { what: 'the window timings', timeoutMs: 20_000 });
    const opens = perf.projectOpens.filter((o) => roots.includes(o.root));
    assert.deepEqual(opens.map((o) => o.root).sort(), [...roots].sort(), JSON.stringify(perf.projectOpens));
    // Opened one after another, each open would start only once the one before had answered,
    // so the last of four would start well after the first answer. Opened together, every one
    // has started by then. The timings come in whole milliseconds: a start and the first answer
    // may round to the same one.
    const lastStart = Math.max(...opens.map((o) => o.at));
    const firstAnswer = Math.min(...opens.map((o) => o.at + o.openMs));
    assert.ok(lastStart <= firstAnswer, `the last open started at ${lastStart}, the first answer came at ${firstAnswer}: ${JSON.stringify(opens)}`);
  });
});
