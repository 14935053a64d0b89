// The benchmarks' run records: a driver that sources bench/lib/record.sh runs again under
// bench/lib/record.mjs, its output passes through unchanged, its exit status is kept, and one
// JSON line lands under the results folder; bench/table builds the current rows from them.
// The scripts are copied into a scratch bench/ folder so the project's own records are left
// alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function scratchBench() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-records-'));
  const bench = path.join(root, 'bench');
  fs.mkdirSync(path.join(bench, 'lib'), { recursive: true });
  for (const f of ['lib/record.mjs', 'lib/record.sh', 'table']) fs.copyFileSync(path.join(repo, 'bench', f), path.join(bench, f));
  fs.chmodSync(path.join(bench, 'table'), 0o755);
  fs.mkdirSync(path.join(bench, 'zz'));
  const driver = path.join(bench, 'zz', 'run-thing');
  fs.writeFileSync(driver, [
    '#!/bin/sh',
    '# A driver as the others are written: options, a ratio line, a failure status.',
    '. "$(dirname "$0")/../lib/record.sh"',
    'echo "thing kivo median_ms=12.5 args=$*"',
    'echo "thing ratio=1.25 (goal <= 1.5): met"',
    'echo "nothing to keep here"',
    '# The session bus a driver runs under says this on its own; "Operation" is no ratio.',
    'echo "dbus-daemon[1]: org.freedesktop.DBus.Error.AccessDenied: Failed to set fd limit to 65536: Operation not permitted" >&2',
    'echo "thing other ratio=3 (goal <= 2): missed" >&2',
    'exit "${THING_EXIT:-0}"',
    '',
  ].join('\n'));
  fs.chmodSync(driver, 0o755);
  return { root, bench, driver, results: path.join(root, 'results') };
}

function run(cmd, args, env) {
  return spawnSync(cmd, args, { encoding: 'utf8', env: { ...process.env, KIVO_BENCH_RECORDING: '', ...env } });
}

test('a driver run keeps one record and passes its output and status through', () => {
  const s = scratchBench();
  try {
    const first = run(s.driver, ['--only', 'fast', 'x y'], { KIVO_BENCH_RESULTS: s.results, THING_EXIT: '3' });
    assert.equal(first.status, 3, 'the driver\'s exit status is the caller\'s');
    assert.match(first.stdout, /^thing kivo median_ms=12\.5 args=--only fast x y\nthing ratio=1\.25 .*\nnothing to keep here\n$/);
    assert.match(first.stderr, /thing other ratio=3/);
    const second = run(s.driver, [], { KIVO_BENCH_RESULTS: s.results });
    assert.equal(second.status, 0);

    const lines = fs.readFileSync(path.join(s.results, 'zz', 'thing.jsonl'), 'utf8').trim().split('\n');
    assert.equal(lines.length, 2, 'one line per run, appended');
    const [a, b] = lines.map((l) => JSON.parse(l));
    assert.equal(a.bench, 'zz/thing');
    assert.equal(a.only, 'fast');
    assert.deepEqual(a.args, ['--only', 'fast', 'x y']);
    assert.equal(a.exit, 3);
    assert.deepEqual(a.figures, ['thing ratio=1.25 (goal <= 1.5): met', 'thing other ratio=3 (goal <= 2): missed']);
    assert.equal(a.load.length, 3);
    assert.ok(!Number.isNaN(Date.parse(a.date)));
    assert.equal(b.only, null);

    const printed = run(s.driver, [], { KIVO_BENCH_RESULTS: s.results, KIVO_BENCH_RECORD: 'print' });
    const record = printed.stdout.split('\n').find((l) => l.startsWith('bench-record: '));
    assert.equal(JSON.parse(record.slice('bench-record: '.length)).bench, 'zz/thing');
    const off = run(s.driver, [], { KIVO_BENCH_RESULTS: s.results, KIVO_BENCH_RECORD: 'off' });
    assert.equal(off.status, 0);
    assert.equal(fs.readFileSync(path.join(s.results, 'zz', 'thing.jsonl'), 'utf8').trim().split('\n').length, 2, 'printed and switched-off runs write nothing');
  } finally {
    fs.rmSync(s.root, { recursive: true, force: true });
  }
});

