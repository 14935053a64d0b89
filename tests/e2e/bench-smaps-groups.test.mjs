// Where a window's memory goes: bench/lib/smaps-groups.mjs reads the mapping tables the memory
// benchmark keeps (--smaps DIR) and sums them by kind. Written tables stand in for real ones so
// that every kind is present with figures known beforehand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const script = path.join(repo, 'bench/lib/smaps-groups.mjs');

// One mapping of a smaps table: its header line and the fields the script reads, in kB.
function mapping(start, sizeKb, perms, name, { rss = 0, clean = 0, dirty = 0, anon = 0 } = {}) {
  const from = BigInt(start);
  const to = from + BigInt(sizeKb) * 1024n;
  const head = `${from.toString(16)}-${to.toString(16)} ${perms} 00000000 00:00 ${name ? 123 : 0}`;
  return [
    name ? `${head}                    ${name}` : `${head} `,
    `Size:           ${sizeKb} kB`,
    `Rss:            ${rss} kB`,
    `Pss:            ${rss} kB`,
    `Shared_Clean:   0 kB`,
    `Private_Clean:  ${clean} kB`,
    `Private_Dirty:  ${dirty} kB`,
    `Anonymous:      ${anon} kB`,
    'VmFlags: rd wr mr mw me ac',
  ].join('\n');
}

// A web process whose heap, JIT and library pages scale with `k`.
function table(k) {
  return [
    mapping(0x10000000, 512, 'rw-p', '', { rss: 100 * k, dirty: 100 * k, anon: 100 * k }),
    mapping(0x20000000, 4096, 'rw-p', '', { rss: 1000 * k, dirty: 1000 * k, anon: 1000 * k }),
    mapping(0x30000000, 1024 * 1024, 'rwxp', '', { rss: 10 * k, dirty: 10 * k, anon: 10 * k }),
    mapping(0x7f0000000000, 8192, 'r-xp', '/usr/lib/libwebkit2gtk-4.1.so.0', { rss: 300 * k, clean: 200 * k }),
    mapping(0x7f0000800000, 64, 'r--p', '/usr/share/fonts/truetype/Some.ttf', { rss: 4, clean: 4 }),
    mapping(0x7f0000900000, 132, 'rw-p', '[heap]', { rss: 40, dirty: 40, anon: 40 }),
    mapping(0x7f0001000000, 1024, 'rw-s', '/memfd:shared-buffer (deleted)', { rss: 8, dirty: 8 }),
    '',
  ].join('\n');
}

function run(dir, ...args) {
  return spawnSync(process.execPath, [script, dir, ...args], { encoding: 'utf8' });
}

function row(out, group) {
  const line = out.split('\n').find((l) => l.startsWith(group));
  assert.ok(line, `no row for ${group} in\n${out}`);
  return line.slice(34).trim().split(/\s+/);
}

test('each kind of mapping is summed on its own, as the median of a side, beside the other side', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-smaps-'));
  try {
    // Three copies of kivo's web process (scales 2, 3 and 9: the median is 3) and one of the baseline's.
    fs.writeFileSync(path.join(dir, 'kivo-1-web-100.smaps'), table(2));
    fs.writeFileSync(path.join(dir, 'kivo-3-web-101.smaps'), table(9));
    fs.writeFileSync(path.join(dir, 'kivo-5-web-102.smaps'), table(3));
    fs.writeFileSync(path.join(dir, 'baseline-2-web-200.smaps'), table(1));
    // The interface process's own table is not the web process's.
    fs.writeFileSync(path.join(dir, 'kivo-1-ui.smaps'), mapping(0x10000000, 512, 'rw-p', '', { rss: 7777, dirty: 7777, anon: 7777 }));

    const r = run(dir);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /^web process: kivo \(3 copies\) against baseline \(1 copies\)/);
    // private/anonymous/resident of each side, then the private and resident differences
    assert.deepEqual(row(r.stdout, 'anon rw < 1 MB'), ['300/300/300', '100/100/100', '200', '200']);
    assert.deepEqual(row(r.stdout, 'anon rw 1-16 MB'), ['3000/3000/3000', '1000/1000/1000', '2000', '2000']);
    assert.deepEqual(row(r.stdout, 'anon rwx (JIT)'), ['30/30/30', '10/10/10', '20', '20']);
    // A library's resident pages are told beside its private ones.
    assert.deepEqual(row(r.stdout, 'file libwebkit2gtk-4.1.so.0'), ['600/0/900', '200/0/300', '400', '600']);
    assert.deepEqual(row(r.stdout, 'fonts (files)'), ['4/0/4', '4/0/4', '0', '0']);
    assert.deepEqual(row(r.stdout, '[heap]'), ['40/40/40', '40/40/40', '0', '0']);
    assert.deepEqual(row(r.stdout, 'memfd:shared-buffer'), ['8/0/8', '8/0/8', '0', '0']);
    assert.doesNotMatch(r.stdout, /7777/);
    // The largest resident difference comes first.
    const groups = r.stdout.split('\n').slice(2).map((l) => l.slice(0, 34).trim());
    assert.deepEqual(groups.slice(0, 3), ['anon rw 1-16 MB', 'file libwebkit2gtk-4.1.so.0', 'anon rw < 1 MB']);
    assert.deepEqual(row(r.stdout, 'all groups'), ['3982/3370/4282', '1362/1150/1462', '2620', '2820']);

    const ui = run(dir, '--proc', 'ui', '--against', 'kivo');
    assert.equal(ui.status, 0, ui.stderr);
    assert.deepEqual(row(ui.stdout, 'anon rw < 1 MB'), ['7777/7777/7777', '7777/7777/7777', '0', '0']);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a side with no copies is named instead of compared with nothing', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-smaps-'));
  try {
    fs.writeFileSync(path.join(dir, 'kivo-1-web-100.smaps'), table(1));
    const r = run(dir);
    assert.equal(r.status, 1);
    assert.match(r.stderr, /no baseline-\*-web\*\.smaps in /);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
