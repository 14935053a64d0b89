// An agent's work through `kivo mcp` against the same work done directly, in one run:
//
// - task: open a project, list it, read five files, search a word, write a file, run
//   `sh -c 'exit 3'` in a terminal and read its code, check git status. Through the MCP SDK
//   client on `kivo mcp` (the window's actions) against `ls -R`, `cat`, `grep -rl`, a shell
//   and `git status --porcelain` started as processes. Total time and total answer
//   characters (the text the agent reads) are compared.
// - read: `files.read` of a 100 KB file through `kivo mcp` against the same interface action
//   called over one open control connection. Medians per call are compared.
// - profile (--profile, or --only profile): one task's steps through kivo mcp and over one
//   control connection, beside the application's own time of each call.
//
// The kivo side runs against one headless kivo (fresh HOME, outside agents allowed); each
// round works on a fresh copy of the project so the project is opened every time.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { controlClient, waitForEndpoint } from '../lib/control.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const sdk = path.join(repo, 'tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm');
const { Client } = await import(pathToFileURL(path.join(sdk, 'client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'client/stdio.js')));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const ROUNDS = Number(opt('rounds', 5));
const CALLS = Number(opt('calls', 100));
const WARMUP = Number(opt('warmup', 10));
const ONLY = opt('only', 'all');
const GOALS = { time: 3, chars: 1.3, read: 1.5 };

const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const desktop = process.env.KIVO_BIN || path.join(buildDir, 'kivo-desktop');
const link = path.join(buildDir, 'kivo');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const now = () => Number(process.hrtime.bigint()) / 1e6;

// One headless kivo with outside agents allowed, in a fresh home.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-agent-'));
const headless = path.join(dir, 'headless');
const controlDir = path.join(headless, 'control');
const home = path.join(dir, 'home');
fs.mkdirSync(home, { recursive: true });
fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true, confirm: 'none' }));
const env = { ...process.env, HOME: home, KIVO_HEADLESS: '1', KIVO_HEADLESS_HOME: headless,
  WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1' };
for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'KIVO_CONTROL_DIR', 'KIVO_CONTROL_SOCKET',
  'KIVO_CONTROL_TOKEN', 'KIVO_ROLE', 'KIVO_MCP_TOOLS']) delete env[k];
// BENCH_APP_LOG names a file for the application's standard error (with KIVO_STARTUP_TRACE set,
// every page command and its answer, timestamped), to line a run's steps up with the window's work.
const appLog = process.env.BENCH_APP_LOG ? fs.openSync(process.env.BENCH_APP_LOG, 'w') : 'ignore';
const app = spawn(desktop, [], { env, stdio: ['ignore', 'ignore', appLog] });
const cleanup = () => {
  try { app.kill('SIGKILL'); } catch { /* gone */ }
  // A shell of a terminal the task ran may still be leaving files as it ends.
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
};
process.on('SIGINT', () => { cleanup(); process.exit(130); });

// git without the system's or the user's configuration.
const gitEnv = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
const git = (cwd, ...a) => spawnSync('git', a, { cwd, env: gitEnv, encoding: 'utf8' });

const FILES = {
  'README.md': '# Orchard\n\nA small service that counts apples.\n\n## Running\n\n    npm start\n',
  'package.json': '{\n  "name": "orchard",\n  "version": "1.0.0",\n  "main": "src/index.js"\n}\n',
  'src/index.js': 'import { count } from "./count.js";\n\nconsole.log(count(["apple", "pear", "apple"]));\n',
  'src/count.js': 'export function count(fruit) {\n  return fruit.filter((f) => f === "apple").length;\n}\n',
  'src/util/strings.js': 'export const upper = (s) => s.toUpperCase();\nexport const lower = (s) => s.toLowerCase();\n',
  'docs/design.md': '# Design\n\nCounting is done in one pass over the basket.\n',
  'docs/notes.md': 'Remember: pears are not apples.\n',
  'test/count.test.js': 'import { count } from "../src/count.js";\nif (count(["apple"]) !== 1) throw new Error("count");\n',
};
const READS = ['README.md', 'package.json', 'src/index.js', 'src/count.js', 'docs/notes.md'];
const WORD = 'pears';

