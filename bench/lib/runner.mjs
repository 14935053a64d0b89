// Measures the desktop shell and the plain GTK + WebKitGTK baseline in the same run and
// prints the ratio of each pair. Started by bench/run, which builds the baseline and puts
// the process under a display and a D-Bus session when there is none.
//
// Every process this runner starts is tagged with a per-run token in its environment, so
// the WebKit helper processes it leaves behind can be found by that token and ended even
// though they are no longer its children.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '../..');
// The WebDriver client is installed once for the end-to-end tests; the benchmarks share it.
const requireE2E = createRequire(path.join(repoRoot, 'tests/e2e/package.json'));

const KIVO = process.env.KIVO_BENCH_KIVO || path.join(repoRoot, 'build', 'kivo-desktop');
const BASELINE = process.env.KIVO_BENCH_BASELINE || path.join(repoRoot, 'build', 'bench', 'baseline');

// Limits, each with the reason it exists.
const COLD_RUN_TIMEOUT_MS = 60_000; // a start that takes this long is broken, not slow
const PAGE_TIMEOUT_MS = 60_000; // the interface page under Xvfb with a cold cache
const BRIDGE_SCRIPT_TIMEOUT_MS = 300_000; // 1000 calls even at 100 ms each fit
const DRIVER_PORT_TIMEOUT_MS = 10_000; // WebKitWebDriver listens within a second normally
const LEFTOVER_GRACE_MS = 3_000; // WebKit helpers exit by themselves once their parent is gone
const QUIT_TIMEOUT_MS = 5_000; // a session that cannot be ended is abandoned and killed
const STDOUT_DRAIN_MS = 2_000; // the last lines are in the pipe already when the program exits

const COLD_GOAL = 1.3;
const WELCOME_GOAL = 1.5;
const MEMORY_GOAL = 1.3;
const INITIAL_JS_GOAL_KB = 300;
const MEMORY_SETTLE_MS = 2_000; // both programs idle this long before their memory is read (--settle)
const MEMORY_READY_TIMEOUT_MS = 60_000; // a window that has not painted by then is broken
const BRIDGE_GOAL = 1.5;
const THROUGHPUT_GOAL = 1.5;
// The listing answered in the throughput benchmark: 500 folders of 99 files, 50,000
// entries, the most one project listing keeps.
const TREE_FOLDERS = 500;
const TREE_FILES_PER_FOLDER = 99;
const THROUGHPUT_SCRIPT_TIMEOUT_MS = 600_000; // even 30 calls at 10 s each fit

function parseArgs(argv) {
  const opts = { runs: 10, calls: 1000, warmup: 50, bridgeRuns: 3, listCalls: 10, only: null, before: null, beforeDist: null, settleMs: MEMORY_SETTLE_MS, smaps: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      const v = argv[++i];
      if (v === undefined) usage(`${a} needs a value`);
      return v;
    };
    if (a === '--runs') opts.runs = Number(next());
    else if (a === '--calls') opts.calls = Number(next());
    else if (a === '--warmup') opts.warmup = Number(next());
    else if (a === '--bridge-runs') opts.bridgeRuns = Number(next());
    else if (a === '--list-calls') opts.listCalls = Number(next());
    else if (a === '--only') opts.only = next();
    else if (a === '--before') opts.before = path.resolve(next());
    else if (a === '--before-dist') opts.beforeDist = path.resolve(next());
    else if (a === '--settle') opts.settleMs = Number(next());
    else if (a === '--smaps') opts.smaps = path.resolve(next());
    else if (a === '-h' || a === '--help') usage();
    else usage(`unknown argument ${a}`);
  }
  for (const k of ['runs', 'calls', 'bridgeRuns', 'listCalls']) {
    if (!Number.isInteger(opts[k]) || opts[k] < 1) usage(`${k} must be a positive whole number`);
  }
  if (!Number.isInteger(opts.warmup) || opts.warmup < 0) usage('warmup must be a whole number');
  if (!Number.isInteger(opts.settleMs) || opts.settleMs < 0) usage('settle must be a whole number of milliseconds');
  if (opts.only !== null && !['cold', 'welcome', 'memory', 'floor', 'bridge', 'throughput'].includes(opts.only)) {
    usage('--only takes cold, welcome, memory, floor, bridge or throughput');
  }
  return opts;
}

function usage(problem) {
  if (problem) console.error(`bench: ${problem}`);
  console.error('usage: bench/run [--runs R] [--calls N] [--warmup W] [--bridge-runs B] [--list-calls L] ' +
    '[--only cold|welcome|memory|floor|bridge|throughput] [--before BIN] [--settle MS] [--smaps DIR]');
  process.exit(problem ? 64 : 0);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

const fmtMs = (v) => v.toFixed(3);

// ---- processes and their clean-up ------------------------------------------------------

const live = new Set(); // { token, pids: Set<number>, dir? } of every run not yet cleaned up

function carriesToken(pid, token) {
  try {
    return fs.readFileSync(`/proc/${pid}/environ`).includes(Buffer.from(`KIVO_BENCH_RUN=${token}\0`));
  } catch {
    return false; // gone, or not ours to read
  }
}

function tokenPids(token) {
  return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).filter((pid) => carriesToken(pid, token));
}

function kill(pid) {
  try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
}

// A pid that has exited may already belong to someone else: only end it while it still
// carries the run's token.
function killOwn(pid, token) {
  if (carriesToken(pid, token)) kill(pid);
}

