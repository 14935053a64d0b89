// Where a cold start's time goes, in the real window. Two passes:
//
// 1. R starts of build/kivo-desktop exactly as `bench/run --only welcome` starts it (headless,
//    fresh HOME, ended when the page sends window_quit_ready), with KIVO_STARTUP_TRACE=1: the
//    back end writes each start-up step from `main` to the first page message, then every
//    command the page sends, with the wall-clock time. Printed: each step's median time since
//    just before the process was started, and its median cost (the time since the step before).
//    R is 5 unless --runs says otherwise; --runs 0 leaves this pass out.
// 2. One start under WebDriver: the page's performance marks, its navigation timing and every
//    script, style sheet and font it loaded (when each began and ended), on the same clock as
//    the back end's steps ("main" = 0).
//
// 3. With --js-samples, one more start under WebDriver with the script engine's sampling
//    profiler on (JSC_useSamplingProfiler): for each stretch between two of the page's marks,
//    the functions the page's thread was in, by self and by inclusive samples. A native
//    function that forces style and layout (getBoundingClientRect, offsetHeight) shows the
//    first layout's cost, fonts included, inside the script that asked for it.
//
//    With --maps, on a build made with `npx vite build --sourcemap` (then the executable rebuilt),
//    each frame is named by the source line it was at, from the script's source map: our files
//    and the libraries' instead of the minifier's names; --by-file adds the stretch's samples up
//    by source file; --top N lists N entries of each stretch (8 by default).
//
//   bench/startup/run [--runs R] [--js-samples [--callers NAME] [--lines] [--maps [--by-file]] [--top N]]
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { binary, startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { assetMaps } from './sourcemap.mjs';

const argv = process.argv.slice(2);
// --callers NAME: for the samples in native function NAME, the page functions that called it.
const callersOf = argv.includes('--callers') ? argv[argv.indexOf('--callers') + 1] : null;
// --lines: anonymous functions are told apart by where they start (worth it on an unminified build).
const byLine = argv.includes('--lines');
// --maps: frames named through the scripts' source maps; --by-file: counted by source file.
const byMap = argv.includes('--maps');
const byFile = argv.includes('--by-file');
// A whole-number option; anything else ends the run with the option's usage.
const wholeOption = (name, fallback, least) => {
  const value = argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : fallback;
  if (Number.isInteger(value) && value >= least) return value;
  console.error(`bench/startup/run: ${name} takes a whole number, ${least} or more`);
  process.exit(64);
};
const TOP = wholeOption('--top', 8, 1);
const distAssets = fileURLToPath(new URL('../../ui/dist/assets', import.meta.url));
const RUNS = wholeOption('--runs', 5, 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const TRACE = /^kivo startup (\d+\.\d+) (.+)$/;

function tokenPids(token) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try { if (fs.readFileSync(`/proc/${name}/environ`, 'latin1').includes(`KIVO_BENCH_RUN=${token}`)) out.push(Number(name)); } catch { /* gone */ }
  }
  return out;
}

