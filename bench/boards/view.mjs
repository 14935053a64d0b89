// Pan and zoom over boards of 500, 2,000 and 8,000 cards in the real view, against the
// same scripted camera path over an empty board in the same run. Prints per-frame work
// (the camera change, the render it causes and the layout after it) and the frame gaps.
//
//   node bench/boards/view.mjs [--frames 240]
// (run under a display: bench/boards/run-view wraps it in xvfb-run and dbus-run-session)
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const FRAMES = arg('frames', 240);
const SIZES = [0, 500, 2000, 8000];

// Notes, files, links and groups on a grid, with an edge for every fourth card.
function boardText(cards) {
  const nodes = [];
  const edges = [];
  for (let i = 0; i < cards; i++) {
    const kind = i % 8;
    const base = { id: `n${i}`, x: (i % 90) * 340, y: Math.floor(i / 90) * 260, width: 280, height: 180 };
    if (kind === 7) nodes.push({ ...base, type: 'group', label: `Group ${i}`, width: 300, height: 200 });
    else if (kind % 3 === 0) nodes.push({ ...base, type: 'text', text: `### Card ${i}\n\nSome **notes** with a [link](https://example.com/${i}) and a list:\n\n- one\n- two` });
    else if (kind % 3 === 1) nodes.push({ ...base, type: 'file', file: `docs/file-${i % 50}.md` });
    else nodes.push({ ...base, type: 'link', url: `https://example.com/page/${i}` });
    if (i % 4 === 1) edges.push({ id: `e${i}`, fromNode: `n${i - 1}`, toNode: `n${i}` });
  }
  return JSON.stringify({ nodes, edges }, null, 2) + '\n';
}

// Runs in the page: FRAMES camera steps, one per animation frame, panning across the board's
// middle and zooming between 0.25 and 1.4 (so the levels of detail change on the way).
const SCRIPT = `
const [frames, done] = [arguments[0], arguments[arguments.length - 1]];
const B = window.__KIVO_BOARDS__;
const board = document.querySelector('[data-testid=board]');
const work = [], gaps = [];
let last = 0, i = 0;
const channel = new MessageChannel();
let t0 = 0;
channel.port1.onmessage = () => {
  void board.querySelector('[data-board-layer]').getBoundingClientRect();
  void board.offsetHeight;
  work.push(performance.now() - t0);
};
function step(now) {
  if (last) gaps.push(now - last);
  last = now;
  if (i >= frames) { done({ work, gaps }); return; }
  const t = i / frames;
  const zoom = 0.25 + 1.15 * (0.5 + 0.5 * Math.sin(t * Math.PI * 4));
  const x = -((t * 9000) % 9000) * zoom + 200;
  const y = -((t * 3000) % 3000) * zoom + 100;
  t0 = performance.now();
  B.setCamera({ x, y, zoom });
  channel.port2.postMessage(0);
  i++;
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
`;

const median = (a) => { const s = [...a].sort((p, q) => p - q); return s.length ? s[Math.floor(s.length / 2)] : 0; };
const p95 = (a) => { const s = [...a].sort((p, q) => p - q); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * 0.95))] : 0; };

const app = await startApp();
try {
  const project = path.join(app.home.dir, 'bench');
  fs.mkdirSync(project, { recursive: true });
  // The project is opened with its empty board first; the large boards are written after it is open.
  fs.writeFileSync(path.join(project, 'b0.canvas'), '{"nodes":[],"edges":[]}\n');
  await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STORES__ && !!window.__KIVO_BOARDS__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window' });
  await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
  for (const n of SIZES) if (n > 0) fs.writeFileSync(path.join(project, `b${n}.canvas`), boardText(n));
  await app.driver.manage().setTimeouts({ script: 120_000 });
  const results = {};
  for (const n of SIZES) {
    await app.driver.executeScript('window.__KIVO_BOARDS__.show(arguments[0], arguments[1])', project, `b${n}.canvas`);
    try {
      await waitFor(() => app.driver.executeScript('return window.__KIVO_BOARDS__.ready() && window.__KIVO_BOARDS__.focused()?.board === arguments[0]', `b${n}.canvas`),
        { what: `board b${n}`, timeoutMs: 60_000 });
    } catch (e) {
      console.log(await app.driver.executeScript('return JSON.stringify({ f: window.__KIVO_BOARDS__.focused(), r: window.__KIVO_BOARDS__.ready(), body: document.querySelector("[data-view-frame]")?.innerText.slice(0, 200) })'));
      throw e;
    }
    await app.driver.executeAsyncScript(SCRIPT, 30); // warm-up
    const r = await app.driver.executeAsyncScript(SCRIPT, FRAMES);
    const drawn = await app.driver.executeScript('return window.__KIVO_BOARDS__.drawnCards()');
    results[n] = { work: median(r.work), workP95: p95(r.work), workMax: Math.max(...r.work), gap: median(r.gaps), gapMax: Math.max(...r.gaps), drawn };
    const x = results[n];
    console.log(`${String(n).padStart(5)} cards: work median ${x.work.toFixed(2)} ms, p95 ${x.workP95.toFixed(2)} ms, max ${x.workMax.toFixed(1)} ms; frame gap median ${x.gap.toFixed(1)} ms, max ${x.gapMax.toFixed(1)} ms; cards drawn at the end ${drawn}`);
  }
  const empty = Math.max(results[0].work, 0.05);
  console.log(`ratio 2,000 cards / empty board (median work): ${(results[2000].work / empty).toFixed(2)}x (goal ≤ 2x)`);
  console.log(`growth 8,000 / 2,000 cards (median work): ${(results[8000].work / results[2000].work).toFixed(2)}x (goal ≤ 1.5x)`);
  console.log(`longest frame work over all boards: ${Math.max(...SIZES.map((n) => results[n].workMax)).toFixed(1)} ms (goal: none over 50 ms)`);
} finally {
  await app.stop();
}
