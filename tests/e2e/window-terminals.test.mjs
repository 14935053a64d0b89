// A terminal goes along when its view is detached into a separate window and comes back when
// that window closes: the same pseudo-terminal session keeps running throughout, only the
// window that shows it changes. A terminal opened in the separate window while no terminal view
// stands there comes back too.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, invokeOk, settle, sleep, startApp, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

const ok = invokeOk;


const terminals = (d) => settle(d, '() => window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); return s.order.map((id) => ({ id, ptyId: s.tabs[id].ptyId, status: s.tabs[id].status })); })');

describe('terminals moving with their views between windows', { timeout: 180_000 }, () => {
  let app;
  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    await waitFor(() => app.driver.executeScript(
      'const w = window.__KIVO_WORKSPACES__; return !!w && w.useWorkspaces.getState().current !== null && typeof window.__KIVO_TERMINALS__ === "function"'),
    { what: 'the window' });
  });
  after(async () => {
    await app?.stop();
  });

  test('a detached terminal view takes its session along and brings it back', async () => {
    const d = app.driver;
    const root = path.join(app.home.dir, 'projects', 'shell');
    fs.mkdirSync(root, { recursive: true });
    await settle(d, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', root);
    await waitFor(() => d.executeScript(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    const [tab] = await waitFor(async () => {
      const t = await terminals(d);
      return t.length === 1 && t[0].status === 'running' && t[0].ptyId ? t : null;
    }, { what: 'a running terminal' });
    const view = await d.executeScript('return Object.values(window.__KIVO_STAGE__.getState().views).find((v) => v.app === "terminal").id');
    const workspace = await d.executeScript('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    // This window reports its running terminal to the others.
    await waitFor(async () => (await ok(d, 'ws_presence')).main?.activity?.[workspace]?.running === 1,
      { what: 'this window to report its terminal', timeoutMs: 10_000 });

    const label = await settle(d, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', view);
    assert.ok(label, 'the detach opened a window');
    await waitFor(async () => (await ok(d, 'ws_presence'))[label]?.satellite === true, { what: 'the separate window' });
    // The separate window reports the terminal it adopted; this window holds none any more.
    await waitFor(async () => (await terminals(d)).length === 0, { what: 'the terminal to leave this window' });
    const sessions = await ok(d, 'pty_list');
    assert.ok(JSON.stringify(sessions).includes(tab.ptyId), `the session lives on: ${JSON.stringify(sessions)}`);
    let seen = null;
    await waitFor(async () => {
      seen = (await ok(d, 'ws_presence'))[label];
      return seen?.activity?.[workspace]?.running === 1;
    }, { what: 'the separate window to report the running terminal', timeoutMs: 10_000 }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });

    await ok(d, 'window_close', { label });
    const back = await waitFor(async () => {
      const t = await terminals(d);
      return t.length === 1 ? t : null;
    }, { what: 'the terminal to come back', timeoutMs: 15_000 });
    assert.equal(back[0].ptyId, tab.ptyId, 'the same session came back');
    assert.equal(back[0].status, 'running');
  });

  test('a terminal opened in a separate window that shows no terminal view comes back when it closes', async () => {
    const d = app.driver;
    // The project the test above opened in this window.
    const root = path.join(app.home.dir, 'projects', 'shell');
    const before = (await terminals(d)).map((t) => t.ptyId).filter((p) => p);
    const view = await d.executeScript('return window.__KIVO_STAGE__.getState().addView("files", { root: arguments[0] })', root);
    assert.ok(view, 'a files view of the project');
    const label = await settle(d, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', view);
    assert.ok(label, 'the detach opened a window');
    await waitFor(async () => (await ok(d, 'ws_presence'))[label]?.satellite === true, { what: 'the separate window' });
    // An agent opens a terminal in that window without showing it: no terminal view stands there.
    const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    let made;
    try {
      made = await waitFor(async () => {
        const r = await rpc.call('terminal.create', { root, title: 'carried home' }, { window: label });
        return r.error ? null : r.result;
      }, { what: 'the terminal opened there', timeoutMs: 20_000 });
    } finally {
      rpc.close();
    }
    assert.ok(made?.id, JSON.stringify(made));
    const workspace = await d.executeScript('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await waitFor(async () => ((await ok(d, 'ws_presence'))[label]?.activity?.[workspace]?.running === 1 ? true : null),
      { what: 'the separate window to report its terminal', timeoutMs: 10_000 });
    assert.ok(made.ptyId && !before.includes(made.ptyId), JSON.stringify(made));

    await ok(d, 'window_close', { label });
    // The session it runs comes here, still running.
    let seen = [];
    const back = await waitFor(async () => {
      seen = await terminals(d);
      return seen.find((t) => t.ptyId === made.ptyId) ?? null;
    }, { what: 'the terminal to come here', timeoutMs: 15_000 }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    assert.equal(back.status, 'running');
    await waitFor(() => d.executeScript('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "files" && v.root === arguments[0])', root),
      { what: 'the files view to come back' });
  });
});
