// A headless kivo in a fresh home with outside agents allowed, and the MCP SDK client the
// end-to-end tests install, for the benchmarks that talk to kivo as an agent does.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
export const desktop = process.env.KIVO_BIN || path.join(buildDir, 'kivo-desktop');
export const link = path.join(buildDir, 'kivo');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
export const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

const sdk = path.join(repo, 'tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm');
export const { Client } = await import(pathToFileURL(path.join(sdk, 'client/index.js')));
export const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'client/stdio.js')));

// A display server of its own: answers {display, stop()} once it listens. Xvfb picks the
// number itself and removes its lock file when it is ended.
export async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1440x900x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const gone = new Promise((r) => server.once('exit', r));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', () => reject(new Error('Xvfb ended before it listened')));
  });
  return {
    display: `:${number}`,
    async stop() {
      server.kill('SIGTERM');
      await Promise.race([gone, sleep(5_000)]);
    },
  };
}

// Starts kivo; answers {dir, controlDir, env, endpoint(): waits for endpoint.json with a token,
// mcp(): an SDK client connected through `kivo mcp`, quit(): SIGTERM and the wait for its end,
// stop()}. `template` is the folder of an earlier run (its `dir`) whose homes are copied in
// first, so that the instance starts where that one left off. `display` (from startDisplay)
// starts it there on a session bus of its own, as after a fresh login: an instance started on
// the display an earlier one was killed on takes some 400 ms longer to start its web process.
//
// `bin` runs another build's kivo-desktop (say the tree before a change, for `--before`), and
// `kivo mcp` through the `kivo` beside it.
//
// `trace` starts it with its start-up trace on (KIVO_STARTUP_TRACE) and keeps its standard
// error: trace() answers the trace's lines so far as {at, what}, `at` in wall-clock
// milliseconds (the clock of performance.timeOrigin + performance.now()).
export function startHeadless(prefix, { template, display, trace = false, bin } = {}) {
  const program = bin ?? desktop;
  const mcpLink = bin ? path.join(path.dirname(bin), 'kivo') : link;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const headless = path.join(dir, 'headless');
  const controlDir = path.join(headless, 'control');
  if (template) {
    fs.cpSync(template, dir, { recursive: true });
    // What the earlier instance published is not this one's.
    for (const f of fs.readdirSync(controlDir))
      if (f === 'endpoint.json' || f.endsWith('.sock')) fs.rmSync(path.join(controlDir, f), { force: true });
  }
  fs.mkdirSync(path.join(dir, 'home'), { recursive: true });
  fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
  const env = { ...process.env, HOME: path.join(dir, 'home'), KIVO_HEADLESS: '1', KIVO_HEADLESS_HOME: headless,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', ...(display ? { DISPLAY: display } : {}),
    ...(trace ? { KIVO_STARTUP_TRACE: '1' } : {}) };
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'KIVO_CONTROL_DIR', 'KIVO_CONTROL_SOCKET',
    'KIVO_CONTROL_TOKEN', 'KIVO_MCP_TOOLS']) delete env[k];
  // KIVO_BENCH_APP_STDERR=1 lets the application's standard error through (its start-up trace).
  const [command, commandArgs] = display ? ['dbus-run-session', ['--', program]] : [program, []];
  const stderr = trace ? 'pipe' : process.env.KIVO_BENCH_APP_STDERR ? 'inherit' : 'ignore';
  const app = spawn(command, commandArgs, { env, stdio: ['ignore', 'ignore', stderr], detached: true });
  const exited = new Promise((r) => app.once('exit', r));
  const traced = [];
  if (trace) {
    let rest = '';
    app.stderr.on('data', (chunk) => {
      const lines = (rest + chunk).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        const m = /^kivo startup (\d+\.\d+) (.*)$/.exec(line);
        if (m) traced.push({ at: Number(m[1]), what: m[2] });
      }
    });
  }
  return {
    dir,
    controlDir,
    env,
    async endpoint() {
      const file = path.join(controlDir, 'endpoint.json');
      for (;;) {
        try {
          const ep = JSON.parse(fs.readFileSync(file, 'utf8'));
          if (ep.token) return ep;
        } catch { /* not written yet */ }
        await sleep(2);
      }
    },
    trace: () => [...traced],
    async mcp() {
      const client = new Client({ name: 'bench', version: '1' });
      await client.connect(new StdioClientTransport({ command: mcpLink, args: ['mcp'],
        env: { ...env, KIVO_CONTROL_DIR: controlDir }, stderr: 'ignore' }));
      return client;
    },
    async quit() {
      try { process.kill(app.pid, 'SIGTERM'); } catch { /* gone */ }
      await Promise.race([exited, sleep(15_000)]);
      try { process.kill(-app.pid, 'SIGKILL'); } catch { /* gone */ }
    },
    async stop() {
      try { process.kill(-app.pid, 'SIGKILL'); } catch { /* gone */ }
      await sleep(200);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
