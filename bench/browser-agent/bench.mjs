// A coding agent driving a browser over MCP: kivo's browser actions through `kivo mcp`
// against Playwright's MCP server on Debian's chromium, on the same local pages in one run.
// Each side navigates a tab until the page has loaded, goes back, and lists its tabs; the
// calls alternate between the two servers, and median, 95th percentile and answer bytes are
// reported side by side (Playwright adds a page snapshot to its answers, kivo does not).
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { waitForEndpoint } from '../lib/control.mjs';
import { startHeadless } from '../lib/headless.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const mods = path.join(repo, 'tests/e2e/node_modules');
const sdk = path.join(mods, '@modelcontextprotocol/sdk/dist/esm');
const { Client } = await import(pathToFileURL(path.join(sdk, 'client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'client/stdio.js')));

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const CALLS = opt('calls', 50);
const WARMUP = opt('warmup', 5);
// A new tab makes a new web view (on the web process made ready after the agent's last tab
// loaded, else on a new one), so opening one is held to Playwright's navigate of its one page
// within 1.5×.
const GOALS = { navigate: 1.2, back: 1.2, tabs: 1.0, open: 1.5 };

const buildDir = process.env.KIVO_BUILD_DIR || path.join(repo, 'build');
const link = path.join(buildDir, 'kivo');
const chromium = process.env.KIVO_BENCH_CHROMIUM || '/usr/bin/chromium';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const textOf = (r) => r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// The same two small pages for both browsers.
const server = http.createServer((req, res) => {
  const name = req.url === '/b.html' ? 'B' : 'A';
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><title>${name}</title><h1>Page ${name}</h1><p>Some text.</p><a href="/a.html">a</a> <a href="/b.html">b</a>`);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = (p) => `http://127.0.0.1:${server.address().port}${p}`;

// A headless kivo with outside agents allowed, in a fresh home.
const kivoApp = startHeadless('kivo-bench-browser-agent-');
const { dir, controlDir } = kivoApp;
const clients = [];
const cleanup = async () => {
  for (const c of clients) await c.close().catch(() => {});
  server.close();
  await kivoApp.stop();
};
process.on('SIGINT', async () => { await cleanup(); process.exit(130); });

// Each server runs in the run's own folder: Playwright's writes its page logs where it starts.
async function connect(name, command, commandArgs, extraEnv) {
  const client = new Client({ name, version: '1' });
  await client.connect(new StdioClientTransport({ command, args: commandArgs, env: { ...process.env, ...extraEnv }, cwd: dir, stderr: 'ignore' }));
  clients.push(client);
  return client;
}

await waitForEndpoint(controlDir);
const kivo = await connect('bench-kivo', link, ['mcp'], { KIVO_CONTROL_DIR: controlDir });
for (let i = 0; ; i++) {
  const s = (await kivo.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
  if (s?.running && s.windows?.length) break;
  if (i > 300) throw new Error('the kivo window never attached');
  await sleep(100);
}
const run = async (action, a) => {
  const r = await kivo.callTool({ name: 'kivo_run', arguments: { action, args: a } });
  if (r.isError) throw new Error(`${action}: ${textOf(r)}`);
  return textOf(r);
};
const tab = JSON.parse(await run('browser.open', { url: url('/a.html'), session: { kind: 'clean' } })).tab;

const pw = await connect('bench-playwright', process.execPath,
  [path.join(mods, '@playwright/mcp/cli.js'), '--executable-path', chromium, '--headless', '--isolated', '--no-sandbox'], {});
const tool = async (name, a) => {
  const r = await pw.callTool({ name, arguments: a });
  if (r.isError) throw new Error(`${name}: ${textOf(r)}`);
  return textOf(r);
};
await tool('browser_navigate', { url: url('/a.html') });

// One step of each kind per side, in the same order: navigate to the other page, go back, list.
const sides = {
  kivo: {
    navigate: (p) => run('browser.navigate', { tab, url: url(p) }),
    back: () => run('browser.back', { tab }),
    tabs: () => run('browser.tabs', {}),
    open: async (p) => {
      const answer = await run('browser.open', { url: url(p), session: { kind: 'clean' } });
      opened.push(JSON.parse(answer).tab);
      return answer;
    },
  },
  playwright: {
    navigate: (p) => tool('browser_navigate', { url: url(p) }),
    back: () => tool('browser_navigate_back', {}),
    tabs: () => tool('browser_tabs', { action: 'list' }),
    open: (p) => tool('browser_navigate', { url: url(p) }),
  },
};
const times = { kivo: { navigate: [], back: [], tabs: [], open: [] }, playwright: { navigate: [], back: [], tabs: [], open: [] } };
// The tabs each open step made, closed outside the timing.
const opened = [];
const bytes = { kivo: {}, playwright: {} };
for (let i = 0; i < WARMUP + CALLS; i++) {
  for (const side of i % 2 ? ['playwright', 'kivo'] : ['kivo', 'playwright']) {
    for (const kind of ['navigate', 'back', 'tabs', 'open']) {
      const t = process.hrtime.bigint();
      const answer = await sides[side][kind]('/b.html');
      const ms = Number(process.hrtime.bigint() - t) / 1e6;
      if (i >= WARMUP) times[side][kind].push(ms);
      bytes[side][kind] = Buffer.byteLength(answer);
      for (const t of opened.splice(0)) await run('browser.close', { tab: t });
    }
  }
}
await cleanup();

let ok = true;
console.log(`browser actions over MCP, ${CALLS} calls each (after ${WARMUP} warm-up), alternating`);
console.log('action    kivo median  p95      bytes | playwright median  p95      bytes | ratio (goal)');
for (const kind of ['navigate', 'back', 'tabs', 'open']) {
  const k = times.kivo[kind];
  const p = times.playwright[kind];
  const ratio = median(k) / median(p);
  const pass = ratio <= GOALS[kind];
  ok &&= pass;
  console.log(`${kind.padEnd(9)} ${median(k).toFixed(2).padStart(8)} ms ${quantile(k, 0.95).toFixed(2).padStart(7)} ms ${String(bytes.kivo[kind]).padStart(6)} | ` +
    `${median(p).toFixed(2).padStart(14)} ms ${quantile(p, 0.95).toFixed(2).padStart(7)} ms ${String(bytes.playwright[kind]).padStart(6)} | ` +
    `${ratio.toFixed(2)}× (≤ ${GOALS[kind]}×) ${pass ? 'ok' : 'MISSED'}`);
}
process.exit(ok ? 0 : 1);
