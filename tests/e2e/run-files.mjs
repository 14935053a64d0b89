#!/usr/bin/env node
// Runs the end-to-end files side by side: each file gets an X display of its own (Xvfb,
// 1920x1080, which picks a free display number itself) and a private session bus
// (dbus-run-session), so that a window manager one file starts, the desktop's single-instance
// name and the windows on screen belong to that file alone. Each file's output is printed
// whole once it ends; what failed is summed up again at the end, and the exit status is 1 when
// any file failed. A failure fails: no file is run again unless KIVO_E2E_RETRIES asks for it
// (by hand, to tell a flaky file from a fault; a file that passes only then is still named).
//
//   node run-files.mjs [--jobs N] [file.test.mjs ...]     (default: every *.test.mjs, KIVO_E2E_JOBS or 4)
//   KIVO_E2E_STEPS=/tmp/steps.jsonl node run-files.mjs ...   (also prints where each file's time went)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// Durations of the last run, so that the longest files start first and no long file is left
// for the end; a fresh checkout orders by size.
const timesFile = path.join(process.env.KIVO_BUILD_DIR || path.join(here, '../../build'), 'e2e-times.json');

function parseArgs(argv) {
  let jobs = Number(process.env.KIVO_E2E_JOBS || 4);
  const files = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--jobs') jobs = Number(argv[++i]);
    else if (argv[i].startsWith('--jobs=')) jobs = Number(argv[i].slice(7));
    else files.push(argv[i]);
  }
  if (!Number.isInteger(jobs) || jobs < 1) throw new Error('--jobs wants a whole number of at least 1');
  return { jobs, files };
}

function readTimes() {
  try { return JSON.parse(fs.readFileSync(timesFile, 'utf8')); } catch { return {}; }
}

const running = new Set();

function startXvfb() {
  return new Promise((resolve, reject) => {
    // -displayfd: the server chooses a free number and writes it to the pipe once it listens,
    // so parallel starts (here or by anyone else on the machine) never race for one.
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'], detached: true });
    running.add(x);
    let err = '';
    let got = '';
    x.stderr.on('data', (d) => { err += d; });
    x.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) resolve({ proc: x, display: `:${got.trim()}` });
    });
    x.on('error', reject);
    x.on('exit', (code) => { running.delete(x); reject(new Error(`Xvfb ended (${code}) before it listened\n${err}`)); });
  });
}

function endGroup(proc) {
  try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* already gone */ }
}

// With KIVO_E2E_STEPS naming a file, the runner and the harness stamp each step there (see
// stamp() in lib/harness.mjs); the run ends with each file's steps, in ms from its start.
const stepsFile = process.env.KIVO_E2E_STEPS;
function stamp(file, step) {
  if (stepsFile) fs.appendFileSync(stepsFile, `${JSON.stringify({ file, step, t: Date.now() })}\n`);
}

function printSteps(files) {
  let lines = [];
  try { lines = fs.readFileSync(stepsFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)); } catch { return; }
  for (const f of files) {
    const mine = lines.filter((l) => l.file === f);
    if (mine.length === 0) continue;
    const t0 = mine[0].t;
    let prev = t0;
    console.log(`\nsteps of ${f}:`);
    for (const l of mine) {
      console.log(`  ${String(l.t - t0).padStart(6)} ms  (+${String(l.t - prev).padStart(5)})  ${l.step}`);
      prev = l.t;
    }
  }
}

// How long one file may run before it is ended as hung: its cases have no clock of their own
// (a file runs as a plain node program, see below).
const FILE_LIMIT_MS = 600_000;

// A display started ahead, for a file not yet chosen; a failed start is told to whoever takes it.
function startSpareXvfb() {
  const x = startXvfb();
  x.catch(() => {});
  return x;
}

// An X server ended by SIGTERM removes its lock file and socket; one killed outright leaves
// them behind, and two servers starting at once (here or anyone else's on the machine) may
// then both take the stale number, one of them losing its socket to the other. So it is asked
// to end first, and killed only when it has not ended a moment later.
function endXvfb(x) {
  const { proc } = x;
  running.delete(proc);
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  try { process.kill(-proc.pid, 'SIGTERM'); } catch { return; }
  const kill = setTimeout(() => endGroup(proc), 3000);
  proc.once('exit', () => clearTimeout(kill));
}

// Whether a client can open the display now: a server may be running and still not be
// reachable (its socket taken over by another server that took the same number).
function answers(display) {
  return new Promise((resolve) => {
    const p = spawn('xprop', ['-display', display, '-root', '-len', '0', 'RESOURCE_MANAGER'], { stdio: 'ignore' });
    p.on('error', () => resolve(false));
    p.on('exit', (code) => resolve(code === 0));
  });
}

