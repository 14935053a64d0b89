// A file made the window's focus while no files view is shown (a boards view holds it in its
// focus view) goes to the first files view that appears: the new view shows the file and the
// window's focus is cleared. The real window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { screenShot, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

describe('the window\'s file focus and a files view that appears', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    project = path.join(app.home.dir, 'proj');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'notes.md'), '# Notes\n');
    fs.writeFileSync(path.join(project, 'plan.canvas'), '{"nodes":[],"edges":[]}\n');
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
      + ' return !!window.__KIVO_STORES__ && !!s && s.current !== null && !!document.querySelector("[data-view-header]")'),
    { what: 'the window to show a workspace' });
    const root = await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('the new files view shows the file and the focus is cleared', async () => {
    // Only a boards view on the stage.
    await js(`const s = window.__KIVO_STAGE__.getState();
      for (const id of Object.keys(s.views)) if (s.views[id].app === "files") s.closeView(id);
      if (!Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "boards")) s.addView("boards", { root: arguments[0] });`, project);
    const apps = () => js(`const s = window.__KIVO_STAGE__.getState();
      return Object.keys(s.views).filter((id) => s.viewWs[id] === s.current).map((id) => s.views[id].app);`);
    await waitFor(async () => {
      const a = await apps();
      return a.includes('boards') && !a.includes('files');
    }, { what: 'a boards view and no files view' });

    await js('window.__KIVO_STORES__.useUi.getState().setFocus({ kind: "file", root: arguments[0], path: "notes.md", canvas: null })', project);
    const focus = () => js('const f = window.__KIVO_STORES__.useUi.getState().focus; return f ? f.path : null;');
    // With no files view shown the focus stays where the boards view shows it.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await focus(), 'notes.md');
    assert.ok(!(await apps()).includes('files'));

    const viewId = await js('return window.__KIVO_STAGE__.getState().addView("files", { root: arguments[0] });', project);
    assert.ok(viewId);
    await waitFor(() => js(`const b = document.querySelector('[data-app-body=files][data-view="' + arguments[0] + '"]');
      const t = b && b.querySelector('[data-testid=file-title]'); return t ? t.textContent === "notes.md" : false;`, viewId),
    { what: 'the new files view to show notes.md' });
    const state = await js('return window.__KIVO_STAGE__.getState().views[arguments[0]].state;', viewId);
    assert.equal(state.byRoot[project]?.path, 'notes.md', JSON.stringify(state));
    assert.equal(await focus(), null);
    screenShot(app, 'files-focus-route.png');
  });
});
