// The palette's search in the real window: a project of 45,000 files is open, the palette is
// opened with Ctrl+K and each of nine queries is put into its input; the time runs from the
// input event until the list showing that query's answer is committed (the list's aria-busy
// turns false: the search of a long list runs in slices between frames). Meanwhile a probe
// (a message posted every millisecond) records the longest time the page was held. The
// baseline is `fzf --filter` (Debian's fzf) reading the same path list with the same query.
// Prints per query and in all; goals: at most 1x fzf, no hold over one frame (16.7 ms).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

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
const RATIO_GOAL = 1;
// Between two timed searches the input holds a query that matches nothing, so that each timed
// search starts from a short list, as typing a new word does.
const RESET = 'qqqqxj';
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
const [query, done] = arguments;
const input = document.querySelector('[data-testid=palette-input]');
const list = document.querySelector('[data-testid=palette] [role=listbox]');
let longest = 0;
let last = performance.now();
let probing = true;
const channel = new MessageChannel();
channel.port1.onmessage = () => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
  if (probing) setTimeout(() => channel.port2.postMessage(0), 1);
};
const finished = () => list.getAttribute('aria-busy') !== 'true' && input.value === query;
const t0 = performance.now();
// The query goes in through the editor, as typed or pasted text does: a value set from script
// into the focused field makes the engine redraw the whole view, which typing never does.
input.select();
document.execCommand('insertText', false, query);
channel.port2.postMessage(0);
const check = () => {
  if (!finished()) return false;
  const ms = performance.now() - t0;
  probing = false;
  const rows = list.querySelectorAll('[role=option]').length;
  setTimeout(() => done({ ms, longest: Math.max(longest, performance.now() - last), rows }), 0);
  return true;
};
const observer = new MutationObserver(() => { if (check()) observer.disconnect(); });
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
const app = await startApp({ env: { KIVO_HEADLESS: '0', ...(COMPOSITED ? { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } : {}) } });
console.log(`compositing ${COMPOSITED ? 'on, as in the product' : 'off'}; the engine says ${await app.driver.executeScript("return matchMedia('(-webkit-transform-3d)').matches") ? 'on' : 'off'}`);
try {
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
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
  await js('document.activeElement && document.activeElement.blur()');
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  await waitFor(() => js('return document.activeElement && document.activeElement.dataset.testid === "palette-input"'), { what: 'the palette input' });
  // One warm-up pass: the first search also compiles the scoring code.
  for (const q of QUERIES) await app.driver.executeAsyncScript(SEARCH, q);
  let ours = 0;
  let theirs = 0;
  let hold = 0;
  const holds = [];
  const rows = [];
  const compared = COMPARE.map(() => []);
  const sheet = (rules) => js(`let s = document.getElementById('bench-compare');
    if (!s) { s = document.createElement('style'); s.id = 'bench-compare'; document.head.appendChild(s); }
    s.textContent = arguments[0];`, rules);
  for (const q of QUERIES) {
    const page = [];
    const held = [];
    const base = [];
    for (let r = 0; r < ROUNDS; r++) {
      await app.driver.executeAsyncScript(SEARCH, RESET);
      const got = await app.driver.executeAsyncScript(SEARCH, q);
      page.push(got.ms);
      held.push(got.longest);
      base.push(fzf(q, text));
      for (const [k, rules] of COMPARE.entries()) {
        await sheet(rules);
        await app.driver.executeAsyncScript(SEARCH, RESET);
        compared[k].push((await app.driver.executeAsyncScript(SEARCH, q)).longest);
        await sheet('');
      }
    }
    const o = median(page);
    const f = median(base);
    ours += o;
    theirs += f;
    hold = Math.max(hold, ...held);
    holds.push(...held);
    rows.push(`  "${q}": palette ${o.toFixed(1)} ms (longest hold ${Math.max(...held).toFixed(1)} ms), fzf --filter ${f.toFixed(1)} ms`);
  }
  console.log(rows.join('\n'));
  for (const [k, rules] of COMPARE.entries()) console.log(`with ${JSON.stringify(rules)}: longest hold ${Math.max(...compared[k]).toFixed(1)} ms, median of each search's longest ${median(compared[k]).toFixed(1)} ms (plain page in the same rounds: ${median(holds).toFixed(1)} ms)`);
  const ratio = ours / theirs;
  console.log(`palette in the page (${listed.length} files, ${QUERIES.length} queries, median of ${ROUNDS}): palette ${ours.toFixed(1)} ms, fzf --filter ${theirs.toFixed(1)} ms; ratio ${ratio.toFixed(2)}x (goal <= ${RATIO_GOAL}x: ${ratio <= RATIO_GOAL ? 'met' : 'missed'}); longest hold of the page ${hold.toFixed(1)} ms, median of each search's longest ${median(holds).toFixed(1)} ms (goal: none over one frame, ${FRAME_MS} ms: ${hold <= FRAME_MS ? 'met' : 'missed'})`);
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
