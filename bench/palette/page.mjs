// The palette's search in the real window: a project of 45,000 files is open, the palette is
// opened with Ctrl+K and each of nine queries is put into its input; the time runs from the
// input event until the list showing that query's answer is in sight (the list's aria-busy
// turns false: the search of a long list runs apart from the page, and its answer is laid out
// out of sight before it changes places with the rows shown). Meanwhile a probe
// (a message posted every millisecond) records the longest time the page was held. The
// baseline is `fzf --filter` (Debian's fzf) reading the same path list with the same query.
// Prints per query and in all; goals: at most 1x fzf, no hold over one frame (16.7 ms).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { binary, startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

// selenium-webdriver is installed with the end-to-end tests.
const { Key } = createRequire(new URL('../../tests/e2e/package.json', import.meta.url))('selenium-webdriver');
const FILES = 45_000;
const QUERIES = ['readme', 'main.ts', 'button', 'srvcfg', 'index', 'test/util', 'pkgjson', 'dock', 'zz9'];
const argv = process.argv.slice(2);
const ROUNDS = Number(argv[argv.indexOf('--rounds') + 1] || 0) || 5;
// --css RULES adds a style sheet to the page before the searches, to measure what one part of
// the palette's drawing costs by leaving it out or changing it, without building again.
const CSS = argv.includes('--css') ? argv[argv.indexOf('--css') + 1] ?? '' : '';
// --compare RULES (may be given more than once): each round also runs with each such style
// sheet in place of the plain page, in turn, and the holds are printed beside the plain ones.
const COMPARE = argv.flatMap((a, i) => (a === '--compare' ? [argv[i + 1] ?? ''] : []));
// --before BIN: another build (the tree before a change) takes its turn in every pass, in a
// window of its own started after this build's has ended; --passes P such turns (3 with --before).
const BEFORE = argv.includes('--before') ? path.resolve(argv[argv.indexOf('--before') + 1]) : null;
const PASSES = Number(argv[argv.indexOf('--passes') + 1] || 0) || (BEFORE ? 3 : 1);
// --timeline prints, for every timed search, the page's holds over 4 ms and when the input
// changed, the list's mutations were seen and each frame began (ms from the input).
const TIMELINE = argv.includes('--timeline');
// --perf samples every processor with perf (`perf record -a`, on the monotonic clock) while the
// searches run, and prints where the web process's main thread spent each part of the answers'
// holds (the commit, the engine's work before the frame, the frame), by library: the engine,
// the script engine's compiled code and runtime, text shaping, the kernel. Needs perf and the
// right to sample every processor.
const PERF = argv.includes('--perf');
const MARKS = TIMELINE || PERF;
const RATIO_GOAL = 1;
// Between two timed searches the input holds a query that matches nothing, so that each timed
// search starts from a short list, as typing a new word does: the answer's frame draws the box
// grown to its full height. --reset Q puts Q there instead (one that matches many files keeps
// the box at its full height, as typing on within a long answer does).
const RESET = argv.includes('--reset') ? argv[argv.indexOf('--reset') + 1] ?? '' : 'qqqqxj';
// --typed: each timed query is typed a character at a time from the empty input, as a user
// types it, each prefix's answer awaited before the next character; the query's hold is the
// longest over all its characters, its times those of the last one. The empty input's list
// (the commands and boards) keeps the box at its full height, as the palette opens.
const TYPED = argv.includes('--typed');
const FRAME_MS = 16.7;

// The same deterministic tree as the search's unit benchmark (ui/src/shell/commands/palette.bench.ts),
// except that a path drawn twice gets its number before the extension: files on disk are distinct.
function projectPaths(n) {
  let seed = 42;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const tops = ['src', 'packages', 'apps', 'lib', 'test', 'docs', 'scripts', 'server', 'client', 'tools'];
  const mids = ['components', 'util', 'services', 'api', 'models', 'views', 'hooks', 'store', 'config', 'core', 'ui', 'auth', 'db', 'net', 'cli'];
  const words = ['button', 'index', 'main', 'server', 'config', 'dock', 'palette', 'router', 'table', 'user', 'session', 'render', 'parse', 'cache', 'queue', 'worker', 'layout', 'theme', 'editor', 'search'];
  const exts = ['.ts', '.tsx', '.js', '.json', '.md', '.css', '.rs', '.go', '.py', '.cpp'];
  const out = [];
  const seen = new Set();
  for (let i = 0; i < n; i++) {
    const depth = 1 + Math.floor(rnd() * 3);
    const dirs = [pick(tops)];
    for (let d = 0; d < depth; d++) dirs.push(pick(mids) + (rnd() < 0.3 ? `-${Math.floor(rnd() * 40)}` : ''));
    const name = pick(words) + (rnd() < 0.5 ? pick(['', '-', '_']) + pick(words) : '') + (rnd() < 0.2 ? String(i % 97) : '') + pick(exts);
    let file = `${dirs.join('/')}/${name}`;
    if (seen.has(file)) file = file.replace(/(\.[a-z]+)$/, `-${i}$1`);
    seen.add(file);
    out.push(file);
  }
  out[1234] = 'README.md';
  out[2345] = 'package.json';
  return out;
}

