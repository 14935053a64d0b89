// Reading a GitHub pull request through the real application against the same requests sent
// by one curl process, in one run, both against one GitHub fake on 127.0.0.1:
//
// - read: `pr_get`, `pr_files` and `pr_threads` of a pull request with 300 files and 100
//   threads, called from the page through the bridge (one detail query, three pages of files
//   and two of threads), against the same six GraphQL POSTs, byte for byte as kivo sent them,
//   in sequence from one curl.
// - poll: 100 conditional `pr_get` (ifChanged with the marker of the held copy) of an
//   unchanged pull request, each one GET answered 304, against the same 100 GETs with
//   If-None-Match from one curl process.
//
// Rounds alternate kivo and curl; medians are compared. Goals: read <= 1.3, poll <= 1.2 (the
// poll's against libcurl in a driver: bench/pulls/run-backend, run after this by ./run).
//
// What curl does not do is hand the answers to a page. The read's `floor` line adds, in each
// round, what a bare WebKitGTK window (bench/baseline: one view, one message handler) takes to
// hand the same three answer texts to its page, parsed, READS times over, and compares kivo
// with curl plus that: the part of the time that is kivo's own. It is printed beside the
// goal's ratio, not in it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { defaultState, pr7, startGithub } from '../../tests/fakes/github.mjs';
import { repoRoot, startApp } from '../../tests/e2e/lib/harness.mjs';

const BASELINE = process.env.KIVO_BENCH_BASELINE || path.join(repoRoot, 'build', 'bench', 'baseline');

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const ROUNDS = Number(opt('rounds', 5));
const READS = Number(opt('reads', 20));
const POLLS = Number(opt('polls', 100));
const ONLY = opt('only', 'all');
// With --ways, the floor is also taken for each way the bare window can hand an answer over.
const WAYS = args.includes('--ways') ? ['string', 'value', 'script', 'scriptcall', 'fetch', 'fetchonly'] : [];
// Answers the bare window hands over per text and round: enough for a steady mean.
const FLOOR_CALLS = 200;
const GOALS = { read: 1.3, poll: 1.2 };
const TOKEN = 'ghp-bench-0123456789abcdef';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const now = () => Number(process.hrtime.bigint()) / 1e6;

// One curl process making `requests` in sequence; answers its wall time in ms. Asynchronous,
// so that the fake in this process keeps answering.
function curl(requests) {
  const argv = ['-s', '--fail-with-body'];
  requests.forEach((r, i) => {
    if (i) argv.push('--next', '-s');
    argv.push('-o', '/dev/null', '-H', `authorization: Bearer ${TOKEN}`, '-H', 'user-agent: kivo-desktop');
    for (const [k, v] of Object.entries(r.headers ?? {})) argv.push('-H', `${k}: ${v}`);
    if (r.bodyFile) argv.push('-X', 'POST', '-H', 'content-type: application/json', '--data-binary', `@${r.bodyFile}`);
    argv.push(r.url);
  });
  return new Promise((resolve, reject) => {
    const t0 = now();
    const p = spawn('curl', argv, { stdio: ['ignore', 'ignore', 'inherit'] });
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve(now() - t0) : reject(new Error(`curl exited ${code}`))));
  });
}

// The bare window answering the text in `file` to its page `times` times after as many
// warm-ups (kivo's page is warm by then too), each answer parsed there; answers the mean ms of
// one answer. A fresh HOME each.
function floorOf(file, times, how = 'string') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-floor-'));
  return new Promise((resolve, reject) => {
    let out = '';
    const p = spawn(BASELINE, ['text', file, String(times), String(times), how], { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'ignore'] });
    p.stdout.on('data', (d) => { out += d; });
    p.on('error', reject);
    p.on('exit', (code) => {
      fs.rmSync(home, { recursive: true, force: true });
      const mean = /mean_ms=([\d.]+)/.exec(out);
      if (code !== 0 || !mean) reject(new Error(`baseline text exited ${code}: ${out}`));
      else resolve(Number(mean[1]));
    });
  });
}

