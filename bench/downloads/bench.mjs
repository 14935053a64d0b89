// A large download through the browser's download path (start, transfer, completion and
// final placement in the download folder) against `curl -o` of the same file from the same
// local server, in one run. Every download goes out on the engine's one request, so the
// engine's own path (which hands the body on in small pieces) caps the throughput: the same
// download through one bare WebKitGTK view (bare_download.c; skipped with --no-bare) is the
// goal, kivo at 0.95x of it or better; curl's figure is reported beside. Meanwhile a command that
// waits for the GTK main thread is sent every 20 ms; its longest round trip shows the longest
// stall of the main loop (goal: under 50 ms).
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { invoke, invokeOk, readJson, sleep, startApp } from '../../tests/e2e/lib/harness.mjs';
import { openListedTab } from '../../tests/e2e/lib/browser-window.mjs';

const argv = process.argv.slice(2);
const arg = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const MIB = Number(arg('mib', 1024));
const RUNS = Number(arg('runs', 3));
const GOAL = 0.8;
const BARE_GOAL = 0.95;
const STALL_MS = 50;
const size = MIB * 1024 * 1024;
// The file server runs on a thread of its own, so that pumping the body never delays the
// main-thread probe's round trips measured on this one (nor this thread's polling the pump).
const serverCode = `
  const http = require('node:http');
  const { parentPort, workerData: { size } } = require('node:worker_threads');
  const chunk = Buffer.alloc(1 << 20, 0x5a);
  const server = http.createServer((req, res) => {
    const name = req.url.split('/').pop().split('?')[0];
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(size), 'Content-Disposition': 'attachment; filename="' + name + '"' });
    let sent = 0;
    const pump = () => {
      while (sent < size) {
        const n = Math.min(chunk.length, size - sent);
        sent += n;
        if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return res.once('drain', pump);
      }
      res.end();
    };
    pump();
  });
  server.listen(0, '127.0.0.1', () => parentPort.postMessage(server.address().port));
`;
const serverThread = new Worker(serverCode, { eval: true, workerData: { size } });
const port = await new Promise((r) => serverThread.once('message', r));
const server = { close: () => serverThread.terminate() };
const url = (name) => `http://127.0.0.1:${port}/${name}`;

// curl runs beside the server's thread; never synchronously, so the event loop stays free.
async function curlOnce(i) {
  const out = path.join(os.tmpdir(), `kivo-bench-curl-${process.pid}-${i}`);
  const t0 = process.hrtime.bigint();
  await new Promise((resolve, reject) => execFile('curl', ['-s', '-o', out, url(`curl${i}.bin`)], (e) => (e ? reject(e) : resolve())));
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (fs.statSync(out).size !== size) throw new Error('curl got a short file');
  fs.rmSync(out);
  return ms;
}

// The engine alone: a bare view downloading the same file.
async function bareOnce(i) {
  const out = path.join(os.tmpdir(), `kivo-bench-bare-${process.pid}-${i}`);
  const ms = await new Promise((resolve, reject) => execFile(process.env.KIVO_BENCH_BARE_DOWNLOAD, [url(`bare${i}.bin`), `file://${out}`],
    { env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } }, (e, stdout) => (e ? reject(e) : resolve(JSON.parse(stdout).ms))));
  if (fs.statSync(out).size !== size) throw new Error('the bare view got a short file');
  fs.rmSync(out);
  return ms;
}

// The longest main-thread round trip of the probe for `ms` with nothing else going on: what
// the machine's load alone gives, to set the stalls during the downloads against.
async function idleStall(app, ms) {
  let worst = 0;
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const t0 = Date.now();
    await invoke(app.driver, 'browser_tab_show', { args: { id: 'bt0000000000000f', visible: false } });
    worst = Math.max(worst, Date.now() - t0);
    await sleep(20);
  }
  return worst;
}