test('the table writes each benchmark\'s current rows between its marks', () => {
  const s = scratchBench();
  try {
    const put = (id, rec) => {
      fs.mkdirSync(path.dirname(path.join(s.results, `${id}.jsonl`)), { recursive: true });
      fs.appendFileSync(path.join(s.results, `${id}.jsonl`), `${JSON.stringify({ bench: id, load: [1.5, 1, 1], exit: 0, ...rec })}\n`);
    };
    put('zz/thing', { only: null, date: '2026-01-01T00:00:00Z', commit: 'aaa', figures: ['old ratio=2'] });
    put('zz/thing', { only: 'fast', date: '2026-01-03T00:00:00Z', commit: 'ccc', dirty: true, figures: ['fast ratio=1.1'] });
    put('zz/thing', { only: null, date: '2026-01-02T00:00:00Z', commit: 'bbb', figures: ['whole ratio=1.5'] });
    put('other', { only: null, date: '2026-01-02T00:00:00Z', commit: null, source: 'notes', exit: 1, figures: ['x ratio=9'] });
    put('unmet', { only: null, date: '2026-01-02T00:00:00Z', commit: 'ddd', exit: 3, figures: ['y ratio=2 (goal <= 1.5): not met'] });
    fs.writeFileSync(path.join(s.bench, 'README.md'), [
      '# B', '<!-- current: zz/thing -->', 'stale', '<!-- /current -->',
      '<!-- current: zz/thing@fast -->', '<!-- /current -->',
      '<!-- current: other -->', '<!-- /current -->',
      '<!-- current: unmet -->', '<!-- /current -->',
      '<!-- current: never -->', 'Current: something old', '<!-- /current -->', 'end', '',
    ].join('\n'));
    const r = run(path.join(s.bench, 'table'), ['--readme'], { KIVO_BENCH_RESULTS: s.results });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stderr, /no record of never/);
    const text = fs.readFileSync(path.join(s.bench, 'README.md'), 'utf8');
    assert.equal(text, [
      '# B', '<!-- current: zz/thing -->',
      'Current: 2026-01-02, bbb, load 1.5: whole ratio=1.5 — --only fast: 2026-01-03, ccc+, load 1.5: fast ratio=1.1', '<!-- /current -->',
      '<!-- current: zz/thing@fast -->', 'Current: 2026-01-03, ccc+, load 1.5: fast ratio=1.1', '<!-- /current -->',
      // A driver's status says it failed or that a goal was missed; 3 is the latter alone.
      '<!-- current: other -->', 'Current: 2026-01-02, from the notes, load 1.5 (exit 1): x ratio=9', '<!-- /current -->',
      '<!-- current: unmet -->', 'Current: 2026-01-02, ddd, load 1.5 (exit 3: a goal not met): y ratio=2 (goal <= 1.5): not met', '<!-- /current -->',
      '<!-- current: never -->', 'Current: no record yet.', '<!-- /current -->', 'end', '',
    ].join('\n'));
    const printed = run(path.join(s.bench, 'table'), [], { KIVO_BENCH_RESULTS: s.results });
    assert.match(printed.stdout, /\| zz\/thing \| 2026-01-02 \| bbb \| 1\.5 \| whole ratio=1\.5 \|/);
    assert.match(printed.stdout, /\| zz\/thing@fast \| 2026-01-03 \| ccc\+ \|/);
  } finally {
    fs.rmSync(s.root, { recursive: true, force: true });
  }
});

// What keeps bench/README.md a description: no history, one bounded line per benchmark, a
// bounded size. Checked here on its own terms, not through the table's own check.
const CURRENT_MAX = 600;
const README_MAX = 80 * 1024;
function readmeProblems(text) {
  const problems = [];
  if (Buffer.byteLength(text) > README_MAX) problems.push(`${Buffer.byteLength(text)} bytes`);
  for (const line of text.split('\n')) if (/^\s*(- )?Earlier\b/i.test(line)) problems.push(`history: ${line.slice(0, 80)}`);
  for (const [, id, body] of text.matchAll(/<!-- current: (\S+) -->\n([\s\S]*?)\n?<!-- \/current -->/g)) {
    const lines = body.split('\n').filter((l) => l.trim());
    if (lines.length !== 1) problems.push(`${id}: ${lines.length} lines`);
    else if (!lines[0].startsWith('Current: ')) problems.push(`${id}: not a current line`);
    else if (lines[0].length > CURRENT_MAX) problems.push(`${id}: ${lines[0].length} characters`);
  }
  return problems;
}

