// Searching a project through the window's own `files.search` (over one open control
// connection to a headless kivo) against `rg` for the same query on the same tree: a
// generated git-like tree of 2,000 and of 50,000 files with a function name in a few of them.
// The two sides alternate within each round; medians are compared, and the growth from the
// small tree to the large one is set against rg's.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { controlClient, waitForEndpoint } from '../lib/control.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const RUNS = Number(opt('runs', 7));
const SIZES = String(opt('sizes', '2000,50000')).split(',').map(Number);
const QUERY = 'reconcileLedgerEntries';

const buildDir = process.env.KIVO_BUILD_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../build');
const desktop = process.env.KIVO_BIN || path.join(buildDir, 'kivo-desktop');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const now = () => Number(process.hrtime.bigint()) / 1e6;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-search-'));
const headless = path.join(dir, 'headless');
const controlDir = path.join(headless, 'control');
const home = path.join(dir, 'home');
fs.mkdirSync(home, { recursive: true });
fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true, confirm: 'none' }));
const env = { ...process.env, HOME: home, KIVO_HEADLESS: '1', KIVO_HEADLESS_HOME: headless,
  WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1' };
for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'KIVO_CONTROL_DIR', 'KIVO_CONTROL_SOCKET',
  'KIVO_CONTROL_TOKEN', 'KIVO_ROLE', 'KIVO_MCP_TOOLS']) delete env[k];
const app = spawn(desktop, [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
const cleanup = () => {
  try { app.kill('SIGKILL'); } catch { /* gone */ }
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
};
process.on('SIGINT', () => { cleanup(); process.exit(130); });

// A source tree as a repository holds one: nested folders of modules, most files without the
// name, one in 37 calling it, spread over every folder; build output and dependencies under ignored folders.
function makeTree(n) {
  const root = path.join(dir, `repo-${n}`);
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, '.gitignore'), 'node_modules/\nbuild/\n*.log\n');
  spawnSync('git', ['init', '-q', '-b', 'main'], { cwd: root, env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
  const body = (i, hit) => {
    let s = `// Module ${i}: keeps the books of one account.\nimport { round } from "../util/round.js";\n\n`;
    for (let f = 0; f < 12; f++) {
      s += `export function step${i}_${f}(entries) {\n  let total = 0;\n  for (const e of entries) total += round(e.amount * ${f + 1});\n  return total;\n}\n\n`;
    }
    if (hit) s += `export function run${i}(book) {\n  return ${QUERY}(book.entries, { strict: true });\n}\n`;
    return s;
  };
  for (let i = 0; i < n; i++) {
    const folder = path.join(root, 'src', `area${i % 40}`, `mod${Math.floor(i / 40) % 50}`);
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `file${i}.ts`), body(i, i % 37 === 5));
  }
  for (let i = 0; i < 200; i++) {
    const folder = path.join(root, 'node_modules', `pkg${i % 20}`);
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `index${i}.js`), body(i, true));
  }
  return fs.realpathSync(root);
}

const rg = (root) => {
  const r = spawnSync('rg', ['-n', '-i', '-F', '--', QUERY, '.'], { cwd: root, encoding: 'utf8', maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(`rg failed: ${r.stderr}`);
  return r.stdout;
};

try {
  const ep = await waitForEndpoint(controlDir);
  const c = controlClient(ep);
  await c.ready;
  await c.request('hello', { token: ep.token, client: 'bench-search', protocolVersion: 1 });
  const call = (action, a) => c.request('actions.call', { action, args: a, window: null, timeoutMs: 120000 });
  // The window attaches a moment after the endpoint is published.
  for (let i = 0; ; ++i) {
    try {
      await call('state.snapshot', {});
      break;
    } catch (e) {
      if (i > 300) throw e;
      await sleep(100);
    }
  }
  const results = {};
  for (const n of SIZES) {
    const root = makeTree(n);
    await call('project.open', { path: root });
    const search = () => call('files.search', { root, query: QUERY });
    const first = await search();
    const text = typeof first === 'string' ? first : JSON.stringify(first);
    const hits = text.split('\n').filter((l) => l.includes(QUERY)).length;
    const rgHits = rg(root).split('\n').filter((l) => l.includes(QUERY)).length;
    rg(root);
    const k = [];
    const r = [];
    for (let i = 0; i < RUNS; i++) {
      let t = now();
      await search();
      k.push(now() - t);
      t = now();
      rg(root);
      r.push(now() - t);
    }
    results[n] = { kivo: median(k), rg: median(r) };
    console.log(`search files=${n} kivo_ms=${median(k).toFixed(1)} rg_ms=${median(r).toFixed(1)} kivo_lines=${hits} rg_lines=${rgHits}`);
    console.log(`search ratio=${(median(k) / median(r)).toFixed(2)} files=${n} (goal <= 2)`);
    await call('project.close', { root }).catch(() => {});
  }
  if (SIZES.length >= 2) {
    const [a, b] = [SIZES[0], SIZES[SIZES.length - 1]];
    const kg = results[b].kivo / results[a].kivo;
    const rgGrowth = results[b].rg / results[a].rg;
    console.log(`search growth ${a}->${b} kivo=${kg.toFixed(2)} rg=${rgGrowth.toFixed(2)} (goal: kivo <= rg)`);
  }
  c.close();
} finally {
  cleanup();
}