// Calls in the page, `times` times over, each waiting for the one before; answers ms.
async function inPage(driver, calls, times) {
  const r = await driver.executeAsyncScript(`
    const [calls, times, done] = arguments;
    (async () => {
      const t0 = performance.now();
      for (let i = 0; i < times; i += 1)
        for (const [name, a] of calls) await window.__KIVO_INTERNALS__.invoke(name, a);
      return performance.now() - t0;
    })().then((ms) => done({ ms }), (e) => done({ error: String(e) }));`, calls, times);
  if (r.error) throw new Error(r.error);
  return r.ms;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-pulls-'));
const gh = await startGithub();
gh.github = { ...defaultState(), token: TOKEN, prs: { 'o/r#7': pr7({ files: 300, threads: 100, comments: 10 }) } };
const host = `127.0.0.1:${gh.port}`;
const key = `${host}/o/r#7`;
const app = await startApp();
try {
  await app.driver.manage().setTimeouts({ script: 600_000 });
  await inPage(app.driver, [['pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null }]], 1);

  if (ONLY === 'all' || ONLY === 'read') {
    // What the detail view reads: the detail, the changed files and the conversations.
    const calls = [['pr_get', { key }], ['pr_files', { key }], ['pr_threads', { key }]];
    gh.journal = [];
    await inPage(app.driver, calls, 1);
    const sent = gh.journal.filter((r) => r.path === '/api/graphql');
    // One detail query, three pages of 100 files, two pages of 50 threads.
    if (sent.length !== 6) throw new Error(`one read sent ${sent.length} GraphQL requests, not 6`);
    const one = sent.map((r, i) => {
      const bodyFile = path.join(dir, `read-${i}.json`);
      fs.writeFileSync(bodyFile, r.body);
      return { url: `http://${host}/api/graphql`, bodyFile };
    });
    const requests = Array.from({ length: READS }, () => one).flat();
    // The three answers as the page holds them, for the bare window to hand over.
    const texts = await app.driver.executeAsyncScript(`const [calls, done] = arguments;
      (async () => { const out = []; for (const [name, a] of calls) out.push(JSON.stringify(await window.__KIVO_INTERNALS__.invoke(name, a))); return out; })()
        .then(done, (e) => done([String(e)]));`, calls);
    const answerFiles = texts.map((t, i) => {
      const file = path.join(dir, `answer-${i}.json`);
      fs.writeFileSync(file, t);
      return file;
    });
    gh.recording = false;
    const kivo = [], base = [], floor = [];
    await inPage(app.driver, calls, 2);
    await curl(one);
    for (let round = 0; round < ROUNDS; round += 1) {
      kivo.push(await inPage(app.driver, calls, READS));
      base.push(await curl(requests));
      let handed = 0;
      for (const file of answerFiles) handed += READS * await floorOf(file, FLOOR_CALLS);
      floor.push(handed);
    }
    gh.recording = true;
    const ratio = median(kivo) / median(base);
    console.log(`pulls_read kivo median_ms=${median(kivo).toFixed(1)} runs=[${kivo.map((x) => x.toFixed(1))}] (${READS} x pr_get + pr_files + pr_threads, 300 files, 100 threads)`);
    console.log(`pulls_read curl median_ms=${median(base).toFixed(1)} runs=[${base.map((x) => x.toFixed(1))}] (${READS} x the same ${sent.length} POSTs, one process)`);
    console.log(`pulls_read ratio=${ratio.toFixed(3)} (goal <= ${GOALS.read}: ${ratio <= GOALS.read ? 'met' : 'missed'})`);
    const both = base.map((b, i) => b + floor[i]);
    console.log(`pulls_read floor median_ms=${median(floor).toFixed(1)} runs=[${floor.map((x) => x.toFixed(1))}] (a bare window handing the same ${texts.length} answers, ${texts.map((t) => t.length)} bytes, to its page, ${FLOOR_CALLS} x each, scaled to ${READS} x)`);
    console.log(`pulls_read against curl plus the floor: ratio=${(median(kivo) / median(both)).toFixed(3)} (${median(kivo).toFixed(1)} vs ${median(both).toFixed(1)} ms; not the goal's ratio)`);
    // The ways in turn within each round, so that each sees the same load.
    if (WAYS.length) {
      const per = new Map(WAYS.map((w) => [w, answerFiles.map(() => [])]));
      for (let round = 0; round < ROUNDS; round += 1)
        for (const [i, file] of answerFiles.entries())
          for (const how of WAYS) per.get(how)[i].push(await floorOf(file, FLOOR_CALLS, how));
      for (const how of WAYS)
        console.log(`pulls_read floor_way ${how} ms_per_answer=[${per.get(how).map((xs) => median(xs).toFixed(3))}] (medians of ${ROUNDS} rounds, ${texts.map((t) => t.length)} bytes)`);
    }

    // Where the time goes: each command alone against its own requests, alternating the same way.
    for (const call of calls) {
      gh.recording = true;
      gh.journal = [];
      await inPage(app.driver, [call], 1);
      const own = gh.journal.filter((r) => r.path === '/api/graphql').map((r, i) => {
        const bodyFile = path.join(dir, `${call[0]}-${i}.json`);
        fs.writeFileSync(bodyFile, r.body);
        return { url: `http://${host}/api/graphql`, bodyFile };
      });
      gh.recording = false;
      const ownRequests = Array.from({ length: READS }, () => own).flat();
      const k = [], b = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        k.push(await inPage(app.driver, [call], READS));
        b.push(await curl(ownRequests));
      }
      console.log(`pulls_read_${call[0]} kivo median_ms=${median(k).toFixed(1)} curl median_ms=${median(b).toFixed(1)} ratio=${(median(k) / median(b)).toFixed(3)} (${READS} x, ${own.length} POST${own.length === 1 ? '' : 's'} each)`);
    }
    gh.recording = true;
  }

  if (ONLY === 'all' || ONLY === 'poll') {
    const detail = await app.driver.executeAsyncScript(`const [key, done] = arguments;
      window.__KIVO_INTERNALS__.invoke('pr_get', { key }).then(done, (e) => done(String(e)));`, key);
    const since = { updatedAt: detail.updatedAt, headSha: detail.headSha };
    const calls = [['pr_get', { key, ifChanged: true, since }]];
    await inPage(app.driver, calls, 1); // keeps the entity tag
    gh.journal = [];
    await inPage(app.driver, calls, POLLS);
    const polled = gh.journal;
    if (polled.length !== POLLS || !polled.every((r) => r.method === 'GET' && r.headers['if-none-match']))
      throw new Error(`${POLLS} polls made ${polled.length} requests, not one conditional GET each`);
    const etag = polled[0].headers['if-none-match'];
    const url = `http://${host}${polled[0].path}`;
    const requests = Array.from({ length: POLLS }, () => ({ url, headers: { 'if-none-match': etag } }));
    gh.recording = false;
    const kivo = [], base = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      kivo.push(await inPage(app.driver, calls, POLLS));
      base.push(await curl(requests));
    }
    gh.recording = true;
    const ratio = median(kivo) / median(base);
    console.log(`pulls_poll kivo median_ms=${median(kivo).toFixed(1)} runs=[${kivo.map((x) => x.toFixed(1))}] (${POLLS} conditional pr_get, one 304 each)`);
    console.log(`pulls_poll curl median_ms=${median(base).toFixed(1)} runs=[${base.map((x) => x.toFixed(1))}] (${POLLS} GETs with If-None-Match, one process)`);
    // The goal's baseline is libcurl in a driver (pulls_poll_backend, printed after this by
    // bench/pulls/run); through the page the bridge's round trips come on top.
    console.log(`pulls_poll ratio=${ratio.toFixed(3)} (through the page; goal <= ${GOALS.poll} is pulls_poll_backend's)`);
  }
} finally {
  await app.stop();
  await gh.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