function makeProject(n) {
  const root = path.join(dir, `orchard-${n}`);
  for (const [rel, text] of Object.entries(FILES)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  }
  git(root, 'init', '-q', '-b', 'main');
  git(root, 'add', '.');
  git(root, '-c', 'user.name=B', '-c', 'user.email=b@example.com', 'commit', '-q', '-m', 'start');
  return fs.realpathSync(root);
}

const endpoint = () => waitForEndpoint(controlDir);

async function mcpClient() {
  const transport = new StdioClientTransport({ command: link, args: ['mcp'],
    env: { ...env, KIVO_CONTROL_DIR: controlDir }, stderr: 'ignore' });
  const client = new Client({ name: 'bench-agent', version: '1' });
  await client.connect(transport);
  for (let i = 0; i < 300; ++i) {
    const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
    if (s?.running === true && Array.isArray(s.windows) && s.windows.length > 0) return client;
    await sleep(100);
  }
  throw new Error('no window attached');
}

// With BENCH_APP_LOG set, each step's start and answer go to standard error in the trace's own
// form and clock ("kivo startup <epoch ms> <what>"), to be read beside the application's lines.
const mark = process.env.BENCH_APP_LOG
  ? (what) => process.stderr.write(`bench ${(performance.timeOrigin + performance.now()).toFixed(3)} ${what}\n`)
  : () => {};

const textOf = (r) => r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// The agent's task through kivo mcp; answers its time and the characters it read.
async function taskViaMcp(client, root) {
  let chars = 0;
  const steps = [];
  const call = async (name, a) => {
    const t0 = now();
    mark(`${a?.action ?? name} sent`);
    const r = await client.callTool({ name, arguments: a });
    mark(`${a?.action ?? name} answered`);
    if (r.isError) throw new Error(`${name}: ${textOf(r)}`);
    const text = textOf(r);
    chars += text.length;
    steps.push({ step: a?.action ?? name, ms: now() - t0, chars: text.length });
    if (process.env.BENCH_SHOW) console.log(`--- ${a?.action ?? name}\n${text}`);
    return text;
  };
  const runAction = (action, a) => call('kivo_run', { action, args: a });
  const t = now();
  await call('project_open', { path: root });
  await runAction('files.list', { root });
  for (const f of READS) await runAction('files.read', { root, path: f });
  await call('files_search', { root, query: WORD });
  await runAction('files.write', { root, path: 'docs/todo.md', content: 'Count pears too.\n' });
  const ran = JSON.parse(await call('terminal_run', { root, command: "sh -c 'exit 3'" }));
  await call('git_status', { project: root });
  const ms = now() - t;
  // The terminal is the agent's; it goes once the task is done.
  if (ran?.id) await client.callTool({ name: 'terminal_close', arguments: { id: ran.id } });
  return { ms, chars, exitCode: ran?.exitCode ?? null, steps };
}

// The same steps as commands.
function taskDirect(root) {
  let chars = 0;
  const steps = [];
  const run = (cmd, a, input) => {
    const t0 = now();
    const r = spawnSync(cmd, a, { cwd: root, env: gitEnv, encoding: 'utf8', input });
    if (r.error) throw r.error;
    chars += r.stdout.length;
    steps.push({ step: cmd, ms: now() - t0, chars: r.stdout.length });
    return r;
  };
  const t = now();
  run('ls', ['-R']);
  for (const f of READS) run('cat', [f]);
  run('grep', ['-rl', '--exclude-dir=.git', WORD, '.']);
  run('sh', ['-c', 'cat > "$1"', 'sh', 'docs/todo.md'], 'Count pears too.\n');
  const shell = run('sh', ['-c', 'exit 3']);
  chars += String(shell.status).length;
  steps.at(-1).chars += String(shell.status).length;
  run('git', ['status', '--porcelain']);
  return { ms: now() - t, chars, exitCode: shell.status, steps };
}

