// Pan and zoom over boards of 500, 2,000 and 8,000 cards in the real view, against the
// same scripted camera path over an empty board in the same run. Prints per-frame work
// (the camera change, the render it causes and the layout after it) and the frame gaps,
// each frame's median over the runs, and for each board the longest frames with what
// happened in them.
//
//   node bench/boards/view.mjs [--frames 240] [--runs 3] [--detail 8] [--sizes 0,500,2000,8000] [--css RULES] [--no-compositing] [--before BIN] [--passes P] [--timeline]
// --timeline lists the frames with the longest work too, and for each listed frame when its
// tasks ended: the camera's commit, the measurement, each task that added or removed nodes.
// --sizes runs only some of the boards (the empty one is always run, for the ratio); --css adds a
// style sheet to the page before the runs, to measure what one part of the drawing costs by
// leaving it out or changing it, without building the application again.
// --before BIN: another build (the tree before a change) takes its turn in every pass, in a
// window of its own started after the other one has ended, the two sides' order swapped from one
// pass to the next; --passes P such pairs (2 with --before). Each side's figures are printed per
// pass and side by side at the end, so that a change is read against the build before it at the
// same moment of the machine's load.
// The view composites its layers as the product's window does; --no-compositing draws it the
// way the end-to-end tests do (every change painted into one surface), for comparison.
// (run under a display: bench/boards/run-view wraps it in xvfb-run and dbus-run-session)
import fs from 'node:fs';
import path from 'node:path';
import { binary, descendants, startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const FRAMES = arg('frames', 240);
const DETAIL = arg('detail', 8);
const TIMELINE = process.argv.includes('--timeline');
const RUNS = Math.max(1, arg('runs', 3));
const text = (name) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] ?? '' : '';
};
const SIZES = [...new Set([0, ...(text('sizes') || '0,500,2000,8000').split(',').map(Number).filter((n) => Number.isInteger(n) && n >= 0)])].sort((a, b) => a - b);
const CSS = text('css');
const COMPOSITED = !process.argv.includes('--no-compositing');
const BEFORE = process.argv.includes('--before') ? path.resolve(text('before')) : null;
const PASSES = Math.max(1, arg('passes', BEFORE ? 2 : 1));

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
// Per frame it records the camera work (the render the change causes, then the layout after
// it), the gap to the next frame (everything else the page did in that frame: paint, timers
// and renders they started), and what the board holds: its level of detail, element cards,
// far tiles, edges, and how many nodes were added to or removed from the board since the
// frame before.
const SCRIPT = `
const [frames, done] = [arguments[0], arguments[arguments.length - 1]];
const B = window.__KIVO_BOARDS__;
const board = document.querySelector('[data-testid=board]');
const rec = [];
let last = 0, i = 0, added = 0, removed = 0, cur = null;
const timeline = arguments[1];
// With --timeline each frame keeps when its tasks changed the board: the camera's commit
// (the layer's transform), every task that added or removed nodes (with how many), relative
// to the frame's camera change; so a long frame shows which task it spent its time in.
const note = (what) => { if (timeline && cur) (cur.events ??= []).push([what, performance.now() - t0]); };
const mo = new MutationObserver((list) => {
  let a = 0, r = 0;
  for (const m of list) {
    for (const n of m.addedNodes) if (n.nodeType === 1) a++;
    for (const n of m.removedNodes) if (n.nodeType === 1) r++;
  }
  added += a; removed += r;
  if (a || r) note('+' + a + ' -' + r);
});
mo.observe(board, { childList: true, subtree: true });
const layerMo = new MutationObserver(() => note('commit'));
const layerEl = board.querySelector('[data-board-layer]');
if (timeline) layerMo.observe(layerEl, { attributes: true, attributeFilter: ['style'] });
const channel = new MessageChannel();
let t0 = 0;
// Each message names its frame. One that comes only after the next frame has begun (the
// engine painted and ran the next animation frame first) is not read as the next frame's, nor
// its frame as one of no work: that frame counts its whole length, up to the next frame, as
// work (what came after belongs to the next frame as well, and is not counted twice).
const sent = [];
let pending = 0, finished = false;
channel.port1.onmessage = (e) => {
  const t1 = performance.now();
  void board.querySelector('[data-board-layer]').getBoundingClientRect();
  void board.offsetHeight;
  const t2 = performance.now();
  const f = sent[e.data];
  if (f === cur) { f.render = t1 - f.t0; f.layout = t2 - t1; f.work = t2 - f.t0; }
  else { f.late = true; f.render = f.gap; f.layout = 0; f.work = f.gap; }
  if (timeline) (f.events ??= []).push([f === cur ? 'measured' : 'measured late', t2 - f.t0]);
  if (--pending === 0 && finished) done(rec);
};
function snapshot() {
  // Each drawn card is one element; zoomed out, most of them are their far tiles.
  const tiles = board.querySelectorAll('[data-layer=cards] > [data-lod=far]').length;
  return {
    lod: board.getAttribute('data-lod'),
    el: board.querySelectorAll('[data-layer=cards] > *').length - tiles,
    groups: board.querySelectorAll('[data-layer=groups] > *').length,
    tiles,
    edges: board.querySelectorAll('[data-layer=edges] path').length,
  };
}
function step(now) {
  if (cur) {
    cur.gap = now - last;
    note('next frame');
    mo.takeRecords().forEach((m) => { for (const n of m.addedNodes) if (n.nodeType === 1) added++; for (const n of m.removedNodes) if (n.nodeType === 1) removed++; });
    Object.assign(cur, snapshot(), { added, removed });
    added = 0; removed = 0;
    rec.push(cur);
  }
  last = now;
  if (i >= frames) {
    mo.disconnect(); layerMo.disconnect(); cur = null;
    finished = true;
    if (pending === 0) done(rec);
    return;
  }
  const t = i / frames;
  const zoom = 0.25 + 1.15 * (0.5 + 0.5 * Math.sin(t * Math.PI * 4));
  const x = -((t * 9000) % 9000) * zoom + 200;
  const y = -((t * 3000) % 3000) * zoom + 100;
  t0 = performance.now();
  cur = { i, zoom, render: 0, layout: 0, work: 0, gap: 0, t0 };
  sent[i] = cur;
  B.setCamera({ x, y, zoom });
  pending++;
  channel.port2.postMessage(i);
  i++;
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
`;

