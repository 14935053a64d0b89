// A window whose stored stage is in the free layout but holds no data for it (lost, or refused by
// the layout's own conversion) comes back with every view drawn at a usable size, and saves the
// data it made: both a window showing a workspace and a window holding detached views.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { findFiles, invokeOk, settle, startApp, viewShot, waitFor, waitForWorkspace } from './lib/harness.mjs';

const ok = invokeOk;

const booted = (driver) => waitFor(() => driver.executeScript(
  'const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
  + ' return !!s && s.current !== null && document.querySelector("[data-workspace-chip]") !== null && !!document.querySelector("[data-stage]")'),
{ what: 'the window to show a workspace' });

function sessionFile(home) {
  return findFiles(home.dir, 'workspace-session.json').find((f) => path.basename(path.dirname(f)) === 'store') ?? null;
}

// Every stored stage record of the session document, wherever the document keeps it.
function stages(node, out = []) {
  if (!node || typeof node !== 'object') return out;
  if (Array.isArray(node.views) && node.tree && node.v === 1) out.push(node);
  for (const v of Object.values(node)) stages(v, out);
  return out;
}

const ids = (stage) => {
  const walk = (n) => (n?.kind === 'view' ? [n.view] : (n?.children ?? []).flatMap(walk));
  return walk(stage.tree);
};

describe('a stage stored in the free layout without its data', { timeout: 240_000 }, () => {
  let app;
  after(async () => {
    await app?.stop();
  });

  test('comes back with its views drawn at a usable size, in this window and in a window of detached views', async () => {
    app = await startApp();
    let d = app.driver;
    const js = (code, ...args) => d.executeScript(code, ...args);
    await booted(d);
    // The workspace is shown before it is mounted, and the mount drops views added before it.
    await waitForWorkspace(app);
    await js('return window.__KIVO_STAGE__.getState().addView("settings")');
    // A window of detached views, saved with its own stage.
    const files = await js('return window.__KIVO_STAGE__.getState().addView("files")');
    assert.ok(files, 'a files view on the stage');
    const label = await settle(d, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', files);
    assert.ok(label, 'the detach opened a window');
    await waitFor(async () => (await ok(d, 'ws_load')).session.windows[label]?.stage?.views?.some((v) => v.app === 'files') ? true : null,
      { what: 'the separate window to save its view' });
    // This window in the free layout, saved so.
    await js('window.__KIVO_STAGE__.getState().setMode("canvas")');
    await waitFor(() => js('return document.querySelector("[data-stage]").dataset.stageMode === "canvas"'), { what: 'the free layout' });
    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await waitFor(async () => (await ok(d, 'ws_load')).session.arrangements[ws]?.main?.stage?.mode === 'canvas' ? true : null,
      { what: 'the free layout saved' });

    const home = app.home;
    await app.terminate();
    const file = sessionFile(home);
    assert.ok(file, 'the session is stored');
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    const stored = stages(doc);
    const main = stored.find((s) => s.mode === 'canvas');
    const detached = stored.find((s) => s.views.some((v) => v.app === 'files'));
    assert.ok(main && detached && main !== detached, 'both stages are in the stored session');
    // Both stages in the free layout, neither with the layout's data.
    delete main.canvas;
    detached.mode = 'canvas';
    delete detached.canvas;
    fs.writeFileSync(file, JSON.stringify(doc));

    app = await startApp({ home });
    d = app.driver;
    await booted(d);
    await waitFor(() => js('return document.querySelector("[data-stage]").dataset.stageMode === "canvas"'), { what: 'the free layout back' });
    const frames = await waitFor(async () => {
      const f = await js(`const out = {};
        for (const e of document.querySelectorAll("[data-view-frame]")) {
          const r = e.getBoundingClientRect();
          out[e.dataset.viewFrame] = { w: Math.round(r.width), h: Math.round(r.height) };
        }
        return out;`);
      const shown = ids(await js('const s = window.__KIVO_STAGE__.getState(); return { tree: s.tree }'));
      return shown.length > 0 && shown.every((id) => f[id]) ? f : null;
    }, { what: 'a frame for every view on the stage' });
    for (const [id, r] of Object.entries(frames)) {
      assert.ok(r.w >= 240 && r.h >= 140, `frame ${id} is drawn ${r.w}×${r.h}`);
    }
    await viewShot(app, 'free-layout-restored.png');
    // Both windows save the data they made for the layout.
    await waitFor(async () => {
      const session = (await ok(d, 'ws_load')).session;
      const done = (stage) => !!stage?.canvas && stage.mode === 'canvas' && ids(stage).every((id) => {
        const r = stage.canvas.rects?.[id];
        return r && r.w >= 240 && r.h >= 140;
      });
      return done(session.arrangements[ws]?.main?.stage) && done(session.windows[label]?.stage) ? true : null;
    }, { what: 'both windows to save the free layout with its data' });
  });
});
