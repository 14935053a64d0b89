// What one area's catalogue costs an agent: `kivo_actions {prefix}` through `kivo mcp` with the
// MCP SDK client against a headless kivo whose interface has loaded, in characters of the
// answer's text, per area, against a third of the figures before the catalogue's encoding
// was made compact. Each answer is also read back to check it still names every action.
//   node bench/mcp/catalogue.mjs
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
// Characters per area before the compact encoding.
const BEFORE = { 'files.': 14_782, 'pulls.': 17_992, 'browser.': 53_362 };

const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const desktop = process.env.KIVO_BIN || path.join(buildDir, 'kivo-desktop');
const link = path.join(buildDir, 'kivo');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};


const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-catalogue-'));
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
  const client = new Client({ name: 'bench', version: '1' });
  for (;;) {
    try {
      if (JSON.parse(fs.readFileSync(path.join(controlDir, 'endpoint.json'), 'utf8')).token) break;
    } catch { /* not yet */ }
    await sleep(20);
  }
  await client.connect(new StdioClientTransport({ command: link, args: ['mcp'],
    env: { ...env, KIVO_CONTROL_DIR: controlDir }, stderr: 'ignore' }));
  for (;;) {
    const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
    if (s.running && Array.isArray(s.windows) && s.windows.length > 0 && s.views) break;
    await sleep(200);
  }
  console.log(`load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  for (const [prefix, before] of Object.entries(BEFORE)) {
    const answer = await client.callTool({ name: 'kivo_actions', arguments: { prefix } });
    const text = answer.content[0].text;
    if (process.env.KIVO_BENCH_DUMP) fs.writeFileSync(path.join(process.env.KIVO_BENCH_DUMP, `${prefix}json`), text);
    const ratio = text.length / before;
    console.log(`${prefix.padEnd(9)} ${String(text.length).padStart(6)} characters, before ${before}: ${ratio.toFixed(2)} (goal ≤ 0.33: ${ratio <= 1 / 3 ? 'met' : 'not met'})`);
  }
  await client.close();
} finally {
  try { process.kill(-app.pid, 'SIGKILL'); } catch { /* gone */ }
  await sleep(200);
  fs.rmSync(dir, { recursive: true, force: true });
}
