// What each of a browser tab's document-start page scripts costs a load on its own: bare
// WebKitGTK views (bare_load.c, on demand) side by side, one with no script, one per script
// (KIVO_BENCH_SCRIPTS), one with all of them (or the sets --sides names), load the same small local page under fresh
// addresses in turn, one load each, the order turning by one every round; medians of COUNT
// loads each, printed against the bare view. Run through bench/browser/run-scripts.
import { spawn } from 'node:child_process';
import { median, pageServer } from './local-page.mjs';

const argv = process.argv.slice(2);
const arg = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const COUNT = Number(arg('count', 50));
const REST_MS = 20;
// --sides A:B,C:…: the sets of scripts measured beside the bare view (each a comma list).
const SIDES = [
  ['bare', null],
  ...arg('sides', 'helper,ipc:frames:pwguard:pageworld:helper,frames,pwguard,pageworld,ipc')
    .split(':')
    .map((parts) => [parts, parts]),
];



function view(prefix, parts, x) {
  const env = { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', KIVO_BENCH_WINDOW_X: String(x) };
  if (parts) env.KIVO_BENCH_SCRIPTS = parts;
  const args = [prefix, '-', ...(parts ? [process.env.KIVO_BENCH_PAGE_SCRIPTS] : [])];
  const p = spawn(process.env.KIVO_BENCH_BARE_LOAD, args, { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = [];
  let waiting = null;
  let buf = '';
  p.stdout.on('data', (d) => {
    buf += d;
    for (let nl; (nl = buf.indexOf('\n')) >= 0; buf = buf.slice(nl + 1)) lines.push(buf.slice(0, nl).trim());
    if (waiting && lines.length) { const w = waiting; waiting = null; w(lines.shift()); }
  });
  p.on('exit', (code) => { if (waiting) throw new Error(`bare_load ended with ${code}`); });
  const line = () => new Promise((resolve) => { if (lines.length) resolve(lines.shift()); else waiting = resolve; });
  return {
    async ready() { const l = await line(); if (l !== 'ready') throw new Error(`bare_load said ${l}`); },
    async load() { p.stdin.write('\n'); return Number(await line()); },
    stop() { p.stdin.end(); },
  };
}

const server = await pageServer();
const base = `http://127.0.0.1:${server.address().port}/p`;
const views = SIDES.map(([name, parts], i) => ({ name, v: view(`${base}${i}-`, parts, i * 1010), ms: [] }));
await Promise.all(views.map((s) => s.v.ready()));
for (let round = 0; round < COUNT; round++) {
  for (let k = 0; k < views.length; k++) {
    const s = views[(round + k) % views.length];
    await new Promise((r) => setTimeout(r, REST_MS));
    s.ms.push(await s.v.load());
  }
}
const bare = median(views[0].ms);
for (const s of views) {
  const m = median(s.ms);
  console.log(`page_scripts ${s.name} median_ms=${m.toFixed(2)} ratio=${(m / bare).toFixed(2)} n=${s.ms.length}`);
}
for (const s of views) s.v.stop();
server.close();
