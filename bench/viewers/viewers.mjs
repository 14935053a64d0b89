// Viewer benchmarks, ours and the baseline in the same run and the same view.
//
// Highlight: a 5 MB JavaScript file is clicked in the files tree; the time runs until the
// first highlighted row is painted. Baseline: the same text put into a bare <pre> appended
// to the same page, until the next frame. While ours runs, a probe in the page records the
// longest gap between its ticks: the longest time the page was blocked.
//
// Table scroll: a CSV of 1,000,000 rows in the table viewer is scrolled by 240 px every frame
// for N frames; baseline: the same scrolling of an empty table (the header only). Mean frame
// time of each; the ratio is ours over the baseline.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor, sleep } from '../../tests/e2e/lib/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const MB = arg('mb', 5);
const ROWS = arg('rows', 1_000_000);
const FRAMES = arg('frames', 240);
const RUNS = arg('runs', 3);
const only = (() => {
  const i = process.argv.indexOf('--only');
  return i > 0 ? process.argv[i + 1] : null;
})();
const verdict = (ok) => (ok ? 'met' : 'missed');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-viewers-')));
const line = (i) => `export const value${i} = compute("text ${i}", ${i} * 42); // a comment about ${i}\n`;
let code = '';
for (let i = 0; code.length < MB * 1e6; i++) code += line(i);
// Several copies, so that every run opens a file the highlighter has not seen.
for (let r = 0; r < RUNS; r++) fs.writeFileSync(path.join(project, `big${r}.js`), `// copy ${r}\n` + code);
const csv = ['id,value'];
for (let i = 0; i < ROWS; i++) csv.push(`${i},${i % 997}`);
fs.writeFileSync(path.join(project, 'rows.csv'), csv.join('\n') + '\n');
fs.writeFileSync(path.join(project, 'empty.csv'), 'id,value\n');

const app = await startApp({ env: { KIVO_HEADLESS: '0' } });
const js = (c, ...a) => app.driver.executeScript(c, ...a);
const jsAsync = (c, ...a) => app.driver.executeAsyncScript(c, ...a);
try {
  await waitFor(() => js('return !!window.__KIVO_STORES__ && !!window.__KIVO_STAGE__'), { what: 'the page' });
  await jsAsync(`const [dir, done] = arguments; window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
  await waitFor(async () => {
    await sleep(1000);
    return js(`
      if (!document.querySelector("[data-app-body=files] [role=tree]")) window.__KIVO_STAGE__.getState().addView("files", { root: arguments[0] });
      return !!document.querySelector("[data-app-body=files] [role=tree] [data-path='rows.csv']");`, project);
  }, { what: 'the files view' });
  await js('const s = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(s.views)) if (s.views[id].app !== "files") s.closeView(id);');

  const openTimed = (rel, ready) => jsAsync(`const [rel, ready, done] = arguments;
    const row = document.querySelector('[data-app-body=files] [role=tree] [data-path="' + rel + '"]');
    let maxGap = 0, last = performance.now(), probing = true;
    const ch = new MessageChannel();
    ch.port1.onmessage = () => { const now = performance.now(); maxGap = Math.max(maxGap, now - last); last = now; if (probing) setTimeout(() => ch.port2.postMessage(0), 1); };
    ch.port2.postMessage(0);
    const t0 = performance.now();
    row.click();
    const poll = () => {
      if (document.querySelector(ready)) requestAnimationFrame(() => { probing = false; done([performance.now() - t0, maxGap]); });
      else requestAnimationFrame(poll);
    };
    poll();`, rel, ready);
  const preTimed = (rel) => jsAsync(`const [rel, done] = arguments;
    const text = window.__benchText;
    const pre = document.createElement("pre");
    pre.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:99999;background:white;margin:0;font:13px/20px monospace";
    const t0 = performance.now();
    pre.textContent = text;
    document.body.appendChild(pre);
    requestAnimationFrame(() => { const ms = performance.now() - t0; pre.remove(); done(ms); });`, rel);
  const closeFocus = () => js('const b = document.querySelector("[data-testid=file-target] button[aria-label=Close]"); if (b) b.click();');

  if (!only || only === 'highlight') {
    // The baseline is handed the same text the file holds.
    await js('window.__benchText = arguments[0];', code);
    const ours = [];
    const gaps = [];
    const base = [];
    for (let r = 0; r < RUNS; r++) {
      const [ms, gap] = await openTimed(`big${r}.js`, '[data-testid=code-view] [data-tokens]');
      ours.push(ms);
      gaps.push(gap);
      await closeFocus();
      await sleep(300);
      base.push(await preTimed(`big${r}.js`));
      await sleep(300);
    }
    const o = median(ours);
    const b = median(base);
    const worst = Math.max(...gaps);
    console.log(`highlight: ${(code.length / 1e6).toFixed(1)} MB; ours ${o.toFixed(0)} ms to the first highlighted paint, plain <pre> ${b.toFixed(0)} ms; ratio ${(o / b).toFixed(2)} (goal <= 3: ${verdict(o / b <= 3)})`);
    console.log(`highlight: longest block ${worst.toFixed(0)} ms over ${RUNS} runs, the first loading the viewer's code (median of runs ${median(gaps).toFixed(0)} ms; goal <= 50 ms: ${verdict(worst <= 50)})`);
  }

  if (!only || only === 'table') {
    const scrollFrames = (frames) => jsAsync(`const [frames, done] = arguments;
      const sc = document.querySelector("[data-testid=table-view] .overflow-auto");
      const deltas = [];
      let last = null, i = 0;
      const step = (t) => {
        if (last !== null) deltas.push(t - last);
        last = t;
        sc.scrollTop += 240;
        if (++i < frames) requestAnimationFrame(step);
        else done(deltas.reduce((a, b) => a + b, 0) / deltas.length);
      };
      requestAnimationFrame(step);`, frames);
    const tableReady = '[data-testid=table-view] [role=row]';
    await openTimed('rows.csv', tableReady);
    await waitFor(() => js('return document.querySelectorAll("[data-testid=table-view] [role=row]").length > 5'), { what: 'the big table', timeoutMs: 120_000 });
    const ours = [];
    for (let r = 0; r < RUNS; r++) ours.push(await scrollFrames(FRAMES));
    await closeFocus();
    await openTimed('empty.csv', '[data-testid=table-view]');
    await sleep(500);
    const base = [];
    for (let r = 0; r < RUNS; r++) base.push(await scrollFrames(FRAMES));
    const o = median(ours);
    const b = median(base);
    console.log(`table: ${ROWS.toLocaleString('en')} rows; ours ${o.toFixed(2)} ms a frame, empty table ${b.toFixed(2)} ms a frame; ratio ${(o / b).toFixed(2)} (goal <= 1.5: ${verdict(o / b <= 1.5)})`);
  }
} finally {
  await app.stop();
  fs.rmSync(project, { recursive: true, force: true });
}