function headlessPid(dir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, 'headless', 'headless.json'), 'utf8')).pid;
  } catch {
    return undefined;
  }
}

// Ends everything a run started: the processes it spawned, the pid the shell recorded, and
// then whatever still carries the run's token once the helpers had time to leave alone.
async function cleanup(run, { graceMs = LEFTOVER_GRACE_MS } = {}) {
  if (!live.has(run)) return;
  live.delete(run);
  if (run.dir) {
    const pid = headlessPid(run.dir);
    if (pid) run.pids.add(pid);
  }
  for (const pid of run.pids) killOwn(pid, run.token);
  const until = Date.now() + graceMs;
  let left = tokenPids(run.token);
  while (left.length && Date.now() < until) {
    await sleep(50);
    left = tokenPids(run.token);
  }
  for (const pid of left) kill(pid);
  if (run.dir) fs.rmSync(run.dir, { recursive: true, force: true });
}

function cleanupAllNow() {
  for (const run of live) {
    if (run.dir) {
      const pid = headlessPid(run.dir);
      if (pid) killOwn(pid, run.token);
    }
    for (const pid of run.pids) killOwn(pid, run.token);
    for (const pid of tokenPids(run.token)) kill(pid);
    if (run.dir) fs.rmSync(run.dir, { recursive: true, force: true });
  }
  live.clear();
}

for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(sig, () => {
    cleanupAllNow();
    process.exit(130);
  });
}

// A fresh home for one run of either program, so neither profits from caches of the last.
function newRun() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-'));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home, { mode: 0o700 });
  const run = { token: crypto.randomBytes(8).toString('hex'), pids: new Set(), dir, home };
  live.add(run);
  return run;
}

function runEnv(run, extra) {
  // NO_AT_BRIDGE keeps the accessibility bus from being started by D-Bus activation in the
  // middle of a measured run; it applies to both programs alike.
  const env = { ...process.env, HOME: run.home, WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1',
    KIVO_BENCH_RUN: run.token, ...extra };
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'KIVO_CONTROL_DIR',
    'KIVO_EXIT_ON_FIRST_MESSAGE']) {
    if (!(k in extra)) delete env[k];
  }
  return env;
}

function kivoEnv(run, extra = {}) {
  return runEnv(run, { KIVO_HEADLESS: '1', KIVO_HEADLESS_HOME: path.join(run.dir, 'headless'), ...extra });
}

// Starts a process and resolves with its exit code, output and the time from just before
// the start until its exit.
function timedRun(run, file, args, env, timeoutMs) {
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const t0 = performance.now();
    const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    run.pids.add(child.pid);
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => {
      killOwn(child.pid, run.token);
      reject(new Error(`${[path.basename(file), ...args].join(' ')} did not exit within ${timeoutMs} ms\n${err}`));
    }, timeoutMs);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    const outEnded = new Promise((r) => child.stdout.on('end', r));
    child.on('exit', async (code, signal) => {
      const ms = performance.now() - t0;
      clearTimeout(timer);
      // What the program printed last may still sit in the pipe, which helper processes that
      // inherited it can also hold open: wait for its end, but not for long.
      await Promise.race([outEnded, sleep(STDOUT_DRAIN_MS)]);
      resolve({ code, signal, ms, out, err });
    });
  });
}

function checkExit(what, r) {
  if (r.code !== 0) {
    const tail = r.err.split('\n').slice(-20).join('\n');
    throw new Error(`${what} exited with ${r.signal ?? r.code}\n${tail}`);
  }
}

// ---- cold start --------------------------------------------------------------------------

async function coldKivo() {
  const run = newRun();
  try {
    const r = await timedRun(run, KIVO, [], kivoEnv(run, { KIVO_EXIT_ON_FIRST_MESSAGE: '1' }), COLD_RUN_TIMEOUT_MS)
      .catch((e) => {
        e.message += '(does this build exit on the first command message when KIVO_EXIT_ON_FIRST_MESSAGE=1?)';
        throw e;
      });
    checkExit('kivo-desktop (cold start)', r);
    return r.ms;
  } finally {
    await cleanup(run);
  }
}

async function coldBaseline(mode = 'cold') {
  const run = newRun();
  try {
    const r = await timedRun(run, BASELINE, [mode], runEnv(run, {}), COLD_RUN_TIMEOUT_MS);
    checkExit(`baseline ${mode}`, r);
    return r.ms;
  } finally {
    await cleanup(run);
  }
}

async function coldStart(opts) {
  console.log(`cold_start: ${opts.runs} runs each, alternating, after one warm-up each`);
  await coldKivo();
  await coldBaseline();
  const kivo = [];
  const base = [];
  for (let i = 0; i < opts.runs; i++) {
    kivo.push(await coldKivo());
    base.push(await coldBaseline());
  }
  const k = median(kivo);
  const b = median(base);
  console.log(`cold_start kivo median_ms=${fmtMs(k)} runs=[${kivo.map((v) => v.toFixed(0)).join(' ')}]`);
  console.log(`cold_start baseline median_ms=${fmtMs(b)} runs=[${base.map((v) => v.toFixed(0)).join(' ')}]`);
  console.log(`cold_start ratio=${(k / b).toFixed(3)} (goal <= ${COLD_GOAL})`);
  return k / b;
}

// ---- bridge round trip -----------------------------------------------------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, timeoutMs) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`WebKitWebDriver does not listen on port ${port} after ${timeoutMs} ms`);
}

