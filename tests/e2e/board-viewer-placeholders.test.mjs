// In the real window: the viewer cards of a board that have nothing to draw say why, where the
// file is there — a large notebook asks to be opened, an audio file and a file no viewer takes
// have no preview — instead of calling the file missing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, viewShot, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';

describe('board viewer cards without a picture', () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'cards');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'huge.ipynb'), '{' + ' '.repeat(5 * 1024 * 1024 + 10) + '}');
    fs.writeFileSync(path.join(project, 'song.mp3'), Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 1]));
    fs.writeFileSync(path.join(project, 'blob.bin'), Buffer.from([0, 1, 2, 3, 0xff, 0xfe, 0, 0]));
    fs.writeFileSync(path.join(project, 'main.canvas'), JSON.stringify({
      nodes: [
        { id: 'nb', type: 'file', file: 'huge.ipynb', x: 0, y: 0, width: 300, height: 220 },
        { id: 'au', type: 'file', file: 'song.mp3', x: 340, y: 0, width: 300, height: 220 },
        { id: 'bi', type: 'file', file: 'blob.bin', x: 680, y: 0, width: 300, height: 220 },
      ], edges: [],
    }) + '\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return window.__KIVO_BOARDS__ && window.__KIVO_BOARDS__.ready()'), { what: 'the board ready' });
    await js('window.__KIVO_BOARDS__.setCamera(arguments[0])', { x: 80, y: 120, zoom: 1 });
    await frames(app.driver);
  });

  after(async () => {
    await app?.stop();
  });

  test('each says why it shows no picture, none that its file is missing', async () => {
    const said = await waitFor(() => js(`const out = {};
      for (const id of ["nb", "au", "bi"]) {
        const p = document.querySelector("[data-node-id=" + id + "] [data-testid=file-placeholder]");
        if (!p) return null;
        out[id] = p.textContent;
      }
      return out;`), { what: 'three placeholders', timeoutMs: 15_000 });
    await viewShot(app, 'board-viewer-placeholders.png');
    assert.deepEqual(said, {
      nb: 'huge.ipynbLarge notebook — open it to viewOpen in editor',
      au: 'song.mp3No preview for this fileOpen in editor',
      bi: 'blob.binNo preview for this fileOpen in editor',
    });
  });
});
