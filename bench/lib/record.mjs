// Runs one benchmark driver and keeps a record of the run: the driver's output passes through
// unchanged, and when it ends one JSON line is appended to bench/results/<id>.jsonl with the
// date, the commit, the machine's load and every line of the output that states a ratio or a
// goal. `bench/table` builds the current figures from these records.
//
// Drivers call it through bench/lib/record.sh; by hand:
//   node bench/lib/record.mjs bench/pulls/run-azure [options for the driver]
// KIVO_BENCH_RECORD=print writes the record to standard output ("bench-record: {...}") instead
// of the results folder (for a CI job that keeps its log), =off keeps no record;
// KIVO_BENCH_RESULTS picks another results folder.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const benchDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const repo = path.dirname(benchDir);

// The id of a driver is its path below bench/ without the "run" in its name:
// bench/run → "window", bench/pulls/run → "pulls", bench/pulls/run-azure → "pulls/azure".
export function benchId(driver) {
  const rel = path.relative(benchDir, path.resolve(driver));
  const dir = path.dirname(rel);
  const name = path.basename(rel).replace(/^run-?/, '');
  if (dir === '.') return name || 'window';
  return name ? `${dir}/${name}` : dir;
}

// Lines that carry a figure worth keeping: a ratio, a goal, or a met / not met verdict.
export function figureLines(text) {
  const out = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.length > 400) continue;
    // Whole words only: "Operation" (the session bus's own complaints) holds no ratio.
    if (/(?<![a-z])ratio|\bgoal\b|\bmet\b/i.test(line)) out.push(line);
  }
  return out.slice(0, 80);
}

function git(...args) {
  try {
    return execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return null;
  }
}

export function makeRecord(id, args, exit, output, started) {
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).map(Number);
  const status = git('status', '--porcelain', '--untracked-files=no');
  // The part of a driver a run was: `--only X`, or a first word naming it (`bench/agent/run kinds`).
  const at = args.indexOf('--only');
  const only = at >= 0 && at + 1 < args.length ? args[at + 1] : args.length > 0 && /^[a-z][a-z-]*$/.test(args[0]) ? args[0] : null;
  return {
    bench: id,
    only,
    date: new Date(started).toISOString(),
    seconds: Math.round((Date.now() - started) / 100) / 10,
    commit: git('rev-parse', '--short=10', 'HEAD'),
    dirty: status === null ? null : status.length > 0,
    load,
    cores: os.cpus().length,
    args,
    exit,
    figures: figureLines(output),
  };
}

export function keep(record) {
  const mode = process.env.KIVO_BENCH_RECORD || 'file';
  if (mode === 'off') return;
  const line = JSON.stringify(record);
  if (mode === 'print') {
    process.stdout.write(`bench-record: ${line}\n`);
    return;
  }
  const dir = process.env.KIVO_BENCH_RESULTS || path.join(benchDir, 'results');
  fs.mkdirSync(path.join(dir, path.dirname(record.bench)), { recursive: true });
  fs.appendFileSync(path.join(dir, `${record.bench}.jsonl`), `${line}\n`);
}

async function main() {
  const [driver, ...args] = process.argv.slice(2);
  if (!driver) {
    process.stderr.write('usage: node bench/lib/record.mjs <driver> [driver options]\n');
    process.exit(2);
  }
  const id = benchId(driver);
  const started = Date.now();
  const child = spawn(driver, args, {
    stdio: ['inherit', 'pipe', 'pipe'],
    env: { ...process.env, KIVO_BENCH_RECORDING: '1' },
  });
  let output = '';
  const pass = (to) => (chunk) => {
    to.write(chunk);
    if (output.length < 4 << 20) output += chunk.toString('utf8');
  };
  child.stdout.on('data', pass(process.stdout));
  child.stderr.on('data', pass(process.stderr));
  for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => child.kill(sig));
  const exit = await new Promise((resolve) => {
    child.on('error', (e) => {
      process.stderr.write(`bench: could not start ${driver}: ${e.message}\n`);
      resolve(127);
    });
    child.on('close', (code, signal) => resolve(code ?? (signal ? 128 : 1)));
  });
  keep(makeRecord(id, args, exit, output, started));
  process.exit(exit);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