// Runs in the page. WebKit rounds performance.now() to whole milliseconds, about the size
// of one round trip, so calls are timed in groups of sequential calls and the median is
// taken over the groups' per-call times: the same method the baseline's page uses.
const BRIDGE_SCRIPT = `
  const [name, expectRefusal, warm, count, done] = arguments;
  const GROUP = 20;
  const internals = window.__KIVO_INTERNALS__;
  const call = expectRefusal
    ? () => internals.invoke(name).then(() => { throw new Error(name + ' was accepted'); }, () => undefined)
    : () => internals.invoke(name);
  (async () => {
    for (let i = 0; i < warm; i++) await call();
    const groups = [];
    const start = performance.now();
    for (let finished = 0; finished < count;) {
      const n = Math.min(GROUP, count - finished);
      const t0 = performance.now();
      for (let k = 0; k < n; k++, finished++) await call();
      groups.push((performance.now() - t0) / n);
    }
    const mean = (performance.now() - start) / count;
    groups.sort((a, b) => a - b);
    const mid = groups.length >> 1;
    const median = groups.length % 2 ? groups[mid] : (groups[mid - 1] + groups[mid]) / 2;
    done({ median, mean });
  })().catch((e) => done({ error: String(e && e.message || e) }));
`;

// One probe call decides the command: the version query when the shell answers it,
// otherwise an unknown command, whose refusal still travels the whole way through the router.
const PROBE_SCRIPT = `
  const done = arguments[arguments.length - 1];
  window.__KIVO_INTERNALS__.invoke('plugin:app|version').then(
    (v) => done({ ok: true, value: String(v) }),
    (e) => done({ ok: false, error: String(e && e.message || e) }));
`;

// Starts Kivo under WebKitWebDriver, waits for the interface's bridge and hands the
// session to `work`; everything started is ended afterwards.
async function withKivoPage(scriptTimeoutMs, work) {
  const { WebDriver } = requireE2E('selenium-webdriver');
  const { Executor, HttpClient } = requireE2E('selenium-webdriver/http/index.js');
  const { Capabilities } = requireE2E('selenium-webdriver/lib/capabilities.js');

  const run = newRun();
  let output = '';
  let driver;
  try {
    const port = await freePort();
    const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: kivoEnv(run), stdio: ['ignore', 'pipe', 'pipe'],
    });
    run.pids.add(driverProc.pid);
    driverProc.stdout.on('data', (d) => { output += d; });
    driverProc.stderr.on('data', (d) => { output += d; });
    await waitForPort(port, DRIVER_PORT_TIMEOUT_MS);
    const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary: KIVO, args: ['--automation'] } });
    driver = await WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), caps);
    await driver.manage().setTimeouts({ script: scriptTimeoutMs });
    const until = Date.now() + PAGE_TIMEOUT_MS;
    for (;;) {
      const ready = await driver.executeScript(
        'return document.readyState === "complete" && typeof window.__KIVO_INTERNALS__ === "object"')
        .catch(() => false);
      if (ready) break;
      if (Date.now() > until) throw new Error(`the interface page did not come up within ${PAGE_TIMEOUT_MS} ms`);
      await sleep(100);
    }
    return await work(driver);
  } catch (e) {
    e.message += `\n--- WebKitWebDriver and application output ---\n${output.split('\n').slice(-30).join('\n')}`;
    throw e;
  } finally {
    if (driver) await Promise.race([driver.quit().catch(() => {}), sleep(QUIT_TIMEOUT_MS)]);
    await cleanup(run);
  }
}

async function bridgeKivo(opts) {
  return withKivoPage(BRIDGE_SCRIPT_TIMEOUT_MS, async (driver) => {
    const probe = await driver.executeAsyncScript(PROBE_SCRIPT);
    const [name, expectRefusal] = probe.ok ? ['plugin:app|version', false] : ['no_such_cmd', true];
    const r = await driver.executeAsyncScript(BRIDGE_SCRIPT, name, expectRefusal, opts.warmup, opts.calls);
    if (r.error) throw new Error(`the bridge loop failed: ${r.error}`);
    return { ...r, command: name, probe };
  });
}

async function bridgeBaseline(opts) {
  const run = newRun();
  try {
    const r = await timedRun(run, BASELINE, ['echo', String(opts.calls), String(opts.warmup)], runEnv(run, {}),
      BRIDGE_SCRIPT_TIMEOUT_MS);
    checkExit('baseline echo', r);
    const median = /median_ms=([\d.]+)/.exec(r.out);
    const mean = /mean_ms=([\d.]+)/.exec(r.out);
    if (!median) throw new Error(`baseline echo printed no median:\n${r.out}${r.err}`);
    return { median: Number(median[1]), mean: mean ? Number(mean[1]) : NaN };
  } finally {
    await cleanup(run);
  }
}

