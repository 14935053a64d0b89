// The harness's own waits, which every other file's start and end goes through: a bounded wait
// leaves no clock behind to hold the test process open after the file's last case, a steady
// value is one seen unchanged (never a missing one), and a process tree ended is ended.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { descendants, endProcessTree, waitFor, waitForSteady, within } from './lib/harness.mjs';

const timers = () => process.getActiveResourcesInfo().filter((r) => r === 'Timeout').length;

describe('within', () => {
  test('answers the promise\'s value and leaves no clock running', async () => {
    const before = timers();
    assert.equal(await within(Promise.resolve('done'), 600_000), 'done');
    assert.equal(timers(), before);
  });

  test('leaves no clock running when the promise fails', async () => {
    const before = timers();
    await assert.rejects(within(Promise.reject(new Error('gone')), 600_000), /gone/);
    assert.equal(timers(), before);
  });

  test('answers undefined when the promise never settles', async () => {
    assert.equal(await within(new Promise(() => {}), 1), undefined);
  });
});

describe('waitForSteady', () => {
  // Each row: what the looks see in turn, and what the wait answers after how many looks.
  const rows = [
    { name: 'the same value twice', seen: [[1], [1]], want: [1], looks: 2 },
    { name: 'a missing value never counts', seen: [null, null, undefined, null, 'a', 'a'], want: 'a', looks: 6 },
    { name: 'a change starts the count again', seen: [[1], [2], [2]], want: [2], looks: 3 },
    { name: 'a value gone in between starts it again', seen: [{ x: 1 }, null, { x: 1 }, { x: 1 }], want: { x: 1 }, looks: 4 },
    { name: 'an empty list is a value', seen: [[], []], want: [], looks: 2 },
  ];
  for (const { name, seen, want, looks } of rows) {
    test(name, async () => {
      let n = 0;
      const got = await waitForSteady(() => seen[Math.min(n++, seen.length - 1)], { forMs: 0, what: name });
      assert.deepEqual(got, want);
      assert.equal(n, looks);
    });
  }
});

describe('endProcessTree', () => {
  test('ends a process and the processes below it before it answers', async () => {
    const sh = spawn('sh', ['-c', 'sleep 300 & sleep 300 & wait'], { stdio: 'ignore' });
    const below = await waitFor(() => { const d = descendants(sh.pid); return d.length === 2 && d; }, { what: 'the two sleeps' });
    await endProcessTree(sh.pid);
    for (const pid of [sh.pid, ...below]) {
      const stat = fs.existsSync(`/proc/${pid}/stat`) ? fs.readFileSync(`/proc/${pid}/stat`, 'utf8') : '';
      assert.ok(stat === '' || stat.includes(') Z '), `process ${pid} still runs: ${stat}`);
    }
  });
});
