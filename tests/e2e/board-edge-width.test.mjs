// Edges on a zoomed-out board in the real window, drawn with the layers composited as the
// product's window draws them: the line keeps its 1.75-pixel width on screen, the invisible
// hit line its 14 pixels, and the arrow head its size of 10 / max(zoom, 0.35) board units.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { captureView, startApp, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';

const CARDS = [
  { id: 'a', type: 'text', text: 'Alpha', x: 0, y: 0, width: 200, height: 120 },
  { id: 'c', type: 'text', text: 'Gamma', x: 0, y: 600, width: 200, height: 120 },
];
// A straight vertical edge from a's bottom to c's top, at board x = 100, arrow head at c.
const EDGES = [{ id: 'down', fromNode: 'a', fromSide: 'bottom', toNode: 'c', toSide: 'top' }];

// The pixels of an 8-bit RGB or RGBA PNG without interlacing (what the driver's capture gives).
function decodePng(buf) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'an 8-bit capture');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `a colour type the test reads (${body[9]})`);
      assert.equal(body[12], 0, 'no interlacing');
    } else if (type === 'IDAT') data.push(body);
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? px[y * stride + i - channels] : 0;
      const up = y > 0 ? px[(y - 1) * stride + i] : 0;
      const corner = y > 0 && i >= channels ? px[(y - 1) * stride + i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += left;
      else if (filter === 2) v += up;
      else if (filter === 3) v += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - corner);
        v += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      px[y * stride + i] = v & 0xff;
    }
  }
  return { width, height, at: (x, y) => px[y * stride + x * channels + 1] }; // the green channel
}

describe('edges keep their screen size when the board is zoomed out', () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    // Composited as in the product (the other tests paint everything into one surface).
    app = await startApp({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } });
    const project = path.join(app.home.dir, 'desk');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'edges.canvas'), JSON.stringify({ nodes: CARDS, edges: EDGES }, null, '\t') + '\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] path[data-edge-id=down]")'), { what: 'the board ready' });
  });

  after(async () => {
    await app?.stop();
  });

  // Puts the edge's middle (board 100, 360) in the middle of the board at this zoom; answers
  // that point and the arrow head's box in window pixels.
  const showAt = async (zoom) => {
    const box = await js('const r = document.querySelector("[data-testid=board]").getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };');
    const cam = { x: Math.round(box.width / 2 - 100 * zoom), y: Math.round(box.height / 2 - 360 * zoom), zoom };
    await js('window.__KIVO_BOARDS__.setCamera(arguments[0])', cam);
    await frames(app.driver);
    const head = await js('const r = document.querySelector("[data-testid=board] [data-layer=edges] polygon").getBoundingClientRect(); return { width: r.width, height: r.height };');
    return { x: box.x + cam.x + 100 * zoom, y: box.y + cam.y + 360 * zoom, head };
  };

  for (const zoom of [1, 0.45, 0.35, 0.2]) {
    test(`at zoom ${zoom} the line is 1.75 pixels wide on screen, the hit line 14 (but at level far), the arrow head ${((10 / Math.max(zoom, 0.35)) * zoom).toFixed(1)} long`, async () => {
      const mid = await showAt(zoom);
      // The arrow head: 10 / max(zoom, 0.35) units long, 1.1 times that across.
      const long = (10 / Math.max(zoom, 0.35)) * zoom;
      assert.ok(Math.abs(mid.head.height - long) < 0.5, `arrow head ${JSON.stringify(mid.head)} for a length of ${long}`);
      assert.ok(Math.abs(mid.head.width - 1.1 * long) < 0.5, `arrow head ${JSON.stringify(mid.head)} for a width of ${1.1 * long}`);

      // The hit line: 6 pixels beside the line is still on it, 9 pixels beside is not. At
      // level far there is none and the drawn line itself takes the pointer.
      const hit = (dx) => js('const el = document.elementFromPoint(arguments[0], arguments[1]); return el?.getAttribute("data-edge-id") ?? el?.tagName ?? null;', mid.x + dx, mid.y);
      const far = (await js('return document.querySelector("[data-testid=board]").getAttribute("data-lod")')) === 'far';
      assert.equal(far, zoom < 0.3, 'the level of detail the test expects');
      assert.equal(await hit(far ? 0 : 6), 'down');
      assert.equal(await hit(far ? 0 : -6), 'down');
      assert.notEqual(await hit(far ? 4 : 9), 'down');

      // The drawn line: how many pixels of the line's colour a row across it holds, its
      // coverage summed over the row, against the background beside it.
      const shot = decodePng(await captureView(app));
      const line = await js(`const c = getComputedStyle(document.querySelector('[data-testid=board] [data-layer=edges] path:not([stroke=transparent])')).stroke.match(/[\\d.]+/g).map(Number); return c[1];`);
      const scale = shot.width / (await js('return window.innerWidth'));
      const cx = Math.round(mid.x * scale);
      const cy = Math.round(mid.y * scale);
      // The board's dots may cross a row: the median of 21 rows is read.
      const covers = [];
      for (let y = cy - 10; y <= cy + 10; y++) {
        let bg = 0;
        for (let x = cx - 16; x <= cx - 9; x++) bg = Math.max(bg, shot.at(x, y));
        assert.ok(bg - line > 60, `the line's colour (${line}) stands out from the board (${bg})`);
        let cover = 0;
        for (let x = cx - 6; x <= cx + 6; x++) cover += Math.max(0, Math.min(1, (bg - shot.at(x, y)) / (bg - line)));
        covers.push(cover / scale);
      }
      const cover = covers.sort((p, q) => p - q)[10];
      assert.ok(cover > 1.3 && cover < 2.3, `the line covers ${cover.toFixed(2)} pixels across`);
    });
  }
});