async function bridge(opts) {
  console.log(`bridge: ${opts.calls} sequential calls after ${opts.warmup} warm-up calls, ${opts.bridgeRuns} run(s) each`);
  const kivo = [];
  const base = [];
  let command;
  for (let i = 0; i < opts.bridgeRuns; i++) {
    const k = await bridgeKivo(opts);
    if (!command) {
      command = k.command;
      console.log(k.probe.ok
        ? `bridge kivo command=${command} (answered ${JSON.stringify(k.probe.value)})`
        : `bridge kivo command=${command} (refused, because plugin:app|version failed: ${k.probe.error})`);
    }
    kivo.push(k);
    base.push(await bridgeBaseline(opts));
  }
  const km = median(kivo.map((r) => r.median));
  const bm = median(base.map((r) => r.median));
  const kmean = median(kivo.map((r) => r.mean));
  const bmean = median(base.map((r) => r.mean));
  const runs = (rs) => rs.map((r) => r.median.toFixed(3)).join(' ');
  console.log(`bridge kivo median_ms=${fmtMs(km)} mean_ms=${fmtMs(kmean)} runs=[${runs(kivo)}]`);
  console.log(`bridge baseline median_ms=${fmtMs(bm)} mean_ms=${fmtMs(bmean)} runs=[${runs(base)}]`);
  console.log(`bridge ratio=${(km / bm).toFixed(3)} (goal <= ${BRIDGE_GOAL})`);
  return km / bm;
}

// ---- cold start to an interactive welcome screen -----------------------------------------

// The window sends window_quit_ready once its booted root has painted (two frames after the
// welcome screen rendered); the shell ends the process on it when told to.
const INTERACTIVE_COMMAND = 'window_quit_ready';

async function welcomeKivo(bin = KIVO) {
  const run = newRun();
  try {
    const r = await timedRun(run, bin, [], kivoEnv(run, { KIVO_EXIT_ON_COMMAND: INTERACTIVE_COMMAND }),
      COLD_RUN_TIMEOUT_MS);
    checkExit('kivo-desktop (welcome)', r);
    return r.ms;
  } finally {
    await cleanup(run);
  }
}

// The interface's initial JavaScript: the entry script and every chunk it imports
// statically (the module preloads of index.html), compressed as gzip and as Brotli.
function initialJs(dist = path.join(repoRoot, 'ui', 'dist')) {
  const zlib = createRequire(import.meta.url)('node:zlib');
  const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  const files = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
  let raw = 0;
  let gzip = 0;
  let brotli = 0;
  for (const f of new Set(files)) {
    const bytes = fs.readFileSync(path.join(dist, f));
    raw += bytes.length;
    gzip += zlib.gzipSync(bytes, { level: 9 }).length;
    brotli += zlib.brotliCompressSync(bytes).length;
  }
  return { files: files.length, raw, gzip, brotli };
}

async function welcome(opts) {
  console.log(`welcome: ${opts.runs} runs each, alternating, after one warm-up each`);
  await welcomeKivo();
  await coldBaseline();
  await coldBaseline('painted');
  const kivo = [];
  const base = [];
  const painted = [];
  for (let i = 0; i < opts.runs; i++) {
    kivo.push(await welcomeKivo());
    base.push(await coldBaseline());
    painted.push(await coldBaseline('painted'));
  }
  const k = median(kivo);
  const b = median(base);
  const p = median(painted);
  console.log(`welcome kivo median_ms=${fmtMs(k)} runs=[${kivo.map((v) => v.toFixed(0)).join(' ')}]`);
  console.log(`welcome baseline median_ms=${fmtMs(b)} runs=[${base.map((v) => v.toFixed(0)).join(' ')}]`);
  console.log(`welcome baseline_painted median_ms=${fmtMs(p)} runs=[${painted.map((v) => v.toFixed(0)).join(' ')}]`);
  console.log(`welcome ratio=${(k / b).toFixed(3)} (goal <= ${WELCOME_GOAL})`);
  // Like with like: kivo's figure ends once the frame painting its screen is done; the bare
  // window's first message comes before its page has painted at all.
  console.log(`welcome ratio_painted=${(k / p).toFixed(3)} (against the bare window once its page has painted)`);
  const js = initialJs();
  const kb = (n) => (n / 1024).toFixed(1);
  console.log(`welcome initial_js files=${js.files} raw_kb=${kb(js.raw)} gzip_kb=${kb(js.gzip)} brotli_kb=${kb(js.brotli)} (goal <= ${INITIAL_JS_GOAL_KB} compressed)`);
  if (opts.before) await welcomeAgainstBefore(opts, js);
  return k / b;
}

// The same start timed for another build of kivo (`--before`, say the tree before a change),
// alternating with this one in the same run, and the two initial scripts compared.
const BEFORE_GOAL = 1.05;
async function welcomeAgainstBefore(opts, js) {
  console.log(`welcome before: ${opts.runs} runs each of ${opts.before} and ${KIVO}, alternating, after one warm-up each`);
  await welcomeKivo(opts.before);
  await welcomeKivo();
  const before = [];
  const after = [];
  for (let i = 0; i < opts.runs; i++) {
    before.push(await welcomeKivo(opts.before));
    after.push(await welcomeKivo());
  }
  const b = median(before);
  const a = median(after);
  console.log(`welcome before median_ms=${fmtMs(b)} runs=[${before.map((v) => v.toFixed(0)).join(' ')}]`);
  console.log(`welcome after median_ms=${fmtMs(a)} runs=[${after.map((v) => v.toFixed(0)).join(' ')}]`);
  console.log(`welcome after/before=${(a / b).toFixed(3)} (goal <= ${BEFORE_GOAL})`);
  const dist = opts.beforeDist ?? path.join(path.dirname(path.dirname(opts.before)), 'ui', 'dist');
  // A build copied out of its tree has no interface folder beside it: its times still count,
  // only the bundle comparison is left out.
  if (!fs.existsSync(path.join(dist, 'index.html'))) {
    console.log(`welcome before initial_js: no ${dist}/index.html (give --before-dist DIST to compare the bundles)`);
    return;
  }
  const old = initialJs(dist);
  const kb = (n) => (n / 1024).toFixed(1);
  console.log(`welcome before initial_js files=${old.files} raw_kb=${kb(old.raw)} gzip_kb=${kb(old.gzip)} brotli_kb=${kb(old.brotli)}; after gzip_kb=${kb(js.gzip)} brotli_kb=${kb(js.brotli)} (goal: no larger)`);
}

