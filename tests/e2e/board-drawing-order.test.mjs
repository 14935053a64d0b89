// What a board draws over what, in the real window with the layers composited as the product's
// window draws them, at several cameras: an edge shows on the open board and is hidden where it
// runs under a card, its label lies over that card, edges come as pictures of 64, and the line a
// connection drag draws lies over the cards it crosses.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { captureView, startApp, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';

// A row of three cards; the edge "under" runs straight from a's right side to c's left side along
// board y = 60 and passes under "mid", its label at the middle of "mid". Eighty small cards joined
// in a chain lie below, listed before it, so that "under" is drawn in the second picture of 64.
const ROW = 80;
const CARDS = [
  { id: 'a', type: 'text', text: 'Alpha', x: 0, y: 0, width: 200, height: 120 },
  { id: 'mid', type: 'text', text: 'Middle', x: 400, y: -60, width: 200, height: 240 },
  { id: 'c', type: 'text', text: 'Gamma', x: 800, y: 0, width: 200, height: 120 },
  ...Array.from({ length: ROW }, (_, i) => ({ id: `n${i}`, type: 'text', text: '', x: i * 30, y: 600, width: 20, height: 20 })),
];
const EDGES = [
  ...Array.from({ length: ROW - 1 }, (_, i) => ({ id: `k${i}`, fromNode: `n${i}`, fromSide: 'right', toNode: `n${i + 1}`, toSide: 'left' })),
  { id: 'under', fromNode: 'a', fromSide: 'right', toNode: 'c', toSide: 'left', label: 'joined' },
];

// The green channel of a capture, read through ImageMagick as raw RGB.
function pixelsOf(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const raw = execFileSync('convert', ['png:-', '-depth', '8', 'rgb:-'], { input: png, maxBuffer: 256 << 20 });
  const rgb = (x, y) => {
    const i = (Math.round(y) * width + Math.round(x)) * 3;
    return [raw[i], raw[i + 1], raw[i + 2]];
  };
  return { width, height, rgb, green: (x, y) => rgb(x, y)[1] };
}

