// Developer tools of a tab, two measures in one run:
//
// load: a page making 500 fetches (ten rounds of 50 at once) in a kivo tab, where the page
//   helper logs every request and the console is hooked, against the same page in a bare
//   WebKitGTK view (bare_fetch.c). The page itself reports the time from its navigation start
//   to its last answer; medians compared. Each side starts its next load as soon as it learns
//   the last one ended (the bare view from the title, kivo's from the page's /done request), so
//   neither rests between loads. Goal: at most 1.2×.
// queries: kivo's `browser.console` and `browser.network` through `kivo mcp` against Playwright
//   MCP's `browser_console_messages` and `browser_network_requests` on Debian's chromium, on the
//   same page (30 console lines, 30 fetches); calls alternate between the servers; median
//   latency and answer bytes side by side. Goal: median at most 1.5×.
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { waitForEndpoint } from '../lib/control.mjs';
import { startHeadless } from '../lib/headless.mjs';
import { FETCHES, answer } from './fetch-page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const mods = path.join(repo, 'tests/e2e/node_modules');
const sdk = path.join(mods, '@modelcontextprotocol/sdk/dist/esm');
const { Client } = await import(pathToFileURL(path.join(sdk, 'client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'client/stdio.js')));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const only = opt('only', null);
const RUNS = Number(opt('runs', 15));
const CALLS = Number(opt('calls', 40));
// --poll-ms N: kivo's side also takes loads the earlier way, in turns with the usual ones: its
// title polled every N ms and the next load started once a poll sees it (see below).
const POLL_MS = opt('poll-ms', null) === null ? null : Number(opt('poll-ms', null));
const WARMUP = 3;
const LOAD_GOAL = 1.2;
const QUERY_GOAL = 1.5;

const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const link = path.join(buildDir, 'kivo');
const chromium = process.env.KIVO_BENCH_CHROMIUM || '/usr/bin/chromium';
const bare = process.env.KIVO_BENCH_BARE_FETCH || path.join(buildDir, 'bench/bare_fetch');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const textOf = (r) => r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

const LOG = '<!doctype html><title>log</title><body><script>'
  + 'for (let i = 0; i < 30; i++) { console.log("line " + i); fetch("/api/log/" + i).then((r) => r.text()); }</script></body>';
// The kivo side's loads wait for the page's own word that it is done (see fetch-page.mjs).
const doneWaits = new Map();
const heardDone = (query) => {
  doneWaits.get(query)?.();
  doneWaits.delete(query);
};
const server = http.createServer((req, res) => answer(req, res, req.url.startsWith('/log.html') ? LOG : FETCHES, heardDone));
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = (p) => `http://127.0.0.1:${server.address().port}${p}`;

const kivoApp = startHeadless('kivo-bench-devtools-');
const { dir, controlDir, env } = kivoApp;
const clients = [];
const cleanup = async () => {
  for (const c of clients) await c.close().catch(() => {});
  server.close();
  await kivoApp.stop();
};
process.on('SIGINT', async () => { await cleanup(); process.exit(130); });

async function connect(name, command, commandArgs, extraEnv) {
  const client = new Client({ name, version: '1' });
  await client.connect(new StdioClientTransport({ command, args: commandArgs, env: { ...process.env, ...extraEnv }, cwd: dir, stderr: 'ignore' }));
  clients.push(client);
  return client;
}

await waitForEndpoint(controlDir);
const kivo = await connect('bench-kivo', link, ['mcp'], { KIVO_CONTROL_DIR: controlDir });
for (let i = 0; ; i++) {
  const s = (await kivo.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
  if (s?.running && s.windows?.length) break;
  if (i > 300) throw new Error('the kivo window never attached');
  await sleep(100);
}
const run = async (action, a) => {
  const r = await kivo.callTool({ name: 'kivo_run', arguments: { action, args: a } });
  if (r.isError) throw new Error(`${action}: ${textOf(r)}`);
  return textOf(r);
};
const tab = JSON.parse(await run('browser.open', { url: 'about:blank', session: { kind: 'clean' } })).tab;
let ok = true;

if (!only || only === 'load') {
  // The two sides take turns in blocks of five loads, so a machine busy with other work
  // weighs on both alike. kivo: each load's own time, which the page writes into its title
  // once it has finished.
  const kivoMs = [];
  const bareMs = [];
  const kivoFirst = [];
  const bareFirst = [];
  const take = (title, ms, firsts) => {
    const [total, first] = title.split(' ').map(Number);
    ms.push(total);
    firsts.push(first);
  };
  const BLOCK = 5;
  let loads = 0;
  const polled = { ms: [], first: [] };
  const kivoLoads = async (n, warmup, pollMs = null) => {
    for (let i = 0; i < n + warmup; i++) {
      // Like the bare view, which starts its next load as soon as the title says done, this
      // side starts it as soon as the page says so (its /done request). Nothing is asked of
      // kivo while the page works, and no load begins after a rest the other side does not
      // have: measured in the bare view, a rest of 100 ms before each load made the page
      // itself 8 % slower and one of 700 ms 18 % (the processes go idle in between).
      const number = String(loads++);
      const query = `?run=k${number}`;
      const done = new Promise((resolve) => doneWaits.set(query, resolve));
      await run('browser.navigate', { tab, url: url(`/fetches.html${query}`) });
      // (--poll-ms: the earlier way, the title polled while the page works and the next load
      // started after the poll that saw it.)
      if (pollMs === null) await Promise.race([done, sleep(15000)]);
      doneWaits.delete(query);
      // Then the title from the tab's record, not from the page: the time is the page's own
      // and does not depend on when it is read. The record hears of the title a moment after
      // the page set it.
      // (The number at its end tells this load's title from the one before.)
      const ours = (t) => t.startsWith('done ') && t.split(' ')[3] === number;
      let title = '';
      for (let k = 0; k < 300 && !ours(title); k++) {
        title = JSON.parse(await run('browser.tabs', {})).tabs.find((t) => t.id === tab)?.title ?? '';
        if (!ours(title)) await sleep(pollMs ?? (k < 20 ? 5 : 50));
      }
      if (i >= warmup && pollMs !== null) take(title.slice(5), polled.ms, polled.first);
      else if (i >= warmup) take(title.slice(5), kivoMs, kivoFirst);
    }
  };
  const bareLoads = (n, warmup) => new Promise((resolve, reject) => {
    const p = spawn(bare, [url('/fetches.html'), String(n), String(warmup)], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    p.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out).loads.forEach((t) => take(t, bareMs, bareFirst))) : reject(new Error(`bare_fetch ended with ${code}`))));
  });
  await kivoLoads(0, WARMUP);
  for (let done = 0; done < RUNS; done += BLOCK) {
    const n = Math.min(BLOCK, RUNS - done);
    const turn = (done / BLOCK) % 2;
    if (POLL_MS !== null && turn) await kivoLoads(n, 0, POLL_MS);
    await kivoLoads(n, 0);
    if (POLL_MS !== null && !turn) await kivoLoads(n, 0, POLL_MS);
    await bareLoads(n, WARMUP);
  }
  const ratio = median(kivoMs) / median(bareMs);
  ok &&= ratio <= LOAD_GOAL;
  console.log(`fetch_load kivo median_ms=${median(kivoMs).toFixed(1)} runs=${kivoMs.length}`);
  console.log(`fetch_load bare median_ms=${median(bareMs).toFixed(1)} runs=${bareMs.length}`);
  console.log(`fetch_load ratio=${ratio.toFixed(2)} (goal <= ${LOAD_GOAL}) ${ratio <= LOAD_GOAL ? 'ok' : 'MISSED'}`);
  // Where the difference lies: up to the page's first script (navigation and the scripts
  // added at document start) and after it (the page's own work with the hooks).
  const after = (ms, firsts) => median(ms.map((m, i) => m - firsts[i]));
  console.log(`fetch_load first_script_ms kivo=${median(kivoFirst).toFixed(1)} bare=${median(bareFirst).toFixed(1)}; ` +
    `after_it_ms kivo=${after(kivoMs, kivoFirst).toFixed(1)} bare=${after(bareMs, bareFirst).toFixed(1)} ` +
    `ratio=${(after(kivoMs, kivoFirst) / after(bareMs, bareFirst)).toFixed(2)}`);
  if (POLL_MS !== null)
    console.log(`fetch_load polled every ${POLL_MS} ms: kivo median_ms=${median(polled.ms).toFixed(1)} ` +
      `ratio=${(median(polled.ms) / median(bareMs)).toFixed(2)} first_script_ms=${median(polled.first).toFixed(1)} ` +
      `after_it_ratio=${(after(polled.ms, polled.first) / after(bareMs, bareFirst)).toFixed(2)}`);
}

if (!only || only === 'queries') {
  await run('browser.navigate', { tab, url: url('/log.html') });
  await run('browser.console', { tab, clear: true });
  await run('browser.network', { tab, clear: true });
  await run('browser.reload', { tab });
  await sleep(500);
  const pw = await connect('bench-playwright', process.execPath,
    [path.join(mods, '@playwright/mcp/cli.js'), '--executable-path', chromium, '--headless', '--isolated', '--no-sandbox'], {});
  const tool = async (name, a) => {
    const r = await pw.callTool({ name, arguments: a });
    if (r.isError) throw new Error(`${name}: ${textOf(r)}`);
    return textOf(r);
  };
  await tool('browser_navigate', { url: url('/log.html') });
  await sleep(500);
  const sides = {
    kivo: { console: () => run('browser.console', { tab }), network: () => run('browser.network', { tab }) },
    playwright: { console: () => tool('browser_console_messages', {}), network: () => tool('browser_network_requests', {}) },
  };
  const times = { kivo: { console: [], network: [] }, playwright: { console: [], network: [] } };
  const bytes = { kivo: {}, playwright: {} };
  for (let i = 0; i < WARMUP + CALLS; i++) {
    for (const side of i % 2 ? ['playwright', 'kivo'] : ['kivo', 'playwright']) {
      for (const kind of ['console', 'network']) {
        const t = process.hrtime.bigint();
        const answer = await sides[side][kind]();
        const ms = Number(process.hrtime.bigint() - t) / 1e6;
        if (i >= WARMUP) times[side][kind].push(ms);
        bytes[side][kind] = Buffer.byteLength(answer);
      }
    }
  }
  console.log(`log queries over MCP, ${CALLS} calls each (after ${WARMUP} warm-up), alternating`);
  console.log('query     kivo median    bytes | playwright median    bytes | ratio (goal)');
  for (const kind of ['console', 'network']) {
    const ratio = median(times.kivo[kind]) / median(times.playwright[kind]);
    ok &&= ratio <= QUERY_GOAL;
    console.log(`${kind.padEnd(9)} ${median(times.kivo[kind]).toFixed(2).padStart(8)} ms ${String(bytes.kivo[kind]).padStart(7)} | ` +
      `${median(times.playwright[kind]).toFixed(2).padStart(14)} ms ${String(bytes.playwright[kind]).padStart(7)} | ` +
      `${ratio.toFixed(2)}× (≤ ${QUERY_GOAL}×) ${ratio <= QUERY_GOAL ? 'ok' : 'MISSED'}`);
  }
}
await cleanup();
process.exit(ok ? 0 : 1);
