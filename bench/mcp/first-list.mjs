// An agent's first tool list on a fresh instance: each run starts a headless kivo in a fresh
// home, waits for its endpoint.json, starts `kivo mcp` with the MCP SDK client and times the
// first tools/list from the moment the endpoint appeared (the server's start and
// "initialize" included, as an agent meets it). Also prints the size of the default list as
// JSON text, against Playwright MCP's 21,199 characters.
//   node bench/mcp/first-list.mjs [--runs 7]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const sdk = path.join(repo, 'tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm');
const { Client } = await import(pathToFileURL(path.join(sdk, 'client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'client/stdio.js')));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const RUNS = opt('runs', 7);
const GOAL_MS = 300;
const GOAL_CHARS = 21_199;

const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const desktop = process.env.KIVO_BIN || path.join(buildDir, 'kivo-desktop');
const link = path.join(buildDir, 'kivo');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function once() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-first-'));
  const headless = path.join(dir, 'headless');
  const controlDir = path.join(headless, 'control');
  fs.mkdirSync(path.join(dir, 'home'), { recursive: true });
  fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
  const env = { ...process.env, HOME: path.join(dir, 'home'), KIVO_HEADLESS: '1', KIVO_HEADLESS_HOME: headless,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1' };
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'KIVO_CONTROL_DIR', 'KIVO_CONTROL_SOCKET',
    'KIVO_CONTROL_TOKEN', 'KIVO_MCP_TOOLS']) delete env[k];
  const app = spawn(desktop, [], { env, stdio: 'ignore', detached: true });
  try {
    const endpoint = path.join(controlDir, 'endpoint.json');
    for (;;) {
      try {
        if (JSON.parse(fs.readFileSync(endpoint, 'utf8')).token) break;
      } catch { /* not yet */ }
      await sleep(2);
    }
    const t0 = process.hrtime.bigint();
    const client = new Client({ name: 'bench', version: '1' });
    await client.connect(new StdioClientTransport({ command: link, args: ['mcp'],
      env: { ...env, KIVO_CONTROL_DIR: controlDir }, stderr: 'ignore' }));
    const { tools } = await client.listTools();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    await client.close();
    return { ms, count: tools.length, chars: JSON.stringify(tools).length };
  } finally {
    try { process.kill(-app.pid, 'SIGKILL'); } catch { /* gone */ }
    await sleep(200);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const runs = [];
for (let i = 0; i < RUNS; ++i) runs.push(await once());
const ms = median(runs.map((r) => r.ms));
const last = runs.at(-1);
console.log(`load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log(`first tools/list: median ${ms.toFixed(0)} ms over ${RUNS} runs (${runs.map((r) => r.ms.toFixed(0)).join(', ')}), goal ≤ ${GOAL_MS} ms: ${ms <= GOAL_MS ? 'met' : 'not met'}`);
console.log(`default list: ${last.count} tools in ${last.chars} characters (tool counts ${runs.map((r) => r.count).join(', ')}), goal ≤ ${GOAL_CHARS}: ${last.chars <= GOAL_CHARS ? 'met' : 'not met'}`);