const median = (a) => { const s = [...a].sort((p, q) => p - q); return s.length ? s[Math.floor(s.length / 2)] : 0; };
// The longest frames of one board with what happened in them, then how the frames over
// 50 ms split between level-of-detail switches, cards being built and the rest.
function printDetail(frames) {
  const f2 = (v) => v.toFixed(0).padStart(4);
  const line = (f, prev) =>
    `    frame ${String(f.i).padStart(3)} zoom ${f.zoom.toFixed(2)} ${prev && prev.lod !== f.lod ? `${prev.lod}→${f.lod}` : f.lod}: ` +
    `gap ${f2(f.gap)} ms = render ${f2(f.render)} + layout ${f2(f.layout)} + rest ${f2(Math.max(0, f.gap - f.work))}; ` +
    `cards ${f.el} (+${f.added} −${f.removed} nodes), groups ${f.groups}, far tiles ${f.tiles}, edge paths ${f.edges}`;
  const byGap = frames.map((f, k) => [f, frames[k - 1]]).sort((p, q) => q[0].gap - p[0].gap).slice(0, DETAIL);
  console.log(`  longest frames:`);
  for (const [f, prev] of byGap) {
    console.log(line(f, prev));
    if (f.events) console.log(`      timeline (ms after the camera change): ${f.events.map(([w, t]) => `${w} ${t.toFixed(0)}`).join(', ')}`);
  }
  if (TIMELINE) {
    // The goal reads the frames' work; the frames with the longest work, by their median over the runs.
    console.log(`  longest work:`);
    const byWork = frames.map((f, k) => [f, frames[k - 1]]).sort((p, q) => q[0].work - p[0].work).slice(0, DETAIL);
    for (const [f, prev] of byWork) {
      console.log(line(f, prev).replace(': gap', `: work ${f.work.toFixed(0)}, gap`));
      if (f.events) console.log(`      timeline (ms after the camera change): ${f.events.map(([w, t]) => `${w} ${t.toFixed(0)}`).join(', ')}`);
    }
  }
  const long = frames.filter((f) => f.gap > 50 + 1000 / 60 || f.work > 50);
  const kinds = { 'level switch': 0, 'cards built': 0, other: 0 };
  frames.forEach((f, k) => {
    if (!long.includes(f)) return;
    if (k > 0 && frames[k - 1].lod !== f.lod) kinds['level switch']++;
    else if (f.added > 0) kinds['cards built']++;
    else kinds.other++;
  });
  console.log(`  frames over 50 ms: ${long.length} of ${frames.length} (${Object.entries(kinds).map(([k, v]) => `${k} ${v}`).join(', ')})`);
  return long.length;
}
// CPU seconds the web processes under this benchmark have used so far (user and system; the
// kernel counts in hundredths of a second): painting the view happens there.
function webCpu() {
  let ticks = 0;
  for (const pid of descendants(process.pid)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (!stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).startsWith('WebKitWebProc')) continue;
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch { /* ended meanwhile */ }
  }
  return ticks / 100;
}
const p95 = (a) => { const s = [...a].sort((p, q) => p - q); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * 0.95))] : 0; };