async function task(client) {
  const kivo = [];
  const direct = [];
  for (let r = 0; r < ROUNDS + 1; ++r) {
    const a = await taskViaMcp(client, makeProject(`${r}k`));
    const b = taskDirect(makeProject(`${r}d`));
    // The first round warms both up.
    if (r === 0) continue;
    kivo.push(a);
    direct.push(b);
  }
  const km = median(kivo.map((x) => x.ms));
  const dm = median(direct.map((x) => x.ms));
  const kc = kivo[0].chars;
  const dc = direct[0].chars;
  const f = (x) => x.toFixed(1);
  console.log(`agent_task kivo median_ms=${f(km)} chars=${kc} exit_code=${kivo[0].exitCode} runs=[${kivo.map((x) => f(x.ms)).join(',')}]`);
  console.log(`agent_task direct median_ms=${f(dm)} chars=${dc} exit_code=${direct[0].exitCode} runs=[${direct.map((x) => f(x.ms)).join(',')}]`);
  if (args.includes('--steps')) {
    // Each step's median over the rounds (the steps run in the same order every round).
    const each = (runs, side) => runs[0].steps.forEach((st, i) => console.log(
      `agent_task step ${side} ${st.step} median_ms=${f(median(runs.map((x) => x.steps[i].ms)))} chars=${st.chars}`));
    each(kivo, 'kivo');
    each(direct, 'direct');
  }
  // The files steps alone (list, five reads, search, write) against ls, cat, grep and the write.
  const filesSteps = (x, names) => x.steps.filter((st) => names.includes(st.step));
  const sum = (xs, key) => xs.reduce((n, st) => n + st[key], 0);
  const kf = kivo.map((x) => filesSteps(x, ['files.list', 'files.read', 'files_search', 'files.write']));
  const df = direct.map((x) => filesSteps(x, ['ls', 'cat', 'grep']).concat(x.steps.filter((st) => st.step === 'sh').slice(0, 1)));
  console.log(`agent_task files_steps kivo median_ms=${f(median(kf.map((x) => sum(x, 'ms'))))} chars=${sum(kf[0], 'chars')}`
    + ` direct median_ms=${f(median(df.map((x) => sum(x, 'ms'))))} chars=${sum(df[0], 'chars')}`
    + ` chars_ratio=${(sum(kf[0], 'chars') / sum(df[0], 'chars')).toFixed(2)}`);
  console.log(`agent_task time_ratio=${(km / dm).toFixed(2)} (goal <= ${GOALS.time})`);
  console.log(`agent_task chars_ratio=${(kc / dc).toFixed(2)} (goal <= ${GOALS.chars})`);
}