describe('a board draws its layers in order at every camera', () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const keys = () => app.driver.actions({ async: true });
  let shots = 0;
  // A capture of the view, kept when KIVO_E2E_SHOTS asks for pictures to look at.
  const capture = async (name) => {
    const png = await captureView(app);
    if (process.env.KIVO_E2E_SHOTS) {
      fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
      fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, `${String(++shots).padStart(2, '0')}-${name}.png`), png);
    }
    return pixelsOf(png);
  };
  // Sets the camera so that board point (wx, wy) lies at (fx, fy) of the board's box (fractions);
  // answers a function from board points to window pixels.
  const look = async (wx, wy, zoom, fx = 0.5, fy = 0.5) => {
    const box = await js('const r = document.querySelector("[data-testid=board]").getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };');
    const cam = { x: Math.round(box.width * fx - wx * zoom), y: Math.round(box.height * fy - wy * zoom), zoom };
    await js('window.__KIVO_BOARDS__.setCamera(arguments[0])', cam);
    await frames(app.driver);
    return (x, y) => ({ x: box.x + cam.x + x * zoom, y: box.y + cam.y + y * zoom });
  };

  before(async () => {
    app = await startApp({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } });
    const project = path.join(app.home.dir, 'desk');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'layers.canvas'), JSON.stringify({ nodes: CARDS, edges: EDGES }, null, '\t') + '\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] path[data-edge-id=under]")'), { what: 'the board ready' });
  });

  after(async () => {
    await app?.stop();
  });

  // Pans and zooms: the middle card at the centre, off to a side, close up, and at level "mid".
  const CAMERAS = [
    { at: [500, 60], zoom: 1, fx: 0.5, fy: 0.5 },
    { at: [500, 60], zoom: 1, fx: 0.3, fy: 0.65 },
    { at: [300, 60], zoom: 1.6, fx: 0.5, fy: 0.5 },
    { at: [500, 60], zoom: 0.7, fx: 0.6, fy: 0.4 },
    { at: [500, 60], zoom: 0.45, fx: 0.5, fy: 0.5 },
  ];
  for (const { at, zoom, fx, fy } of CAMERAS) {
    test(`at zoom ${zoom}, panned to (${fx}, ${fy}): the edge shows on the board, not over the card, and its label lies over the card`, async () => {
      const to = await look(at[0], at[1], zoom, fx, fy);
      await waitFor(() => js('return !!document.querySelector("[data-testid=board] [data-edge-labels] [data-edge-id=under]")'), { what: 'the label drawn', timeoutMs: 3_000 });
      // The edges are pictures of at most 64, "under" in the second, beneath the cards and the labels.
      const layout = await js(`const b = document.querySelector('[data-testid=board]');
        const pictures = [...b.querySelectorAll('[data-layer=edges] > svg')];
        const layer = b.querySelector('[data-board-layer]');
        return {
          sizes: pictures.map((svg) => svg.querySelectorAll('path[stroke=transparent]').length),
          holder: pictures.findIndex((svg) => svg.querySelector('[data-edge-id=under]')),
          order: [...layer.children].map((el) => el.dataset.layer ?? (el.hasAttribute('data-edge-labels') ? 'labels' : el.tagName)),
        };`);
      // (How many of the chain are drawn depends on the camera: those near the view.)
      const last = layout.sizes.length - 1;
      assert.ok(layout.sizes.every((n, i) => (i < last ? n === 64 : n >= 1 && n <= 64)), JSON.stringify(layout));
      assert.equal(layout.holder, last, JSON.stringify(layout));
      assert.deepEqual(layout.order.slice(0, 4), ['groups', 'edges', 'cards', 'labels']);

      const shot = await capture(`z${zoom}-${fx}-${fy}`);
      const scale = shot.width / (await js('return window.innerWidth'));
      // A column of pixels across board y = 60: the spread of green along it.
      const spread = (wx) => {
        const p = to(wx, 60);
        const g = [];
        for (let dy = -6; dy <= 6; dy++) g.push(shot.green(p.x * scale, (p.y + dy) * scale));
        return Math.max(...g) - Math.min(...g);
      };
      // On the open board the line stands out; under the card the card's face is even.
      assert.ok(spread(300) > 40, `the edge on the board (spread ${spread(300)})`);
      assert.ok(spread(420) < 12, `no edge over the card (spread ${spread(420)})`);
      // The label is what lies at its middle, over the card.
      const mid = to(500, 60);
      const hit = await js('const el = document.elementFromPoint(arguments[0], arguments[1]); return el?.closest("[data-edge-labels]") ? el.getAttribute("data-edge-id") : el?.closest("[data-node-id]")?.getAttribute("data-node-id") ?? null;', mid.x, mid.y);
      assert.equal(hit, 'under');
    });
  }

  for (const { zoom, fx, fy } of [{ zoom: 1, fx: 0.5, fy: 0.5 }, { zoom: 0.6, fx: 0.4, fy: 0.6 }]) {
    test(`at zoom ${zoom}, a connection drag's line lies over the card it crosses and leaves the card under the pointer its own`, async () => {
      const to = await look(500, 60, zoom, fx, fy);
      await js('window.__KIVO_STORES__.useUi.setState({ tool: "connect" })');
      // From a's middle to a point of "mid" below the label; the line starts at a's right side (200, 60).
      const from = to(100, 60);
      const end = to(500, 140);
      await keys().move({ x: Math.round(from.x), y: Math.round(from.y), origin: 'viewport' }).press()
        .move({ x: Math.round(from.x + 40), y: Math.round(from.y + 10), origin: 'viewport', duration: 30 })
        .move({ x: Math.round(end.x), y: Math.round(end.y), origin: 'viewport', duration: 50 })
        .perform();
      try {
        await waitFor(() => js('return !!document.querySelector("[data-testid=board] [data-connect-preview]")'), { what: 'the connect line', timeoutMs: 3_000 });
        await frames(app.driver);
        const shot = await capture(`connect-z${zoom}`);
        const scale = shot.width / (await js('return window.innerWidth'));
        // The card's face, away from its text and the line.
        const faceAt = to(440, 20);
        const face = shot.green(faceAt.x * scale, faceAt.y * scale);
        // Along the part of the line that crosses "mid" (board x 420 to 480), how many steps find
        // the line's colour within two pixels of it; the line is dashed, so some steps miss.
        let found = 0;
        let steps = 0;
        for (let wx = 420; wx <= 480; wx += 2, steps++) {
          const p = to(wx, 60 + ((wx - 200) / 300) * 80);
          let on = false;
          for (let dy = -2; dy <= 2 && !on; dy++) on = face - shot.green(p.x * scale, (p.y + dy) * scale) > 40;
          if (on) found++;
        }
        assert.ok(found >= steps / 2, `the line over the card at ${found} of ${steps} steps (the face's green ${face})`);
        // It is one pixel wide on screen at every zoom, dashed 6 on and 4 off.
        const line = await js(`const s = getComputedStyle(document.querySelector('[data-connect-preview]'));
          return { width: parseFloat(s.strokeWidth), dash: s.strokeDasharray.split(/[ ,]+/).map(parseFloat) };`);
        assert.ok(Math.abs(line.width * zoom - 1) < 0.06, JSON.stringify(line));
        assert.ok(Math.abs(line.dash[0] * zoom - 6) < 0.3 && Math.abs(line.dash[1] * zoom - 4) < 0.3, JSON.stringify(line));
        // The line takes no pointer: the card under the pointer is what is there.
        const under = await js('return document.elementFromPoint(arguments[0], arguments[1])?.closest("[data-node-id]")?.getAttribute("data-node-id") ?? null;', end.x, end.y);
        assert.equal(under, 'mid');
      } finally {
        await keys().release().perform();
        await js('window.__KIVO_STORES__.useUi.setState({ tool: "select" })');
      }
      await waitFor(() => js('return !document.querySelector("[data-connect-preview]")'), { what: 'the line gone', timeoutMs: 3_000 });
    });
  }
});