test('the README gets one bounded current line per benchmark and no history', () => {
  const s = scratchBench();
  try {
    const long = (n) => `part ${n} ratio=1.${n} (goal <= 2): met; ${'the analysis of why it moved goes on and on '.repeat(8)}`;
    const lines = [];
    for (let n = 0; n < 60; n++) {
      lines.push(JSON.stringify({ bench: 'zz/thing', only: null, date: new Date(Date.UTC(2026, 0, 1, n)).toISOString(), commit: `c${n}`, load: [1], exit: 0, figures: [long(n), long(n + 1), long(n + 2)] }));
    }
    for (const part of ['a', 'b', 'c']) {
      lines.push(JSON.stringify({ bench: 'zz/thing', only: part, date: '2026-02-01T00:00:00Z', commit: 'p', load: [1], exit: 0, figures: [long(7), long(8)] }));
    }
    lines.push(JSON.stringify({ bench: 'zz/noted', only: null, date: '2026-01-05T12:00:00Z', commit: 'abcd1234', load: [2], exit: 0, source: 'notes', conditions: 'three runs at load 2-3', figures: ['noted ratio=1.2 (goal <= 1.5): met', 'what moved: the reader keeps its buffer'] }));
    fs.mkdirSync(path.join(s.results, 'zz'), { recursive: true });
    fs.writeFileSync(path.join(s.results, 'zz', 'thing.jsonl'), `${lines.slice(0, -1).join('\n')}\n`);
    fs.writeFileSync(path.join(s.results, 'zz', 'noted.jsonl'), `${lines.at(-1)}\n`);
    const readme = path.join(s.bench, 'README.md');
    const table = (...args) => run(path.join(s.bench, 'table'), args, { KIVO_BENCH_RESULTS: s.results });

    // Rows of history inside the marks, as the file once had, go; the run keeps nothing but
    // the current line, however many records and parts there are and however long they are.
    fs.writeFileSync(readme, [
      '# B', '<!-- current: zz/thing -->', 'Current: old', 'Earlier: 2025-12-01, x, load 3: ratio=9', 'Earlier:', '- 2025-11-01: ratio=8', '<!-- /current -->',
      '<!-- current: zz/noted -->', '<!-- /current -->', '',
    ].join('\n'));
    for (let round = 0; round < 3; round++) assert.equal(table('--readme').status, 0);
    const text = fs.readFileSync(readme, 'utf8');
    assert.deepEqual(readmeProblems(text), []);
    const current = text.split('\n').find((l) => l.includes(', c59, '));
    assert.ok(current, text);
    assert.match(current, /ratio=1\.59 \(goal <= 2\): met/, 'the latest whole run leads');
    assert.match(current, /--only a: /);
    assert.doesNotMatch(text, /c58|2025-1/, 'no earlier run is written');
    assert.match(text, /Current: 2026-01-05, abcd1234 \(from the notes\), load 2: noted ratio=1\.2 \(goal <= 1\.5\): met\n/,
      'a line without a figure is left out of the current line');

    // Every record stays in the history, in full, with the notes' conditions and analysis.
    const history = table('--history', 'zz/thing').stdout.trim().split('\n');
    assert.equal(history.length, 60);
    assert.ok(history.every((l) => l.length > CURRENT_MAX), 'the history is not cut');
    assert.equal(table('--history', 'zz/noted').stdout,
      '2026-01-05, abcd1234 (from the notes), load 2 [three runs at load 2-3]: noted ratio=1.2 (goal <= 1.5): met; what moved: the reader keeps its buffer\n');

    // History outside the marks, a current block written by hand past its bound, or a file past
    // its size fails the check. The writing run fails with it where it cannot mend the file, and
    // mends what stands between the marks.
    const faults = [
      ['an earlier row', `${text}Earlier: 2025-10-01, y, load 1: ratio=7\n`, /an "Earlier" row/, false],
      ['a long hand-made line', text.replace(/(<!-- current: zz\/noted -->\n)[^\n]*\n/, `$1Current: ${'x'.repeat(CURRENT_MAX)}\n`), /zz\/noted: current line of \d+ characters, over 600/, true],
      ['two hand-made lines', text.replace(/(<!-- current: zz\/noted -->\n)/, '$1Current: one\n'), /zz\/noted: more than one current line/, true],
      ['a large file', `${text}${'A description that goes on.\n'.repeat(4000)}`, /over 81920/, false],
    ];
    for (const [name, body, message, mended] of faults) {
      fs.writeFileSync(readme, body);
      const check = table('--check');
      assert.equal(check.status, 1, name);
      assert.match(check.stderr, message, name);
      assert.equal(table('--readme').status, mended ? 0 : 1, name);
      if (mended) assert.equal(fs.readFileSync(readme, 'utf8'), text, name);
    }
  } finally {
    fs.rmSync(s.root, { recursive: true, force: true });
  }
});

test('the project\'s README holds no history and stays within its bounds, before and after the table rewrites it', () => {
  assert.deepEqual(readmeProblems(fs.readFileSync(path.join(repo, 'bench', 'README.md'), 'utf8')), []);
  const s = scratchBench();
  try {
    fs.copyFileSync(path.join(repo, 'bench', 'README.md'), path.join(s.bench, 'README.md'));
    const r = run(path.join(s.bench, 'table'), ['--readme'], { KIVO_BENCH_RESULTS: path.join(repo, 'bench', 'results') });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(readmeProblems(fs.readFileSync(path.join(s.bench, 'README.md'), 'utf8')), []);
  } finally {
    fs.rmSync(s.root, { recursive: true, force: true });
  }
});

test('every driver of the project keeps a record', () => {
  const drivers = [path.join(repo, 'bench', 'run')];
  for (const d of fs.readdirSync(path.join(repo, 'bench'), { withFileTypes: true })) {
    if (!d.isDirectory()) continue;
    for (const f of fs.readdirSync(path.join(repo, 'bench', d.name))) {
      if (f === 'run' || f.startsWith('run-')) drivers.push(path.join(repo, 'bench', d.name, f));
    }
  }
  const without = drivers.filter((f) => !/^\. "\$\(dirname "\$0"\)\/(\.\.\/)?lib\/record\.sh"$/m.test(fs.readFileSync(f, 'utf8')));
  assert.deepEqual(without.map((f) => path.relative(repo, f)), []);
});