// ---- memory of one window ------------------------------------------------------------------

// One line of a process's memory roll-up, in kB (0 when the process is gone).
function rollupKb(pid, field) {
  try {
    const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

const pssKb = (pid) => rollupKb(pid, 'Pss');
// Pages only this process maps: unlike PSS, not lowered by other programs sharing libraries.
const privateKb = (pid) => rollupKb(pid, 'Private_Clean') + rollupKb(pid, 'Private_Dirty');

// Anonymous pages (heaps, the script engine's, pixel buffers): what the process itself built,
// whatever other programs map of the same libraries.
const anonKb = (pid) => rollupKb(pid, 'Anonymous');

function comm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// With --smaps, each measured process's full mapping table is kept as NAME-ui.smaps and
// NAME-web-PID.smaps, for bench/lib/smaps-groups.mjs to say where the memory went.
let smapsDir = null;
let smapsCount = 0;

function keepSmaps(name, uiPid, web) {
  if (!smapsDir) return;
  fs.mkdirSync(smapsDir, { recursive: true });
  const copy = (pid, file) => {
    try {
      fs.writeFileSync(path.join(smapsDir, file), fs.readFileSync(`/proc/${pid}/smaps`));
    } catch { /* ended meanwhile */ }
  };
  const tag = `${name}-${++smapsCount}`;
  copy(uiPid, `${tag}-ui.smaps`);
  for (const pid of web) copy(pid, `${tag}-web-${pid}.smaps`);
}

// The UI process plus its web processes, found by the run's token.
function windowPss(run, uiPid, name) {
  const web = tokenPids(run.token).filter((pid) => comm(pid).startsWith('WebKitWebProces'));
  keepSmaps(name, uiPid, web);
  const sum = (f) => web.reduce((n, pid) => n + f(pid), 0);
  return {
    ui: pssKb(uiPid), web: sum(pssKb), webProcesses: web.length,
    uiPrivate: privateKb(uiPid), webPrivate: sum(privateKb),
    uiAnon: anonKb(uiPid), webAnon: sum(anonKb),
  };
}

function startHeld(run, file, args, env) {
  const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  run.pids.add(child.pid);
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  return { child, out: () => out, err: () => err };
}

async function until(test, what) {
  const end = Date.now() + MEMORY_READY_TIMEOUT_MS;
  while (!test()) {
    if (Date.now() > end) throw new Error(`${what} did not happen within ${MEMORY_READY_TIMEOUT_MS} ms`);
    await sleep(50);
  }
}

async function memoryKivo(settleMs, bin = KIVO) {
  const run = newRun();
  try {
    // The welcome window is up once the interface has declared itself ready: the shell
    // writes that to standard error when asked, without ending the process.
    const held = startHeld(run, bin, [], kivoEnv(run, { KIVO_NOTE_COMMAND: INTERACTIVE_COMMAND }));
    await until(() => held.err().includes(`kivo: command ${INTERACTIVE_COMMAND}`), 'the welcome window');
    await sleep(settleMs);
    const uiPid = headlessPid(run.dir) ?? held.child.pid;
    return windowPss(run, uiPid, bin === KIVO ? 'kivo' : 'before');
  } finally {
    await cleanup(run);
  }
}

// The bare window with its own empty page, or (`page DIR`, the memory floor) with a given one.
async function memoryBaseline(settleMs, args = ['hold'], name = 'baseline') {
  const run = newRun();
  try {
    const held = startHeld(run, BASELINE, args, runEnv(run, {}));
    await until(() => held.out().includes('ready'), `the ${name} page`);
    await sleep(settleMs);
    return windowPss(run, held.child.pid, name);
  } finally {
    await cleanup(run);
  }
}

async function memory(opts) {
  const runs = Math.min(opts.runs, 5);
  smapsDir = opts.smaps;
  console.log(`memory: ${runs} runs each, alternating; PSS of the UI process plus its web processes, ${opts.settleMs} ms after the window is up`);
  // With --before, another build of kivo takes its turn in every round as well, so that a
  // change is judged against the tree before it under the same load.
  if (opts.before) console.log(`memory before: ${opts.before} alternates with ${KIVO}`);
  const kivo = [];
  const base = [];
  const before = [];
  for (let i = 0; i < runs; i++) {
    kivo.push(await memoryKivo(opts.settleMs));
    base.push(await memoryBaseline(opts.settleMs));
    if (opts.before) before.push(await memoryKivo(opts.settleMs, opts.before));
  }
  const total = (r) => r.ui + r.web;
  const k = median(kivo.map(total));
  const b = median(base.map(total));
  const show = (rs) => rs.map((r) => `${r.ui}+${r.web}`).join(' ');
  console.log(`memory kivo median_pss_kb=${k} runs_ui+web_kb=[${show(kivo)}]`);
  console.log(`memory baseline median_pss_kb=${b} runs_ui+web_kb=[${show(base)}]`);
  if (opts.before) {
    const p = median(before.map(total));
    console.log(`memory before median_pss_kb=${p} runs_ui+web_kb=[${show(before)}] ratio=${(p / b).toFixed(3)}; after/before=${(k / p).toFixed(3)}`);
  }
  const priv = (rs) => `${median(rs.map((r) => r.uiPrivate))}+${median(rs.map((r) => r.webPrivate))}`;
  console.log(`memory private_kb ui+web medians: kivo ${priv(kivo)} baseline ${priv(base)}${opts.before ? ` before ${priv(before)}` : ''}`);
  const anon = (rs) => `${median(rs.map((r) => r.uiAnon))}+${median(rs.map((r) => r.webAnon))}`;
  console.log(`memory anonymous_kb ui+web medians: kivo ${anon(kivo)} baseline ${anon(base)}${opts.before ? ` before ${anon(before)}` : ''}`);
  // The same sums as ratios, so that the record keeps them: private memory is the one other
  // programs running the same libraries lower (their pages are then shared).
  const sumMedian = (rs, ui, web) => median(rs.map((r) => r[ui] + r[web]));
  const ratioOf = (ui, web) => (sumMedian(kivo, ui, web) / sumMedian(base, ui, web)).toFixed(3);
  console.log(`memory ratio_private=${ratioOf('uiPrivate', 'webPrivate')} ratio_anonymous=${ratioOf('uiAnon', 'webAnon')} (ui+web, beside the PSS ratio)`);
  console.log(`memory ratio=${(k / b).toFixed(3)} (goal <= ${MEMORY_GOAL})`);
  return k / b;
}

// ---- the memory floor ---------------------------------------------------------------------

// What a window's memory is made of, each part in the bare window (the baseline) so that only
// the page differs: "static" is the welcome screen's document and style sheet as the real window
// has them, with no script; "react" is the same document drawn by React 19 from that markup
// (bench/baseline/floor-react.js) with no interface code; "kivo" is the real window. The memory
// goal's budget above the React page is what the interface's own code may take.
const SNAPSHOT_TIMEOUT_MS = 60_000;
const SNAPSHOT_SCRIPT = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const until = Date.now() + ${SNAPSHOT_TIMEOUT_MS};
    while (!document.querySelector('[data-testid="welcome"]')) {
      if (Date.now() > until) throw new Error('the welcome screen did not come up');
      await new Promise((r) => setTimeout(r, 100));
    }
    await new Promise((r) => setTimeout(r, 1000));
    const html = document.documentElement;
    const attrs = [...html.attributes].map((a) => [a.name, a.value]);
    const body = document.body.cloneNode(true);
    for (const s of body.querySelectorAll('script')) s.remove();
    const tree = (node) => node.nodeType === Node.TEXT_NODE ? node.data
      : node.nodeType !== Node.ELEMENT_NODE ? null
      : [node.localName, [...node.attributes].map((a) => [a.name, a.value]), [...node.childNodes].map(tree).filter((c) => c !== null)];
    const sheets = [];
    const files = {};
    const base64 = (buf) => { let t = ''; const b = new Uint8Array(buf); for (let i = 0; i < b.length; i += 0x8000) t += String.fromCharCode(...b.subarray(i, i + 0x8000)); return btoa(t); };
    for (const link of document.querySelectorAll('link[rel="stylesheet"]')) {
      const url = new URL(link.href);
      const text = await (await fetch(url)).text();
      sheets.push(url.pathname);
      files[url.pathname] = base64(new TextEncoder().encode(text));
      for (const m of text.matchAll(/url\\(([^)]+)\\)/g)) {
        const ref = new URL(m[1].replace(/^["']|["']$/g, ''), url);
        if (ref.origin !== location.origin || files[ref.pathname]) continue;
        const r = await fetch(ref);
        if (r.ok) files[ref.pathname] = base64(await r.arrayBuffer());
      }
    }
    return { attrs, body: body.innerHTML, tree: [...body.childNodes].map(tree).filter((c) => c !== null), sheets, files };
  })().then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e && e.message || e) }));
