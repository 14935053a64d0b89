// An agent's first real call on a fresh instance: each run starts a headless kivo in a fresh
// home, waits for its endpoint.json, starts `kivo mcp` with the MCP SDK client and times one
// call from the moment the endpoint appeared (the server's start and "initialize" included,
// as an agent meets it), with no warm-up and no call before it. Three kinds of first call,
// each on instances of its own, the kinds taking turns: `kivo_status`, `files.list` (through
// kivo_run) and `browser_open` of a small local page. The home each run starts in is a copy
// of one made once at the start: a first instance opened one small project there and quit, so
// every run restores that project as a user's next start does, and files.list has a project
// to list. Each instance runs on a display and a session bus of its own, as after a login.
// Each browser run also times a second browser_open right after the first (the instance's
// second tab). Against them, in the same rounds and on the same page, Playwright's
// MCP server on Debian's chromium, fresh each round: its first browser_navigate from the
// moment its server is started (the browser's launch, which it does on that call, included)
// and its second; the browser goals are kivo's first and second tab within 1.5× of those.
// `--trace` starts every instance with its start-up trace on and prints, after each call, the
// back end's start-up steps and the page's commands on one clock, in milliseconds from the
// moment endpoint.json appeared (`--trace-assets` adds the page's asset requests): where the
// time of a first call goes. Tracing costs a little itself: compare traced runs only with
// traced runs.
// `--before BIN`: another build's kivo-desktop (the tree before a change; its `kivo` beside it)
// takes its turn in every round for each kind as well (its first browser_open only), right before or right
// after this build's instance of the same kind (the two swap places each round), on the same
// template home, so that a change is read against the build before it under the same load: its
// medians and the ratio of the two builds' medians are printed per kind.
//   bench/mcp/run-first-calls [--runs 7] [--no-playwright] [--trace [--trace-assets]] [--before BIN]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { Client, StdioClientTransport, load, median, repo, sleep, startDisplay, startHeadless } from '../lib/headless.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const RUNS = opt('runs', 7);
const BEFORE = args.includes('--before') ? path.resolve(args[args.indexOf('--before') + 1]) : null;
const PLAYWRIGHT = !args.includes('--no-playwright');
const TRACE_ASSETS = args.includes('--trace-assets');
const TRACE = TRACE_ASSETS || args.includes('--trace');
const GOAL_MS = 300;
const GOAL_RATIO = 1.5;
const chromium = process.env.KIVO_BENCH_CHROMIUM || '/usr/bin/chromium';
const playwrightCli = path.join(repo, 'tests/e2e/node_modules/@playwright/mcp/cli.js');
const KINDS = ['kivo_status', 'files.list', 'browser_open'];
const BEFORE_KINDS = KINDS;

const textOf = (r) => (r.content ?? []).filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// The small page every browser run opens.
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><title>A</title><h1>Page A</h1><p>Some text.</p>');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const pageUrl = (n) => `http://127.0.0.1:${server.address().port}/${n}.html`;

// The project the template's session opened: a small git repository outside every home.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-first-calls-'));
const project = path.join(work, 'project');
fs.mkdirSync(path.join(project, 'src'), { recursive: true });
for (let i = 0; i < 20; ++i) fs.writeFileSync(path.join(project, 'src', `file${i}.txt`), `line ${i}\n`);
fs.writeFileSync(path.join(project, 'README.md'), '# project\n');
execFileSync('git', ['init', '-q', project]);

// The template home: one instance opens the project, then quits as a user quits it (SIGTERM
// goes through the same quit rounds), leaving its session behind.
async function makeTemplate() {
  const kivo = startHeadless('kivo-bench-first-calls-template-');
  await kivo.endpoint();
  const client = await kivo.mcp();
  for (let i = 0; ; ++i) {
    const r = await client.callTool({ name: 'project_open', arguments: { path: project } });
    if (!r.isError) break;
    if (i > 100) throw new Error(`project.open: ${textOf(r)}`);
    await sleep(100);
  }
  for (let i = 0; ; ++i) {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action: 'files.list', args: {} } });
    if (!r.isError && textOf(r).includes('README.md')) break;
    if (i > 100) throw new Error(`files.list in the template: ${textOf(r)}`);
    await sleep(100);
  }
  await client.close();
  await kivo.quit();
  const template = path.join(work, 'template');
  fs.cpSync(kivo.dir, template, { recursive: true });
  fs.rmSync(kivo.dir, { recursive: true, force: true });
  return template;
}

const calls = {
  kivo_status: (c) => c.callTool({ name: 'kivo_status', arguments: {} }),
  'files.list': (c) => c.callTool({ name: 'kivo_run', arguments: { action: 'files.list', args: {} } }),
  browser_open: (c, n = 'a') => c.callTool({ name: 'browser_open', arguments: { url: pageUrl(n) } }),
};

// What makes an answer the real one rather than a refusal of a kivo that is still starting.
function check(kind, r) {
  const text = textOf(r);
  if (r.isError) throw new Error(`${kind} failed: ${text}`);
  // A status whose window did not answer in time carries the reason in place of its snapshot.
  if (kind === 'kivo_status' && !(r.structuredContent?.running && r.structuredContent.projects?.length))
    throw new Error(`kivo_status without the window's snapshot: ${text}`);
  if (kind === 'files.list' && !text.includes('README.md')) throw new Error(`files.list: ${text}`);
  if (kind === 'browser_open' && !/"tab"/.test(text)) throw new Error(`browser_open: ${text}`);
}