// The page's process of a window: the web process whose HOME is that window's home.
function webProcessOf(app) {
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(pid)) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${app.home.home}`)) return Number(pid);
    } catch { /* gone meanwhile */ }
  }
  return null;
}

// CPU time (ms) the web process's main thread (which runs the page's script, layout and paint)
// and all its threads have run, from the scheduler's nanosecond counters: unlike the holds,
// these hardly move with the machine's load.
function cpuOf(pid) {
  if (!pid) return { main: NaN, all: NaN };
  const ran = (tid) => {
    try { return Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e6; } catch { return 0; }
  };
  let all = 0;
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) all += ran(tid);
  return { main: ran(pid), all };
}

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function fzf(query, text) {
  const t = performance.now();
  try {
    execFileSync('fzf', ['--filter', query], { input: text, maxBuffer: 64 << 20, stdio: ['pipe', 'pipe', 'ignore'] });
  } catch (e) {
    if (e.status !== 1) throw e; // 1: nothing matched, which took the same work
  }
  return performance.now() - t;
}

// Runs in the page: puts `query` into the palette input and answers the time until the list
// for it is committed, and the longest hold of the page meanwhile.
const SEARCH = `
const [query, timeline, done] = arguments;
const input = document.querySelector('[data-testid=palette-input]');
const list = document.querySelector('[data-testid=palette] [role=listbox]');
let longest = 0;
let last = performance.now();
let probing = true;
const gaps = [];
const marks = [];
const mark = (what) => { if (timeline) marks.push([what, +(performance.now() - t0).toFixed(1)]); };
const channel = new MessageChannel();
channel.port1.onmessage = () => {
  const now = performance.now();
  if (timeline && now - last > 4) gaps.push([+(last - t0).toFixed(1), +(now - t0).toFixed(1)]);
  longest = Math.max(longest, now - last);
  last = now;
  if (probing) setTimeout(() => channel.port2.postMessage(0), 1);
};
const finished = () => list.getAttribute('aria-busy') !== 'true' && input.value === query;
const t0 = performance.now();
if (timeline) {
  // Each frame after the keystroke and after the answer's commit: when it begins (its
  // animation frame callbacks) and when the page's next task runs after it (its style, layout
  // and paint done). No callback runs every frame: one would make each frame draw.
  const frameAfter = (what) => requestAnimationFrame(() => {
    mark('frame ' + what);
    const c = new MessageChannel();
    c.port1.onmessage = () => { mark('drawn ' + what); c.port1.close(); };
    c.port2.postMessage(0);
  });
  frameAfter('typed');
  let answered = false;
  window.__benchAnswer = () => mark('answer');
  new MutationObserver((ms) => {
    mark('mutations ' + ms.length);
    if (answered || input.value !== query || list.getAttribute('aria-busy') === 'true' || !list.querySelector('[role=option]')) return;
    answered = true;
    // The first task the page runs after the commit: before or after the frame drawing it.
    const c = new MessageChannel();
    c.port1.onmessage = () => { mark('task'); c.port1.close(); };
    c.port2.postMessage(0);
    frameAfter('rows');
  }).observe(list, { attributes: true, childList: true, subtree: true, characterData: true });
}
// The query goes in through the editor, as typed or pasted text does: a value set from script
// into the focused field makes the engine redraw the whole view, which typing never does.
input.select();
document.execCommand('insertText', false, query);
mark('typed');
channel.port2.postMessage(0);
let over = false;
const check = () => {
  if (over) return true;
  if (!finished()) return false;
  sawRows();
  over = true;
  const ms = performance.now() - t0;
  const rows = list.querySelectorAll('[role=option]').length;
  // The page is probed on through the two frames after the answer's commit: laying out and
  // painting the new rows holds it too.
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
    probing = false;
    // A port left open with a handler lives on: hundreds of them over a run slow the page.
    channel.port1.close();
    done({ ms, first, longest: Math.max(longest, performance.now() - last), rows, gaps, marks, origin: performance.timeOrigin + t0 });
  }, 0)));
  return true;
};
// The first rows seen are the answer's: not those of the query before (--reset), shown while
// the list is busy with this one.
let first = NaN;
const sawRows = () => { if (Number.isNaN(first) && input.value === query && list.getAttribute('aria-busy') !== 'true' && list.querySelector('[role=option]')) first = performance.now() - t0; };
const observer = new MutationObserver(() => { sawRows(); if (check()) observer.disconnect(); });
observer.observe(list, { attributes: true, childList: true, subtree: true });
// A query whose answer equals the last one changes nothing the observer sees.
const poll = () => { if (!check()) requestAnimationFrame(poll); else observer.disconnect(); };
requestAnimationFrame(poll);
`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-palette-'));
const project = path.join(dir, 'project');
const paths = projectPaths(FILES);
for (const p of paths) {
  fs.mkdirSync(path.join(project, path.dirname(p)), { recursive: true });
  fs.writeFileSync(path.join(project, p), '');
}
// The palette lists the files the project's listing holds: the same set goes to fzf.
// The view composites its layers as the product's window does (an undefined variable is left
// out of the child's environment); --no-compositing draws it as the end-to-end tests do.
const COMPOSITED = !argv.includes('--no-compositing');
const sheet = (js, rules) => js(`let s = document.getElementById('bench-compare');
  if (!s) { s = document.createElement('style'); s.id = 'bench-compare'; document.head.appendChild(s); }
  s.textContent = arguments[0];`, rules);

// One side's turn: a window of `bin` with the project open and the palette shown, one warm-up
// pass, then ROUNDS rounds of every query. Answers per query the times and the longest holds,
// and the holds of each compared style sheet.
async function side(bin, { baseline }) {
  const app = await startApp({ bin, env: { KIVO_HEADLESS: '0', ...(COMPOSITED ? { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } : {}) } });
  try {
    const js = (code, ...args) => app.driver.executeScript(code, ...args);
    const web = webProcessOf(app);
    const search = async (q, timeline = false) => {
      const got = await app.driver.executeAsyncScript(SEARCH, q, timeline);
      // Where the search began on the monotonic clock perf samples by (to within the page's
      // millisecond): the page's clock and this one's read the same wall clock.
      if (PERF && timeline) answers.push({ bin, pid: web, at: Number(process.hrtime.bigint() / 1000n) / 1000 - (Date.now() - got.origin), marks: got.marks });
      return got;
    };
    if (!engineSaid) engineSaid = await js("return matchMedia('(-webkit-transform-3d)').matches") ? 'on' : 'off';
    await waitFor(() => js('return !!document.querySelector("[data-stage]")'), { what: 'the stage' });
    await app.driver.manage().setTimeouts({ script: 120_000 });
    const root = await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    const listing = await waitFor(async () => js(`const p = window.__KIVO_STORES__.useProjects.getState().items[arguments[0]];
      if (!p || p.loading || p.files.length === 0) return null;
      return { files: p.files.filter((f) => !f.isDir && !f.ignored).map((f) => f.path), entries: p.files.length, lazy: p.files.filter((f) => f.lazy).length, truncated: !!p.truncated };`, root),
    { timeoutMs: 120_000, what: 'the project listing' });
    const listed = listing.files;
    if (listed.length < FILES) throw new Error(`the listing holds ${listed.length} files of ${FILES} (${listing.entries} entries, ${listing.lazy} folders not yet read, truncated: ${listing.truncated})`);
    const text = `${listed.join('\n')}\n`;
    if (CSS) await js('const s = document.createElement("style"); s.textContent = arguments[0]; document.head.appendChild(s);', CSS);
    // The search worker's answers are marked as they reach the page (the palette's worker is
    // made when it opens).
    if (MARKS) await js(`const W = window.Worker;
      window.Worker = class extends W { constructor(...a) { super(...a); this.addEventListener('message', () => window.__benchAnswer?.()); } };`);
    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.dataset.testid === "palette-input"'), { what: 'the palette input' });
    // One warm-up pass: the first search also compiles the scoring code.
    for (const q of QUERIES) await search(q);
    const out = { listed: listed.length, queries: [], compared: COMPARE.map(() => []) };
    for (const q of QUERIES) {
      const one = { q, page: [], first: [], held: [], base: [], main: [], all: [], parts: [] };
      for (let r = 0; r < ROUNDS; r++) {
        await search(TYPED ? '' : RESET);
        const cpu0 = cpuOf(web);
        let got = await search(TYPED ? q.slice(0, 1) : q, MARKS);
        for (let k = 2; TYPED && k <= q.length; k++) {
          // Each prefix but the last printed with its own holds (the last one as any search is).
          if (TIMELINE) console.log(`  prefix "${q.slice(0, k - 1)}": holds ${JSON.stringify(got.gaps)} marks ${JSON.stringify(got.marks)}`);
          const next = await search(q.slice(0, k), MARKS);
          got = { ...next, longest: Math.max(got.longest, next.longest) };
        }
        const cpu1 = cpuOf(web);
        one.main.push(cpu1.main - cpu0.main);
        one.all.push(cpu1.all - cpu0.all);
        one.page.push(got.ms);
        one.first.push(got.first);
        one.held.push(got.longest);
        if (MARKS) one.parts.push(partsOf(got.marks));
        if (TIMELINE) console.log(`  ${bin === BEFORE ? 'before' : 'this build'} "${q}" ${got.rows} rows, longest ${got.longest.toFixed(1)} ms: holds ${JSON.stringify(got.gaps)} marks ${JSON.stringify(got.marks)}`);
        if (baseline) one.base.push(fzf(q, text));
        for (const [k, rules] of COMPARE.entries()) {
          await sheet(js, rules);
          await search(RESET);
          const c0 = cpuOf(web);
          const held = (await search(q)).longest;
          out.compared[k].push({ held, main: cpuOf(web).main - c0.main });
          await sheet(js, '');
        }
      }
      out.queries.push(one);
    }
    return out;
  } finally {
    await app.stop();
  }
}

// When a search's answer reached the page, its commit's mutations were seen (and how many), the
// frame drawing it began and the page's next task ran after that frame, from its marks (ms).
function answerMarks(marks) {
  const first = (name, after = -Infinity) => marks.find(([w, t]) => w.startsWith(name) && t >= after);
  const frame = first('frame rows')?.[1] ?? NaN;
  const answer = marks.filter(([w, t]) => w === 'answer' && t <= frame).at(-1)?.[1] ?? NaN;
  const mutations = first('mutations', answer);
  const commit = mutations?.[1] ?? NaN;
  return { answer, commit, changes: Number(mutations?.[0].split(' ')[1] ?? NaN), frame, drawn: first('drawn rows', frame)?.[1] ?? NaN };
}

// The parts of a search with rows: the answer's arrival to the end of its commit, from there to
// the frame drawing it, and that frame's own run.
function partsOf(marks) {
  const { answer, commit, frame, drawn } = answerMarks(marks);
  return { commit: commit - answer, toFrame: frame - commit, frame: drawn - frame };
}

// Each answer's parts, on the monotonic clock, against the web process's main-thread samples:
// how long each part took in all and what ran in it, by library. Answers that change many of
// the page's nodes (a query's first characters, every row's texts) apart from the others.
function perfParts(file) {
  const out = execFileSync('perf', ['script', '-i', file, '--comm', 'WebKitWebProces', '-F', 'pid,tid,time,ip,dso'], { maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  const kindOf = (dso) => {
    if (/perf-\d+\.map/.test(dso)) return 'compiled script';
    if (dso.includes('javascriptcore')) return 'script engine and its runtime';
    if (dso.includes('webkit2gtk')) return 'engine';
    if (dso.includes('harfbuzz')) return 'text shaping';
    if (dso.includes('icu')) return 'text breaking';
    if (dso.includes('kernel')) return 'kernel';
    return 'other';
  };
  const samples = new Map();
  for (const line of out.split('\n')) {
    const m = /^\s*(\d+)\/(\d+)\s+([\d.]+):\s+\S+\s+\((.*)\)\s*$/.exec(line);
    if (!m || m[1] !== m[2]) continue;
    const pid = Number(m[1]);
    if (!samples.has(pid)) samples.set(pid, []);
    samples.get(pid).push([Number(m[3]) * 1000, kindOf(m[4])]);
  }
  for (const list of samples.values()) list.sort((a, b) => a[0] - b[0]);
  const groups = new Map();
  for (const { bin, pid, at, marks } of answers) {
    const list = samples.get(pid);
    if (!list) continue;
    const { answer, commit, changes, frame, drawn } = answerMarks(marks);
    if (!Number.isFinite(answer + commit + frame + drawn)) continue;
    const many = changes >= 40;
    const key = `${bin === BEFORE ? 'the build before' : 'this build'}, answers changing ${many ? '40 or more' : 'fewer than 40'} nodes`;
    if (!groups.has(key)) groups.set(key, { n: 0, parts: {} });
    const g = groups.get(key);
    g.n++;
    for (const [part, from, to] of [['commit', answer, commit], ['before the frame', commit, frame], ['frame', frame, drawn]]) {
      const p = (g.parts[part] ??= { ms: 0, kinds: {} });
      p.ms += to - from;
      for (const [t, kind] of list) if (t >= at + from && t < at + to) p.kinds[kind] = (p.kinds[kind] ?? 0) + 1;
    }
  }
  for (const [key, g] of groups) {
    console.log(`perf, ${key} (${g.n}), each part's mean and what ran in it:`);
    for (const [part, p] of Object.entries(g.parts)) {
      const total = Object.values(p.kinds).reduce((a, b) => a + b, 0);
      const shares = Object.entries(p.kinds).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${Math.round((100 * v) / total)}%`).join(', ');
      console.log(`  ${part}: ${(p.ms / g.n).toFixed(1)} ms; ${shares || 'no samples'}`);
    }
  }
}

const answers = [];
let perf = null;
const perfFile = path.join(dir, 'perf.data');
if (PERF) {
  perf = spawn('perf', ['record', '-a', '-k', 'CLOCK_MONOTONIC', '-F', '5000', '-o', perfFile], { stdio: 'ignore' });
  perf.once('error', (e) => {
    console.log(`--perf: perf could not run (${e.message})`);
    perf = null;
  });
}

let engineSaid = null;
try {
  const ours = [];
  const before = [];
  for (let pass = 0; pass < PASSES; pass++) {
    // The sides take turns going first.
    const turn = BEFORE && pass % 2 === 1 ? ['before', 'this'] : ['this', 'before'];
    for (const who of turn) {
      if (who === 'this') ours.push(await side(binary, { baseline: true }));
      else if (BEFORE) before.push(await side(BEFORE, { baseline: false }));
    }
  }
  console.log(`compositing ${COMPOSITED ? 'on, as in the product' : 'off'}; the engine says ${engineSaid}`);
  const holdsOf = (runs) => runs.flatMap((r) => r.queries.flatMap((q) => q.held));
  const rows = [];
  let sumOurs = 0;
  let sumTheirs = 0;
  for (const [i, q] of QUERIES.entries()) {
    const page = ours.flatMap((r) => r.queries[i].page);
    const held = ours.flatMap((r) => r.queries[i].held);
    const base = ours.flatMap((r) => r.queries[i].base);
    const o = median(page);
    const f = median(base);
    sumOurs += o;
    sumTheirs += f;
    const was = BEFORE ? `; before: ${median(before.flatMap((r) => r.queries[i].page)).toFixed(1)} ms (longest hold ${Math.max(...before.flatMap((r) => r.queries[i].held)).toFixed(1)} ms)` : '';
    const main = median(ours.flatMap((r) => r.queries[i].main));
    rows.push(`  "${q}": palette ${o.toFixed(1)} ms (longest hold ${Math.max(...held).toFixed(1)} ms, main thread CPU ${main.toFixed(1)} ms), fzf --filter ${f.toFixed(1)} ms${was}`);
  }
  console.log(rows.join('\n'));
  const holds = holdsOf(ours);
  if (TIMELINE) {
    const parts = (runs) => {
      const all = runs.flatMap((r) => r.queries.flatMap((q) => q.parts)).filter((p) => Number.isFinite(p.frame));
      return `the answer's commit ${median(all.map((p) => p.commit)).toFixed(1)} ms, from it to its frame ${median(all.map((p) => p.toFrame)).toFixed(1)} ms, the frame ${median(all.map((p) => p.frame)).toFixed(1)} ms (${all.length} searches)`;
    };
    console.log(`timeline, medians of the searches with rows: ${parts(ours)}${BEFORE ? `; the build before: ${parts(before)}` : ''}`);
  }
  for (const [k, rules] of COMPARE.entries()) {
    const theirs = ours.flatMap((r) => r.compared[k].map((c) => c.held));
    const main = median(ours.flatMap((r) => r.compared[k].map((c) => c.main)));
    console.log(`with ${JSON.stringify(rules)}: longest hold ${Math.max(...theirs).toFixed(1)} ms, median of each search's longest ${median(theirs).toFixed(1)} ms, main thread CPU ${main.toFixed(1)} ms a search (plain page in the same rounds: ${median(holds).toFixed(1)} ms, ${median(ours.flatMap((r) => r.queries.flatMap((q) => q.main))).toFixed(1)} ms)`);
  }
  // A query that finds nothing shows no rows and counts in neither sum.
  const sumOf = (runs, k) => QUERIES.reduce((sum, _q, i) => {
    const m = median(runs.flatMap((r) => r.queries[i].first));
    return Number.isFinite(m) ? sum + median(runs.flatMap((r) => r.queries[i][k])) : sum;
  }, 0);
  console.log(`queries with rows: the answer's first rows committed after ${sumOf(ours, 'first').toFixed(1)} ms, the whole list ${sumOf(ours, 'page').toFixed(1)} ms (ratio to fzf on the same queries of the first rows ${(sumOf(ours, 'first') / sumOf(ours, 'base')).toFixed(2)}x)${BEFORE ? `; the build before ${sumOf(before, 'first').toFixed(1)} ms, ${sumOf(before, 'page').toFixed(1)} ms` : ''} (sums of the queries' medians)`);
  const cpu = (runs, k) => median(runs.flatMap((r) => r.queries.flatMap((q) => q[k])));
  console.log(`web process CPU per search (median): main thread ${cpu(ours, 'main').toFixed(1)} ms, all threads ${cpu(ours, 'all').toFixed(1)} ms${BEFORE ? `; the build before: ${cpu(before, 'main').toFixed(1)} ms, ${cpu(before, 'all').toFixed(1)} ms; main thread ratio to the build before ${(cpu(ours, 'main') / cpu(before, 'main')).toFixed(2)}` : ''}`);
  if (BEFORE) {
    const was = holdsOf(before);
    const perPass = (runs) => runs.map((r) => median(r.queries.flatMap((q) => q.held)).toFixed(1)).join(', ');
    console.log(`the build before (${BEFORE}), alternated, ${PASSES} passes: median of each search's longest ${median(was).toFixed(1)} ms (passes ${perPass(before)}), longest ${Math.max(...was).toFixed(1)} ms; this build ${median(holds).toFixed(1)} ms (passes ${perPass(ours)}), longest ${Math.max(...holds).toFixed(1)} ms; ratio of the medians to the build before ${(median(holds) / median(was)).toFixed(2)}`);
  }
  if (perf) {
    if (perf.exitCode === null && perf.signalCode === null) {
      const ended = new Promise((resolve) => perf.once('exit', resolve));
      perf.kill('SIGINT');
      await ended;
    }
    perf = null;
    try {
      perfParts(perfFile);
    } catch (e) {
      // perf record stops at once where it may not sample every processor.
      console.log(`--perf: no samples to read (${e.message.split('\n')[0]})`);
    }
  }
  const hold = Math.max(...holds);
  const ratio = sumOurs / sumTheirs;
  console.log(`palette in the page (${ours[0].listed} files, ${QUERIES.length} queries, median of ${ROUNDS * PASSES}): palette ${sumOurs.toFixed(1)} ms, fzf --filter ${sumTheirs.toFixed(1)} ms; ratio ${ratio.toFixed(2)}x (goal <= ${RATIO_GOAL}x: ${ratio <= RATIO_GOAL ? 'met' : 'missed'}); longest hold of the page ${hold.toFixed(1)} ms, median of each search's longest ${median(holds).toFixed(1)} ms (goal: none over one frame, ${FRAME_MS} ms: ${hold <= FRAME_MS ? 'met' : 'missed'})`);
} finally {
  perf?.kill('SIGINT');
  fs.rmSync(dir, { recursive: true, force: true });
}