// One start; answers [{name, at}] with `at` in ms since just before the spawn.
async function tracedStart() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-profile-'));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home, { mode: 0o700 });
  const token = crypto.randomBytes(8).toString('hex');
  const env = { ...process.env, HOME: home, WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', KIVO_BENCH_RUN: token,
    KIVO_HEADLESS: '1', KIVO_HEADLESS_HOME: path.join(dir, 'headless'), KIVO_STARTUP_TRACE: '1',
    KIVO_EXIT_ON_COMMAND: 'window_quit_ready' };
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'KIVO_CONTROL_DIR', 'KIVO_EXIT_ON_FIRST_MESSAGE']) delete env[k];
  try {
    const t0 = performance.timeOrigin + performance.now();
    const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((resolve) => child.on('exit', resolve));
    const end = performance.timeOrigin + performance.now();
    await sleep(50);
    if (code !== 0) throw new Error(`kivo-desktop exited with ${code}\n${err}`);
    const steps = [];
    for (const line of err.split('\n')) {
      const m = TRACE.exec(line);
      if (m) steps.push({ name: m[2], at: Number(m[1]) - t0 });
    }
    steps.push({ name: 'process ended (window_quit_ready)', at: end - t0 });
    return steps;
  } finally {
    for (const pid of tokenPids(token)) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function printSteps(runs) {
  // Steps by name in the order of the first run; a name seen twice (a command sent twice)
  // is numbered.
  const keyed = runs.map((steps) => {
    const seen = new Map();
    return steps.map((s) => {
      const n = (seen.get(s.name) ?? 0) + 1;
      seen.set(s.name, n);
      return { key: n > 1 ? `${s.name} #${n}` : s.name, at: s.at };
    });
  });
  const order = keyed[0].map((s) => s.key);
  console.log(`\nback end and page commands, ${runs.length} starts: median ms since just before the process was started (cost = since the step before)`);
  let prev = 0;
  const costs = [];
  for (const key of order) {
    const ats = keyed.map((r) => r.find((s) => s.key === key)?.at).filter((v) => v !== undefined);
    if (ats.length < Math.ceil(runs.length / 2)) continue;
    const at = median(ats);
    const cost = at - prev;
    costs.push({ key, cost });
    console.log(`  ${at.toFixed(1).padStart(8)} ms  +${cost.toFixed(1).padStart(6)}  ${key}`);
    prev = at;
  }
  console.log('  largest steps:');
  for (const c of [...costs].sort((a, b) => b.cost - a.cost).slice(0, 5)) console.log(`    ${c.cost.toFixed(1).padStart(6)} ms  before ${c.key}`);
}

async function pageProfile() {
  const app = await startApp({ env: { KIVO_STARTUP_TRACE: '1' } });
  try {
    await waitFor(() => app.driver.executeScript('return window.__KIVO_STEPS__?.has("interactive") === true'), { what: 'the interactive step' });
    await sleep(500);
    const page = await app.driver.executeScript(`
      const nav = performance.getEntriesByType('navigation')[0] || {};
      return {
        origin: performance.timeOrigin,
        nav: { responseEnd: nav.responseEnd, domInteractive: nav.domInteractive, domContentLoaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd },
        marks: performance.getEntriesByType('mark').map((m) => ({ name: m.name, at: m.startTime })),
        resources: performance.getEntriesByType('resource').map((r) => ({ name: r.name, start: r.startTime, end: r.responseEnd, size: r.decodedBodySize || 0 })),
      };`);
    const main = app.output().split('\n').map((l) => TRACE.exec(l)).find((m) => m && m[2] === 'main');
    const base = main ? page.origin - Number(main[1]) : 0;
    const at = (t) => (t + base).toFixed(1).padStart(8);
    console.log(`\npage (one start under WebDriver), ms since the back end's main${main ? '' : ' (not found: ms since navigation)'}:`);
    console.log(`  ${at(0)}  navigation start`);
    for (const [k, v] of Object.entries(page.nav)) if (typeof v === 'number') console.log(`  ${at(v)}  ${k}`);
    for (const m of page.marks) console.log(`  ${at(m.at)}  mark ${m.name}`);
    console.log('  loaded (start .. end, decoded size), in order of start:');
    for (const r of page.resources.sort((a, b) => a.start - b.start)) {
      console.log(`  ${at(r.start)} .. ${at(r.end)}  ${(r.size / 1024).toFixed(1).padStart(7)} KB  ${r.name.replace(/^[a-z]+:\/\/[^/]+\//, '')}`);
    }
  } finally {
    await app.stop();
  }
}

// The engine dumps its samples as JSON into a fresh file under the temporary folder and says
// where on standard error; the page's clock is tied to the samples' by a marker function that
// runs for a known stretch.
async function jsSamples() {
  const app = await startApp({ env: { JSC_useSamplingProfiler: '1', JSC_exposeProfilersOnGlobalObject: '1', JSC_sampleInterval: '200' } });
  let file = null;
  try {
    await waitFor(() => app.driver.executeScript('return window.__KIVO_STEPS__?.has("interactive") === true'), { what: 'the interactive step' });
    await sleep(300);
    const page = await app.driver.executeScript(`
      function kivoProfileMarker(ms) { const end = Date.now() + ms; let n = 0; while (Date.now() < end) n++; return n; }
      const at = performance.timeOrigin + performance.now();
      kivoProfileMarker(30);
      const marks = performance.getEntriesByType('mark').map((m) => [m.name, performance.timeOrigin + m.startTime]);
      __dumpAndClearSamplingProfilerSamples();
      return { at, marks };`);
    await sleep(200);
    const dumped = [...app.output().matchAll(/Dumped sampling profiler samples to (\S+)/g)].map((m) => m[1]);
    file = dumped[dumped.length - 1] ?? null;
    if (!file) throw new Error('the engine wrote no samples (is JSC_useSamplingProfiler honoured?)');
    const data = JSON.parse(fs.readFileSync(file, 'utf8'));
    const marker = data.traces.find((t) => t.frames.some((f) => f.name === 'kivoProfileMarker'));
    if (!marker) throw new Error('the marker was not sampled');
    const offset = marker.timestamp * 1000 - page.at;
    const marks = page.marks.map(([name, wall]) => ({ name, at: wall + offset })).sort((a, b) => a.at - b.at);
    const sources = new Map(data.sources.map((s) => [s.sourceID, (s.url ?? '').replace(/^[a-z-]+:\/\/[^/]+\//, '')]));
    // An anonymous function is named by where it starts in its script.
    const frameName = (f) => f.name || `(anonymous@${f.lineNumber ?? f.line ?? '?'}:${f.columnNumber ?? f.column ?? '?'})`;
    const plainKey = (f) => `${byLine ? frameName(f) : f.name || '(anonymous)'}${sources.get(f.sourceID) ? ` ${sources.get(f.sourceID)}` : ''}`;
    const mapOf = assetMaps(distAssets);
    const mapFile = new Map(data.sources.map((s) => [s.sourceID, s.sourceMappingURL ?? null]));
    // The place in the source a frame was at; the name is the one the map gives that place (for
    // a caller's frame, usually the function it was calling).
    const mappedKey = (f) => {
      const map = mapOf(mapFile.get(f.sourceID));
      const at = map && f.line < 2 ** 31 && f.column < 2 ** 31 ? map.at(f.line, Math.max(0, f.column - 1)) : null;
      if (!at) return plainKey(f);
      const file = at.source.replace(/^(\.\.\/)+/, '').replace(/^.*node_modules\//, '');
      return byFile ? file : `${file}:${at.line}${at.name ? ` (${at.name})` : ''}`;
    };
    const key = byMap ? mappedKey : plainKey;
    console.log(`\nscript samples by stretch between the page's marks (one start, ${data.interval * 1e6} µs interval asked; a sample is the page's thread in script or in a native call made from script):`);
    for (let i = 0; i < marks.length - 1; i++) {
      const from = marks[i];
      const to = marks[i + 1];
      const inside = data.traces.filter((t) => t.timestamp * 1000 >= from.at && t.timestamp * 1000 < to.at && t !== marker && !t.frames.some((f) => f.name === 'kivoProfileMarker'));
      const self = new Map();
      const incl = new Map();
      for (const t of inside) {
        if (t.frames.length) self.set(key(t.frames[0]), (self.get(key(t.frames[0])) ?? 0) + 1);
        for (const k of new Set(t.frames.map(key))) incl.set(k, (incl.get(k) ?? 0) + 1);
      }
      const top = (m, n) => [...m].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, v]) => `${v} ${k}`).join('; ');
      console.log(`  ${from.name} → ${to.name}: ${(to.at - from.at).toFixed(1)} ms, ${inside.length} samples`);
      if (inside.length) {
        console.log(`    self: ${top(self, TOP)}`);
        console.log(`    inclusive: ${top(incl, TOP)}`);
        if (callersOf) {
          // The named page functions nearest to the native call, say who forced a layout.
          const callers = new Map();
          for (const t of inside) {
            if (!t.frames.length || t.frames[0].name !== callersOf) continue;
            const chain = t.frames.slice(1).filter((f) => sources.get(f.sourceID)).slice(0, 2).map(frameName).join(' < ');
            callers.set(chain, (callers.get(chain) ?? 0) + 1);
          }
          if (callers.size) console.log(`    callers of ${callersOf}: ${top(callers, 8)}`);
        }
      }
    }
  } finally {
    if (file) fs.rmSync(file, { force: true });
    await app.stop();
  }
}

if (RUNS > 0) {
  const runs = [];
  await tracedStart();
  for (let i = 0; i < RUNS; i++) runs.push(await tracedStart());
  printSteps(runs);
}
await pageProfile();
if (argv.includes('--js-samples')) await jsSamples();