// One instance's start-up trace, from the moment its endpoint.json was seen: the back end's
// steps, what it noted, the page's commands and answers (and its asset requests if asked).
function printTrace(kind, ms, lines, seenAt) {
  console.log(`trace of a first ${kind} (${ms.toFixed(0)} ms), milliseconds from endpoint.json:`);
  for (const { at, what } of lines) {
    if (!TRACE_ASSETS && what.startsWith('asset ')) continue;
    console.log(`  ${(at - seenAt).toFixed(1).padStart(8)}  ${what}`);
  }
}

async function once(template, kind, bin) {
  const screen = await startDisplay();
  const kivo = startHeadless('kivo-bench-first-calls-', { template, display: screen.display, trace: TRACE, bin });
  try {
    await kivo.endpoint();
    const seenAt = performance.timeOrigin + performance.now();
    const t0 = process.hrtime.bigint();
    const client = await kivo.mcp();
    const r = await calls[kind](client);
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    check(kind, r);
    let second;
    if (kind === 'browser_open') {
      const t1 = process.hrtime.bigint();
      const r2 = await calls.browser_open(client, 'b');
      second = Number(process.hrtime.bigint() - t1) / 1e6;
      check(kind, r2);
    }
    await client.close();
    if (TRACE) printTrace(`${bin ? 'before: ' : ''}${kind}`, ms, kivo.trace(), seenAt);
    return { ms, second };
  } finally {
    await kivo.stop();
    await screen.stop();
  }
}

// Playwright's server, fresh: started in a folder of its own (it writes its logs where it
// runs), timed from its start to its first navigate's answer, then its second navigate.
async function playwrightOnce() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-first-calls-pw-'));
  const client = new Client({ name: 'bench', version: '1' });
  try {
    const t0 = process.hrtime.bigint();
    await client.connect(new StdioClientTransport({ command: process.execPath,
      args: [playwrightCli, '--executable-path', chromium, '--headless', '--isolated', '--no-sandbox'],
      env: { ...process.env, HOME: dir }, cwd: dir, stderr: 'ignore' }));
    const navigate = async (n) => {
      const r = await client.callTool({ name: 'browser_navigate', arguments: { url: pageUrl(n) } });
      if (r.isError) throw new Error(`browser_navigate: ${textOf(r)}`);
    };
    await navigate('a');
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    const t1 = process.hrtime.bigint();
    await navigate('b');
    return { ms, second: Number(process.hrtime.bigint() - t1) / 1e6 };
  } finally {
    await client.close().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const list = (xs) => xs.map((t) => t.toFixed(0)).join(', ');

try {
  if (PLAYWRIGHT && !fs.existsSync(playwrightCli)) throw new Error(`${playwrightCli} is missing: run scripts/setup (or pass --no-playwright)`);
  const template = await makeTemplate();
  const times = Object.fromEntries(KINDS.map((k) => [k, []]));
  const before = Object.fromEntries(BEFORE_KINDS.map((k) => [k, []]));
  const seconds = [];
  const pw = { first: [], second: [] };
  const sides = [...KINDS, ...(PLAYWRIGHT ? ['playwright'] : [])];
  for (let r = 0; r < RUNS; ++r) {
    // The sides take turns going first, so that none always meets a machine just busied by
    // the same neighbour.
    const order = sides.map((_, i) => sides[(i + r) % sides.length]);
    for (const kind of order) {
      if (kind === 'playwright') {
        const { ms, second } = await playwrightOnce();
        pw.first.push(ms);
        pw.second.push(second);
        continue;
      }
      // With --before, the two builds of one kind run back to back, swapping places each round.
      const beforeFirst = BEFORE && BEFORE_KINDS.includes(kind) && r % 2 === 1;
      if (beforeFirst) before[kind].push((await once(template, kind, BEFORE)).ms);
      const { ms, second } = await once(template, kind);
      times[kind].push(ms);
      if (second !== undefined) seconds.push(second);
      if (BEFORE && BEFORE_KINDS.includes(kind) && !beforeFirst) before[kind].push((await once(template, kind, BEFORE)).ms);
    }
  }
  console.log(`load ${load()}, ${os.cpus().length} cores`);
  let met = true;
  for (const kind of KINDS) {
    const m = median(times[kind]);
    met &&= m <= GOAL_MS;
    console.log(`first ${kind}: median ${m.toFixed(0)} ms from endpoint.json over ${RUNS} fresh instances (${list(times[kind])}), goal ≤ ${GOAL_MS} ms: ${m <= GOAL_MS ? 'met' : 'not met'}`);
  }
  if (BEFORE) {
    for (const kind of BEFORE_KINDS) {
      const m = median(before[kind]);
      console.log(`before ${kind}: median ${m.toFixed(0)} ms (${list(before[kind])}); this build / before = ${(median(times[kind]) / m).toFixed(2)}`);
    }
  }
  console.log(`second browser_open (the instance's second tab): median ${median(seconds).toFixed(0)} ms (${list(seconds)})`);
  if (PLAYWRIGHT) {
    for (const [which, kivoSide, pwSide] of [['first', times.browser_open, pw.first], ['second', seconds, pw.second]]) {
      const ratio = median(kivoSide) / median(pwSide);
      met &&= ratio <= GOAL_RATIO;
      console.log(`${which} tab: browser_open ratio=${ratio.toFixed(2)} (${median(kivoSide).toFixed(0)} vs Playwright's ${which} browser_navigate ${median(pwSide).toFixed(0)} ms: ${list(pwSide)}; goal ≤ ${GOAL_RATIO}): ${ratio <= GOAL_RATIO ? 'met' : 'not met'}`);
    }
  }
  process.exitCode = met ? 0 : 3;
} finally {
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