// The GTK main thread's own longest wait, read over the accessibility bus (mainloop_probe.py):
// the command probe above also waits for the interface page and the driver.
function mainLoopProbe(pid) {
  const child = spawn('/usr/bin/python3', [path.join(path.dirname(new URL(import.meta.url).pathname), 'mainloop_probe.py'), String(pid)],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const ready = new Promise((resolve, reject) => {
    const t = setInterval(() => { if (out.includes('ready')) { clearInterval(t); resolve(); } }, 10);
    child.on('exit', () => { clearInterval(t); reject(new Error(`the main-loop probe ended: ${out}`)); });
  });
  const done = new Promise((resolve) => child.on('exit', () => resolve(JSON.parse(out.trim().split('\n').pop()))));
  return { ready, stop: () => { child.stdin.end(); return done; } };
}

const app = await startApp();
const appPid = readJson(path.join(app.home.headlessHome, 'headless.json'))?.pid;
const loopWorst = [];
try {
  const kivoMs = [], curlMs = [], bareMs = [];
  let worstStall = 0, worstTransfer = 0;
  const idleWorst = await idleStall(app, 20_000);
  for (let i = 0; i < RUNS; i++) {
    curlMs.push(await curlOnce(i));
    if (process.env.KIVO_BENCH_BARE_DOWNLOAD && !argv.includes('--no-bare')) bareMs.push(await bareOnce(i));
    let probing = true;
    let transferFrom = Infinity;  // when the row was first seen downloading
    const probe = (async () => {
      while (probing) {
        const t0 = Date.now();
        await invoke(app.driver, 'browser_tab_show', { args: { id: 'bt0000000000000f', visible: false } });
        const rtt = Date.now() - t0;
        worstStall = Math.max(worstStall, rtt);
        if (t0 >= transferFrom) worstTransfer = Math.max(worstTransfer, rtt);
        await sleep(20);
      }
    })();
    const loop = appPid ? mainLoopProbe(appPid) : null;
    if (loop) await loop.ready;
    const t0 = process.hrtime.bigint();
    // Listed in a Browser view as it opens: the window closes a tab no view takes, and with it
    // the download, once its settle time has passed.
    const tab = await openListedTab(app.driver, { url: url(`kivo${i}.bin`) });
    // Polled every 20 ms (not the test helpers' 100 ms), so the end is seen about as soon as
    // curl's exit is.
    let row = null;
    for (const until = Date.now() + 600_000; !row && Date.now() < until; await sleep(20)) {
      const mine = (await invokeOk(app.driver, 'browser_downloads', {})).find((r) => r.tab === tab.id);
      if (mine && transferFrom === Infinity) transferFrom = Date.now();
      if (mine && (mine.state === 'done' || mine.state === 'failed')) row = mine;
    }
    if (!row) throw new Error('timed out waiting for the download');
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    probing = false;
    await probe;
    if (loop) loopWorst.push(await loop.stop());
    if (row.state !== 'done' || fs.statSync(row.path).size !== size) throw new Error(`the download ended ${row.state}`);
    fs.rmSync(row.path);
    kivoMs.push(ms);
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id }).catch(() => {});
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  const k = median(kivoMs), c = median(curlMs);
  const ratio = c / k;
  console.log(JSON.stringify({ mib: MIB, runs: RUNS, kivoMs: kivoMs.map(Math.round), curlMs: curlMs.map(Math.round), bareMs: bareMs.map(Math.round) }));
  console.log(`download ${MIB} MiB: kivo ${(MIB / (k / 1000)).toFixed(0)} MiB/s, curl ${(MIB / (c / 1000)).toFixed(0)} MiB/s, throughput ratio ${ratio.toFixed(2)}x (goal >= ${GOAL}x) ${ratio >= GOAL ? 'PASS' : 'FAIL'}`);
  if (bareMs.length) {
    const b = median(bareMs);
    console.log(`download ${MIB} MiB: a bare WebKitGTK view ${(MIB / (b / 1000)).toFixed(0)} MiB/s, kivo at ${(b / k).toFixed(2)}x the engine's own throughput (goal >= ${BARE_GOAL}x) ${b / k >= BARE_GOAL ? 'PASS' : 'FAIL'}`);
  }
  console.log(`main loop: longest round trip of a main-thread command ${worstStall} ms (goal < ${STALL_MS} ms) ${worstStall < STALL_MS ? 'PASS' : 'FAIL'}; `
    + `while the file was transferring ${worstTransfer} ms; with no download, over 20 s, ${idleWorst} ms; load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  if (loopWorst.length) {
    const worst = Math.max(...loopWorst.map((l) => l.max));
    console.log(`GTK main thread (accessibility bus, every 10 ms, from tab open to the download's end): longest wait ${worst} ms `
      + `(goal < ${STALL_MS} ms) ${worst < STALL_MS ? 'PASS' : 'FAIL'}; per run ${loopWorst.map((l) => `max ${l.max} p99 ${l.p99} n ${l.n}`).join(', ')}`);
  }
} finally {
  await app.stop();
  server.close();
}
