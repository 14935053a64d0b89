// A window and its terminals at the end and from the start, in the real window with real
// shells: the window reports a terminal no view shows, and closing it asks about every
// terminal still running, an idle shell included, naming what runs in the tabs a view shows
// first.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeOk, settle, startApp, waitFor } from './lib/harness.mjs';

const tabsOf = (d) => settle(d, `() => window.__KIVO_TERMINALS__().then(({ store }) => {
  const s = store.getState();
  return s.order.map((id) => ({ id, status: s.tabs[id].status, ptyId: s.tabs[id].ptyId, program: s.tabs[id].program, shell: s.tabs[id].shell }));
})`);

const shellName = (tab) => tab.shell.replace(/\/+$/, '').split('/').pop();

describe('a window\'s terminals, reported and asked about on close', { timeout: 180_000 }, () => {
  let app;
  let d;
  let root;
  let workspace;

  const question = () => d.executeScript(`const q = document.querySelector("[role=dialog], [role=alertdialog]");
    return q && !q.closest("[data-testid=terminal-view]") ? q.textContent : null;`);
  const cancelQuestion = async () => {
    await d.executeScript('[...document.querySelectorAll("[role=dialog] button, [role=alertdialog] button")].find((b) => b.textContent.trim() === "Cancel").click()');
    await waitFor(async () => (await question()) === null, { what: 'the close question answered' });
  };
  // The window stays when a question holds its close; the close itself would take a moment.
  const closeAndRead = async () => {
    await invokeOk(d, 'window_close', { label: 'main' });
    return waitFor(question, { what: 'the close question', timeoutMs: 10_000 });
  };

  before(async () => {
    app = await startApp();
    d = app.driver;
    await waitFor(() => d.executeScript(
      'const w = window.__KIVO_WORKSPACES__; return !!w && w.useWorkspaces.getState().current !== null && typeof window.__KIVO_TERMINALS__ === "function"'),
    { what: 'the window' });
    root = path.join(app.home.dir, 'projects', 'closing');
    fs.mkdirSync(root, { recursive: true });
    await settle(d, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', root);
    workspace = await d.executeScript('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
  });
  after(async () => {
    await app?.stop();
  });

  test('a terminal started with no terminal view on the stage is in the window\'s presence report', async () => {
    assert.equal(await d.executeScript('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "terminal")'), false);
    await settle(d, '(p) => window.__KIVO_TERMINALS__().then(({ store }) => store.getState().create(p, { unseen: true }))', root);
    await waitFor(async () => {
      const t = await tabsOf(d);
      return t.length === 1 && t[0].status === 'running' && t[0].ptyId ? t : null;
    }, { what: 'a running terminal' });
    let seen = null;
    await waitFor(async () => {
      seen = (await invokeOk(d, 'ws_presence')).main?.activity?.[workspace];
      return seen?.running === 1 && seen.roots?.[root] === 1;
    }, { what: 'the window to report its terminal', timeoutMs: 10_000 }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
  });

  test('closing a window whose only terminal is an idle shell asks, naming the shell, and Cancel keeps it', async () => {
    const [tab] = await waitFor(async () => {
      const t = await tabsOf(d);
      return t.length === 1 && t[0].shell && t[0].program === null ? t : null;
    }, { what: 'the idle shell' });
    const text = await closeAndRead();
    assert.equal(text.includes('Close window?'), true, text);
    assert.equal(text.includes('terminals stop'), false, text);
    assert.match(text, new RegExp(`A terminal is running ${shellName(tab)}`));
    await cancelQuestion();
    const windows = await invokeOk(d, 'window_list');
    assert.ok(windows.some((w) => w.label === 'main'), 'the window stays open');
  });

  test('with a busy tab a view shows and an idle one none shows, the question counts both and names the shown one first', async () => {
    await waitFor(() => d.executeScript(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    const [first] = await tabsOf(d);
    // A second terminal of the project, which the view shows in place of the first.
    const second = await settle(d, '(p) => window.__KIVO_TERMINALS__().then(({ store }) => store.getState().create(p))', root);
    await waitFor(async () => {
      const t = (await tabsOf(d)).find((x) => x.id === second);
      return t?.status === 'running' && t.ptyId && t.shell;
    }, { what: 'the second terminal running' });
    await waitFor(() => d.executeScript(
      'return document.querySelector("[data-testid=terminal-view] [role=tab][aria-selected=true]")?.getAttribute("data-terminal-id") === arguments[0]', second),
    { what: 'the view showing the second terminal' });
    await settle(d, '(id) => window.__KIVO_TERMINALS__().then(({ store }) => store.getState().sendText(id, "sleep 100\\r"))', second);
    await waitFor(async () => (await tabsOf(d)).find((t) => t.id === second)?.program === 'sleep', { what: 'sleep in front', timeoutMs: 10_000 });
    const order = (await tabsOf(d)).map((t) => t.id);
    assert.deepEqual(order, [first.id, second], 'the idle shell comes first in tab order');
    const text = await closeAndRead();
    assert.match(text, /Close window\? Its 2 terminals stop\./);
    assert.match(text, new RegExp(`2 terminals are running: sleep, ${shellName(first)}`));
    await cancelQuestion();
    assert.equal((await tabsOf(d)).find((t) => t.id === second)?.program, 'sleep', 'sleep still runs');
    await settle(d, '(id) => window.__KIVO_TERMINALS__().then(({ store }) => store.getState().sendText(id, "\\u0003"))', second);
  });
});