// One side's window: every board in turn, then the figures of that window.
async function measure(bin, side) {
// An undefined variable is left out of the child's environment: the engine's own default holds.
const app = await startApp({ bin, env: COMPOSITED ? { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } : {} });
const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
if (side) console.log(`--- ${side} (${bin}), load ${load}`);
console.log(`compositing ${COMPOSITED ? 'on, as in the product' : 'off'}; the engine says ${await app.driver.executeScript("return matchMedia('(-webkit-transform-3d)').matches") ? 'on' : 'off'}`);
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
    if (CSS) await app.driver.executeScript('const s = document.createElement("style"); s.textContent = arguments[0]; document.head.appendChild(s);', CSS);
    await app.driver.executeAsyncScript(SCRIPT, 30, false); // warm-up
    // The same path RUNS times. A frame's figures are its median over the runs, so that
    // a stall of the machine in one run is not taken for a frame that is always long.
    const runs = [];
    const cpu0 = webCpu();
    for (let k = 0; k < RUNS; k++) runs.push(await app.driver.executeAsyncScript(SCRIPT, FRAMES, TIMELINE));
    const cpuPerRun = (webCpu() - cpu0) / RUNS;
    const r = runs[0].map((_, i) => {
      const at = runs.map((run) => run[i]);
      const mid = [...at].sort((p, q) => p.gap - q.gap)[Math.floor(at.length / 2)];
      return { ...mid, work: median(at.map((f) => f.work)) };
    });
    const drawn = await app.driver.executeScript('return window.__KIVO_BOARDS__.drawnCards()');
    const work = r.map((f) => f.work);
    const gaps = r.map((f) => f.gap);
    const all = runs.flat();
    results[n] = {
      work: median(work), workP95: p95(work), workMax: Math.max(...work), gap: median(gaps), gapMax: Math.max(...gaps), drawn, frames: r,
      anyWork: Math.max(...all.map((f) => f.work)), anyGap: Math.max(...all.map((f) => f.gap)), cpuPerRun,
    };
    const x = results[n];
    console.log(`${String(n).padStart(5)} cards: work median ${x.work.toFixed(2)} ms, p95 ${x.workP95.toFixed(2)} ms, max ${x.workMax.toFixed(1)} ms; frame gap median ${x.gap.toFixed(1)} ms, max ${x.gapMax.toFixed(1)} ms; single runs: longest work ${x.anyWork.toFixed(1)} ms, longest gap ${x.anyGap.toFixed(1)} ms; cards drawn at the end ${drawn}; web process CPU per run ${x.cpuPerRun.toFixed(2)} s; frames measured only after the next one began ${all.filter((f) => f.late).length} of ${all.length}`);
    if (DETAIL > 0 && n > 0) x.long = printDetail(r);
  }
  const empty = Math.max(results[0].work, 0.05);
  const verdict = (ok) => (ok ? 'met' : 'missed');
  const out = { side, load, longWork: Math.max(...SIZES.map((n) => results[n].workMax)), longGap: Math.max(...SIZES.map((n) => results[n].gapMax)) };
  if (results[2000]) {
    out.ratio = results[2000].work / empty;
    out.long = results[2000].long;
    out.max2000 = results[2000].workMax;
    out.cpu = results[2000].cpuPerRun;
  }
  if (results[2000] && results[8000]) out.growth = results[8000].work / results[2000].work;
  // With --before the verdicts come once, for both sides, at the end.
  if (side) return out;
  if (out.ratio !== undefined) console.log(`ratio 2,000 cards / empty board (median work): ${out.ratio.toFixed(2)}x (goal ≤ 2x: ${verdict(out.ratio <= 2)})`);
  if (out.growth !== undefined) console.log(`growth 8,000 / 2,000 cards (median work): ${out.growth.toFixed(2)}x (goal ≤ 1.5x: ${verdict(out.growth <= 1.5)})`);
  console.log(`longest frame work over all boards: ${out.longWork.toFixed(1)} ms (goal: none over 50 ms: ${verdict(out.longWork <= 50)})`);
  console.log(`longest frame gap over all boards: ${out.longGap.toFixed(1)} ms (paint, timers and the renders they start included; goal: none over 50 ms plus one frame, 66.7 ms: ${verdict(out.longGap <= 50 + 1000 / 60)})`);
  const anyGap = Math.max(...SIZES.map((n) => results[n].anyGap));
  console.log(`longest frame gap in any single run: ${anyGap.toFixed(1)} ms (for reference: machine stalls included)`);
  return out;
} finally {
  await app.stop();
}
}