// Runs one file on `display` (a promise of a started Xvfb; a fresh one by default).
async function runFile(file, display = startXvfb()) {
  const started = Date.now();
  let x;
  try {
    x = await display;
    // A display started ahead that has ended meanwhile, or that no client can open, is no
    // use: a fresh one.
    if (x.proc.exitCode !== null || x.proc.signalCode !== null || !(await answers(x.display))) {
      endXvfb(x);
      x = await startXvfb();
    }
    stamp(file, 'display listening');
  } catch (e) {
    return { file, ok: false, ms: Date.now() - started, output: String(e.message) };
  }
  const env = { ...process.env, DISPLAY: x.display, KIVO_E2E_FILE: file };
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.XAUTHORITY;
  // Window titles hold more than ASCII ("site — kivo"), and xdotool matches them only when it
  // can decode them: a run with no locale at all (env -i) is given the UTF-8 one every desktop
  // session has.
  if (!env.LC_ALL && !env.LC_CTYPE && !env.LANG) env.LANG = 'C.UTF-8';
  // The file runs as a plain node program with the one-line-per-case reporter: `node --test`
  // would start a second node process for it, a second or so of each file's time on a busy
  // machine. The exit status is 1 when a case failed all the same; a hung file is ended at
  // FILE_LIMIT_MS.
  const child = spawn('dbus-run-session', ['--', process.execPath, '--test-reporter=spec', file],
    { cwd: here, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  running.add(child);
  stamp(file, 'file started');
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const limit = setTimeout(() => {
    output += `\n===== ${file} still ran after ${FILE_LIMIT_MS / 1000} s: ended as hung\n`;
    endGroup(child);
  }, FILE_LIMIT_MS);
  const code = await new Promise((resolve) => {
    child.on('error', (e) => { output += `\n${e.message}`; resolve(-1); });
    child.on('close', (c, signal) => resolve(signal ? `signal ${signal}` : c));
  });
  clearTimeout(limit);
  running.delete(child);
  stamp(file, 'file ended');
  // Whatever the file left behind in its own process group (an application, a window manager)
  // goes with it, then its display.
  endGroup(child);
  endXvfb(x);
  stamp(file, 'display ended');
  return { file, ok: code === 0, code, ms: Date.now() - started, output };
}

async function main() {
  const { jobs, files: asked } = parseArgs(process.argv.slice(2));
  const files = asked.length > 0 ? asked.map((f) => path.basename(f))
    : fs.readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
  const times = readTimes();
  const weight = (f) => times[f] ?? fs.statSync(path.join(here, f)).size;
  const queue = [...files].sort((a, b) => weight(b) - weight(a));
  const results = [];
  const t0 = Date.now();
  const worker = async () => {
    // The next file's display starts while this one runs, so a file does not wait for its own.
    let spare = null;
    for (let f = queue.shift(); f !== undefined; f = queue.shift()) {
      const display = spare ?? startXvfb();
      spare = queue.length > 0 ? startSpareXvfb() : null;
      const r = await runFile(f, display);
      results.push(r);
      process.stdout.write(`\n===== ${r.ok ? 'ok' : 'FAILED'} ${f} (${(r.ms / 1000).toFixed(1)} s)\n${r.output}`);
    }
    // Another worker took the last file.
    spare?.then(endXvfb, () => {});
  };
  await Promise.all(Array.from({ length: Math.min(jobs, files.length) }, worker));
  // Files no longer in the folder are dropped, so the record does not grow with old names.
  const next = Object.fromEntries(Object.entries(times).filter(([f]) => fs.existsSync(path.join(here, f))));
  for (const r of results) next[r.file] = r.ms;
  try { fs.writeFileSync(timesFile, `${JSON.stringify(next, null, 1)}\n`); } catch { /* no build folder: order by size next time */ }
  if (stepsFile) printSteps(files);
  const firstFailed = results.filter((r) => !r.ok);
  console.log(`\n===== ${results.length - firstFailed.length} of ${results.length} end-to-end files passed in ${((Date.now() - t0) / 1000).toFixed(1)} s, ${jobs} at a time`);
  // Asked for by hand only: a failed file run again on its own, both runs' failures printed.
  const retries = Number(process.env.KIVO_E2E_RETRIES ?? 0);
  const failed = [];
  const flaky = [];
  for (const r of firstFailed) {
    let last = r;
    for (let i = 0; i < retries && !last.ok; i++) {
      last = await runFile(r.file);
      process.stdout.write(`\n===== run again: ${last.ok ? 'ok' : 'FAILED'} ${r.file} (${(last.ms / 1000).toFixed(1)} s)\n${last.ok ? '' : last.output}`);
    }
    (last.ok ? flaky : failed).push({ first: r, last });
  }
  for (const { first } of flaky) console.log(`\npassed only when run again: ${first.file}\n${digest(first.output)}`);
  for (const { first, last } of failed) console.log(`\nFAILED ${first.file} (exit ${last.code})\n${digest(last.output)}`);
  console.log(`\n===== ${results.length - failed.length} of ${results.length} end-to-end files passed${flaky.length ? ` (${flaky.length} of them when run again)` : ''}`);
  for (const { first, last } of failed) console.log(`FAILED ${first.file} (exit ${last.code})`);
  process.exitCode = failed.length > 0 ? 1 : 0;
}

// The lines of a file's output that say what failed and where, for the end of a long log.
function digest(output) {
  const lines = output.split('\n');
  const keep = [];
  lines.forEach((l, i) => {
    if (/✖|Error|timed out|ended as hung|assert|expected|actual|at .*\.test\.mjs:\d+/.test(l) && !/dbus-daemon|AccessDenied/.test(l)) keep.push(`  ${l.trimEnd().slice(0, 300)}`);
  });
  return [...new Set(keep)].slice(0, 40).join('\n');
}

for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    for (const p of running) endGroup(p);
    process.exit(130);
  });
}

main().catch((e) => {
  console.error(e);
  for (const p of running) endGroup(p);
  process.exit(1);
});
