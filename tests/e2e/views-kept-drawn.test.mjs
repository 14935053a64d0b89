// A view's app stays as it was while the view is out of sight: a terminal view with its find bar
// open and a query typed keeps both (the same elements) across a switch to another workspace and
// back, and while the stage is scrolled so far that the view is marked far, when its frame's
// content is not rendered and the app is told it is not visible.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { settle, startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('a view out of sight keeps its app', { timeout: 180_000 }, () => {
  let app;
  let d;
  let project;
  let view;
  let tab;

  const js = (code, ...args) => d.executeScript(code, ...args);
  const jsAsync = (code, ...args) => d.executeAsyncScript(code, ...args);
  const screen = (id) => jsAsync(`const [id, done] = arguments;
    window.__KIVO_TERMINALS__().then(({ screenText }) => done(screenText(id)));`, id);
  const current = () => js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
  // The find bar's input of the terminal view, whether in the page or in its detached container,
  // with the mark this test left on it.
  const findInput = () => js(`const el = window.__keptBox?.querySelector('[aria-label="Find in terminal"]');
    return el ? { value: el.value, marked: el.__kept === true, connected: el.isConnected } : null;`);

  before(async () => {
    project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-kept-')));
    app = await startApp();
    d = app.driver;
    await waitFor(() => js(`const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();
      return !!s && s.current !== null && !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]") && typeof window.__KIVO_TERMINALS__ === "function"`),
    { what: 'the window showing a workspace' });
    await jsAsync(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
    await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-view] .xterm")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    view = await js('return Object.values(window.__KIVO_STAGE__.getState().views).find((v) => v.app === "terminal").id');
    // On the stage (the app may have opened in the side panel), alone there.
    await js(`const s = window.__KIVO_STAGE__.getState(); if (s.panel === arguments[0]) s.stepUp(arguments[0]);`, view);
    await waitFor(() => js(`const s = window.__KIVO_STAGE__.getState();
      for (const id of Object.keys(s.views)) if (id !== arguments[0] && s.views[id].app !== "terminal") s.closeView(id);
      return !!document.querySelector('[data-view-frame="' + arguments[0] + '"] [data-testid=terminal-view] .xterm');`, view), { what: 'the terminal view on the stage' });
    await js('window.__keptBox = document.querySelector(\'[data-app-body="\' + arguments[0] + \'"]\');', view);
    tab = await waitFor(() => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); const id = s.order.find((x) => s.tabs[x].status === "running"); done(id ?? null); });`),
    { what: 'a running terminal' });
    await jsAsync(`const [id, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ store }) => { store.getState().sendText(id, "echo kept-$((6*7))\\r"); done(true); });`, tab);
    await waitFor(async () => /^kept-42$/m.test(await screen(tab)), { timeoutMs: 15_000, what: 'the output' });
    // Ctrl+Shift+F in the view opens its find bar; the query finds the output.
    await js(`const s = window.__keptBox.querySelector('[data-testid=terminal-screen]');
      s.dispatchEvent(new KeyboardEvent("keydown", { key: "F", code: "KeyF", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));`, view);
    const input = await waitFor(() => d.findElement({ css: '[aria-label="Find in terminal"]' }), { what: 'the find bar' });
    await input.sendKeys('kept-42');
    await waitFor(() => js('return document.querySelector("[data-testid=terminal-find-count]")?.textContent === "1/1"'), { what: 'the match counted' });
    await js('window.__keptBox.querySelector(\'[aria-label="Find in terminal"]\').__kept = true');
    assert.deepEqual(await findInput(), { value: 'kept-42', marked: true, connected: true });
  });

  after(async () => {
    await app?.stop();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  test('switching to another workspace and back', async () => {
    const first = await current();
    const second = await settle(d, '() => window.__KIVO_WORKSPACES__.createWorkspace({ name: "Other", show: false })');
    await settle(d, '(id) => window.__KIVO_WORKSPACES__.switchTo(id)', second);
    await waitFor(async () => (await current()) === second, { what: 'the other workspace shown' });
    await waitFor(() => js('return !document.querySelector("[data-testid=terminal-view]")'), { what: 'the terminal view gone from the page' });
    // Kept, out of the page, in its view's container.
    assert.deepEqual(await findInput(), { value: 'kept-42', marked: true, connected: false });
    await settle(d, '(id) => window.__KIVO_WORKSPACES__.switchTo(id)', first);
    await waitFor(async () => (await current()) === first, { what: 'the first workspace again' });
    const back = await waitFor(async () => { const f = await findInput(); return f?.connected && f; }, { what: 'the find bar back in the page' });
    assert.deepEqual(back, { value: 'kept-42', marked: true, connected: true });
    assert.equal(await js('return document.querySelector("[data-testid=terminal-find-count]")?.textContent'), '1/1');
    await viewShot(app, 'kept-after-workspace-switch.png');
  });

  test('scrolling the view far and back', async () => {
    await js(`const s = window.__KIVO_STAGE__.getState(); s.setMode("scroll");
      for (let i = 0; i < 7; i++) { const st = window.__KIVO_STAGE__.getState(); st.split("right", st.focused, "files"); }`);
    await waitFor(() => js('return document.querySelectorAll("[data-view-frame]").length === 8'), { what: 'eight frames' });
    const far = await waitFor(() => js(`const f = document.querySelector('[data-view-frame="' + arguments[0] + '"]');
      return f && f.hasAttribute("data-far") ? getComputedStyle(f).contentVisibility : null;`, view), { what: 'the terminal view marked far', timeoutMs: 15_000 });
    assert.equal(far, 'hidden');
    assert.deepEqual(await findInput(), { value: 'kept-42', marked: true, connected: true });
    await viewShot(app, 'kept-far-stage.png');
    await js('window.__KIVO_STAGE__.getState().focus(arguments[0], { reveal: true })', view);
    await waitFor(() => js(`const f = document.querySelector('[data-view-frame="' + arguments[0] + '"]'); return f && !f.hasAttribute("data-far");`, view),
      { what: 'the terminal view near again' });
    assert.deepEqual(await findInput(), { value: 'kept-42', marked: true, connected: true });
    assert.equal(await js('return document.querySelector("[data-testid=terminal-find-count]")?.textContent'), '1/1');
    assert.ok(/^kept-42$/m.test(await screen(tab)));
    await viewShot(app, 'kept-after-far.png');
  });
});