if (!BEFORE) await measure(binary, null);
else {
  const sides = { after: [], before: [] };
  for (let p = 0; p < PASSES; p++) {
    const order = p % 2 === 0 ? ['after', 'before'] : ['before', 'after'];
    for (const side of order) sides[side].push(await measure(side === 'after' ? binary : BEFORE, side));
  }
  const list = (side, f) => sides[side].map(f).join(', ');
  const fig = (v, d = 2) => (v === undefined ? '-' : v.toFixed(d));
  const ok = (side, test) => sides[side].every(test) ? 'met' : 'missed';
  console.log(`passes ${PASSES}, each side's figures in pass order (load: ${list('after', (o) => o.load.split(' ')[0])} / ${list('before', (o) => o.load.split(' ')[0])})`);
  for (const side of ['after', 'before']) {
    const o = sides[side];
    console.log(`${side}: longest frame work over all boards ${list(side, (x) => fig(x.longWork, 1))} ms (goal: none over 50 ms: ${ok(side, (x) => x.longWork <= 50)}); 2,000 cards: longest ${list(side, (x) => fig(x.max2000, 1))} ms, frames over 50 ms ${list(side, (x) => x.long ?? '-')}; ` +
      `ratio 2,000 cards / empty board ${list(side, (x) => fig(x.ratio))}x (goal ≤ 2x: ${ok(side, (x) => x.ratio === undefined || x.ratio <= 2)})` +
      (o.some((x) => x.growth !== undefined) ? `; growth 8,000 / 2,000 ${list(side, (x) => fig(x.growth))}x (goal ≤ 1.5x: ${ok(side, (x) => x.growth === undefined || x.growth <= 1.5)})` : '') +
      `; web process CPU per run ${list(side, (x) => fig(x.cpu))} s`);
  }
}