`;

const escapeAttr = (v) => v.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

// The snapshot's elements as the module JSX would compile them to: one createElement call per
// element, its attributes as React props.
const RENAMED_PROPS = { class: 'className', for: 'htmlFor', tabindex: 'tabIndex', readonly: 'readOnly', maxlength: 'maxLength', colspan: 'colSpan', rowspan: 'rowSpan' };
// Present-or-absent attributes: React reads an empty string as false.
const BOOLEAN_PROPS = new Set(['hidden', 'inert', 'disabled', 'checked', 'selected', 'multiple', 'open', 'autofocus', 'readonly', 'required']);

function styleObject(text) {
  const style = {};
  for (const part of text.split(';')) {
    const colon = part.indexOf(':');
    const name = colon < 0 ? '' : part.slice(0, colon).trim();
    if (name) style[name.startsWith('--') ? name : name.replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = part.slice(colon + 1).trim();
  }
  return style;
}

function elementModule(tree) {
  const call = (node, key) => {
    if (typeof node === 'string') return JSON.stringify(node);
    const [tag, attrs, children] = node;
    const props = { key };
    for (const [name, value] of attrs) {
      if (name === 'style') props.style = styleObject(value);
      else props[RENAMED_PROPS[name] ?? name] = BOOLEAN_PROPS.has(name) ? true : value;
    }
    return `h(${JSON.stringify(tag)}, ${JSON.stringify(props)}${children.map((c, i) => `, ${call(c, i)}`).join('')})`;
  };
  return `import { createElement as h } from 'react';\nexport default [${tree.map(call).join(',\n')}];\n`;
}

async function floorPages(dir) {
  const r = await withKivoPage(SNAPSHOT_TIMEOUT_MS * 2, (driver) => driver.executeAsyncScript(SNAPSHOT_SCRIPT));
  if (!r.ok) throw new Error(`the welcome screen's snapshot failed: ${r.error}`);
  const { attrs, body, tree, sheets, files } = r.value;
  const html = attrs.map(([k, v]) => ` ${k}="${escapeAttr(v)}"`).join('');
  const head = `<meta charset="UTF-8"><title>kivo</title>${sheets.map((h) => `<link rel="stylesheet" href="${escapeAttr(h)}">`).join('')}`;
  const pages = {
    static: `<!doctype html><html${html}><head>${head}</head><body>${body}</body></html>`,
    react: `<!doctype html><html${html}><head>${head}<script type="module" src="/floor.js"></script></head>` +
      '<body><div id="floor"></div></body></html>',
  };
  const out = {};
  for (const [name, page] of Object.entries(pages)) {
    const root = path.join(dir, name);
    for (const [file, data] of Object.entries(files)) {
      const target = path.join(root, path.normalize(file).replace(/^(\.\.[/\\])+/, ''));
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, Buffer.from(data, 'base64'));
    }
    fs.writeFileSync(path.join(root, 'index.html'), page);
    out[name] = root;
  }
  // The React page is built with the interface's own React and bundler.
  const vite = path.join(repoRoot, 'ui', 'node_modules', 'vite', 'bin', 'vite.js');
  const snapshot = path.join(dir, 'snapshot.js');
  fs.writeFileSync(snapshot, elementModule(tree));
  const build = newRun();
  try {
    const built = await timedRun(build, process.execPath,
      [vite, 'build', '--config', path.join(repoRoot, 'bench', 'baseline', 'floor.vite.config.mjs')],
      runEnv(build, { KIVO_FLOOR_OUT: out.react, KIVO_FLOOR_SNAPSHOT: snapshot }), COLD_RUN_TIMEOUT_MS);
    checkExit('the React page build', built);
  } finally {
    await cleanup(build);
  }
  const elements = (node) => (typeof node === 'string' ? 0 : 1 + node[2].reduce((n, c) => n + elements(c), 0));
  return { ...out, elements: tree.reduce((n, c) => n + elements(c), 0) };
}

