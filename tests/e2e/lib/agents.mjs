// What the command-line and MCP tests share: the build's `kivo` link, the headless
// application with outside agents allowed, and the stand-in application (a control server
// with scripted actions, from the C++ CLI tests).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { appEnv, binary, buildDir, stamp, waitFor, within } from './harness.mjs';

export const kivoLink = path.join(buildDir, 'kivo');
const testCli = path.join(buildDir, 'test_cli');

// The variables through which a terminal of the application hands the command line its
// connection; a test sets them itself or not at all.
const CONNECTION_VARS = ['KIVO_CONTROL_SOCKET', 'KIVO_CONTROL_TOKEN', 'KIVO_ROLE'];

// The environment of a `kivo` started by a test: this process's, less the connection
// variables and `unset`, with `env` over it.
export function kivoEnv({ env = {}, unset = [] } = {}) {
  const e = { ...process.env };
  for (const k of [...CONNECTION_VARS, ...unset]) delete e[k];
  return Object.assign(e, env);
}

// Runs the `kivo` link to its end as a terminal would, in the environment kivoEnv makes
// of `env` and `unset`, with `input` on standard input. Answers {code, out, err}.
export function runKivo(args, { env = {}, unset = [], cwd, input = '' } = {}) {
  const e = kivoEnv({ env, unset });
  const r = spawnSync(kivoLink, args, { env: e, cwd, input, encoding: 'utf8', timeout: 30_000 });
  if (r.error) throw r.error;
  return { code: r.status, out: r.stdout, err: r.stderr };
}

// Starts the headless application with outside agents allowed, `env` added to its
// environment; answers {controlDir, stop}.
export async function startHeadless(h, { config = {}, env = {} } = {}) {
  const controlDir = path.join(h.headlessHome, 'control');
  fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true, ...config }));
  stamp('headless start');
  const proc = spawn(binary, [], { env: appEnv(h, env), stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const stop = async () => {
    if (proc.exitCode !== null || proc.signalCode !== null) return;
    stamp('headless end');
    const gone = new Promise((r) => proc.once('exit', r));
    proc.kill('SIGTERM');
    await within(gone, 5000);
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    stamp('headless ended');
  };
  try {
    await waitFor(() => fs.existsSync(path.join(controlDir, 'endpoint.json')), { what: 'the control endpoint' });
    stamp('control endpoint');
  } catch (e) {
    await stop();
    e.message += `\n${stderr}`;
    throw e;
  }
  return { controlDir, stop };
}

// An MCP client on `kivo mcp` for the application whose control folder is `controlDir`, once a
// window of it has attached; the caller closes it.
export async function connectMcp(controlDir, name) {
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'],
    env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir }, unset: ['KIVO_MCP_TOOLS'] }), stderr: 'pipe' }));
  try {
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
  } catch (e) {
    // The caller never gets the client to close: its `kivo mcp` would keep the test file running.
    await client.close().catch(() => {});
    throw e;
  }
  return client;
}

// Starts the stand-in application in `dir`; answers {stop}.
export async function startStub(dir) {
  const proc = spawn(testCli, ['--gtest_filter=StubApp.Serve'], {
    env: { ...process.env, KIVO_STUB_APP_DIR: dir }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  readline.createInterface({ input: proc.stdout }).on('line', (l) => lines.push(l));
  await waitFor(() => lines.includes('ready'), { timeoutMs: 10_000, what: 'the stand-in application' });
  return {
    stop: async () => {
      const gone = proc.exitCode !== null || proc.signalCode !== null ? null : new Promise((r) => proc.once('exit', r));
      proc.stdin.end();
      if (gone) await within(gone, 5000);
      proc.kill('SIGKILL');
    },
  };
}
