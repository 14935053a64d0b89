// An agent reading and clicking an installed web app against the same page in a browser tab:
// `webapps.read` / `webapps.click` against `browser.snapshot` / `browser.click` through
// `kivo mcp`, on one local page, in one headless kivo; the calls alternate between the two
// sides and the medians are compared (goal: at most 1.1×). Both pages are off screen while
// they are timed: an agent's cursor pauses in a shown page only, for the watching user, and
// that pause is the same wait on either side, not the cost of either path.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { waitForEndpoint } from '../lib/control.mjs';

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
const CALLS = opt('calls', 40);
const WARMUP = opt('warmup', 5);
const GOAL = 1.1;

const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const desktop = process.env.KIVO_BIN || path.join(buildDir, 'kivo-desktop');
const link = path.join(buildDir, 'kivo');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const textOf = (r) => r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

const rows = Array.from({ length: 40 }, (_, i) => `<li><a href="#m${i}">Message ${i}</a> <span>from someone ${i}</span></li>`).join('');
const page = `<!doctype html><title>Bench Mail</title><h1>Inbox</h1><button id="b" onclick="this.textContent = 'Clicked ' + (++window.n || (window.n = 1))">Mark all read</button><ul>${rows}</ul>`;
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(page);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const start = `http://127.0.0.1:${server.address().port}/app/`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-bench-webapps-agent-'));
const headless = path.join(dir, 'headless');
const controlDir = path.join(headless, 'control');
fs.mkdirSync(path.join(dir, 'home'), { recursive: true });
fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
// The installed app, as the install dialog would have written it.
const dataDir = path.join(headless, '.local', 'share', 'com.tarnwick.kivo');
fs.mkdirSync(dataDir, { recursive: true });
fs.writeFileSync(path.join(dataDir, 'webapps.json'), JSON.stringify({ version: 2, apps: [{ id: 'wbench', name: 'Bench Mail', startUrl: start, scope: start }] }));
const env = { ...process.env, HOME: path.join(dir, 'home'), KIVO_HEADLESS: '1', KIVO_HEADLESS_HOME: headless,
  WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1' };
for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'KIVO_CONTROL_DIR', 'KIVO_CONTROL_SOCKET', 'KIVO_CONTROL_TOKEN']) delete env[k];
const app = spawn(desktop, [], { env, stdio: 'ignore' });
let client = null;
const cleanup = async () => {
  await client?.close().catch(() => {});
  try { app.kill('SIGKILL'); } catch { /* gone */ }
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
};
process.on('SIGINT', async () => { await cleanup(); process.exit(130); });

try {
  await waitForEndpoint(controlDir);
  client = new Client({ name: 'bench-webapps-agent', version: '1' });
  await client.connect(new StdioClientTransport({ command: link, args: ['mcp'], env: { ...process.env, KIVO_CONTROL_DIR: controlDir }, cwd: dir, stderr: 'ignore' }));
  for (let i = 0; ; i++) {
    const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
    if (s?.running && s.windows?.length) break;
    if (i > 300) throw new Error('the kivo window never attached');
    await sleep(100);
  }
  const run = async (action, a) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args: a } });
    if (r.isError) throw new Error(`${action}: ${textOf(r)}`);
    return textOf(r);
  };
  // Both pages in the same application, on the same address; the tab in a clean session.
  let appTab = null;
  for (let i = 0; ; i++) {
    try {
      appTab = JSON.parse(await run('webapps.open', { app: 'wbench' })).tab;
      break;
    } catch (e) {
      if (i > 100) throw e;
      await sleep(100);
    }
  }
  const tab = JSON.parse(await run('browser.open', { url: start, session: { kind: 'clean' } })).tab;
  // The app's page opens shown in the side panel and the agent's tab in no view; another view in
  // the panel puts the app's page away too, and both are checked before anything is timed.
  await run('stage.open', { app: 'settings', where: 'panel' });
  const shown = async (t) => JSON.parse(JSON.parse(await run('browser.eval', { tab: t, expression: 'document.visibilityState' })).result.result);
  const bothHidden = async (tries) => {
    for (let i = 0; ; i++) {
      const states = [await shown(appTab), await shown(tab)];
      if (states.every((v) => v === 'hidden')) return;
      if (i >= tries) throw new Error(`the pages are not both hidden: web app ${states[0]}, browser tab ${states[1]}`);
      await sleep(100);
    }
  };
  await bothHidden(50);
  const sides = {
    webapp: { read: () => run('webapps.read', { app: 'wbench' }), click: () => run('webapps.click', { app: 'wbench', selector: '#b' }) },
    tab: { read: () => run('browser.snapshot', { tab }), click: () => run('browser.click', { tab, selector: '#b' }) },
  };
  const times = { webapp: { read: [], click: [] }, tab: { read: [], click: [] } };
  for (let i = 0; i < WARMUP + CALLS; i++) {
    for (const side of i % 2 ? ['tab', 'webapp'] : ['webapp', 'tab']) {
      for (const kind of ['read', 'click']) {
        const t0 = performance.now();
        await sides[side][kind]();
        const ms = performance.now() - t0;
        if (i >= WARMUP) times[side][kind].push(ms);
      }
    }
  }
  // A page that came on screen during the calls would have timed the cursor's pause on one side.
  await bothHidden(0);
  let met = true;
  for (const kind of ['read', 'click']) {
    const w = median(times.webapp[kind]);
    const t = median(times.tab[kind]);
    const ratio = w / t;
    met &&= ratio <= GOAL;
    console.log(`webapps.${kind} ${w.toFixed(2)} ms · browser tab ${t.toFixed(2)} ms · ratio ${ratio.toFixed(2)} (goal ≤ ${GOAL}), both pages hidden`);
  }
  console.log(met ? 'goal met' : 'goal missed');
} finally {
  await cleanup();
}