async function floor(opts) {
  const runs = Math.min(opts.runs, 5);
  smapsDir = opts.smaps;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-floor-'));
  try {
    const pages = await floorPages(dir);
    console.log(`floor: ${runs} runs each, alternating; private memory of the UI process plus its web processes, ${opts.settleMs} ms after each window is up`);
    console.log(`floor pages: the welcome screen's document (${pages.elements} elements) and style sheet, with no script (static) and drawn by React 19 (react), in the bare window`);
    const sides = { bare: [], static: [], react: [], kivo: [] };
    for (let i = 0; i < runs; i++) {
      sides.bare.push(await memoryBaseline(opts.settleMs));
      sides.static.push(await memoryBaseline(opts.settleMs, ['page', pages.static], 'static'));
      sides.react.push(await memoryBaseline(opts.settleMs, ['page', pages.react], 'react'));
      sides.kivo.push(await memoryKivo(opts.settleMs));
    }
    const total = (rs) => median(rs.map((r) => r.uiPrivate + r.webPrivate));
    const bare = total(sides.bare);
    for (const [name, rs] of Object.entries(sides)) {
      const parts = `${median(rs.map((r) => r.uiPrivate))}+${median(rs.map((r) => r.webPrivate))}`;
      console.log(`floor ${name} private_kb=${total(rs)} ui+web medians=${parts}${name === 'bare' ? '' : ` ratio_private=${(total(rs) / bare).toFixed(3)}`}`);
    }
    const mb = (kb) => (kb / 1024).toFixed(1);
    const budget = MEMORY_GOAL * bare - total(sides.react);
    const taken = total(sides.kivo) - total(sides.react);
    console.log(budget >= 0
      ? `floor budget: the memory goal (${MEMORY_GOAL}) leaves ${mb(budget)} MB above the React page for the interface's own code; it takes ${mb(taken)} MB`
      : `floor budget: the memory goal (${MEMORY_GOAL}) lies ${mb(-budget)} MB below the React page alone; the interface's own code takes ${mb(taken)} MB above it`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// ---- bridge throughput -----------------------------------------------------------------

// Runs in the page: opens the project, then times whole project_list calls (answer parsed
// and in the caller's hands). Each call takes far longer than the clock's millisecond
// steps, so calls are timed one by one. The last answer goes back as JSON text: the
// baseline answers with that same text.
const THROUGHPUT_SCRIPT = `
  const [path, warm, count, done] = arguments;
  const internals = window.__KIVO_INTERNALS__;
  (async () => {
    const opened = await internals.invoke('project_open', { path });
    const call = () => internals.invoke('project_list', { root: opened.root });
    let last;
    for (let i = 0; i < warm; i++) last = await call();
    const times = [];
    for (let i = 0; i < count; i++) {
      const t0 = performance.now();
      last = await call();
      times.push(performance.now() - t0);
    }
    const mean = times.reduce((a, b) => a + b, 0) / count;
    const middle = (ts) => {
      ts.sort((a, b) => a - b);
      const mid = ts.length >> 1;
      return ts.length % 2 ? ts[mid] : (ts[mid - 1] + ts[mid]) / 2;
    };
    const median = middle(times);
    // Then calls right after a save (the same text again), which walk the tree anew: what
    // a listing costs when the project did change. Reported, not part of the ratio.
    const changed = [];
    for (let i = 0; i < count; i++) {
      await internals.invoke('fs_write_text', { root: opened.root, path: 'pkg-000/module-00.ts', content: 'export {};\\n' });
      const t0 = performance.now();
      const again = await call();
      changed.push(performance.now() - t0);
      if (again.entries.length !== last.entries.length) throw new Error('a listing after a save lost entries');
    }
    done({ median, mean, changed: middle(changed), entries: last.entries.length, text: JSON.stringify(last) });
  })().catch((e) => done({ error: String(e && e.message || e) }));
`;

const LIST_WARMUP = 2;

function makeTree(dir) {
  for (let d = 0; d < TREE_FOLDERS; d++) {
    const folder = path.join(dir, `pkg-${String(d).padStart(3, '0')}`);
    fs.mkdirSync(folder, { recursive: true });
    for (let f = 0; f < TREE_FILES_PER_FOLDER; f++) {
      fs.writeFileSync(path.join(folder, `module-${String(f).padStart(2, '0')}.ts`), 'export {};\n');
    }
  }
}

async function throughputKivo(opts, tree) {
  return withKivoPage(THROUGHPUT_SCRIPT_TIMEOUT_MS, async (driver) => {
    const r = await driver.executeAsyncScript(THROUGHPUT_SCRIPT, tree, LIST_WARMUP, opts.listCalls);
    if (r.error) throw new Error(`the listing loop failed: ${r.error}`);
    return r;
  });
}

async function throughputBaseline(opts, textFile) {
  const run = newRun();
  try {
    const r = await timedRun(run, BASELINE, ['text', textFile, String(opts.listCalls), String(LIST_WARMUP)],
      runEnv(run, {}), THROUGHPUT_SCRIPT_TIMEOUT_MS);
    checkExit('baseline text', r);
    const median = /median_ms=([\d.]+)/.exec(r.out);
    const mean = /mean_ms=([\d.]+)/.exec(r.out);
    const entries = /entries=(-?\d+)/.exec(r.out);
    if (!median) throw new Error(`baseline text printed no median:\n${r.out}${r.err}`);
    return { median: Number(median[1]), mean: mean ? Number(mean[1]) : NaN, entries: entries ? Number(entries[1]) : -1 };
  } finally {
    await cleanup(run);
  }
}

async function throughput(opts) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-tree-'));
  try {
    const tree = path.join(work, 'project');
    makeTree(tree);
    const textFile = path.join(work, 'answer.json');
    console.log(`throughput: project_list of ${TREE_FOLDERS * (TREE_FILES_PER_FOLDER + 1)} entries, ` +
      `${opts.listCalls} calls after ${LIST_WARMUP} warm-up calls, ${opts.bridgeRuns} run(s) each`);
    const kivo = [];
    const base = [];
    for (let i = 0; i < opts.bridgeRuns; i++) {
      const k = await throughputKivo(opts, tree);
      // The baseline answers with exactly the text the shell's last answer amounts to.
      fs.writeFileSync(textFile, k.text);
      if (i === 0) console.log(`throughput answer entries=${k.entries} bytes=${Buffer.byteLength(k.text)}`);
      kivo.push(k);
      const b = await throughputBaseline(opts, textFile);
      if (b.entries !== k.entries) throw new Error(`the baseline parsed ${b.entries} entries, the shell ${k.entries}`);
      base.push(b);
    }
    const km = median(kivo.map((r) => r.median));
    const bm = median(base.map((r) => r.median));
    const runs = (rs) => rs.map((r) => r.median.toFixed(1)).join(' ');
    console.log(`throughput kivo median_ms=${fmtMs(km)} mean_ms=${fmtMs(median(kivo.map((r) => r.mean)))} runs=[${runs(kivo)}]`);
    console.log(`throughput kivo after_change median_ms=${fmtMs(median(kivo.map((r) => r.changed)))} runs=[${kivo.map((r) => r.changed.toFixed(1)).join(' ')}] (not in the ratio)`);
    console.log(`throughput baseline median_ms=${fmtMs(bm)} mean_ms=${fmtMs(median(base.map((r) => r.mean)))} runs=[${runs(base)}]`);
    console.log(`throughput ratio=${(km / bm).toFixed(3)} (goal <= ${THROUGHPUT_GOAL}: ${km / bm <= THROUGHPUT_GOAL ? 'met' : 'missed'})`);
    return km / bm;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// ---- main --------------------------------------------------------------------------------

const opts = parseArgs(process.argv.slice(2));
for (const [what, file] of [['kivo-desktop', KIVO], ['baseline', BASELINE]]) {
  if (!fs.existsSync(file)) {
    console.error(`bench: ${what} is missing at ${file}`);
    process.exit(1);
  }
}
let failed = false;
// The floor says what a window's memory is made of; it runs when asked for.
for (const [name, fn] of [['cold', coldStart], ['welcome', welcome], ['memory', memory], ['floor', floor], ['bridge', bridge], ['throughput', throughput]]) {
  if (opts.only ? opts.only !== name : name === 'floor') continue;
  try {
    await fn(opts);
  } catch (e) {
    failed = true;
    console.error(`bench: ${name} failed: ${e.stack || e.message}`);
    cleanupAllNow();
  }
}
cleanupAllNow();
process.exit(failed ? 1 : 0);