// Where one step's time goes: the same task once through kivo mcp and once as actions.call over
// one open control connection, each on a fresh project, with the application's own time of
// each call (from receiving it to answering, the window's page included) read from its audit
// ring. mcp − control is the kivo mcp process and its connection; control − app is the control
// socket and the driver's side.
async function profile(client, ep) {
  const c = controlClient(ep);
  await c.ready;
  await c.request('hello', { token: ep.token, client: 'bench-profile', protocolVersion: 1 });
  const direct = async (name, a) => {
    const action = name === 'kivo_run' ? a.action : { project_open: 'project.open', files_search: 'files.search',
      terminal_run: 'terminal.run', git_status: 'git.status' }[name];
    return c.request('actions.call', { action, args: name === 'kivo_run' ? a.args : a, window: null, timeoutMs: 30000 });
  };
  const viaMcp = async (name, a) => {
    const r = await client.callTool({ name, arguments: a });
    if (r.isError) throw new Error(`${name}: ${textOf(r)}`);
    return r;
  };
  const audit = async () => c.request('actions.call', { action: 'control.audit', args: { limit: 50 }, window: null, timeoutMs: 10000 });
  const entriesOf = (a) => (Array.isArray(a) ? a : a.entries ?? []);
  const runSteps = async (send, root) => {
    const steps = [];
    const step = async (name, a, label) => {
      const t0 = now();
      const r = await send(name, a);
      steps.push({ step: label, ms: now() - t0 });
      return r;
    };
    await step('project_open', { path: root }, 'project_open');
    await step('kivo_run', { action: 'files.list', args: { root } }, 'files.list');
    for (const f of READS) await step('kivo_run', { action: 'files.read', args: { root, path: f } }, 'files.read');
    await step('files_search', { root, query: WORD }, 'files_search');
    await step('kivo_run', { action: 'files.write', args: { root, path: 'docs/todo.md', content: 'Count pears too.\n' } }, 'files.write');
    const ran = await step('terminal_run', { root, command: "sh -c 'exit 3'" }, 'terminal_run');
    await step('git_status', { project: root }, 'git_status');
    const all = entriesOf(await audit()).filter((e) => e.action !== 'control.audit');
    const own = all.slice(-steps.length);
    steps.forEach((st, i) => { st.app = own[i]?.ms ?? null; });
    const id = ran?.structuredContent?.id ?? (() => { try { return JSON.parse(textOf(ran)).id; } catch { return ran?.id; } })();
    if (id) await client.callTool({ name: 'terminal_close', arguments: { id } });
    return steps;
  };
  // The first pair warms both ways up.
  let m;
  let d;
  for (let r = 0; r < 2; ++r) {
    m = await runSteps(viaMcp, makeProject(`${r}pm`));
    d = await runSteps(direct, makeProject(`${r}pd`));
  }
  const f = (x) => (x === null || x === undefined ? '-' : x.toFixed(1));
  for (let i = 0; i < m.length; ++i) {
    console.log(`agent_profile ${m[i].step.padEnd(12)} mcp_ms=${f(m[i].ms)} app_ms=${m[i].app ?? '-'} control_ms=${f(d[i].ms)} app_ms=${d[i].app ?? '-'}`);
  }
  const sum = (xs, k) => xs.reduce((n, x) => n + (x[k] ?? 0), 0);
  console.log(`agent_profile total mcp_ms=${f(sum(m, 'ms'))} app_ms=${sum(m, 'app')} control_ms=${f(sum(d, 'ms'))} app_ms=${sum(d, 'app')}`);
  c.close();
}

async function read(client, ep) {
  const root = makeProject('read');
  const line = 'The orchard keeps its count of apples, pears and plums in this ledger, line by line.\n';
  fs.writeFileSync(path.join(root, 'ledger.txt'), line.repeat(Math.ceil(100_000 / line.length)).slice(0, 100_000));
  await client.callTool({ name: 'project_open', arguments: { path: root } });
  const a = { root, path: 'ledger.txt' };
  const viaMcp = async () => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action: 'files.read', args: a } });
    if (r.isError) throw new Error(textOf(r));
  };
  const c = controlClient(ep);
  await c.ready;
  await c.request('hello', { token: ep.token, client: 'bench', protocolVersion: 1 });
  const direct = () => c.request('actions.call', { action: 'files.read', args: a, window: null, timeoutMs: 10000 });
  const measure = async (fn) => {
    for (let i = 0; i < WARMUP; ++i) await fn();
    const times = [];
    for (let i = 0; i < CALLS; ++i) {
      const t = now();
      await fn();
      times.push(now() - t);
    }
    return median(times);
  };
  const k = [];
  const b = [];
  for (let r = 0; r < 3; ++r) {
    k.push(await measure(viaMcp));
    b.push(await measure(direct));
  }
  c.close();
  const f = (x) => x.toFixed(3);
  console.log(`files_read_100k kivo median_ms=${f(median(k))} runs=[${k.map(f).join(',')}]`);
  console.log(`files_read_100k baseline median_ms=${f(median(b))} runs=[${b.map(f).join(',')}]`);
  console.log(`files_read_100k ratio=${(median(k) / median(b)).toFixed(2)} (goal <= ${GOALS.read})`);
}

try {
  const ep = await endpoint();
  const client = await mcpClient();
  if (ONLY === 'all' || ONLY === 'task') await task(client);
  if (ONLY === 'all' || ONLY === 'read') await read(client, ep);
  if (ONLY === 'profile' || args.includes('--profile')) await profile(client, ep);
  await client.close();
  cleanup();
} catch (e) {
  console.error(`bench: ${e.message}`);
  cleanup();
  process.exit(1);
}
