// Sleeping tabs, two measures in one run of the real application:
//
// memory: 20 hidden tabs put to sleep against the same 20 tabs closed: the total PSS of the
//   application and every process below it (the engine's web and network processes), each
//   read from /proc/<pid>/smaps_rollup 3 s after the last change. Goal: at most 1.1x.
// wake: waking a sleeping tab until its page has loaded again (the command, the new view, the
//   restored history, the load, until the interface hears the tab has loaded) against a
//   fresh load of the same address in a new bare WebKitGTK view (bare_fresh.c: a woken tab
//   starts from a new view too); medians of COUNT each after 5 warm-ups, the two taken in
//   turn over ROUNDS rounds. Goal: at most 1.3x.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { invokeOk, memoryTestOps, sleep, startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { connectAgent } from '../../tests/e2e/lib/rpc.mjs';
import { processTree, pssKb } from '../lib/procmem.mjs';
import { median, pageServer } from './local-page.mjs';

const argv = process.argv.slice(2);
const arg = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const TABS = Number(arg('tabs', 20));
const COUNT = Number(arg('count', 15));
const ROUNDS = Number(arg('rounds', 5));
const MEMORY_GOAL = 1.1;
const WAKE_GOAL = 1.3;


function bareLoads(prefix, count) {
  return new Promise((resolve, reject) => {
    const p = spawn(process.env.KIVO_BENCH_BARE_LOAD, [prefix, String(count)], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out).ms) : reject(new Error(`bare_load ended with ${code}`))));
  });
}

const server = await pageServer();
const base = `http://127.0.0.1:${server.address().port}/p`;
const app = await startApp({ env: memoryTestOps, control: { enabled: true, external: true } });
let failed = false;
try {
  const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
  const pid = JSON.parse(fs.readFileSync(path.join(app.home.headlessHome, 'headless.json'), 'utf8')).pid;
  const state = () => invokeOk(app.driver, 'browser_state');
  const ids = [];
  for (let i = 0; i < TABS; i++) ids.push((await invokeOk(app.driver, 'browser_tab_open', { args: { url: `${base}${i}`, openedBy: 'agent' } })).id);
  await waitFor(async () => (await state()).tabs.filter((t) => ids.includes(t.id) && !t.loading).length === TABS, { what: 'the tabs to load', timeoutMs: 60_000 });
  // None of them is "shown a moment ago" any more.
  await rpc.call('headless.memory', { op: 'advance', ms: 61_000 });

  // wake: one of the tabs sleeps and wakes COUNT times, after as many warm-ups as the baseline.
  const one = ids[0];
  const wakes = [];
  const bare = [];
  // The wakes and the bare loads alternate in rounds, so a change of the machine's load
  // meets both alike; the bare view warms up anew in each round, as it starts a new process.
  const perRound = Math.max(1, Math.ceil(COUNT / ROUNDS));
  for (let i = 0; i < COUNT + 5; i++) {
    await invokeOk(app.driver, 'browser_tab_sleep', { id: one });
    // Timed in the page, from the command to the tab event that says its load finished.
    const ms = await app.driver.executeAsyncScript(`
      const [id, done] = arguments;
      const k = window.__KIVO_INTERNALS__;
      let t0 = 0;
      const off = k.listen('browser:tab', (e) => {
        const t = e && e.payload !== undefined ? e.payload : e;
        if (t && t.id === id && !t.asleep && !t.loading) { k.unlisten(off); done(performance.now() - t0); }
      });
      t0 = performance.now();
      k.invoke('browser_tab_wake', { id }).catch((f) => done(String(f)));`, one);
    if (typeof ms !== 'number') throw new Error(`wake: ${ms}`);
    if (i >= 5) wakes.push(ms);
    if (i >= 5 && (wakes.length % perRound === 0 || i === COUNT + 4)) bare.push(...(await bareLoads(`${base}-bare${i}-`, wakes.length % perRound || perRound)));
  }

  for (const id of ids) await invokeOk(app.driver, 'browser_tab_sleep', { id });
  await sleep(3000);
  const asleep = pssKb(processTree(pid));
  for (const id of ids) await invokeOk(app.driver, 'browser_tab_close', { id, place: null });
  await sleep(3000);
  const closed = pssKb(processTree(pid));
  rpc.close();

  const memoryRatio = asleep / closed;
  const wakeRatio = median(wakes) / median(bare);
  console.log(`memory: ${TABS} tabs asleep ${(asleep / 1024).toFixed(1)} MB, closed ${(closed / 1024).toFixed(1)} MB, ratio ${memoryRatio.toFixed(2)} (goal ≤ ${MEMORY_GOAL})`);
  console.log(`wake: median wake ${median(wakes).toFixed(1)} ms, bare load ${median(bare).toFixed(1)} ms, ratio ${wakeRatio.toFixed(2)} (goal ≤ ${WAKE_GOAL})`);
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await app.stop();
  server.close();
}
process.exit(failed ? 1 : 0);
