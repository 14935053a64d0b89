#!/usr/bin/env node
// Where a process's private memory goes: groups the mappings of /proc/PID/smaps copies (as
// `bench/run --only memory --smaps DIR` keeps them) and prints each group's private, anonymous
// and resident kB, the median over the copies of one side, and the difference between two sides.
// A library's pages count as private only while no other process maps them, so on a machine
// where other programs run the same engine its private figure drops: its resident figure is
// what it would count alone.
//
//   node bench/lib/smaps-groups.mjs DIR [--side kivo --against baseline] [--proc web|ui] [--top N]
//
// Anonymous mappings carry no name, so they are told apart by what they look like: their
// permissions (writable and executable is the script engine's JIT), their size (the engine's
// allocators reserve whole aligned regions) and whether they hold any page at all.
import fs from 'node:fs';
import path from 'node:path';

function parseArgs(argv) {
  const o = { dir: null, side: 'kivo', against: 'baseline', proc: 'web', top: 30 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--side') o.side = argv[++i];
    else if (a === '--against') o.against = argv[++i];
    else if (a === '--proc') o.proc = argv[++i];
    else if (a === '--top') o.top = Number(argv[++i]);
    else if (!o.dir) o.dir = a;
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.dir) {
    console.error('usage: smaps-groups.mjs DIR [--side NAME] [--against NAME] [--proc web|ui] [--top N]');
    process.exit(64);
  }
  return o;
}

const KB = 1024;

function groupOf(m) {
  const name = m.name;
  if (name) {
    if (name.startsWith('[')) return name;
    if (name.startsWith('/memfd:')) return `memfd:${name.slice(7).replace(/ \(deleted\)$/, '')}`;
    if (name.startsWith('/dev/shm/')) return 'shm';
    if (/\.(ttf|otf|ttc|pfb|woff2?)$/i.test(name) || name.includes('/fonts/')) return 'fonts (files)';
    if (name.includes('/fontconfig/')) return 'fontconfig cache';
    if (name.includes('/icons/') || name.includes('icon-theme.cache')) return 'icon caches';
    return `file ${path.basename(name)}`;
  }
  const sizeKb = m.size;
  if (m.perms.includes('x')) return m.perms.includes('w') ? 'anon rwx (JIT)' : 'anon r-x (JIT)';
  if (!m.perms.includes('r') && !m.perms.includes('w')) return 'anon ---';
  if (sizeKb >= 16 * KB) return `anon rw ${Math.round(sizeKb / KB)} MB region`;
  if (sizeKb >= KB) return 'anon rw 1-16 MB';
  return 'anon rw < 1 MB';
}

function readSmaps(file) {
  const maps = [];
  let cur = null;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      cur = { perms: head[3], name: head[4].trim(), size: 0, privClean: 0, privDirty: 0, anon: 0, rss: 0 };
      maps.push(cur);
      continue;
    }
    const f = /^(\w+):\s+(\d+) kB/.exec(line);
    if (!f || !cur) continue;
    const v = Number(f[2]);
    if (f[1] === 'Size') cur.size = v;
    else if (f[1] === 'Private_Clean') cur.privClean = v;
    else if (f[1] === 'Private_Dirty') cur.privDirty = v;
    else if (f[1] === 'Anonymous') cur.anon = v;
    else if (f[1] === 'Rss') cur.rss = v;
  }
  return maps;
}

function groups(file) {
  const g = new Map();
  for (const m of readSmaps(file)) {
    const k = groupOf(m);
    const e = g.get(k) ?? { priv: 0, anon: 0, rss: 0, count: 0 };
    e.priv += m.privClean + m.privDirty;
    e.anon += m.anon;
    e.rss += m.rss;
    e.count += 1;
    g.set(k, e);
  }
  return g;
}

function median(vs) {
  const s = [...vs].sort((a, b) => a - b);
  if (!s.length) return 0;
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

// The median of each group over every copy of one side (a group a copy lacks counts 0).
function side(dir, name, proc) {
  const files = fs.readdirSync(dir).filter((f) => f.startsWith(`${name}-`) && f.includes(`-${proc}`) && f.endsWith('.smaps'));
  const all = files.map((f) => groups(path.join(dir, f)));
  const keys = new Set(all.flatMap((g) => [...g.keys()]));
  const out = new Map();
  for (const k of keys) {
    out.set(k, {
      priv: median(all.map((g) => g.get(k)?.priv ?? 0)),
      anon: median(all.map((g) => g.get(k)?.anon ?? 0)),
      rss: median(all.map((g) => g.get(k)?.rss ?? 0)),
      count: median(all.map((g) => g.get(k)?.count ?? 0)),
    });
  }
  return { files: files.length, groups: out };
}

const o = parseArgs(process.argv.slice(2));
const a = side(o.dir, o.side, o.proc);
const b = side(o.dir, o.against, o.proc);
if (!a.files || !b.files) {
  console.error(`smaps-groups: no ${!a.files ? o.side : o.against}-*-${o.proc}*.smaps in ${o.dir}`);
  process.exit(1);
}
const none = { priv: 0, anon: 0, rss: 0, count: 0 };
const rows = [...new Set([...a.groups.keys(), ...b.groups.keys()])].map((k) => {
  const x = a.groups.get(k) ?? none;
  const y = b.groups.get(k) ?? none;
  return { k, x, y, dPriv: x.priv - y.priv, dRss: x.rss - y.rss };
});
// Largest resident difference first: unlike the private one it does not depend on what else runs.
rows.sort((p, q) => Math.abs(q.dRss) - Math.abs(p.dRss) || Math.abs(q.dPriv) - Math.abs(p.dPriv) || p.k.localeCompare(q.k));
const sum = (g, f) => [...g.values()].reduce((n, e) => n + e[f], 0);
const cell = (e) => `${e.priv}/${e.anon}/${e.rss}`.padStart(20);
console.log(`${o.proc} process: ${o.side} (${a.files} copies) against ${o.against} (${b.files} copies); ` +
  'kB private/anonymous/resident, the median of each group');
console.log(`${'group'.padEnd(34)} ${o.side.padStart(20)} ${o.against.padStart(20)} ${'private +'.padStart(10)} ${'resident +'.padStart(10)}`);
for (const r of rows.slice(0, o.top)) {
  console.log(`${r.k.slice(0, 34).padEnd(34)} ${cell(r.x)} ${cell(r.y)} ${String(r.dPriv).padStart(10)} ${String(r.dRss).padStart(10)}`);
}
const total = (g) => ({ priv: sum(g, 'priv'), anon: sum(g, 'anon'), rss: sum(g, 'rss') });
const ta = total(a.groups);
const tb = total(b.groups);
console.log(`${'all groups'.padEnd(34)} ${cell(ta)} ${cell(tb)} ${String(ta.priv - tb.priv).padStart(10)} ${String(ta.rss - tb.rss).padStart(10)}`);
