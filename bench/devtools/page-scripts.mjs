// The page scripts of a tab alone against the bare view: the fetch page of the load measure in
// page_scripts.c, which holds nothing of kivo but the tab's helper and page-world scripts (the
// helper's messages are only counted). Without kivo's windows, interface and back end around
// it, what is left is the scripts' own cost: the page's time and the processor time of its web
// process per load. Sides take turns, one batch of loads each per round; medians over all.
//
//   node bench/devtools/page-scripts.mjs [--rounds R] [--loads N] [bare|DIR[@REST_MS] ...]
//
// A DIR holds a helper.js and a pageworld.js as the page build writes them (ui/dist-pages,
// the default beside "bare"); several DIRs compare builds of the scripts. A side written with
// @REST_MS (bare@100) starts each load that long after the one before has ended instead of at
// once: what a rest between loads costs the page itself.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { answer } from './fetch-page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  if (i < 0) return dflt;
  const v = args[i + 1];
  args.splice(i, 2);
  return v;
};
const ROUNDS = Number(opt('rounds', 4));
const LOADS = Number(opt('loads', 10));
const WARMUP = 3;
const given = args.length ? args : ['bare', path.join(repo, 'ui/dist-pages')];
const rests = given.map((a) => (/@\d+$/.test(a) ? Number(a.slice(a.lastIndexOf('@') + 1)) : 0));
const sides = given.map((a) => (/@\d+$/.test(a) ? a.slice(0, a.lastIndexOf('@')) : a));

const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const bin = path.join(buildDir, 'bench/page_scripts');
const source = path.join(here, 'page_scripts.c');
if (!fs.existsSync(bin) || fs.statSync(source).mtimeMs > fs.statSync(bin).mtimeMs) {
  fs.mkdirSync(path.dirname(bin), { recursive: true });
  const flags = spawnSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' });
  if (flags.status !== 0) throw new Error('pkg-config found no gtk+-3.0 / webkit2gtk-4.1');
  const cc = spawnSync('gcc', ['-O2', '-o', bin, source, ...flags.stdout.trim().split(/\s+/)], { stdio: 'inherit' });
  if (cc.status !== 0) throw new Error('page_scripts.c did not compile');
}

// The helper's placeholders filled as the back end fills them for a browser tab.
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-page-scripts-'));
const scripts = (side, i) => {
  if (side === 'bare') return [];
  const helper = fs.readFileSync(path.join(side, 'helper.js'), 'utf8')
    .replaceAll('__KIVO_NONCE__', '0123456789abcdef0123456789abcdef')
    .replace(/(["'`])__KIVO_SCOPE__\1/g, 'null')
    .replaceAll('__KIVO_BROWSER_TAB__', 'true')
    .replaceAll('__KIVO_PASSKEYS__', 'observe');
  const filled = path.join(tmp, `helper-${i}.js`);
  fs.writeFileSync(filled, helper);
  return [filled, path.join(side, 'pageworld.js')];
};
const loaded = sides.map(scripts);

const server = http.createServer((req, res) => answer(req, res));
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/fetches.html`;
const env = { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1' };
delete env.PAGE_SCRIPTS_REST_MS;

const batch = (i) => new Promise((resolve, reject) => {
  const own = rests[i] ? { ...env, PAGE_SCRIPTS_REST_MS: String(rests[i]) } : env;
  const p = spawn(bin, [url, String(LOADS), String(WARMUP), ...loaded[i]], { env: own, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  p.stdout.on('data', (d) => (out += d));
  p.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`page_scripts ended with ${code}`))));
});
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const seen = sides.map(() => ({ total: [], after: [], cpu: [], messages: 0, bytes: 0 }));
for (let r = 0; r < ROUNDS; r++) {
  const order = sides.map((_, i) => i);
  if (r % 2) order.reverse();
  for (const i of order) {
    const o = await batch(i);
    for (const t of o.loads) {
      const [total, first] = t.split(' ').map(Number);
      seen[i].total.push(total);
      seen[i].after.push(total - first);
    }
    seen[i].cpu.push(o.cpu_ms_per_load);
    seen[i].messages = o.messages_per_load;
    seen[i].bytes = o.bytes_per_load;
  }
}
console.log(`page scripts alone, ${ROUNDS} rounds of ${LOADS} loads (after ${WARMUP} warm-ups) per side`);
for (const [i, side] of sides.entries()) {
  const s = seen[i];
  const cpus = s.cpu.map((c) => c.toFixed(0)).join(', ');
  const name = (side === 'bare' ? 'bare' : path.relative(process.cwd(), side) || side) + (rests[i] ? ` resting ${rests[i]} ms` : '');
  console.log(`${name}: load ${median(s.total).toFixed(1)} ms ` +
    `(after the first script ${median(s.after).toFixed(1)}), web process ${median(s.cpu).toFixed(1)} ms a load [${cpus}], ` +
    `${s.messages.toFixed(1)} messages / ${(s.bytes / 1024).toFixed(1)} KiB a load`);
}
server.close();
fs.rmSync(tmp, { recursive: true, force: true });
